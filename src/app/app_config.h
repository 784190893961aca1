// The user's settings, kept in Config.xml in the user's configuration folder.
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
    // The user's settings: UserConfigFolder()/Config.xml. Until that file exists, a Config.xml
    // that earlier versions kept beside the executable is read instead and saved to the new
    // place.
    CAppConfig();
    // Loads <folder>/Config.xml; a missing or unreadable file leaves the defaults, and so does a
    // value that is not a number of its field's type. Gains are held to 0..1.
    explicit CAppConfig(const std::string& folder);

    void ResetDefaults();
    void Load();
    // Replaces the file as a whole, making its folder first when needed; false, with the
    // previous file untouched and errno telling why, when that fails.
    bool Save() const;
    const std::string& FilePath() const { return m_strFilePath; }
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
    void LoadFrom(const std::string& path);

    std::string m_strFilePath;
};

// Created by the start-up code, null before.
extern CAppConfig* g_pAppConfig;
