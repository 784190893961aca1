// What a run's log starts with, so that a fault can be matched to the libraries and the desktop.
#pragma once

#include <string_view>

// Logs the program and its version, the versions of FFmpeg's libraries, x264, librtmp, libyuv
// and PulseAudio's client library, and the display with its monitors.
void LogStartupFacts(std::string_view program, std::string_view version);
