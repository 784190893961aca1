// Where the mixer hands its mixed blocks during a broadcast: the live context implements it.
#pragma once

#include <cstdint>

class CAudioEncoderFeed {
  public:
    virtual ~CAudioEncoderFeed() = default;
    // Encodes `length` bytes of 44100 Hz stereo s16le PCM whose first sample lies `timestamp` ms
    // after the broadcast start; does nothing outside the active states or without an encoder.
    virtual int EncodeAudio(const uint8_t* pcm, int length, uint32_t timestamp) = 0;
};
