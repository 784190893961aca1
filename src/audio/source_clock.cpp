// The source clock's count, its windows of arrivals and the loop on the resampling ratio.
#include "audio/source_clock.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_resampler.h"

namespace {
constexpr double kUnitsPerSecond = 1e7;
// Long enough that some chunk in it was taken soon after it arrived, whatever the server's
// bursts and the mixer's passes; each window is one step of the loop.
constexpr int64_t kWindowFrames = 4 * kMixSampleRate;
constexpr double kWindowSeconds = double(kWindowFrames) / kMixSampleRate;
// A 200 ppm device settles within two minutes, its offset never more than about 3 ms, and a
// window's least lateness that wanders by a few milliseconds bends the pitch by a few hundred
// ppm at most. The integral gain makes the loop critically damped: no overshoot to swing back
// from.
constexpr double kProportionalGain = 0.05;  // per second
constexpr double kIntegralGain = kProportionalGain * kProportionalGain / 4;
// Far beyond any sound card; a larger difference is not a clock but a broken device.
constexpr double kMaxCorrection = 0.005;
// More than the loop should bend the pitch for: frames lost or a stream stalled.
constexpr int64_t kStepLimit = 500000;  // 50 ms
}  // namespace

void CSourceClock::Reset() {
    *this = CSourceClock{};
}

void CSourceClock::Start(uint64_t time) {
    started_ = true;
    anchor_ = time;
    framesCounted_ = 0;
}

uint64_t CSourceClock::Stamp(uint64_t latest, int frames) {
    const uint64_t stamp =
        anchor_ + uint64_t(framesCounted_ * int64_t(kUnitsPerSecond) / kMixSampleRate);
    windowLeast_ = std::min(windowLeast_, int64_t(latest - stamp));
    windowFrames_ += frames;
    framesCounted_ += frames;
    if (windowFrames_ >= kWindowFrames) {
        EndWindow();
    }
    return stamp;
}

void CSourceClock::EndWindow() {
    const int64_t least = windowLeast_;
    windowFrames_ = 0;
    windowLeast_ = std::numeric_limits<int64_t>::max();
    if (!referenceKnown_) {
        referenceKnown_ = true;
        reference_ = least;
        return;
    }
    // Positive: the frames arrive later against the count than at first, so the count falls
    // behind the clock and more frames are wanted.
    const int64_t offset = least - reference_;
    if (std::abs(offset) > kStepLimit) {
        // The rate learnt so far still holds; only the count moves.
        anchor_ += uint64_t(offset);
        return;
    }
    const double seconds = double(offset) / kUnitsPerSecond;
    integral_ += seconds * kWindowSeconds;
    // Held where the correction it makes stays within its bounds, so it never winds up.
    const double maxIntegral = kMaxCorrection / kIntegralGain;
    integral_ = std::clamp(integral_, -maxIntegral, maxIntegral);
    correction_ = std::clamp(kProportionalGain * seconds + kIntegralGain * integral_,
                             -kMaxCorrection, kMaxCorrection);
}
