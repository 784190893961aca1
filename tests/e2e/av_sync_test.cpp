// Sound-picture sync of a real broadcast: flashes locked to beeps, measured in the MP4 and the
// server's copy.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_context.h"
#include "recorder_folder.h"
#include "stack.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kFlashes = 5;
constexpr double kFlashSpacing = 1.2;  // seconds between beeps
constexpr double kBeepSeconds = 0.2;
constexpr double kBeepFrequency = 1000;
constexpr double kBeepAmplitude = 16384;
// The flash rises from black to white over this long, so that every picture taken during the
// rise tells how long after the beep it was taken, far finer than the time between pictures.
constexpr double kRampSeconds = 0.24;
constexpr double kWhiteSeconds = 0.3;
constexpr double kSyncTarget = 0.05;
// Reading every picture of a half-hour recording back takes minutes.
constexpr std::chrono::seconds kAnalysisLimit{1200};

constexpr std::array<uint8_t, 3> kBlack{0, 0, 0};

// A playback stream of our own into a sink: silence, with beeps at sample positions chosen while
// it plays. The stream's clock says when each sample is heard, so a flash can be timed to it.
class BeepTrack {
  public:
    explicit BeepTrack(const std::string& sink) {
        if (!pulse_.Connect()) {
            throw std::runtime_error("cannot reach the sound server");
        }
        CPulseLock lock(pulse_);
        const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(kSampleRate), 2};
        stream_ = pa_stream_new(pulse_.Context(), "Flash-and-beep stimulus", &spec, nullptr);
        if (stream_ == nullptr) {
            throw std::runtime_error("cannot make a playback stream");
        }
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* pulse) { CPulseContext::Wake(pulse); }, &pulse_);
        pa_stream_set_write_callback(
            stream_,
            [](pa_stream*, size_t bytes, void* self) {
                static_cast<BeepTrack*>(self)->Write(bytes);
            },
            this);
        // A short buffer keeps the stream's own clock close to what the sink plays; the written
        // position then never runs far ahead of a beep scheduled a second out.
        pa_buffer_attr buffer{};
        buffer.maxlength = uint32_t(-1);
        buffer.tlength = uint32_t(pa_usec_to_bytes(50000, &spec));
        buffer.prebuf = uint32_t(-1);
        buffer.minreq = uint32_t(-1);
        buffer.fragsize = uint32_t(-1);
        const auto flags = pa_stream_flags_t(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        const bool ready = pa_stream_connect_playback(stream_, sink.c_str(), &buffer, flags,
                                                      nullptr, nullptr) == 0 &&
                           pulse_.WaitUntil([this] {
                               return pa_stream_get_state(stream_) != PA_STREAM_CREATING;
                           }) &&
                           pa_stream_get_state(stream_) == PA_STREAM_READY;
        if (!ready) {
            Disconnect();
            throw std::runtime_error("cannot play into sink " + sink);
        }
    }
    ~BeepTrack() {
        CPulseLock lock(pulse_);
        Disconnect();
    }
    BeepTrack(const BeepTrack&) = delete;
    BeepTrack& operator=(const BeepTrack&) = delete;

    // Beeps `count` times, `spacing` seconds apart, the first a second after what is written
    // already; their times on the stream's clock.
    std::vector<double> ScheduleBeeps(int count, double spacing) {
        CPulseLock lock(pulse_);
        const int64_t first = written_ + kSampleRate;
        std::vector<double> times;
        for (int i = 0; i < count; ++i) {
            beepStarts_.push_back(first + int64_t(std::llround(i * spacing * kSampleRate)));
            times.push_back(double(beepStarts_.back()) / kSampleRate);
        }
        return times;
    }

    // The stream-clock time of the sample the sink plays now; negative until the server has
    // reported the stream's timing.
    double PlayedSeconds() {
        CPulseLock lock(pulse_);
        pa_usec_t played = 0;
        if (pa_stream_get_time(stream_, &played) < 0) {
            return -1;
        }
        return double(played) / PA_USEC_PER_SEC;
    }

  private:
    // On the server's event thread, with the connection locked.
    void Write(size_t bytes) {
        std::vector<int16_t> samples(bytes / sizeof(int16_t));
        for (size_t frame = 0; frame < samples.size() / 2; ++frame) {
            const int16_t sample = SampleAt(written_ + int64_t(frame));
            samples[2 * frame] = sample;
            samples[2 * frame + 1] = sample;
        }
        written_ += int64_t(samples.size() / 2);
        pa_stream_write(stream_, samples.data(), samples.size() * sizeof(int16_t), nullptr, 0,
                        PA_SEEK_RELATIVE);
    }

    int16_t SampleAt(int64_t position) const {
        // The beeps are in order and never overlap: only the latest one begun can be playing.
        for (auto start = beepStarts_.rbegin(); start != beepStarts_.rend(); ++start) {
            const int64_t into = position - *start;
            if (into < 0) {
                continue;
            }
            if (into < int64_t(kBeepSeconds * kSampleRate)) {
                // Starts at phase 0: the onset is the first sample that rises.
                return int16_t(kBeepAmplitude * std::sin(2 * std::numbers::pi * kBeepFrequency *
                                                         double(into) / kSampleRate));
            }
            break;
        }
        return 0;
    }

    void Disconnect() {
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
    }

    CPulseContext pulse_;
    pa_stream* stream_ = nullptr;
    // Guarded by the connection lock: the event thread writes, the test schedules.
    int64_t written_ = 0;  // frames
    std::vector<int64_t> beepStarts_;
};

