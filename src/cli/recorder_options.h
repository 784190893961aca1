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
    bool help = false;
};

struct ParsedOptions {
    RecorderOptions options;
    std::string error;  // empty when the command line is valid
};

ParsedOptions ParseRecorderOptions(const std::vector<std::string>& args);
const char* RecorderUsage();
