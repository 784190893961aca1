// A broadcast whose microphone goes away in the middle: recording and publishing go on with the
// picture and the system sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_config.h"
#include "app/lang_strings.h"
#include "recorder_folder.h"
#include "stack.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kRunSeconds = 14;
constexpr int kMicTone = 660;
constexpr int kSystemTone = 1340;
constexpr float kGain = 0.5f;
constexpr double kMixedLevel = kGain * kToneAmplitude;

// A Config.xml in `folder` that records `endpoints`, by their friendly names, at kGain.
bool ChooseEndpoints(const RecorderFolder& folder, const PrivateEndpoints& endpoints) {
    CAppConfig config(folder.ConfigFolder().string());
    config.MicAudioDevice = endpoints.microphone.description;
    config.SpkAudioDevice = endpoints.speaker.description;
    config.MicGain = kGain;
    config.SpkGain = kGain;
    return config.Save();
}

// The largest step between successive times, which must be sorted.
double LargestGap(const std::vector<double>& times) {
    double gap = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        gap = std::max(gap, times[i] - times[i - 1]);
    }
    return gap;
}

// How many frames the packets of `medium` ("v" or "a") in `file` decode to.
size_t DecodedFrames(const std::string& file, const std::string& medium) {
    return Probe(MediaInput(file), {"-show_frames", "-select_streams", medium + ":0",
                                    "-show_entries", "frame=pkt_pos"})["frames"]
        .size();
}

// `seconds` of `pcm` (interleaved stereo from the start of the audio) from `start` on.
std::vector<int16_t> Span(const std::vector<int16_t>& pcm, double start, double seconds) {
    const size_t first = std::min(pcm.size(), 2 * size_t(start * kSampleRate));
    const size_t last = std::min(pcm.size(), first + 2 * size_t(seconds * kSampleRate));
    return {pcm.begin() + ptrdiff_t(first), pcm.begin() + ptrdiff_t(last)};
}

// What `file` must hold when the microphone went away `lossAt` seconds into the broadcast.
void ExpectWholeBroadcastWithoutTheMicrophoneAfter(const std::string& file, double lossAt) {
    SCOPED_TRACE(file);
    EXPECT_EQ(StreamCodecs(Probe(MediaInput(file))), (std::set<std::string>{"h264", "aac"}));
    // Both media go on well past the loss, without a hole, and every packet decodes.
    const double wellAfter = lossAt + 3;
    for (const char* medium : {"v", "a"}) {
        SCOPED_TRACE(medium);
        const std::vector<double> times = PacketTimes(MediaInput(file), medium);
        ASSERT_FALSE(times.empty());
        EXPECT_LT(times.front(), 0.5);
        EXPECT_GT(times.back(), wellAfter);
        EXPECT_LT(LargestGap(times), 0.5);
        EXPECT_EQ(DecodedFrames(file, medium), times.size());
    }

    const std::vector<int16_t> pcm = DecodeAudio(MediaInput(file), 0, kRunSeconds + 1);
    const double audioSeconds = double(pcm.size() / 2) / kSampleRate;
    // The system sound at its level in every half second, before the loss and after it.
    for (double at = 1; at + 0.5 <= audioSeconds; at += 0.5) {
        EXPECT_NEAR(ToneLevel(Span(pcm, at, 0.5), kSystemTone), kMixedLevel, 0.15 * kMixedLevel)
            << "at " << at;
    }
    EXPECT_NEAR(ToneLevel(Span(pcm, lossAt - 3, 2), kMicTone), kMixedLevel, 0.15 * kMixedLevel)
        << "before the loss";
    EXPECT_LT(ToneLevel(Span(pcm, lossAt + 1, 2), kMicTone), 0.02 * kToneAmplitude)
        << "after the loss";
}