// Brightens `window` from black to white as the beep at `beepAt` is heard, holds it white,
// then makes it black again.
void Flash(BeepTrack& track, ColourWindow& window, double beepAt) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int shown = 0;
    for (double t = track.PlayedSeconds(); t < beepAt + kRampSeconds + kWhiteSeconds;
         t = track.PlayedSeconds()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the beep track stopped playing");
        }
        const double rise = std::clamp((t - beepAt) / kRampSeconds, 0.0, 1.0);
        const int level = int(std::lround(rise * 255));
        if (level != shown) {
            window.Fill({uint8_t(level), uint8_t(level), uint8_t(level)});
            shown = level;
        }
        std::this_thread::sleep_for(1ms);
    }
    window.Fill(kBlack);
}

// Media files go into a filter graph by name: only plain path characters are let through.
std::string FilterPath(const std::string& path) {
    const bool plain = std::all_of(path.begin(), path.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.';
    });
    if (!plain) {
        throw std::invalid_argument("path needs escaping for a filter graph: " + path);
    }
    return path;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        throw std::runtime_error("median of nothing");
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Picture {
    double time;
    double brightness;  // mean luma of the flash area
};

// Every picture of `file` with the mean luma of an area inside the flash window.
std::vector<Picture> Pictures(const std::string& file) {
    const Json::Value probe =
        Probe(MediaInput("movie=" + FilterPath(file) + ",crop=iw/4:ih/4:iw/8:ih/8,signalstats",
                         {"-f", "lavfi"}),
              {"-show_frames", "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG"},
              kAnalysisLimit);
    std::vector<Picture> pictures;
    for (const Json::Value& frame : probe["frames"]) {
        pictures.push_back({std::stod(frame["pts_time"].asString()),
                            std::stod(frame["tags"]["lavfi.signalstats.YAVG"].asString())});
    }
    std::sort(pictures.begin(), pictures.end(),
              [](const Picture& a, const Picture& b) { return a.time < b.time; });
    return pictures;
}

// When each flash began: every picture taken while it rose gives the start as its own time
// less the part of the rise its brightness shows; the median of those is the flash's.
std::vector<double> FlashStarts(const std::string& file) {
    const std::vector<Picture> pictures = Pictures(file);
    std::vector<double> levels;
    for (const Picture& picture : pictures) {
        levels.push_back(picture.brightness);
    }
    if (levels.size() < 20) {
        throw std::runtime_error("too few pictures in " + file);
    }
    // Most pictures show the window black, the brightest ones white: those two levels
    // calibrate the rise.
    const double black = Median(levels);
    const double white = *std::max_element(levels.begin(), levels.end());
    if (white - black < 100) {
        throw std::runtime_error("no flashes in " + file);
    }
    std::vector<double> starts;
    std::vector<double> estimates;
    bool rising = false;
    for (const Picture& picture : pictures) {
        const double rise = (picture.brightness - black) / (white - black);
        if (rise > 0.05 && rise < 0.95) {
            estimates.push_back(picture.time - rise * kRampSeconds);
            rising = true;
        } else if (rising && rise >= 0.95) {
            starts.push_back(Median(estimates));
            estimates.clear();
            rising = false;
        } else if (rise <= 0.05) {
            // A fall back to black passes through the middle levels too; it never reaches white.
            estimates.clear();
            rising = false;
        }
    }
    return starts;
}

