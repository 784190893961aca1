// The AAC-LC encoder paired with the hardware H.264 encoder, over a Media SDK style audio session.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "codec/audio_framer.h"
#include "codec/base_codec.h"
#include "codec/mfx_audio.h"

// The sampling-frequency index of the standard rate nearest to `sampleRate`.
int NearestSamplingIndex(int sampleRate);
// The two-byte AudioSpecificConfig of AAC-LC, 1024-sample frames, no extensions.
std::array<uint8_t, 2> MakeAacLcConfig(int sampleRate, int channels);
// Bytes of the ADTS header at the start of `frame`: 7, or 9 with a CRC; 0 when there is none.
int AdtsHeaderLength(const uint8_t* frame, uint32_t length);

// Fed by the mixer thread; opened and closed on the user-interface thread while the mixer is
// detached, so it takes no lock. Each full frame is encoded and synchronised before the next.
class CIntelAACCodec : public CBaseCodec {
  public:
    CIntelAACCodec();
    ~CIntelAACCodec() override;
    CIntelAACCodec(const CIntelAACCodec&) = delete;
    CIntelAACCodec& operator=(const CIntelAACCodec&) = delete;

    // Reads bit rate, sample rate and channels. 0, or the non-zero status of the parameter
    // query, in which case the encoder stays closed and emits nothing.
    int Open(CodecParams* params) override;
    int Encode(CodecParams* params) override;
    // The two-byte AudioSpecificConfig; length 0 until an Open succeeds.
    int GetAudioConfig(uint8_t** config, int* length) override;
    // Emits what is still held: the last part frame, completed with silence, and the frames in
    // the encoder's delay. 0, or the negative status of a failed synchronisation.
    int Close(CodecParams* params) override;

  private:
    void EncodeFrame(const CodecParams& params, const uint8_t* frame, int64_t timeMs);
    void EmitBitstream(const CodecParams& params);
    void Release();

    // Declared before the encoder, which refers to it.
    CMfxAudioSession session;
    std::unique_ptr<CMfxAudioEncode> encoder;
    mfxAudioParam audioParams{};
    mfxAudioAllocRequest request{};
    mfxAudioFrame inputFrame{};  // points into the framer's frame when one is encoded
    mfxBitstream bitstream{};
    std::unique_ptr<uint8_t[]> bitstreamData;
    mfxSyncPoint sync = nullptr;
    CAudioInputFramer framer;
    std::array<uint8_t, 2> decoderConfig = {};
    int decoderConfigLength = 0;
    bool opened = false;
};
