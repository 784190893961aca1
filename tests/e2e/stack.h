// Shared by end-to-end tests: the test-stack servers, child commands, media read back via ffmpeg.
#pragma once

#include <json/value.h>

#include "../support/run_command.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

// Helpers report what went wrong by throwing std::runtime_error; GoogleTest fails the test with
// its message.

// A variable `scripts/test-stack up` exports, e.g. "ZARNITH_RTMP_URL".
std::string StackEnv(const char* name);

// Polls `done` until it holds; false once `limit` has passed first.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(60));
// Waits until some regular file exists under `folder`, e.g. the recording a program opens.
bool WaitForFileUnder(const std::filesystem::path& folder,
                      std::chrono::seconds limit = std::chrono::seconds(60));

using test_support::CommandResult;
using test_support::RunCommand;

// Runs a sub-command of scripts/test-stack on the running stack, e.g. "nginx-stop".
void RunStackCommand(const std::string& command);

// A Wayland desktop of the caller's own (`test-stack wayland-up`), stopped when destroyed. Its
// variables are "NAME=value" lines; none when it could not be started.
class WaylandDesktopStack {
  public:
    WaylandDesktopStack();
    ~WaylandDesktopStack();
    WaylandDesktopStack(const WaylandDesktopStack&) = delete;
    WaylandDesktopStack& operator=(const WaylandDesktopStack&) = delete;
    bool Started() const { return !variables_.empty(); }
    const std::vector<std::string>& Variables() const { return variables_; }
    // Where it keeps its processes' logs and ids.
    std::filesystem::path Folder() const;

  private:
    std::vector<std::string> variables_;
};

// Where ffmpeg or ffprobe reads from: a file, URL, PulseAudio source or X display, and the options
// that go before its -i, e.g. {"-f", "pulse"}.
struct MediaInput {
    MediaInput(std::string location, std::vector<std::string> options = {})
        : location(std::move(location)), options(std::move(options)) {}
    std::string location;
    std::vector<std::string> options;
};

// ffprobe's JSON for `input`; `show` picks the sections, e.g. {"-show_packets", "-select_streams",
// "v"}. A probe still running after `limit` fails.
Json::Value Probe(const MediaInput& input, const std::vector<std::string>& show = {"-show_streams"},
                  std::chrono::seconds limit = std::chrono::seconds(60));
// The codec_name of every stream in a Probe result with "-show_streams".
std::set<std::string> StreamCodecs(const Json::Value& probe);
// The presentation times in seconds of the packets of the first stream of `medium` ("v" or
// "a"), sorted.
std::vector<double> PacketTimes(const MediaInput& input, const std::string& medium);

constexpr int kSampleRate = 44100;

// `seconds` of interleaved s16 stereo at kSampleRate, starting `startSeconds` into the input.
std::vector<int16_t> DecodeAudio(const MediaInput& input, double startSeconds, double seconds);
// The frequency in Hz of the strongest tone in interleaved stereo at kSampleRate, to about 1 Hz;
// 0 for silence.
double DominantFrequency(const std::vector<int16_t>& stereo);

struct RgbFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows of width * 3 bytes, top first
    std::array<uint8_t, 3> At(int x, int y) const;
};

// The first video frame at or after `atSeconds` into the input.
RgbFrame DecodeVideoFrame(const MediaInput& input, double atSeconds = 0);

// What ffmpeg says decoding every stream of `file`; empty for a clean file.
std::string DecodeErrors(const std::filesystem::path& file);
// Seconds from the first packet of `medium` ("v" or "a") to the end of its last one.
double MediaSeconds(const std::filesystem::path& file, const std::string& medium);
// Whether `file` ends with the fragment index a finished recording gets.
bool EndsWithFragmentIndex(const std::filesystem::path& file);