// When each beep began: the first sample of at least half the beeps' peak after a quiet spell.
std::vector<double> BeepStarts(const std::string& file) {
    const Json::Value probe = Probe(
        MediaInput(file),
        {"-show_frames", "-select_streams", "a:0", "-show_entries", "frame=pts_time,nb_samples"},
        kAnalysisLimit);
    std::vector<double> frameTimes;
    std::vector<size_t> frameEnds;
    size_t total = 0;
    for (const Json::Value& frame : probe["frames"]) {
        frameTimes.push_back(std::stod(frame["pts_time"].asString()));
        total += frame["nb_samples"].asUInt();
        frameEnds.push_back(total);
    }
    const std::vector<int16_t> stereo =
        DecodeAudio(MediaInput(file), 0, double(total) / kSampleRate + 1);
    // Sample times come from the frames' own times, which holds only if every decoded sample
    // came out in order.
    if (stereo.size() != 2 * total) {
        throw std::runtime_error("decoded audio does not match its frames in " + file);
    }
    int peak = 0;
    for (size_t i = 0; i < total; ++i) {
        peak = std::max(peak, std::abs(int(stereo[2 * i])));
    }
    const int threshold = peak / 2;
    if (threshold < 100) {
        throw std::runtime_error("no beeps in " + file);
    }
    const size_t quietSpell = kSampleRate / 2;
    std::vector<double> starts;
    size_t frame = 0;
    size_t lastLoud = 0;
    bool heardAny = false;
    for (size_t i = 0; i < total; ++i) {
        while (i >= frameEnds[frame]) {
            ++frame;
        }
        if (std::abs(int(stereo[2 * i])) < threshold) {
            continue;
        }
        if (!heardAny || i - lastLoud > quietSpell) {
            const size_t frameStart = frame == 0 ? 0 : frameEnds[frame - 1];
            starts.push_back(frameTimes[frame] + double(i - frameStart) / kSampleRate);
        }
        heardAny = true;
        lastLoud = i;
    }
    return starts;
}

// Sound minus picture for each of the `count` flash-and-beeps of `file`: positive when the
// sound comes late.
std::vector<double> SyncOffsets(const std::string& file, size_t count = kFlashes) {
    const std::vector<double> flashes = FlashStarts(file);
    const std::vector<double> beeps = BeepStarts(file);
    if (flashes.size() != count || beeps.size() != count) {
        throw std::runtime_error(std::to_string(flashes.size()) + " flashes and " +
                                 std::to_string(beeps.size()) + " beeps in " + file);
    }
    std::vector<double> offsets;
    for (size_t i = 0; i < count; ++i) {
        offsets.push_back(beeps[i] - flashes[i]);
    }
    return offsets;
}

std::string Milliseconds(const std::vector<double>& seconds) {
    std::string text;
    for (double value : seconds) {
        char number[16];
        std::snprintf(number, sizeof number, "%+.1f", value * 1000);
        text += (text.empty() ? "" : " ") + std::string(number);
    }
    return text + " ms";
}

