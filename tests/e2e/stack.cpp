// Child commands, ffmpeg and ffprobe read-backs, and the PulseAudio and X helpers of stack.h.
#include "stack.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <json/reader.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

// Drives the outside tools of the end-to-end tests (the stack script, ffmpeg, ffprobe, pactl) as
// child commands and turns their output into values a test can compare; X windows are made
// directly through Xlib. The read-backs build an argument list, run it through a helper that
// throws on a timeout or a failing exit status, and parse the standard output. Addresses and
// folders of the stack come from environment variables, read through one function that throws when
// the stack is not there. The classes set something up in their constructor and undo it in their
// destructor, so an object must outlive whatever uses it.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kTestStackScript = std::string(ZARNITH_SOURCE_DIR) + "/scripts/test-stack";
namespace fs = std::filesystem;

using test_support::Describe;

// The stream's default format gives six significant digits without padding: 2.0 becomes "2" and
// 1234.567 becomes "1234.57".
std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// `more` must not be `to` itself, since inserting a vector's own range into it is undefined.
void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// Standard output of a command that must succeed.
std::string Checked(const std::vector<std::string>& argv, std::chrono::seconds limit) {
    CommandResult result = RunCommand(argv, limit);
    // Tested before the exit status, so that a command that ran out of time is reported as that,
    // whatever status goes with it.
    if (result.timedOut) {
        throw std::runtime_error("timed out after " + std::to_string(limit.count()) +
                                 " s: " + Describe(argv));
    }
    if (result.exitStatus != 0) {
        throw std::runtime_error("exit status " + std::to_string(result.exitStatus) + ": " +
                                 Describe(argv));
    }
    return result.out;
}

// ffmpeg reading `input` from `startSeconds` on, then `output` options.
std::vector<std::string> FfmpegCommand(const MediaInput& input, double startSeconds,
                                       const std::vector<std::string>& output) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
    // ffmpeg applies options to the next file named, so the input's own options have to stand
    // before its -i and the output's after it.
    Append(argv, input.options);
    // After -i, -ss decodes and drops, which live inputs (PulseAudio, X) allow too.
    Append(argv, {"-i", input.location, "-ss", Number(startSeconds)});
    Append(argv, output);
    return argv;
}

// Generous for live inputs, which take real time to deliver what is asked.
std::chrono::seconds DecodeLimit(double mediaSeconds) {
    // A request for 2.5 s of media gets 60 + 2 * 3 = 66 seconds.
    return std::chrono::seconds(60 + 2 * static_cast<int>(std::ceil(mediaSeconds)));
}

std::vector<double> Mono(const std::vector<int16_t>& stereo) {
    std::vector<double> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) {
        // The two samples are added as int, so they cannot overflow int16_t, and dividing by 2.0
        // keeps the half: 3 and 4 give 3.5. A last sample without a partner is left out.
        mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) / 2.0;
    }
    return mono;
}

// Goertzel: the power of `frequency` in `count` samples.
double PowerAt(const double* samples, size_t count, double frequency) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kSampleRate);
    double previous = 0, beforePrevious = 0;
    for (size_t i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude from the last two states alone, without the phase. A sine of amplitude
    // A that fits the window gives about (A * count / 2) squared, which ToneLevel turns back into
    // A.
    return previous * previous + beforePrevious * beforePrevious -
           coefficient * previous * beforePrevious;
}

// The strongest of `from`, `from + step`, ... `to`, summed over windows of `window` samples; a
// window of N samples resolves kSampleRate / N Hz, so `step` should not be finer.
double StrongestFrequency(const std::vector<double>& mono, double from, double to, double step,
                          size_t window) {
    // Starting below zero lets the first candidate win even when it has no power. With equal
    // powers the lower frequency stays, so input shorter than one window returns `from`.
    double best = from, bestPower = -1;
    for (double frequency = from; frequency <= to; frequency += step) {
        double power = 0;
        // Samples after the last whole window are not counted.
        for (size_t start = 0; start + window <= mono.size(); start += window) {
            power += PowerAt(mono.data() + start, window, frequency);
        }
        if (power > bestPower) {
            best = frequency;
            bestPower = power;
        }
    }
    return best;
}

