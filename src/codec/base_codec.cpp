// Base encoder operations and the unit emission shared by the encoders of one medium.
#include "codec/base_codec.h"

// Supplies encoder operations that just return 0, and the emission of coded units through the
// caller's callback. One unit record is reused: ResetUnit clears it, BeginVideoPicture sets the
// times its NAL units share, and the emit methods fill in the data pointer without copying the
// bytes.
bool g_bUseHardwareCodec = false;

int CBaseCodec::OpenWithRateControl(CodecParams*, uint16_t, uint16_t) {
    return 0;
}
int CBaseCodec::Open(CodecParams*) {
    return 0;
}
int CBaseCodec::Encode(CodecParams*) {
    return 0;
}
int CBaseCodec::GetVideoHeaders(uint8_t**, int*, uint8_t**, int*) {
    return 0;
}
int CBaseCodec::GetAudioConfig(uint8_t**, int*) {
    return 0;
}
int CBaseCodec::Close(CodecParams*) {
    return 0;
}

void CBaseCodec::ResetUnit(int32_t mediaKind) {
    unit = EncodedUnit{};
    unit.mediaKind = mediaKind;
}

void CBaseCodec::BeginVideoPicture(int64_t pts, int64_t dts, int32_t frameType) {
    unit.pts = pts;
    unit.dts = dts;
    unit.frameType = frameType;
}

// The zeros before the 0x01 are not checked, so nal must begin at its start code: 00 00 00 01
// gives 4.
int StartCodeLength(const uint8_t* nal, int size) {
    for (int i = 0; i < size; ++i) {
        if (nal[i] == 0x01) {
            return i + 1;
        }
    }
    return 0;
}

void CBaseCodec::EmitVideoNal(const CodecParams& params, const uint8_t* nal, int size) {
    int headerLength = StartCodeLength(nal, size);
    if (headerLength == 0 || headerLength >= size) {
        return;
    }
    // The low five bits of the byte after the start code hold the type: 0x65 gives 5.
    int nalType = nal[headerLength] & 0x1f;
    if (nalType != 5 && nalType != 1) {
        return;
    }
    unit.data = nal;
    unit.size = size;
    unit.headerLength = headerLength;
    if (params.callback) {
        params.callback(kEncodedVideo, params.callbackUserData, size, 0, &unit);
    }
}

// Media kind and duration keep the values set earlier.
void CBaseCodec::EmitAudioFrame(const CodecParams& params, const uint8_t* frame, int size,
                                int64_t timeMs) {
    unit.data = frame;
    unit.size = size;
    unit.pts = timeMs;
    unit.dts = timeMs;
    if (params.callback) {
        params.callback(kEncodedAudio, params.callbackUserData, size, 0, &unit);
    }
}
