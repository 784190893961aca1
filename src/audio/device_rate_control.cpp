// The device clock's control loop: a filtered offset, a proportional and an integral term.
#include "audio/device_rate_control.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_resampler.h"

namespace {
constexpr double kUnitsPerSecond = 1e7;
// Chunk times jitter by a few milliseconds with the server's latency reports; two seconds of
// filtering leave a tenth of a millisecond of it.
constexpr double kFilterSeconds = 2;
// A 200 ppm device settles within a minute, its offset never more than about 2 ms. The integral
// gain makes the loop critically damped: no overshoot to swing back from.
constexpr double kProportionalGain = 0.1;  // per second
constexpr double kIntegralGain = kProportionalGain * kProportionalGain / 4;
// Far beyond any sound card; a larger difference is not a clock but a broken device.
constexpr double kMaxCorrection = 0.005;
// A step of the offset larger than two chunks is a hole in the stream, not drift (the mixer
// places the chunk after it anew too): the count starts again from there.
constexpr double kResyncSeconds = 0.02;
}  // namespace

void CDeviceRateControl::Reset() {
    *this = CDeviceRateControl{};
}

void CDeviceRateControl::Anchor(uint64_t stamp) {
    anchored_ = true;
    anchorStamp_ = stamp;
    lastStamp_ = stamp;
    framesSinceAnchor_ = 0;
    filtered_ = 0;
}

double CDeviceRateControl::Update(uint64_t stamp, int frames) {
    if (!anchored_) {
        Anchor(stamp);
    }
    const double offset = (double(int64_t(stamp - anchorStamp_)) / kUnitsPerSecond) -
                          double(framesSinceAnchor_) / kMixSampleRate;
    const double step = double(int64_t(stamp - lastStamp_)) / kUnitsPerSecond;
    if (std::abs(offset - filtered_) > kResyncSeconds || step < 0) {
        // The rate learnt so far still holds; only the count starts again.
        Anchor(stamp);
    } else {
        filtered_ += (offset - filtered_) * std::min(step / kFilterSeconds, 1.0);
        integral_ += filtered_ * step;
        // Held where the correction it makes stays within its bounds, so it never winds up.
        const double maxIntegral = kMaxCorrection / kIntegralGain;
        integral_ = std::clamp(integral_, -maxIntegral, maxIntegral);
        correction_ = std::clamp(kProportionalGain * filtered_ + kIntegralGain * integral_,
                                 -kMaxCorrection, kMaxCorrection);
    }
    lastStamp_ = stamp;
    framesSinceAnchor_ += frames;
    return correction_;
}
