// Conversion of device periods to the mixer's 44100 Hz stereo 16-bit chunks.
#include "audio/audio_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tone_level.h"

namespace {

constexpr int kChunkFrames = 441;  // 10 ms
constexpr int kChunkBytes = kChunkFrames * kMixBlockAlign;

int SampleBytes(AudioSampleFormat format) {
    return format == AudioSampleFormat::S16 ? 2 : format == AudioSampleFormat::S24Packed ? 3 : 4;
}

AudioInputFormat Format(AudioSampleFormat sampleFormat, int channels, int sampleRate) {
    return {sampleFormat, channels, sampleRate, SampleBytes(sampleFormat) * channels};
}

void PutSample(AudioSampleFormat format, double x, uint8_t* out) {
    switch (format) {
        case AudioSampleFormat::S16: {
            int16_t v = int16_t(std::lround(x * 32767));
            std::memcpy(out, &v, 2);
            break;
        }
        case AudioSampleFormat::S24Packed: {
            int32_t v = int32_t(std::lround(x * 8388607));
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            out[2] = uint8_t(v >> 16);
            break;
        }
        case AudioSampleFormat::S32: {
            int32_t v = int32_t(std::lround(x * 2147483647.0));
            std::memcpy(out, &v, 4);
            break;
        }
        case AudioSampleFormat::Float32: {
            float v = float(x);
            std::memcpy(out, &v, 4);
            break;
        }
    }
}

// `frames` frames from frame `start` of a signal giving each channel's value at a time in s.
template <typename Signal>
std::vector<uint8_t> Period(const AudioInputFormat& format, int64_t start, int frames,
                            Signal signal) {
    std::vector<uint8_t> bytes(size_t(frames) * size_t(format.blockAlign));
    const int sampleBytes = SampleBytes(format.sampleFormat);
    for (int i = 0; i < frames; ++i) {
        double t = double(start + i) / format.sampleRate;
        for (int c = 0; c < format.channels; ++c) {
            PutSample(format.sampleFormat, signal(c, t),
                      &bytes[size_t(i) * size_t(format.blockAlign) + size_t(c * sampleBytes)]);
        }
    }
    return bytes;
}

void AppendPcm(std::vector<int16_t>& pcm, const uint8_t* bytes, size_t length) {
    if (length == 0) {
        return;
    }
    size_t at = pcm.size();
    pcm.resize(at + length / 2);
    std::memcpy(pcm.data() + at, bytes, length);
}

const char* FormatName(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::S16:
            return "s16";
        case AudioSampleFormat::S24Packed:
            return "s24";
        case AudioSampleFormat::S32:
            return "s32";
        case AudioSampleFormat::Float32:
            return "f32";
    }
    return "?";
}

}  // namespace

void PrintTo(AudioSampleFormat format, std::ostream* os) {
    *os << FormatName(format);
}

// Every format, channel count and rate: one chunk per 10 ms period from the first call on, and
// the tones come out at their frequency and level, left on the left and right on the right.
using ToneCase = std::tuple<AudioSampleFormat, int, int>;
class ResamplerTone : public testing::TestWithParam<ToneCase> {};

