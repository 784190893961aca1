// Parsing and checking the command line of zarnith-rec: one table row per option.
#include "cli/recorder_options.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "app/lang_strings.h"
#include "app/rtmp_url_texts.h"
#include "live/live_context.h"
#include "platform/monitors.h"

namespace {
// Turns the argument list into RecorderOptions or a single error text. ParseRecorderOptions looks
// each argument up in kOptions and calls that row's function, which checks the value and stores
// it; the first error ends the parse, and rules between options are checked after the loop.
// RecorderUsage builds its option list from the same table, so a new row appears in both. The
// limit here is 366 days, or 31,622,400 seconds, which still fits an int.
constexpr int kMaxSeconds = 86400 * 366;
constexpr int kMaxBitrateKbps = 100000;

// The whole text must be one decimal number from 1 to max. from_chars skips no blanks and takes no
// plus sign, and it stops at the first character that is no digit, so the end check is what
// rejects "10s". "-5" parses but fails the test for a positive value, and a number too large for
// an int comes back as an error.
std::optional<int> ParsePositive(const std::string& text, int max) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<float> ParseGain(const std::string& text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "nan" and "inf". NaN compares false with both bounds and would slip
    // through them, so isfinite has to catch it. Both ends are allowed, and "1e-1" is a valid way
    // to write 0.1.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0.0 || value > 1.0) {
        return std::nullopt;
    }
    return float(value);
}

// "WxH" of a size the encoders take.
bool ParseSize(const std::string& text, RecorderOptions& out) {
    // Splits at the first x. "1280x720" gives 1280 and 720; "1280x720x2" leaves "720x2" for the
    // height, which ParsePositive refuses.
    size_t x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    auto width = ParsePositive(text.substr(0, x), kMaxFrameSide);
    auto height = ParsePositive(text.substr(x + 1), kMaxFrameSide);
    if (!width || !height || !IsEncodableFrameSize({*width, *height})) {
        return false;
    }
    // Written only after both sides and their combination have passed, so `out` holds either a
    // full size or what it held before.
    out.width = width;
    out.height = height;
    return true;
}

// True for an empty text too, as well as for one of nothing but spaces and tabs.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t") == std::string::npos;
}

// Stores the option's value; the error text when the value is not one the option takes.
using Apply = std::string (*)(const char* option, const std::string& value, RecorderOptions& o);

// One row of the command line. `valueName` does double duty: it is shown in the usage text, and
// being null tells the parser not to consume the next argument.
struct OptionSpec {
    const char* name;
    const char* valueName;  // null for an option that takes no value
    const char* help;
    Apply apply;
};

std::string Rejected(int entry, const std::string& value) {
    return FormatLangString(entry, {value});
}

// An empty result means success, as for each Apply function. A rejected value clears `out`, but
// the error ends the parse, so the cleared option is not used. When the option is repeated, the
// last valid value wins.
std::string SetPositive(const std::string& value, int max, int badEntry, std::optional<int>& out) {
    out = ParsePositive(value, max);
    return out ? std::string() : Rejected(badEntry, value);
}

std::string SetFlag(bool& flag) {
    flag = true;
    return {};
}

// The optional keeps "not said" apart from "software", so repeating one option is fine while
// naming both is refused in either order.
std::string ChooseEncoders(bool hardware, RecorderOptions& o) {
    if (o.hardware && *o.hardware != hardware) {
        return FormatLangString(kExclusiveOptionsEntry, {"--software", "--hardware"});
    }
    o.hardware = hardware;
    return {};
}

// Checks only that there is a name. Whether such a device exists is found out later, in
// ChosenDevice, once the sound server's lists are known.
std::string SetDevice(const char* option, const std::string& value,
                      std::optional<std::string>& device) {
    if (IsBlank(value)) {
        return FormatLangString(kBlankDeviceEntry, {option});
    }
    device = value;
    return {};
}

std::string SetGain(const char* option, const std::string& value, std::optional<float>& gain) {
    gain = ParseGain(value);
    return gain ? std::string() : FormatLangString(kBadGainEntry, {option, value});
}

