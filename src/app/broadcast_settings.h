// What the window and the command-line recorder take from the configuration for a broadcast, and
// how both show its elapsed time.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_config.h"
#include "live/live_context.h"

BroadcastSettings BroadcastSettingsFrom(const CAppConfig& config);
// "%.2d:%.2d:%.2d" of hours (not limited to two digits), minutes and seconds.
std::string FormatElapsedTime(int64_t elapsedMs);
