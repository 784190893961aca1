// The user's settings, kept in Config.xml in the program folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/rect.h"

struct FrameSizeEntry {
    std::string displayName;
    int32_t width;
    int32_t height;
};

// Used from the user-interface thread only; workers get copies of the values they need.
class CAppConfig {
  public:
    // Loads <folder>/Config.xml; a missing or unreadable file leaves the defaults, and so does a
    // value that is not a number of its field's type. Gains are held to 0..1.
    explicit CAppConfig(const std::string& folder = g_strAppDir);

    void ResetDefaults();
    void Load();
    // Replaces the file as a whole; false, with the previous file untouched, when writing fails.
    bool Save() const;
    // The size of the entry with exactly this display name, else 1920x1080.
    FrameSize FindFrameSize(const std::string& displayName) const;

    // The fields carry the names of their XML elements.
    int32_t FrameSizeCX = 0;
    int32_t FrameSizeCY = 0;
    int32_t Bitrate = 0;
    int32_t Framerate = 0;
    int32_t KeyframeInterval = 0;
    std::string LocalSaveFolder;
    int32_t SampleRate = 0;
    std::string MicAudioDevice;
    std::string SpkAudioDevice;
    float MicGain = 0.5f;
    float SpkGain = 0.2f;
    bool UseIpp = true;
    int32_t LastAction = 0;
    std::string Language = "cn";

    const std::vector<FrameSizeEntry> FrameSizes;

  private:
    std::string m_strFilePath;
};

// Created by the start-up code, null before.
extern CAppConfig* g_pAppConfig;