TEST_P(ResamplerTone, OneChunkPerPeriodWithTheTonesIntact) {
    const auto [sampleFormat, channels, rate] = GetParam();
    const AudioInputFormat format = Format(sampleFormat, channels, rate);
    // Stereo input keeps its sides apart: 1 kHz left, 1.5 kHz right; otherwise 1 kHz everywhere,
    // which mixes down to the same level.
    const double rightHz = channels == 2 ? 1500 : 1000;
    auto signal = [&](int c, double t) {
        return 0.5 * std::sin(2 * std::numbers::pi * (c == 1 ? rightHz : 1000) * t);
    };
    CAudioResampler resampler;
    ASSERT_EQ(resampler.Prepare(format), 0);
    const int periodFrames = rate / 100;
    const int periods = 100;
    std::vector<int16_t> out;
    std::vector<uint8_t> chunk(kChunkBytes);
    for (int p = 0; p < periods; ++p) {
        std::vector<uint8_t> in = Period(format, int64_t(p) * periodFrames, periodFrames, signal);
        int length = kChunkBytes;
        ASSERT_EQ(resampler.Process(in.data(), int(in.size()), chunk.data(), &length), 0);
        ASSERT_EQ(length, kChunkBytes) << "period " << p;
        AppendPcm(out, chunk.data(), size_t(length));
    }
    // Past the filter's start, a whole number of cycles of both tones.
    const size_t first = 10 * kChunkFrames, frames = size_t(periods - 10) * kChunkFrames;
    ToneLevel left = MeasureTone(out, 2, 0, first, frames, 1000, kMixSampleRate);
    ToneLevel right = MeasureTone(out, 2, 1, first, frames, rightHz, kMixSampleRate);
    EXPECT_NEAR(left.amplitude, 0.5, 0.001);
    EXPECT_NEAR(right.amplitude, 0.5, 0.001);
    EXPECT_LT(left.residual, 1e-4);
    EXPECT_LT(right.residual, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ResamplerTone,
    testing::Combine(testing::Values(AudioSampleFormat::S16, AudioSampleFormat::S24Packed,
                                     AudioSampleFormat::S32, AudioSampleFormat::Float32),
                     testing::Values(1, 2, 6), testing::Values(8000, 44100, 48000, 96000)),
    [](const testing::TestParamInfo<ToneCase>& info) {
        return std::string(FormatName(std::get<0>(info.param))) + "_" +
               std::to_string(std::get<1>(info.param)) + "ch_" +
               std::to_string(std::get<2>(info.param));
    });

namespace {

// A constant level makes every output frame countable: the leading exact zeros are the filter's
// start-up silence, and everything after it is the input, resampled.
struct CountedRun {
    std::vector<int> lengths;  // bytes of each call's output
    std::vector<int16_t> out;  // every call's output, then the drained tail
    size_t tailFrames = 0;
    size_t LeadingSilence() const {
        size_t frames = 0;
        while (frames * 2 < out.size() && out[frames * 2] == 0 && out[frames * 2 + 1] == 0) {
            ++frames;
        }
        return frames;
    }
};

CountedRun RunConstant(const AudioInputFormat& format, const std::vector<int>& periodFrames,
                       int capacityFrames) {
    CountedRun run;
    CAudioResampler resampler;
    EXPECT_EQ(resampler.Prepare(format), 0);
    auto level = [](int, double) { return 0.25; };
    // Sized to the capacity so that writing past it is caught by the address sanitizer.
    std::vector<uint8_t> chunk(size_t(capacityFrames) * kMixBlockAlign);
    for (int frames : periodFrames) {
        std::vector<uint8_t> in = Period(format, 0, frames, level);
        int length = int(chunk.size());
        EXPECT_EQ(resampler.Process(in.data(), int(in.size()), chunk.data(), &length), 0);
        run.lengths.push_back(length);
        AppendPcm(run.out, chunk.data(), size_t(length));
    }
    std::vector<uint8_t> tail;
    EXPECT_EQ(resampler.Drain(tail), 0);
    run.tailFrames = tail.size() / kMixBlockAlign;
    AppendPcm(run.out, tail.data(), tail.size());
    return run;
}

}  // namespace

// Long runs: N periods in give N chunks out, and every input frame is accounted for once drained,
// for the periods the sources use (also 221 -> 442 at 22050 Hz and 110 -> 440 at 11025 Hz), also
// where a period's frame count does not match 44100 Hz exactly (221 or 110 frames made 441) and
// where the filter's start-up spans several short periods.
TEST(Resampler, LongRunsNeitherDriftNorLoseFrames) {
    struct Case {
        int rate, periodFrames, chunkFrames;
    } cases[] = {{48000, 480, 441}, {44100, 441, 441}, {22050, 221, 442},
                 {11025, 110, 440}, {22050, 221, 441}, {11025, 110, 441},
                 {96000, 960, 441}, {48000, 144, 132}, {8000, 8, 44}};
    const int periods = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.periodFrames << " -> " << c.chunkFrames);
        CountedRun run = RunConstant(Format(AudioSampleFormat::Float32, 2, c.rate),
                                     std::vector<int>(periods, c.periodFrames), c.chunkFrames);
        EXPECT_EQ(run.lengths, std::vector<int>(periods, c.chunkFrames * kMixBlockAlign));
        const size_t total = run.out.size() / 2, silence = run.LeadingSilence();
        EXPECT_NEAR(double(total - silence), double(periods) * c.chunkFrames, 1.0);
        // Between the filter's rise and fall the level holds: no frame lost or repeated.
        for (size_t i = silence + 2 * size_t(c.chunkFrames); i + 2 * run.tailFrames < total; ++i) {
            ASSERT_NEAR(run.out[i * 2], 8192, 2) << "frame " << i;
        }
    }
}