// The pixel value of `rgb` on the display's default colour map; false when it has none.
bool AllocatePixel(_XDisplay* display, std::array<uint8_t, 3> rgb, unsigned long& pixel) {
    XColor colour{};
    // Xlib colour channels have 16 bits; times 257 maps 0..255 exactly onto 0..65535, as 255 * 257
    // = 65535.
    colour.red = rgb[0] * 257;
    colour.green = rgb[1] * 257;
    colour.blue = rgb[2] * 257;
    if (XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour) == 0) {
        return false;
    }
    pixel = colour.pixel;
    return true;
}
}  // namespace

std::string StackEnv(const char* name) {
    // DISPLAY and PULSE_SERVER may come from a desktop session: never test against that one.
    const char* stack = std::getenv("ZARNITH_STACK_DIR");
    const char* value = std::getenv(name);
    // An empty value counts as missing, so callers never get an empty string. The stack's own
    // variable only has to exist; its value is not used.
    if (stack == nullptr || value == nullptr || *value == '\0') {
        throw std::runtime_error(std::string(name) +
                                 " is not set: run the end-to-end tests under scripts/test-stack "
                                 "(scripts/test does), or source the output of "
                                 "`scripts/test-stack up`");
    }
    return value;
}

// The exit status is not looked at, unlike in Checked. NginxStopped also calls this from its
// destructor, where an exception would end the test process.
void RunStackCommand(const std::string& command) {
    RunCommand({kTestStackScript, command});
}

WaylandDesktopStack::WaylandDesktopStack() {
    const CommandResult up =
        RunCommand({kTestStackScript, "wayland-up"}, std::chrono::seconds(120));
    // A desktop that does not come up is not an exception here: variables_ stays empty, and
    // Folder() then gives an empty path.
    if (up.exitStatus != 0) {
        return;
    }
    std::istringstream lines(up.out);
    for (std::string line; std::getline(lines, line);) {
        // Only NAME=value lines are kept, each whole; Folder() looks its own up by prefix.
        if (line.find('=') != std::string::npos) {
            variables_.push_back(line);
        }
    }
}

WaylandDesktopStack::~WaylandDesktopStack() {
    if (Started()) {
        RunCommand({kTestStackScript, "wayland-down", Folder().string()}, std::chrono::seconds(60));
    }
}

// With the line "ZARNITH_WAYLAND_DIR=/tmp/w" this gives "/tmp/w"; without such a line, an empty
// path.
std::filesystem::path WaylandDesktopStack::Folder() const {
    const std::string prefix = "ZARNITH_WAYLAND_DIR=";
    for (const std::string& line : variables_) {
        if (line.starts_with(prefix)) {
            return line.substr(prefix.size());
        }
    }
    return {};
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    // The condition comes before the clock, so it is tried at least once even with a limit of
    // zero, and one that already holds returns without sleeping. It is not called again after it
    // was true, so it may have side effects. The wait can overrun the limit by one pause and one
    // call of `done`.
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool WaitForFileUnder(const fs::path& folder, std::chrono::seconds limit) {
    return WaitUntil(
        [&] {
            // With an error code a folder that does not exist yet ends the loop instead of
            // throwing, and the next poll tries again.
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(folder, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (it->is_regular_file()) {
                    return true;
                }
            }
            return false;
        },
        limit);
}

Json::Value Probe(const MediaInput& input, const std::vector<std::string>& show,
                  std::chrono::seconds limit) {
    std::vector<std::string> argv{"ffprobe", "-v", "error", "-of", "json"};
    Append(argv, show);
    Append(argv, input.options);
    Append(argv, {"-i", input.location});
    // Probing a live RTMP URL can hang once its publisher has left.
    std::istringstream json(Checked(argv, limit));
    Json::Value root;
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), json, &root, &errors)) {
        throw std::runtime_error("unreadable JSON from " + Describe(argv) + ": " + errors);
    }
    return root;
}

