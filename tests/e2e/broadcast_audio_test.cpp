// The microphone and the system sound in a real broadcast: both tones, each at its gain, in the
// MP4 and in the server's copy.
#include <gtest/gtest.h>

#include "../unit/tone_level.h"
#include "app/app_config.h"
#include "recorder_folder.h"
#include "stack.h"

namespace {
constexpr int kMicTone = 440;
constexpr int kSystemTone = 1000;

// The amplitude of `frequency` in the left channel of two seconds of `input` from `start`.
double ToneAmplitude(const e2e::MediaInput& input, double start, int frequency) {
    std::vector<int16_t> pcm = e2e::DecodeAudio(input, start, 2.0);
    return MeasureTone(pcm, 2, 0, 0, pcm.size() / 2, frequency, e2e::kSampleRate).amplitude;
}
}  // namespace

TEST(BroadcastAudio, BothSourcesArriveAtTheirGains) {
    e2e::SineTone mic(e2e::StackEnv("ZARNITH_MIC_FEED"), kMicTone);
    e2e::SineTone system(e2e::StackEnv("ZARNITH_TEST_SINK"), kSystemTone);
    // What each source delivers before the mixer's gain.
    const double micLevel = ToneAmplitude(
        e2e::MediaInput(e2e::StackEnv("ZARNITH_TEST_MIC"), {"-f", "pulse"}), 1.0, kMicTone);
    const double systemLevel = ToneAmplitude(
        e2e::MediaInput(e2e::StackEnv("ZARNITH_TEST_SINK") + ".monitor", {"-f", "pulse"}), 1.0,
        kSystemTone);
    ASSERT_GT(micLevel, 0.05);
    ASSERT_GT(systemLevel, 0.05);

    struct Gains {
        float mic, system;
    } cases[] = {{0.5f, 0.2f}, {0.25f, 0.75f}};
    for (const Gains& gains : cases) {
        SCOPED_TRACE(::testing::Message() << "gains " << gains.mic << " / " << gains.system);
        RecorderFolder folder;
        CAppConfig config(folder.Path().string());
        config.MicGain = gains.mic;
        config.SpkGain = gains.system;
        ASSERT_TRUE(config.Save());
        const std::string stream = "gains" + std::to_string(int(gains.mic * 100));
        auto run = folder.Start({"--seconds", "7", "--software", "--size", "160x90", "--record",
                                 folder.Videos().string(), "--rtmp",
                                 e2e::StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
        e2e::CommandResult result = run.get();
        ASSERT_EQ(result.exitStatus, 0) << result.out;

        std::vector<std::filesystem::path> copies = e2e::RecordedFlvFiles(stream);
        ASSERT_FALSE(copies.empty());
        for (const std::string& file : {folder.Recording().string(), copies.back().string()}) {
            SCOPED_TRACE(file);
            e2e::MediaInput output(file);
            EXPECT_NEAR(ToneAmplitude(output, 2.0, kMicTone), gains.mic * micLevel,
                        0.15 * gains.mic * micLevel);
            EXPECT_NEAR(ToneAmplitude(output, 2.0, kSystemTone), gains.system * systemLevel,
                        0.15 * gains.system * systemLevel);
        }
    }
}
