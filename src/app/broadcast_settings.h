// What the window and the command-line recorder take from the configuration for a broadcast, and
// how both show its elapsed time and a refused start.
#pragma once

#include <cstdint>
#include <string>

#include "app/app_config.h"
#include "capture/screencast_portal.h"
#include "live/live_context.h"

BroadcastSettings BroadcastSettingsFrom(const CAppConfig& config);
// The message for a start that PrepareBroadcast refused: string 26 followed by its cause.
std::string StartRefusalMessage(const CLiveContext& context);
// The message for a start the screen-sharing portal refused.
std::string ScreenShareRefusalMessage(PortalRefusal refusal);
// "%.2d:%.2d:%.2d" of hours (not limited to two digits), minutes and seconds.
std::string FormatElapsedTime(int64_t elapsedMs);