// An input longer than the first call's fits nowhere but in the converter: the output stays
// within the capacity and the surplus comes out later, in the drained tail at the latest.
TEST(Resampler, LongerInputThanTheFirstIsKeptNotOverflowed) {
    std::vector<int> periods(12, 480);
    periods[1] = 3 * 480;
    CountedRun run = RunConstant(Format(AudioSampleFormat::S24Packed, 2, 48000), periods, 441);
    EXPECT_EQ(run.lengths, std::vector<int>(12, kChunkBytes));
    EXPECT_GE(run.tailFrames, 2u * kChunkFrames);
    EXPECT_NEAR(double(run.out.size() / 2 - run.LeadingSilence()), 14.0 * kChunkFrames, 1.0);
}

TEST(Resampler, RefusesWhatItCannotConvert) {
    const AudioInputFormat stereo = Format(AudioSampleFormat::S16, 2, 48000);
    struct PrepareCase {
        const char* what;
        AudioInputFormat format;
    } prepareCases[] = {
        {"no channels", {AudioSampleFormat::S16, 0, 48000, 0}},
        {"nine channels", {AudioSampleFormat::S16, 9, 48000, 18}},
        {"no rate", {AudioSampleFormat::S16, 2, 0, 4}},
        {"padded frames", {AudioSampleFormat::S24Packed, 2, 48000, 8}},
    };
    for (const auto& c : prepareCases) {
        CAudioResampler resampler;
        EXPECT_LT(resampler.Prepare(c.format), 0) << c.what;
    }

    std::vector<uint8_t> in(480 * 4), out(kChunkBytes);
    struct ProcessCase {
        const char* what;
        bool prepared;
        const uint8_t* input;
        int inputLength;
        int capacity;
    } processCases[] = {
        {"not prepared", false, in.data(), 1920, kChunkBytes},
        {"part of a frame", true, in.data(), 1919, kChunkBytes},
        {"no input", true, nullptr, 1920, kChunkBytes},
        {"no capacity", true, in.data(), 1920, 3},
    };
    for (const auto& c : processCases) {
        CAudioResampler resampler;
        if (c.prepared) {
            ASSERT_EQ(resampler.Prepare(stereo), 0);
        }
        int length = c.capacity;
        EXPECT_LT(resampler.Process(c.input, c.inputLength, out.data(), &length), 0) << c.what;
        EXPECT_EQ(length, 0) << c.what;
    }

    CAudioResampler unused;
    ASSERT_EQ(unused.Prepare(stereo), 0);
    std::vector<uint8_t> tail(5);
    EXPECT_EQ(unused.Drain(tail), 0);
    EXPECT_TRUE(tail.empty());
}