// The order of the rows is the order in the usage text. The lambdas capture nothing, which is what
// lets them convert to the plain function pointer Apply; state must go through RecorderOptions.
const OptionSpec kOptions[] = {
    {"--seconds", "N", "stop after N seconds (default: on Ctrl+C or SIGTERM)",
     [](const char*, const std::string& value, RecorderOptions& o) {
         return SetPositive(value, kMaxSeconds, kBadSecondsEntry, o.seconds);
     }},
    {"--record", "DIR", "record MP4 files under DIR/YYYY-MM-DD/",
     [](const char*, const std::string& value, RecorderOptions& o) {
         // Stored before the check, which does no harm: a blank folder returns an error and the
         // options are then not acted on.
         o.recordFolder = value;
         return IsBlank(value) ? LoadLangString(kBlankFolderEntry) : std::string();
     }},
    {"--rtmp", "URL", "publish to this RTMP URL (rtmp://host/app/stream)",
     [](const char*, const std::string& value, RecorderOptions& o) {
         o.rtmpUrl = value;
         // The address is checked while parsing, so a malformed one ends with the status for bad
         // arguments. The message shows it masked, because the stream key is part of the URL.
         const RtmpUrlProblem problem = FindRtmpUrlProblem(value);
         return problem == RtmpUrlProblem::None
                    ? std::string()
                    : FormatLangString(kBadRtmpOptionEntry,
                                       {MaskRtmpUrl(value), RtmpUrlProblemText(problem)});
     }},
    {"--from-server", nullptr, "publish to the address the server-configuration endpoint gives",
     [](const char*, const std::string&, RecorderOptions& o) { return SetFlag(o.fromServer); }},
    {"--size", "WxH", "picture size (even numbers; default: Config.xml)",
     [](const char*, const std::string& value, RecorderOptions& o) {
         return ParseSize(value, o) ? std::string() : Rejected(kBadSizeEntry, value);
     }},
    {"--bitrate", "KBPS", "total bit rate in kbit/s (default: Config.xml)",
     [](const char*, const std::string& value, RecorderOptions& o) {
         return SetPositive(value, kMaxBitrateKbps, kBadBitrateEntry, o.bitrateKbps);
     }},
    {"--monitor", "N", "capture the N-th monitor in XRandR's order (default: 1, the first)",
     [](const char*, const std::string& value, RecorderOptions& o) {
         const std::optional<int> monitor = ParsePositive(value, int(kMaxMonitors));
         // The 0 left by a bad value is not a usable monitor number. The error returned next keeps
         // it away from ChosenMonitor, which subtracts 1 from it.
         o.monitor = monitor.value_or(0);
         return monitor ? std::string() : Rejected(kBadMonitorEntry, value);
     }},
    {"--capture", "BACKEND", "x11 or portal (the desktop's shared screen; default on Wayland)",
     [](const char*, const std::string& value, RecorderOptions& o) {
         // Only these two lower-case spellings are accepted; the choice below relies on it, taking
         // anything but "x11" as the portal.
         if (value != "x11" && value != "portal") {
             return Rejected(kBadCaptureEntry, value);
         }
         o.capture = value == "x11" ? ScreenBackend::X11 : ScreenBackend::Portal;
         return std::string();
     }},
    {"--mic", "NAME", "record this microphone: a name or description from --list-devices",
     [](const char* option, const std::string& value, RecorderOptions& o) {
         return SetDevice(option, value, o.mic);
     }},
    {"--speaker", "NAME", "record the system sound of this speaker (as --mic)",
     [](const char* option, const std::string& value, RecorderOptions& o) {
         return SetDevice(option, value, o.speaker);
     }},
    {"--mic-gain", "G", "microphone gain from 0.0 to 1.0 (default: Config.xml)",
     [](const char* option, const std::string& value, RecorderOptions& o) {
         return SetGain(option, value, o.micGain);
     }},
    {"--speaker-gain", "G", "system-sound gain from 0.0 to 1.0 (default: Config.xml)",
     [](const char* option, const std::string& value, RecorderOptions& o) {
         return SetGain(option, value, o.speakerGain);
     }},
    {"--software", nullptr, "use the software encoders",
     [](const char*, const std::string&, RecorderOptions& o) { return ChooseEncoders(false, o); }},
    {"--hardware", nullptr, "use the hardware encoders, and fail where there are none",
     [](const char*, const std::string&, RecorderOptions& o) { return ChooseEncoders(true, o); }},
    {"--verbose", nullptr, "also write the run's log to stderr",
     [](const char*, const std::string&, RecorderOptions& o) { return SetFlag(o.verbose); }},
    {"--list-devices", nullptr, "list the microphones and speakers, defaults marked, and exit",
     [](const char*, const std::string&, RecorderOptions& o) { return SetFlag(o.listDevices); }},
    {"--version", nullptr, "show the program's version and exit",
     [](const char*, const std::string&, RecorderOptions& o) { return SetFlag(o.version); }},
    {"--help", nullptr, "show this text and exit",
     [](const char*, const std::string&, RecorderOptions& o) { return SetFlag(o.help); }},
};