// Works on a probe that lists the streams; without a "streams" entry the set is empty. Two streams
// of one codec count once, so a size of 2 means two different codecs.
std::set<std::string> StreamCodecs(const Json::Value& probe) {
    std::set<std::string> codecs;
    for (const Json::Value& stream : probe["streams"]) {
        codecs.insert(stream["codec_name"].asString());
    }
    return codecs;
}

std::vector<double> PacketTimes(const MediaInput& input, const std::string& medium) {
    // "v" becomes "v:0", the first video stream only.
    const Json::Value probe = Probe(input, {"-show_packets", "-select_streams", medium + ":0",
                                            "-show_entries", "packet=pts_time"});
    std::vector<double> times;
    for (const Json::Value& packet : probe["packets"]) {
        times.push_back(std::stod(packet["pts_time"].asString()));
    }
    // Packets come in decoding order; with B-frames their presentation times are not ascending
    // until sorted.
    std::sort(times.begin(), times.end());
    return times;
}

std::vector<int16_t> DecodeAudio(const MediaInput& input, double startSeconds, double seconds) {
    const std::vector<std::string> argv =
        FfmpegCommand(input, startSeconds,
                      {"-t", Number(seconds), "-vn", "-f", "s16le", "-c:a", "pcm_s16le", "-ac", "2",
                       "-ar", std::to_string(kSampleRate), "-"});
    // The skipped part counts towards the limit too, because ffmpeg decodes everything before the
    // start: from 1.0 for 3.0 seconds allows 60 + 2 * 4 = 68.
    const std::string bytes = Checked(argv, DecodeLimit(startSeconds + seconds));
    // Four bytes are one stereo frame of two 16-bit samples; less than that is no audio.
    if (bytes.size() < 4) {
        throw std::runtime_error("no audio from " + Describe(argv));
    }
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
    return samples;
}

double DominantFrequency(const std::vector<int16_t>& stereo) {
    const std::vector<double> mono = Mono(stereo);
    // Without this, silence would come out as 10 Hz: with no power anywhere both searches below
    // keep their first candidate, 20 and then 20 - 10. Empty input gives 0 here as well.
    if (std::all_of(stereo.begin(), stereo.end(), [](int16_t sample) { return sample == 0; })) {
        return 0;
    }
    // A tenth of a second resolves 10 Hz, which is the step of the coarse search.
    constexpr size_t kCoarseWindow = kSampleRate / 10;
    if (mono.size() < kCoarseWindow) {
        throw std::runtime_error("too little audio to find a frequency in");
    }
    const double coarse = StrongestFrequency(mono, 20, kSampleRate / 2.0 - 10, 10, kCoarseWindow);
    // The second search takes the whole input as one window for a finer answer: a 440 Hz tone is
    // looked for from 430 to 450 in steps of 0.5, and 3 s of audio resolve a third of a hertz.
    return StrongestFrequency(mono, coarse - 10, coarse + 10, 0.5, mono.size());
}

double ToneLevel(const std::vector<int16_t>& stereo, double frequency) {
    constexpr size_t kWindow = kSampleRate / 10;
    const std::vector<double> mono = Mono(stereo);
    std::vector<double> levels;
    for (size_t start = 0; start + kWindow <= mono.size(); start += kWindow) {
        const double power = PowerAt(mono.data() + start, kWindow, frequency);
        // Undoes PowerAt's scale, so the level is the tone's amplitude in sample units. Rounding
        // can leave a power slightly below zero, whose root would be NaN and upset the ordering
        // below.
        levels.push_back(2 * std::sqrt(std::max(power, 0.0)) / kWindow);
    }
    // Less than a tenth of a second gives 0, where DominantFrequency throws.
    if (levels.empty()) {
        return 0;
    }
    // The median, so a gap or click in fewer than half of the windows does not decide the level.
    // Of an even number it is the upper middle one: index 5 of 10.
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

std::array<uint8_t, 3> RgbFrame::At(int x, int y) const {
    // Rows from the top, three bytes a pixel: in a picture 320 wide, (60, 40) starts at (40 * 320
    // + 60) * 3 = 38580. Only the end of the buffer is checked, so x has to be below the width.
    const size_t offset = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb.at(offset), rgb.at(offset + 1), rgb.at(offset + 2)};
}

