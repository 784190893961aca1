// The start-up facts of the run's log: versions of the program and its libraries, the display.
#include "live/startup_facts.h"

#include <librtmp/rtmp.h>
#include <libyuv/version.h>
#include <pulse/version.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// x264.h wants the fixed-width integer types declared first.
#include <x264.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

#include "platform/log.h"
#include "platform/monitors.h"

namespace {
// Writes a handful of log lines describing the environment, in a fixed order: program, libraries,
// display variables, monitors. Packed FFmpeg version numbers become dotted text and environment
// variables become printable text before they reach the log. Nothing is kept between calls, and an
// empty monitor list gives a warning instead of stopping.
std::string Dotted(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." +
           std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

const char* EnvOrNone(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable reads the same as a missing one, and the result is never null, as %s
    // needs.
    return value != nullptr && *value != '\0' ? value : "(not set)";
}
}  // namespace

void LogStartupFacts(std::string_view program, std::string_view version) {
    // A string_view need not end in a zero byte, so %.*s gets each length, as the int it requires.
    LogInfo("%.*s %.*s starting (pid %d)", int(program.size()), program.data(), int(version.size()),
            version.data(), int(getpid()));
    // The temporary strings live until the call returns, so their c_str() pointers stay valid
    // while the line is formatted.
    LogInfo("FFmpeg %s: libavformat %s, libavcodec %s, libavutil %s, libswresample %s",
            av_version_info(), Dotted(avformat_version()).c_str(),
            Dotted(avcodec_version()).c_str(), Dotted(avutil_version()).c_str(),
            Dotted(swresample_version()).c_str());
    // Major sits above bit 16 and minor in bits 8 to 15: 0x020300 prints as 2.3.
    const int rtmp = RTMP_LibVersion();
    LogInfo("x264 build %d, librtmp %d.%d, libyuv %d, libpulse %s", X264_BUILD, rtmp >> 16,
            (rtmp >> 8) & 0xff, LIBYUV_VERSION, pa_get_library_version());
    LogInfo("display: DISPLAY=%s, WAYLAND_DISPLAY=%s, XDG_SESSION_TYPE=%s", EnvOrNone("DISPLAY"),
            EnvOrNone("WAYLAND_DISPLAY"), EnvOrNone("XDG_SESSION_TYPE"));
    const std::vector<Rect> monitors = EnumerateMonitors();
    if (monitors.empty()) {
        LogWarning("display: no monitor found (the X display cannot be opened)");
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        LogInfo("monitor %zu: %dx%d at %d,%d", i + 1, m.Width(), m.Height(), m.left, m.top);
    }
}
