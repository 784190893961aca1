// Follows a sound device's clock against the system clock, as a correction of the resampling ratio.
#pragma once

#include <cstdint>

// A device's sample clock runs tens to hundreds of ppm off the system clock. Played out as it
// comes, its sound would slide against the pictures by that much; the mixer would then cut or
// repeat a piece of it now and then to catch up. Instead each chunk's capture time (on the
// system clock) is compared with the frames handed on before it, and a slow proportional-integral
// loop turns the difference into a ratio correction that keeps the two together, inaudibly.
class CDeviceRateControl {
  public:
    // One chunk of `frames` mixer frames whose first frame was captured at `stamp`
    // (GetClock100ns units). Returns the correction for the chunks to come: the fraction by which
    // the converter makes more frames (positive) or fewer (negative) than the nominal ratio.
    double Update(uint64_t stamp, int frames);
    // Starts over, for a new stream: no correction, nothing counted.
    void Reset();

    double Correction() const { return correction_; }
    // Seconds by which the chunks' times ran ahead of the frames handed on, filtered.
    double Offset() const { return filtered_; }

  private:
    void Anchor(uint64_t stamp);

    bool anchored_ = false;
    uint64_t anchorStamp_ = 0;
    uint64_t lastStamp_ = 0;
    int64_t framesSinceAnchor_ = 0;
    double filtered_ = 0;
    double integral_ = 0;
    double correction_ = 0;
};
