// The source clock's loop with the real converter, against fast and slow fake device clocks.
#include "audio/source_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/audio_resampler.h"

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kPeriodFrames = 480;
constexpr int kChunkFrames = 441;
constexpr double kUnitsPerSecond = 1e7;
constexpr double kStart = 1000;  // seconds on the system clock

struct DriftCase {
    const char* name;
    double ppm;     // how much faster than the system clock the device's clock runs
    double lostAt;  // seconds: from here the server loses 0.3 s of frames; 0: never
    bool bursts;    // the server hands the frames on in bursts of 40 ms
};

struct DriftRun {
    double worstOffset = 0;   // seconds, over the whole run but for the loss itself
    double worstSettled = 0;  // seconds, two minutes past the start and the loss
    // How far the correction strays from the one that undoes the clock, once settled.
    double worstCorrectionError = 0;
    int shortestChunk = kChunkFrames;
    int longestChunk = kChunkFrames;
};

// `minutes` of a device whose clock runs `ppm` fast, read as a source reads it: each period
// arrives some milliseconds after its capture, up to 40 ms late as the mixer's passes take it,
// through a converter the loop corrects. The offset is the true one: how far a chunk's time lies
// from the system time its first frame was captured at.
DriftRun Simulate(const DriftCase& c, double minutes) {
    CAudioResampler resampler;
    EXPECT_EQ(resampler.Prepare({AudioSampleFormat::S16, 2, kDeviceRate, 4}), 0);
    CSourceClock clock;
    std::minstd_rand random(7);
    std::uniform_real_distribution<double> passDelay(0, 0.040);
    const std::vector<uint8_t> period(size_t(kPeriodFrames) * 4, 0x10);
    std::vector<uint8_t> chunk(size_t(kChunkFrames + kRateSlackFrames) * kMixBlockAlign);

    const double periodSeconds = kPeriodFrames / (kDeviceRate * (1 + c.ppm * 1e-6));
    const int periods = int(minutes * 60 / periodSeconds);
    DriftRun run;
    for (int p = 0; p < periods; ++p) {
        const double captured = p * periodSeconds;
        const bool lost = c.lostAt > 0 && captured >= c.lostAt && captured < c.lostAt + 0.3;
        if (lost) {
            continue;
        }
        int produced = kChunkFrames * kMixBlockAlign;
        EXPECT_EQ(resampler.Process(period.data(), int(period.size()), chunk.data(), &produced), 0);
        const int frames = produced / kMixBlockAlign;
        // Handed on once the burst it belongs to is complete, then taken by a pass.
        const int burst = c.bursts ? 4 : 1;
        const double delivered = (p / burst + 1) * burst * periodSeconds + 0.002;
        const double latest = delivered + passDelay(random);
        if (!clock.Started()) {
            clock.Start(uint64_t((kStart + captured) * kUnitsPerSecond));
        }
        const double stamp =
            double(clock.Stamp(uint64_t((kStart + latest) * kUnitsPerSecond), frames)) /
                kUnitsPerSecond -
            kStart;
        resampler.SetRateCorrection(clock.Correction());

        const double offset = stamp - captured;
        const bool justLost = c.lostAt > 0 && captured >= c.lostAt && captured < c.lostAt + 10;
        if (!justLost) {
            run.worstOffset = std::max(run.worstOffset, std::abs(offset));
        }
        const bool settled = captured > 120 && (c.lostAt == 0 || captured > c.lostAt + 120);
        if (settled) {
            run.worstSettled = std::max(run.worstSettled, std::abs(offset));
            run.worstCorrectionError =
                std::max(run.worstCorrectionError, std::abs(clock.Correction() + c.ppm * 1e-6));
        }
        if (p > 10) {  // past the converter's start, whose first chunks are padded
            run.shortestChunk = std::min(run.shortestChunk, frames);
            run.longestChunk = std::max(run.longestChunk, frames);
        }
    }
    return run;
}

}  // namespace

// Without the loop a 200 ppm device slides 0.2 ms a second against the pictures, 360 ms over
// half an hour; with it the chunks stay with their capture times without a frame cut or
// repeated (every chunk within a frame or two of its nominal length). Uneven arrivals alone do not
// bend an exact clock's sound, and frames the server loses move the count once, not the pitch.
TEST(SourceClock, FastAndSlowDeviceClocksStayWithTheSystemClock) {
    const DriftCase cases[] = {
        {"200 ppm fast", 200, 0, false},
        {"200 ppm slow", -200, 0, false},
        {"exact, in bursts", 0, 0, true},
        {"200 ppm slow in bursts, 0.3 s lost", -200, 200, true},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DriftRun run = Simulate(c, c.lostAt > 0 ? 6 : 4);
        EXPECT_LT(run.worstOffset, 0.010);
        EXPECT_LT(run.worstSettled, 0.003);
        // The loop has learnt the clock and holds on to it.
        EXPECT_LT(run.worstCorrectionError, 50e-6);
        EXPECT_GE(run.shortestChunk, kChunkFrames - 2);
        EXPECT_LE(run.longestChunk, kChunkFrames + 2);
    }
}
