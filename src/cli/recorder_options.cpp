// Parsing and checking the command line of zarnith-rec.
#include "cli/recorder_options.h"

#include <charconv>

#include "app/rtmp_url_texts.h"
#include "live/live_context.h"

namespace {
std::optional<int> ParsePositive(const std::string& text, int max) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

// "WxH" of a size the encoders take.
bool ParseSize(const std::string& text, RecorderOptions& out) {
    size_t x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    auto width = ParsePositive(text.substr(0, x), kMaxFrameSide);
    auto height = ParsePositive(text.substr(x + 1), kMaxFrameSide);
    if (!width || !height || !IsEncodableFrameSize({*width, *height})) {
        return false;
    }
    out.width = width;
    out.height = height;
    return true;
}
}  // namespace

const char* RecorderUsage() {
    return "Usage: zarnith-rec [options]\n"
           "Records the screen of $DISPLAY with the microphone and the system sound to MP4\n"
           "and/or publishes it over RTMP, with the settings of Config.xml beside the program.\n"
           "\n"
           "  --seconds N      stop after N seconds (default: on Ctrl+C or SIGTERM)\n"
           "  --record DIR     record MP4 files under DIR/YYYY-MM-DD/\n"
           "  --rtmp URL       publish to this RTMP URL\n"
           "  --from-server    publish to the address the server-configuration endpoint gives\n"
           "  --size WxH       picture size (even numbers; default: Config.xml)\n"
           "  --bitrate KBPS   total bit rate in kbit/s (default: Config.xml)\n"
           "  --software       use the software encoders\n"
           "  --hardware       use the hardware encoders\n"
           "  --capture x11|portal  capture the X display, or the screen the desktop's\n"
           "                   ScreenCast portal shares (default: portal on Wayland)\n"
           "  --help           show this text\n"
           "\n"
           "Recordings are written so that a crash or a power cut loses at most the last two\n"
           "seconds; an existing file is never overwritten (a second one gets \"-1\" and so on).\n"
           "Exit status: 0 all went as asked, 1 the broadcast could not start, 2 bad arguments,\n"
           "3 something was lost (the recording stopped on a write error, publishing had failed\n"
           "at the end, or no picture was recorded).\n";
}

ParsedOptions ParseRecorderOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    RecorderOptions& o = parsed.options;
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto needsValue = arg == "--seconds" || arg == "--record" || arg == "--rtmp" ||
                          arg == "--size" || arg == "--bitrate" || arg == "--capture";
        if (needsValue && i + 1 >= args.size()) {
            return fail(arg + " needs a value");
        }
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--seconds") {
            o.seconds = ParsePositive(args[++i], 86400 * 366);
            if (!o.seconds) {
                return fail("--seconds takes a whole number of seconds above 0");
            }
        } else if (arg == "--record") {
            o.recordFolder = args[++i];
            if (o.recordFolder->empty()) {
                return fail("--record takes a folder");
            }
        } else if (arg == "--rtmp") {
            o.rtmpUrl = args[++i];
            if (const RtmpUrlProblem problem = FindRtmpUrlProblem(*o.rtmpUrl);
                problem != RtmpUrlProblem::None) {
                return fail("--rtmp takes an RTMP URL: " + RtmpUrlProblemText(problem));
            }
        } else if (arg == "--from-server") {
            o.fromServer = true;
        } else if (arg == "--size") {
            if (!ParseSize(args[++i], o)) {
                return fail("--size takes WIDTHxHEIGHT, even numbers up to 4096, e.g. 1280x720");
            }
        } else if (arg == "--bitrate") {
            o.bitrateKbps = ParsePositive(args[++i], 100000);
            if (!o.bitrateKbps) {
                return fail("--bitrate takes kbit/s from 1 to 100000");
            }
        } else if (arg == "--capture") {
            const std::string& backend = args[++i];
            if (backend != "x11" && backend != "portal") {
                return fail("--capture takes x11 or portal");
            }
            o.capture = backend == "x11" ? ScreenBackend::X11 : ScreenBackend::Portal;
        } else if (arg == "--software" || arg == "--hardware") {
            if (o.hardware && *o.hardware != (arg == "--hardware")) {
                return fail("--software and --hardware exclude each other");
            }
            o.hardware = arg == "--hardware";
        } else {
            return fail("unknown option " + arg);
        }
    }
    if (o.help) {
        return parsed;
    }
    if (o.rtmpUrl && o.fromServer) {
        return fail("--rtmp and --from-server exclude each other");
    }
    if (!o.recordFolder && !o.rtmpUrl && !o.fromServer) {
        return fail("nothing to do: give --record DIR, --rtmp URL or --from-server");
    }
    return parsed;
}