RgbFrame DecodeVideoFrame(const MediaInput& input, double atSeconds) {
    // A PPM carries its own size, so no separate probe is needed.
    const std::vector<std::string> argv =
        FfmpegCommand(input, atSeconds, {"-frames:v", "1", "-f", "image2pipe", "-c:v", "ppm", "-"});
    std::istringstream ppm(Checked(argv, DecodeLimit(atSeconds)));
    std::string magic;
    int maxValue = 0;
    RgbFrame frame;
    ppm >> magic >> frame.width >> frame.height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
    // pixel bytes that happen to equal a blank or a newline.
    ppm.get();
    frame.rgb.assign(std::istreambuf_iterator<char>(ppm), {});
    // The size comparison also catches a picture that was cut short.
    if (magic != "P6" || maxValue != 255 || frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != static_cast<size_t>(frame.width) * frame.height * 3) {
        throw std::runtime_error("no RGB frame from " + Describe(argv));
    }
    return frame;
}

std::vector<fs::path> RecordedFlvFiles(const std::string& streamName) {
    // nginx names each publish "<stream>-<unix time>.flv".
    const std::string prefix = streamName + "-";
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(StackEnv("ZARNITH_RTMP_RECORD_DIR"))) {
        const fs::path& path = entry.path();
        const std::string stem = path.stem().string();
        // The rest must be digits, so files of "room-b" are not taken for those of "room". The
        // length check is needed because all_of is true for an empty rest.
        if (path.extension() == ".flv" && stem.size() > prefix.size() && stem.starts_with(prefix) &&
            std::all_of(stem.begin() + prefix.size(), stem.end(),
                        [](unsigned char c) { return std::isdigit(c); })) {
            files.push_back(path);
        }
    }
    // Names differ only in their time, so with equally many digits this is oldest first;
    // WaitForRecordings takes the last one as the newest.
    std::sort(files.begin(), files.end());
    return files;
}

std::string WriteHttpFile(const std::string& relativePath, const std::string& content) {
    const fs::path relative(relativePath);
    // Compares whole path components, so "a/../b" is refused while "a..b" passes. The walk up to
    // the root further down relies on this.
    if (relative.empty() || relative.is_absolute() ||
        std::find(relative.begin(), relative.end(), "..") != relative.end()) {
        throw std::invalid_argument("not a path inside the HTTP root: " + relativePath);
    }
    const fs::path root = StackEnv("ZARNITH_HTTP_ROOT");
    const fs::path file = root / relative;
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        // Flushed here so that a failed write is noticed before the address is handed out; the
        // block then closes the file.
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + file.string());
        }
    }
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read;
    // Set explicitly, so the file is readable for other users whatever the umask is.
    fs::permissions(file, readable);
    // Folders need the execute bit to be passed through. For "a/b.json" this touches only the
    // root's "a"; the root itself keeps its permissions.
    for (fs::path dir = file.parent_path(); dir != root; dir = dir.parent_path()) {
        fs::permissions(
            dir, readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    }
    return StackEnv("ZARNITH_HTTP_URL") + "/" + relative.generic_string();
}

std::filesystem::path UseOwnConfigHome(const std::filesystem::path& home) {
    // Changes the environment of the whole test process and does not put it back; the folder is
    // not created here.
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    return home / "zarnith";
}

std::string UniqueName(const std::string& prefix) {
    // Unique between processes only: the same prefix twice in one process gives the same name.
    return prefix + std::to_string(getpid());
}

std::string Pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"pactl"};
    Append(argv, args);
    return Checked(argv, std::chrono::seconds(30));
}

Module::Module(const std::vector<std::string>& args) : args_(args) {
    Load();
}

void Module::Load() {
    std::vector<std::string> load{"load-module"};
    Append(load, args_);
    index_ = Pactl(load);
    // pactl prints the new module's index with a newline: "23\n" becomes "23". An empty index_
    // stands for "not loaded" in the destructor and in Reload().
    index_.erase(index_.find_last_not_of(" \n") + 1);
}

