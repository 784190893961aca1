// A Media SDK style audio session and AAC encoder over libavcodec, for a platform whose SDK has
// no audio library: the calls the hardware AAC encoder makes, with the SDK's records and statuses.
#pragma once

#include <cstdint>

#include "codec/aac_lc_encoder.h"
#include "mfxastructures.h"

constexpr mfxU64 kMfxTicksPerMs = 90;  // the SDK's 90 kHz clock

// The encoder does its work inside EncodeFrameAsync, so a sync point is complete when handed out.
class CMfxAudioSession {
  public:
    CMfxAudioSession() = default;
    CMfxAudioSession(const CMfxAudioSession&) = delete;
    CMfxAudioSession& operator=(const CMfxAudioSession&) = delete;

    // Audio in software only (MFX_IMPL_AUDIO with a software or automatic base), API 1.x.
    mfxStatus Init(mfxIMPL impl, mfxVersion* version);
    mfxStatus SyncOperation(mfxSyncPoint sync, mfxU32 waitMs);
    mfxStatus Close();

  private:
    friend class CMfxAudioEncode;
    mfxSyncPoint CompletedTask() { return reinterpret_cast<mfxSyncPoint>(&completedTask); }

    bool initialized = false;
    char completedTask = 0;  // its address is the one sync point
};

// AAC-LC from 16-bit PCM, one 1024-sample frame per call, ADTS-framed output (7-byte headers, no
// CRC).
class CMfxAudioEncode {
  public:
    explicit CMfxAudioEncode(CMfxAudioSession& session) : session(session) {}
    CMfxAudioEncode(const CMfxAudioEncode&) = delete;
    CMfxAudioEncode& operator=(const CMfxAudioEncode&) = delete;

    // MFX_ERR_UNSUPPORTED for parameters the encoder cannot honour; `out` gets a copy of `in`.
    mfxStatus Query(mfxAudioParam* in, mfxAudioParam* out);
    // One frame of input and the largest frame of output, in bytes.
    mfxStatus QueryIOSurf(mfxAudioParam* params, mfxAudioAllocRequest* request);
    mfxStatus Init(mfxAudioParam* params);
    // Appends one ADTS frame to `bitstream`, stamped with the time of the audio it carries, which
    // the encoder's delay puts before the frame passed in. MFX_ERR_MORE_DATA while that delay
    // fills (the first frame, priming alone, is not handed out). A null frame drains: each call
    // gives one of the frames still held, then MFX_ERR_MORE_DATA.
    mfxStatus EncodeFrameAsync(mfxAudioFrame* frame, mfxBitstream* bitstream, mfxSyncPoint* sync);
    mfxStatus Close();

  private:
    CMfxAudioSession& session;
    CAacLcEncoder encoder;
    bool initialized = false;
    unsigned frameSamples = 0;
    unsigned maxOutputBytes = 0;
    mfxU64 lastInputTime = 0;  // 90 kHz
};
