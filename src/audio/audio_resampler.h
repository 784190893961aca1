// Converts a sound source's device periods into the mixer's 44100 Hz stereo 16-bit PCM.
#pragma once

#include <cstdint>
#include <vector>

struct SwrContext;

// Sample encodings a sound source can deliver, all little-endian and interleaved.
enum class AudioSampleFormat { S16, S24Packed, S32, Float32 };

// A device's format. Channels are taken in the default order for their count (mono, stereo, 2.1,
// 4.0, 5.0, 5.1, 6.1, 7.1) and mixed down to stereo; mono is copied to both sides.
struct AudioInputFormat {
    AudioSampleFormat sampleFormat = AudioSampleFormat::S16;
    int channels = 0;    // 1 to 8
    int sampleRate = 0;  // Hz
    int blockAlign = 0;  // bytes of one frame of all channels, without padding
};

// The mixer's format: every converted chunk is in it.
constexpr int kMixSampleRate = 44100;
constexpr int kMixChannels = 2;
constexpr int kMixBlockAlign = 4;
// While a rate correction is set, a call may make this many frames more than one chunk.
constexpr int kRateSlackFrames = 8;

// One converter per source. Prepare and Process run on the mixer thread (a source prepares it for
// each stream it records), Drain on the user-interface thread once the source has stopped, so
// there is no lock.
class CAudioResampler {
  public:
    CAudioResampler() = default;
    ~CAudioResampler();
    CAudioResampler(const CAudioResampler&) = delete;
    CAudioResampler& operator=(const CAudioResampler&) = delete;

    // Starts a new stream from `input`. A negative result (an AVERROR) leaves no working converter.
    int Prepare(const AudioInputFormat& input);
    // Converts one device period of whole frames. `*outputLength` is the capacity wanted (one
    // chunk) on entry and the bytes written on return. The first call sets the period: from then
    // on, the first call included, each period of that length yields exactly one full chunk,
    // unless a rate correction is set: then a chunk is a frame or so shorter or longer as the
    // correction asks, and `output` must have room for kRateSlackFrames more than the capacity.
    // Negative on failure, with 0 written.
    int Process(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);
    // Makes `correction` (a fraction, e.g. -0.0002) more frames than the period's ratio from now
    // on; 0 goes back to the exact ratio. For a device clock that runs off the system clock.
    void SetRateCorrection(double correction);
    // Replaces `tail` with what the filter still holds at the end of the stream.
    int Drain(std::vector<uint8_t>& tail);
    // Frees the converter; Prepare makes it usable again.
    void Release();

  private:
    int Configure(int inputRate, int outputRate);
    // The input as swr can read it: 24-bit samples are widened to 32 bits.
    const uint8_t* Readable(const uint8_t* input, int frames);

    SwrContext* swr_ = nullptr;
    AudioInputFormat input_;
    bool periodKnown_ = false;
    bool primed_ = false;
    int compensation_ = 0;  // frames added per kCompensationFrames, 0 when none
    std::vector<int32_t> widened_;
};
