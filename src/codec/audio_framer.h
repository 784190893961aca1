// Cuts the mixer's PCM blocks into whole encoder frames and times each frame.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CAudioInputFramer {
  public:
    using FrameHandler = std::function<void(const uint8_t* frame, int64_t timeMs)>;

    // frameBytes: one encoder frame of 16-bit PCM; durationMs: its length in whole milliseconds.
    void Open(int frameBytes, int sampleRate, int durationMs);
    void Close();

    // Appends `length` bytes stamped `timestamp` (ms of their first byte); calls `onFrame` for
    // every frame completed, timed from the timestamp minus what was already buffered.
    void Push(const uint8_t* data, int length, uint32_t timestamp, const FrameHandler& onFrame);

    // Completes a partly filled frame with silence and hands it to `onFrame`; nothing when empty.
    void Flush(const FrameHandler& onFrame);

    int Buffered() const { return buffered_; }

  private:
    std::vector<uint8_t> frame_;
    int buffered_ = 0;
    int64_t bufferedTime_ = 0;  // ms of the first buffered byte
    int sampleRate_ = 0;
    int durationMs_ = 0;
};