Module::~Module() {
    if (index_.empty()) {
        return;
    }
    // An exception leaving a destructor would end the process. RunCommand instead of Pactl also
    // lets a failing exit status pass.
    try {
        RunCommand({"pactl", "unload-module", index_}, std::chrono::seconds(30));
    } catch (const std::exception&) {
        // The server is shared by every test of the run; a leftover module ends with it.
    }
}

void Module::Reload() {
    if (!index_.empty()) {
        // A module whose sink went away may have unloaded itself already.
        RunCommand({"pactl", "unload-module", index_}, std::chrono::seconds(30));
    }
    // Loads with the same arguments, and index_ is replaced by the new module's.
    Load();
}

void Module::Unload() {
    // Throws when pactl fails, and index_ then stays, so that the destructor tries once more.
    Pactl({"unload-module", index_});
    index_.clear();
}

std::string DescriptionArgument(const std::string& kind, const std::string& description) {
    // Two layers of quotes, both for PulseAudio: the single ones hold the property list together
    // as one module argument, the double ones the value, so a description may contain blanks but
    // no quotes. "sink" and "Zarnith x" give sink_properties='device.description="Zarnith x"'.
    return kind + "_properties='device.description=\"" + description + "\"'";
}

// Each member is built from the ones before it, so the class has to declare name, description and
// module in this order.
OwnSink::OwnSink(const std::string& prefix)
    : name(UniqueName(prefix)),
      description("Zarnith " + name),
      module({"module-null-sink", "sink_name=" + name, "rate=44100", "channels=2",
              DescriptionArgument("sink", description)}) {}

// The source is stacked on `master`, which therefore has to exist before this is built.
OwnMicrophone::OwnMicrophone(const std::string& master)
    : name(UniqueName("zarnith_mic")),
      description("Zarnith " + name),
      module({"module-virtual-source", "source_name=" + name, "master=" + master,
              DescriptionArgument("source", description)}) {}

// The tone plays until the object is destroyed and its module unloaded.
SineTone::SineTone(const std::string& sink, int frequency)
    : module_({"module-sine", "sink=" + sink, "frequency=" + std::to_string(frequency)}) {}

// The tones name sinks that must already be loaded, so micFeed and speaker have to be declared
// before micTone and speakerTone; destruction then runs the other way round.
PrivateEndpoints::PrivateEndpoints(int micFrequency, int speakerFrequency)
    : micTone(micFeed.name, micFrequency), speakerTone(speaker.name, speakerFrequency) {}

ColourWindow::ColourWindow(int x, int y, int width, int height, std::array<uint8_t, 3> rgb,
                           Kind kind) {
    const std::string name = StackEnv("DISPLAY");
    display_ = XOpenDisplay(name.c_str());
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open X display " + name);
    }
    XSetWindowAttributes attributes{};
    if (!AllocatePixel(display_, rgb, attributes.background_pixel)) {
        // The destructor does not run when the constructor throws, so the connection is closed by
        // hand.
        XCloseDisplay(display_);
        throw std::runtime_error("cannot allocate a colour on " + name);
    }
    // Placed exactly where asked even under a window manager.
    attributes.override_redirect = kind == Unmanaged ? True : False;
    window_ =
        XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display_, window_);
    // The server paints the background while mapping, so once the map is done other clients
    // see the colour.
    XSync(display_, False);
}

ColourWindow::~ColourWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

unsigned long DisplayServerTime() {
    const std::string name = StackEnv("DISPLAY");
    Display* display = XOpenDisplay(name.c_str());
    if (display == nullptr) {
        throw std::runtime_error("cannot open X display " + name);
    }
    // A property change is stamped with the server's time.
    XSetWindowAttributes attributes{};
    // Selected when the window is created, before the property changes; otherwise no event would
    // be sent and the loop below would wait forever.
    attributes.event_mask = PropertyChangeMask;
    // The window is never mapped, so nothing appears on the screen under test.
    const Window window =
        XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                      CopyFromParent, CWEventMask, &attributes);
    const Atom atom = XInternAtom(display, "ZARNITH_TEST_TIME", False);
    // Zero bytes are enough: the server reports the change even when the data is empty.
    XChangeProperty(display, window, atom, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event{};
    do {
        // XNextEvent sends the requests queued so far before it blocks, so no separate flush is
        // needed.
        XNextEvent(display, &event);
    } while (event.type != PropertyNotify);
    const unsigned long time = event.xproperty.time;
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return time;
}