TEST(DeviceLoss, BroadcastGoesOnWhenTheMicrophoneGoesAway) {
    // Endpoints of our own, chosen by their friendly names, leave the stack's own untouched.
    PrivateEndpoints endpoints(kMicTone, kSystemTone);
    // A new null sink renders its first seconds ahead: its tone is heard only after that.
    std::this_thread::sleep_for(3s);
    RecorderFolder folder;
    ASSERT_TRUE(ChooseEndpoints(folder, endpoints));

    const std::string stream = "micloss" + std::to_string(getpid());
    auto run = folder.Start({"--seconds", std::to_string(kRunSeconds), "--software", "--size",
                             "320x180", "--record", folder.Videos().string(), "--rtmp",
                             StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
    // The recording opens as the broadcast starts: from then on the clock tells media time.
    ASSERT_TRUE(WaitForFileUnder(folder.Videos()));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    endpoints.microphone.module.Unload();
    const double lossAt =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    const CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    const std::vector<std::filesystem::path> copies = RecordedFlvFiles(stream);
    ASSERT_EQ(copies.size(), 1u) << "one publish session throughout";
    for (const std::string& file : {folder.Recording().string(), copies[0].string()}) {
        ExpectWholeBroadcastWithoutTheMicrophoneAfter(file, lossAt);
    }
}

// Seconds since `start`.
double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// From when on `pcm` holds `frequency` at its mixed level in every half second to its end; the
// end when it never does.
double ToneSteadyFrom(const std::vector<int16_t>& pcm, int frequency, double from) {
    const double audioSeconds = double(pcm.size() / 2) / kSampleRate;
    double steadyFrom = audioSeconds;
    for (double at = audioSeconds - 0.5; at >= from; at -= 0.1) {
        if (std::abs(ToneLevel(Span(pcm, at, 0.5), frequency) - kMixedLevel) > 0.15 * kMixedLevel) {
            break;
        }
        steadyFrom = at;
    }
    return steadyFrom;
}

// When `source` first delivers anything but silence, in seconds since `start`, read by a
// recorder of our own in the background; infinity when it does not within 20 s. A null sink
// without a low-latency reader renders two seconds at a time: a device of it that comes back
// may sound only that much after it appears.
std::future<double> FirstSoundAt(const std::string& source,
                                 std::chrono::steady_clock::time_point start) {
    return std::async(std::launch::async, [source, start] {
        const std::string command =
            "timeout 20 parec --latency-msec=10 -d " + source + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        double at = std::numeric_limits<double>::infinity();
        if (pipe == nullptr) {
            return at;
        }
        char buffer[4096];
        for (size_t got; std::isinf(at) && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            if (std::any_of(buffer, buffer + got, [](char byte) { return byte != 0; })) {
                at = Since(start);
            }
        }
        pclose(pipe);
        return at;
    });
}

TEST(DeviceLoss, DevicesThatComeBackAreHeardAgainAndTheRecorderSaysSo) {
    constexpr int kRunSeconds = 28;
    constexpr double kAwaySeconds = 10;
    PrivateEndpoints endpoints(kMicTone, kSystemTone);
    std::this_thread::sleep_for(3s);
    RecorderFolder folder;
    ASSERT_TRUE(ChooseEndpoints(folder, endpoints));

    auto run = folder.Start({"--seconds", std::to_string(kRunSeconds), "--software", "--size",
                             "160x90", "--record", folder.Videos().string()},
                            true);
    ASSERT_TRUE(WaitForFileUnder(folder.Videos()));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(4s);
    endpoints.microphone.module.Unload();
    const double micLostAt = Since(started);
    std::this_thread::sleep_for(2s);
    endpoints.speaker.module.Unload();
    const double sinkLostAt = Since(started);

    std::this_thread::sleep_for(
        std::chrono::duration<double>(micLostAt + kAwaySeconds - Since(started)));
    endpoints.microphone.module.Reload();
    const double micBackAt = Since(started);
    std::future<double> micSoundAt = FirstSoundAt(endpoints.microphone.name, started);
    std::this_thread::sleep_for(
        std::chrono::duration<double>(sinkLostAt + kAwaySeconds - Since(started)));
    endpoints.speaker.module.Reload();
    endpoints.speakerTone.Restart();
    const double sinkBackAt = Since(started);
    std::future<double> sinkSoundAt = FirstSoundAt(endpoints.speaker.name + ".monitor", started);

    const CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const std::vector<int16_t> pcm =
        DecodeAudio(MediaInput(folder.Recording().string()), 0, kRunSeconds + 1);
    struct Device {
        const char* what;
        int tone;
        double lostAt, backAt, soundAt;
    };
    for (const Device& device :
         {Device{"microphone", kMicTone, micLostAt, micBackAt, micSoundAt.get()},
          Device{"system sound", kSystemTone, sinkLostAt, sinkBackAt, sinkSoundAt.get()}}) {
        SCOPED_TRACE(::testing::Message() << device.what << " back at " << device.backAt
                                          << " s, sounding from " << device.soundAt << " s");
        EXPECT_NEAR(ToneLevel(Span(pcm, device.lostAt - 2, 1.5), device.tone), kMixedLevel,
                    0.15 * kMixedLevel);
        EXPECT_LT(ToneLevel(Span(pcm, device.lostAt + 1, device.backAt - device.lostAt - 1.5),
                            device.tone),
                  0.02 * kToneAmplitude);
        ASSERT_TRUE(std::isfinite(device.soundAt));
        const double heardAgain = ToneSteadyFrom(pcm, device.tone, device.lostAt + 1);
        EXPECT_LT(heardAgain - device.soundAt, 2.0);
        EXPECT_LT(heardAgain, device.backAt + 6) << "heard again at all";
    }

    // One line for each loss and each return, in the order they happened.
    const EnglishTexts english;
    const std::string micName = endpoints.microphone.description;
    const std::string sinkName = endpoints.speaker.description;
    std::vector<size_t> at;
    for (const std::string& line :
         {DeviceNoticeText(true, false, micName), DeviceNoticeText(false, false, sinkName),
          DeviceNoticeText(true, true, micName), DeviceNoticeText(false, true, sinkName)}) {
        at.push_back(result.err.find("zarnith-rec: " + line + "\n"));
        EXPECT_NE(at.back(), std::string::npos) << line << " in\n" << result.err;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << result.err;
}

}  // namespace
}  // namespace e2e
