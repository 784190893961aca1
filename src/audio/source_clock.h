// A sound source's clock: chunks timed by the count of their frames, the count kept on the system
// clock.
#pragma once

#include <cstdint>
#include <limits>

// The server's time for a packet is only a claim. PulseAudio's hold to a millisecond, but
// PipeWire's PulseAudio service reports latencies that slide by 3 % for seconds and then jump back
// by tens of milliseconds, and chunks placed by such times cut the sound wherever they jump. What
// holds on every server is that a frame reaches the program only after it was captured. So the
// first chunk's time places the count once, every chunk is timed by the frames before it, and a
// slow loop keeps the count on the system clock: the least lateness of each window of arrivals
// (the arrival time less the chunk's time) is held where the first window put it, by a correction
// of the resampling ratio rather than by cutting or repeating frames. A step too large for the
// loop (frames the server lost) moves the count at once.
class CSourceClock {
  public:
    // Forgets the count, the lateness learnt and the correction: for a new stream.
    void Reset();
    bool Started() const { return started_; }
    // Places the count: the next chunk's first frame was captured at `time` (GetClock100ns units).
    void Start(uint64_t time);
    // The time of the next chunk, of `frames` mixer frames, whose first frame reached the program
    // by `latest` at the latest. Only once started.
    uint64_t Stamp(uint64_t latest, int frames);
    // The fraction of frames the converter should add (negative: leave out) from now on.
    double Correction() const { return correction_; }

  private:
    void EndWindow();

    bool started_ = false;
    uint64_t anchor_ = 0;  // the time of the first frame counted
    int64_t framesCounted_ = 0;
    int64_t windowFrames_ = 0;
    int64_t windowLeast_ = std::numeric_limits<int64_t>::max();
    bool referenceKnown_ = false;
    int64_t reference_ = 0;  // the first window's least lateness, 100-ns units
    double integral_ = 0;    // second-seconds of offset
    double correction_ = 0;
};