// Names must match exactly, with -h as the one short form, so "--seconds=5" is an unknown option.
// The result points into the static table and stays valid; it is null when there is no such row.
const OptionSpec* FindOption(const std::string& arg) {
    const std::string name = arg == "-h" ? "--help" : arg;
    for (const OptionSpec& spec : kOptions) {
        if (name == spec.name) {
            return &spec;
        }
    }
    return nullptr;
}
}  // namespace

std::string RecorderUsage() {
    std::string usage =
        "Usage: zarnith-rec [options]\n"
        "Records the screen of $DISPLAY with the microphone and the system sound to MP4\n"
        "and/or publishes it over RTMP, with the settings of Config.xml beside the program.\n"
        "\n";
    for (const OptionSpec& spec : kOptions) {
        std::string left = std::string("  ") + spec.name;
        if (spec.valueName != nullptr) {
            left += std::string(" ") + spec.valueName;
        }
        // Pads the left part to 22 columns so that the help texts line up: "  --size WxH" is 12
        // characters and gets 10 spaces. A part of 22 or more characters would still get one
        // space, through the size plus 1.
        left.resize(std::max<size_t>(left.size() + 1, 22), ' ');
        usage += left + spec.help + "\n";
    }
    usage +=
        "\n"
        "Without --software or --hardware, Config.xml's UseIpp chooses; where hardware encoding\n"
        "is refused, the software encoders take over.\n"
        "Recordings are written so that a crash or a power cut loses at most the last two\n"
        "seconds; an existing file is never overwritten (a second one gets \"-1\" and so on).\n"
        "Messages are in Chinese when LC_ALL, LC_MESSAGES or LANG (the first one set) starts\n"
        "with \"zh\", in English otherwise.\n"
        "Each run keeps a log in $XDG_STATE_HOME/zarnith/ (~/.local/state/zarnith/); the last\n"
        "ten runs are kept.\n"
        "Exit status: 0 all went as asked, 1 the broadcast could not start, 2 bad arguments,\n"
        "3 something was lost (the recording stopped on a write error, publishing had failed\n"
        "at the end, or no picture was recorded).\n";
    return usage;
}

// The caller must look at `error` first: after a failure the options hold whatever was stored up
// to that point.
ParsedOptions ParseRecorderOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    RecorderOptions& o = parsed.options;
    auto fail = [&](std::string message) {
        parsed.error = std::move(message);
        return parsed;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* spec = FindOption(args[i]);
        if (spec == nullptr) {
            return fail(FormatLangString(kUnknownOptionEntry, {args[i]}));
        }
        std::string value;
        if (spec->valueName != nullptr) {
            // An option at the end of the line has no value left to take; without this test the
            // next step would read past the vector.
            if (i + 1 >= args.size()) {
                return fail(FormatLangString(kOptionNeedsValueEntry, {spec->name}));
            }
            // Moves the index on, so the loop does not see the value as an option. The value is
            // taken as it stands, even if it starts with dashes.
            value = args[++i];
        }
        if (std::string error = spec->apply(spec->name, value, o); !error.empty()) {
            return fail(std::move(error));
        }
    }
    // These requests need no destination, so they skip the checks below. The loop has still read
    // the whole line, so a bad option next to --help is reported as an error.
    if (o.help || o.version || o.listDevices) {
        return parsed;
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (o.rtmpUrl && o.fromServer) {
        return fail(FormatLangString(kExclusiveOptionsEntry, {"--rtmp", "--from-server"}));
    }
    // A run needs at least one destination: a folder, an address, or the server that supplies one.
    if (!o.recordFolder && !o.rtmpUrl && !o.fromServer) {
        return fail(LoadLangString(kNothingToDoEntry));
    }
    return parsed;
}
