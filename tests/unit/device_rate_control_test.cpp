// The device clock's control loop with the real converter, against fast and slow fake clocks.
#include "audio/device_rate_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_resampler.h"

namespace {

constexpr int kDeviceRate = 48000;
constexpr int kPeriodFrames = 480;
constexpr int kChunkFrames = 441;
constexpr double kUnitsPerSecond = 1e7;

struct DriftCase {
    const char* name;
    double ppm;            // how much faster than the system clock the device's clock runs
    double jitter;         // seconds the chunk times are off by at most
    double holeAtSeconds;  // a microphone that records nothing for a while; 0: none
};

struct DriftRun {
    double worstOffset = 0;   // seconds, over the whole run
    double worstSettled = 0;  // seconds, after the first two minutes
    // How far the correction strays from the one that undoes the clock, after two minutes.
    double worstCorrectionError = 0;
    int shortestChunk = kChunkFrames;
    int longestChunk = kChunkFrames;
};

// `minutes` of a device whose clock runs `ppm` fast, its chunk times jittering as the server's
// latency reports do, through a converter the loop corrects. The offset is the true one: how far
// the frames handed on lie from the system time they were captured at.
DriftRun Simulate(const DriftCase& c, double minutes) {
    CAudioResampler resampler;
    EXPECT_EQ(resampler.Prepare({AudioSampleFormat::S16, 2, kDeviceRate, 4}), 0);
    CDeviceRateControl control;
    std::minstd_rand jitter(7);
    std::uniform_real_distribution<double> jitterSeconds(-c.jitter, c.jitter);
    const std::vector<uint8_t> period(size_t(kPeriodFrames) * 4, 0x10);
    std::vector<uint8_t> chunk(size_t(kChunkFrames + kRateSlackFrames) * kMixBlockAlign);

    const double periodSeconds = kPeriodFrames / (kDeviceRate * (1 + c.ppm * 1e-6));
    const int periods = int(minutes * 60 / periodSeconds);
    const uint64_t start = 1000 * uint64_t(kUnitsPerSecond);
    double framesOut = 0;  // after the hole, counted from the first chunk after it
    double countFrom = 0;  // capture time of the chunk the count starts at
    bool holePassed = c.holeAtSeconds == 0;
    DriftRun run;
    for (int p = 0; p < periods; ++p) {
        const double captured = p * periodSeconds;
        if (!holePassed && captured >= c.holeAtSeconds) {
            if (captured < c.holeAtSeconds + 0.3) {
                continue;  // the microphone's silent pieces are never stored
            }
            holePassed = true;
            framesOut = 0;
            countFrom = captured;
        }
        int produced = kChunkFrames * kMixBlockAlign;
        EXPECT_EQ(resampler.Process(period.data(), int(period.size()), chunk.data(), &produced), 0);
        const int frames = produced / kMixBlockAlign;
        const double stamp = captured + jitterSeconds(jitter);
        const double correction = control.Update(start + uint64_t(stamp * kUnitsPerSecond), frames);
        resampler.SetRateCorrection(correction);

        const double offset = (captured - countFrom) - framesOut / kMixSampleRate;
        framesOut += frames;
        run.worstOffset = std::max(run.worstOffset, std::abs(offset));
        if (captured > 120) {
            run.worstSettled = std::max(run.worstSettled, std::abs(offset));
            run.worstCorrectionError =
                std::max(run.worstCorrectionError, std::abs(correction + c.ppm * 1e-6));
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
// half an hour; with it the frames stay with their capture times, chunk by chunk, without a
// frame cut or repeated (every chunk within a frame or two of its nominal length), and the
// server's uneven reports alone do not bend an exact clock's sound.
TEST(DeviceRateControl, FastAndSlowClocksStayWithTheSystemClock) {
    const DriftCase cases[] = {
        {"200 ppm fast", 200, 0.002, 0},
        {"200 ppm slow", -200, 0.002, 0},
        {"exact, 3 ms of jitter", 0, 0.003, 0},
        {"200 ppm slow with a hole", -200, 0.002, 120},
    };
    for (const DriftCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DriftRun run = Simulate(c, 6);
        EXPECT_LT(run.worstOffset, 0.010);
        EXPECT_LT(run.worstSettled, 0.002);
        // The loop has learnt the clock and holds on to it.
        EXPECT_LT(run.worstCorrectionError, 30e-6);
        EXPECT_GE(run.shortestChunk, kChunkFrames - 2);
        EXPECT_LE(run.longestChunk, kChunkFrames + 2);
    }
}
