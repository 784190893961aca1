// The command line of zarnith-rec.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/screen_backend.h"

struct RecorderOptions {
    std::optional<int> seconds;  // stop after this long; otherwise on Ctrl+C or SIGTERM
    std::optional<std::string> recordFolder;
    std::optional<std::string> rtmpUrl;
    bool fromServer = false;  // take the RTMP address from the server-configuration endpoint
    std::optional<int> width;
    std::optional<int> height;
    std::optional<int> bitrateKbps;
    std::optional<bool> hardware;          // overrides the configuration's UseIpp
    std::optional<ScreenBackend> capture;  // otherwise the session's (SessionScreenBackend)
    // A device's friendly name or PulseAudio name; override the configuration's.
    std::optional<std::string> mic;
    std::optional<std::string> speaker;
    std::optional<float> micGain;
    std::optional<float> speakerGain;
    int monitor = 1;  // counted from 1 in XRandR's order
    bool listDevices = false;
    bool version = false;
    bool help = false;
    bool verbose = false;  // the run's log goes to stderr too
};

struct ParsedOptions {
    RecorderOptions options;
    std::string error;  // empty when the command line is valid; in the active string table
};

ParsedOptions ParseRecorderOptions(const std::vector<std::string>& args);
std::string RecorderUsage();
