// The software H.264 encoder over libx264.
#pragma once

#include <cstdint>

#include <x264.h>

#include "codec/base_codec.h"

constexpr int kLookaheadPictures = 5;
constexpr int kMaxThreads = 4;
constexpr int kVbvBufferFractionOfSecond = 10;  // the buffer holds 1/10 s at the maximum rate

// The library parameters for the video parameters of a broadcast, the "high444" profile applied
// (which gives High 4:2:0 for I420 input); negative when the library refuses the profile.
int FillX264Params(x264_param_t& x264Params, const CodecParams& params);

class CLibx264Codec : public CBaseCodec {
  public:
    CLibx264Codec() = default;
    ~CLibx264Codec() override;
    CLibx264Codec(const CLibx264Codec&) = delete;
    CLibx264Codec& operator=(const CLibx264Codec&) = delete;

    // The rate-control method and quality level are not used: the rate control is fixed.
    int OpenWithRateControl(CodecParams* params, uint16_t method, uint16_t level) override;
    int Open(CodecParams* params) override;
    int Encode(CodecParams* params) override;
    int GetVideoHeaders(uint8_t** sps, int* spsLength, uint8_t** pps, int* ppsLength) override;
    int Close(CodecParams* params) override;

    static constexpr int kHeaderCapacity = 64;

  private:
    bool StoreHeaders();
    void EmitPicture(const CodecParams& params, const x264_nal_t* nals, int count);
    void Release();

    x264_t* encoder = nullptr;
    x264_picture_t inputPicture{};
    x264_picture_t outputPicture{};
    x264_param_t x264Params{};
    uint8_t spsBuffer[kHeaderCapacity] = {};
    int spsLength = 0;
    uint8_t ppsBuffer[kHeaderCapacity] = {};
    int ppsLength = 0;
};