TEST(AvSync, FlashesAndBeepsStayTogetherInTheRecordingAndTheCopy) {
    struct Case {
        const char* name;
        const char* sinkVariable;  // the sink the beeps play into
        const char* stream;
    };
    for (const Case& c : {Case{"system sound", "ZARNITH_TEST_SINK", "avsyncsystem"},
                          Case{"microphone", "ZARNITH_MIC_FEED", "avsyncmic"}}) {
        SCOPED_TRACE(c.name);
        BeepTrack track(StackEnv(c.sinkVariable));
        ColourWindow window(0, 0, 960, 540, kBlack);
        // An idle sink may not consume a new stream for a second or two: the beeps come once it
        // plays steadily, so that the sink is never idle while the recorder listens.
        ASSERT_TRUE(WaitUntil([&] { return track.PlayedSeconds() > 2; }));

        RecorderFolder folder;
        const std::string stream = c.stream + std::to_string(getpid());
        auto run = folder.Start({"--seconds", "10", "--software", "--size", "320x180", "--record",
                                 folder.Videos().string(), "--rtmp",
                                 StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
        ASSERT_TRUE(WaitForFileUnder(folder.Videos()));
        for (double beepAt : track.ScheduleBeeps(kFlashes, kFlashSpacing)) {
            Flash(track, window, beepAt);
        }
        const CommandResult result = run.get();
        ASSERT_EQ(result.exitStatus, 0) << result.out;

        const std::vector<std::filesystem::path> copies = RecordedFlvFiles(stream);
        ASSERT_EQ(copies.size(), 1u);
        for (const std::string& file : {folder.Recording().string(), copies[0].string()}) {
            SCOPED_TRACE(file);
            const std::vector<double> offsets = SyncOffsets(file);
            std::printf("%s, sound minus picture in %s: %s\n", c.name, file.c_str(),
                        Milliseconds(offsets).c_str());
            EXPECT_LE(std::abs(Median(offsets)), kSyncTarget) << Milliseconds(offsets);
        }
    }
}

// The offsets of a long broadcast against the null sink, whose clock runs off the system clock:
// run by bench/av_drift (ZARNITH_DRIFT_MINUTES, 30 unless set), never by the suite.
TEST(AvSync, DISABLED_OffsetsOverALongBroadcast) {
    const char* minutesText = std::getenv("ZARNITH_DRIFT_MINUTES");
    const double minutes = minutesText != nullptr ? std::stod(minutesText) : 30;
    BeepTrack track(StackEnv("ZARNITH_TEST_SINK"));
    ColourWindow window(0, 0, 960, 540, kBlack);
    ASSERT_TRUE(WaitUntil([&] { return track.PlayedSeconds() > 2; }));

    RecorderFolder folder;
    auto run = folder.Start({"--seconds", std::to_string(int(minutes * 60) + 5), "--software",
                             "--size", "320x180", "--record", folder.Videos().string()},
                            false, std::chrono::seconds(int(minutes * 60) + 180));
    ASSERT_TRUE(WaitForFileUnder(folder.Videos()));
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(int64_t(minutes * 60000) - 3000);
    size_t events = 0;
    while (std::chrono::steady_clock::now() < end) {
        Flash(track, window, track.ScheduleBeeps(1, 0).front());
        ++events;
    }
    const CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;

    const std::vector<double> offsets = SyncOffsets(folder.Recording().string(), events);
    ASSERT_GE(offsets.size(), 30u);
    const auto part = [&](size_t from) {
        return std::vector<double>(offsets.begin() + ptrdiff_t(from),
                                   offsets.begin() + ptrdiff_t(from + 10));
    };
    double largestStep = 0;
    for (size_t i = 1; i < offsets.size(); ++i) {
        largestStep = std::max(largestStep, std::abs(offsets[i] - offsets[i - 1]));
    }
    const auto [lowest, highest] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("drift over %.1f min, %zu events, sound minus picture\n", minutes, events);
    std::printf("drift start: %s\n", Milliseconds(part(0)).c_str());
    std::printf("drift middle: %s\n", Milliseconds(part(offsets.size() / 2 - 5)).c_str());
    std::printf("drift end: %s\n", Milliseconds(part(offsets.size() - 10)).c_str());
    std::printf("drift medians start/middle/end: %s\n",
                Milliseconds({Median(part(0)), Median(part(offsets.size() / 2 - 5)),
                              Median(part(offsets.size() - 10))})
                    .c_str());
    std::printf("drift all events: lowest %+.1f ms, highest %+.1f ms, largest step %.1f ms\n",
                *lowest * 1000, *highest * 1000, largestStep * 1000);
}

}  // namespace
}  // namespace e2e
