// The hardware encoder's session over the libmfx dispatcher and its C++ wrapper classes.
#include "codec/mfx_encode_session.h"

#include "mfxvideo++.h"

namespace {

// Forwards the encoding calls to the libmfx session and encoder wrappers. Init opens the session
// and then makes the encoder, whose presence serves as the ready flag: without it the encoder
// calls return MFX_ERR_NOT_INITIALIZED. SyncOperation goes straight to the session and needs no
// encoder.
class CLibmfxEncodeSession : public CMfxEncodeSession {
  public:
    mfxStatus Init(mfxIMPL impl, mfxVersion* version) override {
        mfxStatus status = session.Init(impl, version);
        // Warnings are positive statuses, so a session opened with a warning still gets its
        // encoder, and the caller still sees the warning.
        if (status >= MFX_ERR_NONE) {
            encoder = std::make_unique<MFXVideoENCODE>(session);
        }
        return status;
    }
    mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) override {
        return encoder ? encoder->Query(in, out) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) override {
        return encoder ? encoder->QueryIOSurf(params, request) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus InitEncoder(mfxVideoParam* params) override {
        return encoder ? encoder->Init(params) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus GetVideoParam(mfxVideoParam* params) override {
        return encoder ? encoder->GetVideoParam(params) : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus EncodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                               mfxBitstream* bitstream, mfxSyncPoint* sync) override {
        return encoder ? encoder->EncodeFrameAsync(control, surface, bitstream, sync)
                       : MFX_ERR_NOT_INITIALIZED;
    }
    mfxStatus SyncOperation(mfxSyncPoint sync, mfxU32 waitMs) override {
        return session.SyncOperation(sync, waitMs);
    }
    mfxStatus CloseEncoder() override {
        if (!encoder) {
            return MFX_ERR_NOT_INITIALIZED;
        }
        mfxStatus status = encoder->Close();
        // Dropped even when closing fails, so later encoder calls report MFX_ERR_NOT_INITIALIZED
        // until Init makes another.
        encoder.reset();
        return status;
    }

  private:
    // Declared first so that it outlives the encoder made on it.
    MFXVideoSession session;
    std::unique_ptr<MFXVideoENCODE> encoder;
};

}  // namespace

// The caller owns the result, which has no encoder until its Init succeeds.
std::unique_ptr<CMfxEncodeSession> MakeLibmfxEncodeSession() {
    return std::make_unique<CLibmfxEncodeSession>();
}