// `folder` made a small disk of its own with only `freeBytes` left; mounting needs root, so
// Mounted() says whether it worked (errno tells why not).
class NearlyFullDisk {
  public:
    NearlyFullDisk(std::filesystem::path folder, size_t freeBytes);
    ~NearlyFullDisk();
    NearlyFullDisk(const NearlyFullDisk&) = delete;
    NearlyFullDisk& operator=(const NearlyFullDisk&) = delete;

    bool Mounted() const { return mounted_; }

  private:
    const std::filesystem::path folder_;
    const bool mounted_;
};

// The recordings nginx made of RTMP stream `streamName`, one per publish, oldest first.
std::vector<std::filesystem::path> RecordedFlvFiles(const std::string& streamName);

// Puts `content` at `relativePath` under the HTTP root, readable by the server's workers
// whatever the umask; returns its URL.
std::string WriteHttpFile(const std::string& relativePath, const std::string& content);

// Points XDG_CONFIG_HOME at `home` for the programs the test starts from now on; returns the folder
// they keep their Config.xml in.
std::filesystem::path UseOwnConfigHome(const std::filesystem::path& home);

// Several test processes share one sound server: names must not collide.
std::string UniqueName(const std::string& prefix);

// pactl with `args`; its standard output.
std::string Pactl(const std::vector<std::string>& args);

// A sound-server module loaded for one test; unloaded at its end unless the test unloaded it
// first.
class Module {
  public:
    explicit Module(const std::vector<std::string>& args);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void Unload();
    // Loads it again with the same arguments, unloading first what is left of it.
    void Reload();

  private:
    void Load();

    std::vector<std::string> args_;
    std::string index_;
};

// The module argument that gives a sink or source (`kind`) its friendly name.
std::string DescriptionArgument(const std::string& kind, const std::string& description);

// A null sink of our own, with a friendly name no other sink has.
struct OwnSink {
    explicit OwnSink(const std::string& prefix);
    std::string name;
    std::string description;
    Module module;
};

// A microphone of our own that records `master`, which the test may take away.
struct OwnMicrophone {
    explicit OwnMicrophone(const std::string& master);
    std::string name;
    std::string description;
    Module module;
};

// The level module-sine plays at: half of full scale.
constexpr double kToneAmplitude = 16384;

// A tone of `frequency` Hz played into PulseAudio sink `sink` until destroyed.
class SineTone {
  public:
    SineTone(const std::string& sink, int frequency);
    // Plays again, into a sink that came back: a sink that goes away ends the tone.
    void Restart() { module_.Reload(); }

  private:
    Module module_;
};

// A speaker and a microphone no other test plays into, each with a tone.
struct PrivateEndpoints {
    PrivateEndpoints(int micFrequency, int speakerFrequency);
    OwnSink micFeed{"zarnith_feed"};
    OwnMicrophone microphone{micFeed.name + ".monitor"};
    OwnSink speaker{"zarnith_speaker"};
    SineTone micTone;
    SineTone speakerTone;
};

// The level of a tone at `frequency` (a multiple of 10 Hz) in interleaved stereo at
// kSampleRate: the median over 0.1 s windows, so that a glitch in one window does not sway it.
// Tones at multiples of 10 Hz do not leak into each other's windows.
double ToneLevel(const std::vector<int16_t>& stereo, double frequency);

// A window of one colour on the test display, shown until destroyed: borderless and exactly
// where asked, or, Managed, an ordinary window that the window manager frames, places and
// focuses, as another program's would be.
class ColourWindow {
  public:
    enum Kind { Unmanaged, Managed };
    ColourWindow(int x, int y, int width, int height, std::array<uint8_t, 3> rgb,
                 Kind kind = Unmanaged);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

    // Repaints the window; once this returns, other clients see the new colour.
    void Fill(std::array<uint8_t, 3> rgb);

  private:
    _XDisplay* display_;
    unsigned long window_;
};

// The test display's current time, as a launcher puts it in the startup id of a program it starts.
unsigned long DisplayServerTime();

}  // namespace e2e
