// The few calls the hardware H.264 encoder makes of a Media SDK session and its encoder.
#pragma once

#include <memory>

#include "mfxvideo.h"

// One session with its H.264 encoder; the real one goes through the libmfx dispatcher, tests use
// a double, since the hardware behind the dispatcher is rarely there.
class CMfxEncodeSession {
  public:
    virtual ~CMfxEncodeSession() = default;

    // Opens the session on implementation `impl`; its encoder exists once this succeeds.
    virtual mfxStatus Init(mfxIMPL impl, mfxVersion* version) = 0;
    virtual mfxStatus Query(mfxVideoParam* in, mfxVideoParam* out) = 0;
    virtual mfxStatus QueryIOSurf(mfxVideoParam* params, mfxFrameAllocRequest* request) = 0;
    virtual mfxStatus InitEncoder(mfxVideoParam* params) = 0;
    virtual mfxStatus GetVideoParam(mfxVideoParam* params) = 0;
    virtual mfxStatus EncodeFrameAsync(mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                                       mfxBitstream* bitstream, mfxSyncPoint* sync) = 0;
    virtual mfxStatus SyncOperation(mfxSyncPoint sync, mfxU32 waitMs) = 0;
    // Closes and deletes the encoder; the session itself ends with this object.
    virtual mfxStatus CloseEncoder() = 0;
};

// A session of the libmfx dispatcher, through the SDK's C++ wrapper classes.
std::unique_ptr<CMfxEncodeSession> MakeLibmfxEncodeSession();
