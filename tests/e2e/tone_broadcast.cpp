// The two-tone broadcast of tone_broadcast.h, read back from the MP4 and the RTMP server's copy.
#include "tone_broadcast.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "../unit/tone_level.h"

namespace e2e {

// Decodes two seconds of 16-bit stereo and measures one frequency in it, first on the live sources
// and then on what a broadcast left behind. The source amplitudes, multiplied by the gains, are
// the values the MP4 and the server's copy are held to, so both tones must already be playing when
// SourceLevels is built.
double ToneAmplitude(const MediaInput& input, double start, int frequency) {
    std::vector<int16_t> pcm = DecodeAudio(input, start, 2.0);
    return MeasureTone(pcm, 2, 0, 0, pcm.size() / 2, frequency, kSampleRate).amplitude;
}

SourceLevels::SourceLevels() {
    mic = ToneAmplitude(MediaInput(StackEnv("ZARNITH_TEST_MIC"), {"-f", "pulse"}), 1.0, kMicTone);
    system = ToneAmplitude(MediaInput(StackEnv("ZARNITH_TEST_SINK") + ".monitor", {"-f", "pulse"}),
                           1.0, kSystemTone);
}

void ExpectBothTonesAtGains(const RecorderFolder& folder, const std::string& stream,
                            const SourceLevels& levels, float micGain, float systemGain) {
    auto run = folder.Start({"--seconds", "7", "--software", "--size", "160x90", "--record",
                             folder.Videos().string(), "--rtmp",
                             StackEnv("ZARNITH_RTMP_URL") + "/" + stream});
    CommandResult result = run.get();
    ASSERT_EQ(result.exitStatus, 0) << result.out;

    std::vector<std::filesystem::path> copies = RecordedFlvFiles(stream);
    ASSERT_FALSE(copies.empty());
    for (const std::string& file : {folder.Recording().string(), copies.back().string()}) {
        SCOPED_TRACE(file);
        MediaInput output(file);
        // The tolerance is 15 % of the expected value: a source level of 0.4 at gain 0.5 must
        // arrive as 0.2, give or take 0.03. A gain of 0 would leave no tolerance at all.
        EXPECT_NEAR(ToneAmplitude(output, 2.0, kMicTone), micGain * levels.mic,
                    0.15 * micGain * levels.mic);
        EXPECT_NEAR(ToneAmplitude(output, 2.0, kSystemTone), systemGain * levels.system,
                    0.15 * systemGain * levels.system);
    }
}

}  // namespace e2e
