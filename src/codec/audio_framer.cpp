// Audio input framing: timestamps are re-derived from the caller's timestamp on every call.
#include "codec/audio_framer.h"

#include <algorithm>
#include <cstring>

// Gathers PCM blocks in one frame-sized buffer and passes that same buffer to the handler whenever
// it fills. Open must size it first, since Push ignores input while it has no size. A remainder
// waits for the next Push or for Flush.
void CAudioInputFramer::Open(int frameBytes, int sampleRate, int durationMs) {
    frame_.assign(size_t(std::max(frameBytes, 0)), 0);
    buffered_ = 0;
    sampleRate_ = sampleRate;
    durationMs_ = durationMs;
}

void CAudioInputFramer::Close() {
    frame_.clear();
    frame_.shrink_to_fit();
    buffered_ = 0;
}

void CAudioInputFramer::Push(const uint8_t* data, int length, uint32_t timestamp,
                             const FrameHandler& onFrame) {
    const int frameBytes = int(frame_.size());
    if (frameBytes == 0 || sampleRate_ <= 0 || data == nullptr) {
        return;
    }
    // 250 is 1000 ms over 4 bytes, one stereo 16-bit sample pair: 1920 buffered bytes at 48000 Hz
    // move the time back 10 ms.
    int64_t time = int64_t(timestamp) - int64_t(buffered_) * 250 / sampleRate_;
    while (length > 0) {
        if (buffered_ + length < frameBytes) {
            std::memcpy(frame_.data() + buffered_, data, size_t(length));
            buffered_ += length;
            // Kept for Flush, which gets no timestamp.
            bufferedTime_ = time;
            return;
        }
        int taken = frameBytes - buffered_;
        std::memcpy(frame_.data() + buffered_, data, size_t(taken));
        onFrame(frame_.data(), time);
        data += taken;
        length -= taken;
        buffered_ = 0;
        time += durationMs_;
    }
}

void CAudioInputFramer::Flush(const FrameHandler& onFrame) {
    if (buffered_ == 0) {
        return;
    }
    std::fill(frame_.begin() + buffered_, frame_.end(), uint8_t(0));
    buffered_ = 0;
    onFrame(frame_.data(), bufferedTime_);
}
