// The hardware H.264 encoder over a Media SDK session: NV12 surfaces in, Annex B slices out.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/base_codec.h"
#include "codec/mfx_encode_session.h"

// Fed by the capture thread; opened and closed on the user-interface thread while the capture
// thread is detached, so it takes no lock. Output is collected asynchronously: a picture's units
// are emitted when its output slot is needed again, or at Close.
class CIntel264Codec : public CBaseCodec {
  public:
    // Over the libmfx dispatcher.
    CIntel264Codec();
    explicit CIntel264Codec(std::unique_ptr<CMfxEncodeSession> session);
    ~CIntel264Codec() override;
    CIntel264Codec(const CIntel264Codec&) = delete;
    CIntel264Codec& operator=(const CIntel264Codec&) = delete;

    // 0; -1 when no hardware session can be created, -4 when the surfaces or output slots cannot
    // be allocated, else the negative status of the first failing step.
    int OpenWithRateControl(CodecParams* params, uint16_t method, uint16_t level) override;
    // As above, with a fixed variable-bitrate set-up.
    int Open(CodecParams* params) override;
    // 0, or the negative status of a failed synchronisation or of a picture that cannot be taken.
    int Encode(CodecParams* params) override;
    int GetVideoHeaders(uint8_t** sps, int* spsLength, uint8_t** pps, int* ppsLength) override;
    // Emits what the encoder has handed back; pictures it still holds are not retrieved.
    int Close(CodecParams* params) override;

    static constexpr int kHeaderCapacity = 64;
    static constexpr int kTimeRingSize = 100;

  private:
    struct OutputSlot {
        mfxBitstream bitstream{};
        std::unique_ptr<uint8_t[]> data;
        mfxSyncPoint sync = nullptr;  // null while the slot is free
    };

    void SetRateControl(int32_t bitrate, uint16_t method, uint16_t level);
    void SetFixedRateControl(int32_t bitrate);
    int OpenEncoder(const CodecParams& params, uint32_t pitchAlignment);
    int AllocateSurfaces(const mfxFrameAllocRequest& request, uint32_t pitchAlignment);
    int ReadStreamHeaders(mfxVideoParam& reported);
    int AllocateSlots(const mfxVideoParam& reported);
    mfxFrameSurface1* FreeSurface();
    mfxStatus DeliverNextSlot(const CodecParams& params);
    int64_t NextDecodeTime();
    void EmitNalUnits(const CodecParams& params, uint8_t* data, uint32_t length,
                      uint16_t frameType);
    void Release();

    std::unique_ptr<CMfxEncodeSession> session;
    mfxIMPL implementation = MFX_IMPL_HARDWARE_ANY;
    // Passed with a picture that must be coded as a key picture; the encoder may read it until
    // that picture is done, so it lives as long as the encoder.
    mfxEncodeCtrl keyPictureControl{};
    mfxVideoParam videoParams{};
    mfxExtCodingOption2 codingOption2{};
    mfxExtCodingOption3 codingOption3{};
    mfxExtBuffer* rateControlExt[1] = {};
    mfxExtCodingOptionSPSPPS headerBuffers{};
    mfxExtBuffer* headerExt[1] = {};
    uint8_t spsBuffer[kHeaderCapacity] = {};
    uint8_t ppsBuffer[kHeaderCapacity] = {};

    std::unique_ptr<uint8_t[]> surfacePool;
    std::unique_ptr<mfxFrameSurface1[]> surfaces;
    uint16_t surfaceCount = 0;

    // The slots in use are always the run from nextToDeliver up to nextToFill, so units leave in
    // the order their pictures went in.
    std::unique_ptr<OutputSlot[]> slots;
    int slotCount = 0;
    int nextToDeliver = 0;
    int nextToFill = 0;

    int64_t presentationTimes[kTimeRingSize] = {};
    uint64_t timesWritten = 0;
    uint64_t unitsDelivered = 0;

    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;
    bool opened = false;
};
