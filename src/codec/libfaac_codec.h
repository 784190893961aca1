// The software AAC-LC encoder: the mixer's 16-bit PCM blocks in, raw AAC frames out.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/aac_lc_encoder.h"
#include "codec/audio_framer.h"
#include "codec/base_codec.h"

// Fed by the mixer thread; opened and closed on the user-interface thread while the mixer is
// detached, so it takes no lock.
class CLibfaacCodec : public CBaseCodec {
  public:
    // Reads sample rate, channels and bit rate. Negative when the encoder cannot be opened; it
    // then emits nothing.
    int Open(CodecParams* params) override;
    // Cuts the input into 4096-byte frames; each unit is stamped with the time of the audio it
    // carries, which the encoder's delay puts before the frame passed in.
    int Encode(CodecParams* params) override;
    // The two-byte AudioSpecificConfig; length 0 until a successful Open.
    int GetAudioConfig(uint8_t** config, int* length) override;
    // Emits what is still held: the last part frame, completed with silence, and the frames in
    // the encoder's delay.
    int Close(CodecParams* params) override;

  private:
    void EncodeFrame(const CodecParams& params, const uint8_t* frame, int64_t timeMs);
    // Emits the ADTS frame of `bytes` in `output_`, timed from the last frame passed in.
    void EmitEncoded(const CodecParams& params, int bytes);

    CAacLcEncoder encoder_;
    CAudioInputFramer framer_;
    unsigned inputSamples_ = 0;
    unsigned maxOutputBytes_ = 0;
    std::vector<uint8_t> output_;
    uint8_t decoderConfig_[4] = {};
    int decoderConfigLength_ = 0;
    int64_t lastFrameTimeMs_ = 0;
};