void ColourWindow::Fill(std::array<uint8_t, 3> rgb) {
    unsigned long pixel = 0;
    if (!AllocatePixel(display_, rgb, pixel)) {
        throw std::runtime_error("cannot allocate a colour on the test display");
    }
    XSetWindowBackground(display_, window_, pixel);
    // Setting the background alone repaints nothing; clearing the window draws it in the new
    // colour.
    XClearWindow(display_, window_);
    XSync(display_, False);
}

std::string DecodeErrors(const fs::path& file) {
    // The null output keeps each picture's own time in the file's own time base: pictures 39 ms
    // apart would otherwise meet on one tick of a 25 a second grid, which ffmpeg reports as an
    // error of its own.
    const CommandResult run =
        RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0",
                    "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "null", "-"},
                   std::chrono::seconds(60), true);
    // ffmpeg can report decoding errors and still exit with 0, so its messages are returned in
    // that case too. An empty string means it reported none.
    return run.exitStatus == 0 ? run.err : "ffmpeg failed: " + run.err;
}

double MediaSeconds(const fs::path& file, const std::string& medium) {
    Json::Value probe =
        Probe(MediaInput(file.string()), {"-show_packets", "-select_streams", medium,
                                          "-show_entries", "packet=pts_time,duration_time"});
    // These starting values make a file without packets end up with end below first, which gives
    // 0.
    double first = 1e9;
    double end = 0;
    for (const auto& packet : probe["packets"]) {
        const double pts = std::stod(packet["pts_time"].asString());
        const std::string duration = packet["duration_time"].asString();
        // Smallest start and largest end, since packets are in decoding order: times from 1.0 to a
        // last packet at 5.96 lasting 0.04 give 5.0 seconds. A packet of unknown duration counts
        // as zero long.
        first = std::min(first, pts);
        end =
            std::max(end, pts + (duration.empty() || duration == "N/A" ? 0 : std::stod(duration)));
    }
    return end > first ? end - first : 0;
}

bool EndsWithFragmentIndex(const fs::path& file) {
    // The index's last box is the 16-byte 'mfro' that points back to its start.
    std::ifstream in(file, std::ios::binary);
    // The type follows the box's 4-byte size, so it starts 16 - 4 = 12 bytes before the end. In a
    // shorter or missing file the seek fails, nothing is read, and the answer is false.
    in.seekg(-12, std::ios::end);
    char type[4] = {};
    in.read(type, sizeof type);
    return std::string(type, sizeof type) == "mfro";
}

namespace {
// Has to match the "size=1m" of the mount below.
constexpr size_t kSmallDiskBytes = 1024 * 1024;
}  // namespace

NearlyFullDisk::NearlyFullDisk(fs::path folder, size_t freeBytes)
    : folder_(std::move(folder)),
      mounted_(mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m") == 0) {
    // Mounting needs privileges and an existing folder; when it fails, nothing is written and the
    // folder stays as it was.
    if (mounted_) {
        // 65536 free bytes leave a filler of 1048576 - 65536 = 983040. The min keeps the unsigned
        // subtraction from wrapping when more than the whole disk is asked for. tmpfs hands out
        // whole pages, so the free space is a multiple of the page size.
        std::ofstream(folder_ / "filler", std::ios::binary)
            << std::string(kSmallDiskBytes - std::min(freeBytes, kSmallDiskBytes), 'x');
    }
}

NearlyFullDisk::~NearlyFullDisk() {
    if (mounted_) {
        // Detaching works even while a file on the disk is still open; the file system goes away
        // once the last one is closed.
        umount2(folder_.c_str(), MNT_DETACH);
    }
}

}  // namespace e2e
