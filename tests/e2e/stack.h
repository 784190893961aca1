// Shared by end-to-end tests: the test-stack servers, child commands, media read back via ffmpeg.
#pragma once

#include <json/value.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

struct _XDisplay;

namespace e2e {

// Helpers report what went wrong by throwing std::runtime_error; GoogleTest fails the test with
// its message.

// A variable `scripts/test-stack up` exports, e.g. "ZARNITH_RTMP_URL".
std::string StackEnv(const char* name);

struct CommandResult {
    int exitStatus = -1;  // -1 when the command was killed or could not start
    bool timedOut = false;
    std::string out;
};

// Runs argv[0] from PATH without a shell, stdin from /dev/null and stderr shared with the test;
// kills it once `limit` has passed.
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::seconds limit = std::chrono::seconds(60));

// Where ffmpeg or ffprobe reads from: a file, URL, PulseAudio source or X display, and the options
// that go before its -i, e.g. {"-f", "pulse"}.
struct MediaInput {
    MediaInput(std::string location, std::vector<std::string> options = {})
        : location(std::move(location)), options(std::move(options)) {}
    std::string location;
    std::vector<std::string> options;
};

// ffprobe's JSON for `input`; `show` picks the sections, e.g. {"-show_packets", "-select_streams",
// "v"}.
Json::Value Probe(const MediaInput& input,
                  const std::vector<std::string>& show = {"-show_streams"});
// The codec_name of every stream in a Probe result with "-show_streams".
std::set<std::string> StreamCodecs(const Json::Value& probe);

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

// The recordings nginx made of RTMP stream `streamName`, one per publish, oldest first.
std::vector<std::filesystem::path> RecordedFlvFiles(const std::string& streamName);

// Puts `content` at `relativePath` under the HTTP root, readable by the server's workers
// whatever the umask; returns its URL.
std::string WriteHttpFile(const std::string& relativePath, const std::string& content);

// A tone of `frequency` Hz played into PulseAudio sink `sink` until destroyed.
class SineTone {
  public:
    SineTone(const std::string& sink, int frequency);
    ~SineTone();
    SineTone(const SineTone&) = delete;
    SineTone& operator=(const SineTone&) = delete;

  private:
    std::string module_;
};

// A borderless window of one colour on the test display, shown until destroyed.
class ColourWindow {
  public:
    ColourWindow(int x, int y, int width, int height, std::array<uint8_t, 3> rgb);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

  private:
    _XDisplay* display_;
    unsigned long window_;
};

}  // namespace e2e
