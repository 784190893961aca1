// The hardware-pair AAC encoder: session set-up, framing, ADTS-free units and the decoder config.
#include "codec/intel_aac_codec.h"

#include <algorithm>
#include <new>

namespace {

// Encodes 16-bit sound to AAC-LC through a Media SDK audio session. Encode pushes input of any
// length into a framer, whose callback submits one frame, waits for it and emits the coded bytes
// without their ADTS header. Because of that wait, a single input frame, bitstream and sync point
// are reused throughout. Open also builds the two-byte decoder config, which carries the rate and
// channels the removed headers held. Close flushes the framer, then drains the encoder, then frees
// both.
constexpr mfxU32 kSyncWaitMs = 6000;
constexpr int kAdtsHeaderBytesWithCrc = 9;

}  // namespace

// Walks the thresholds downwards and returns the position of the first one reached. 48000 is below
// the first three but not below 46009, giving index 3; 44100 gives 4. A rate below the last
// threshold gives 11, the index of 8000 Hz.
int NearestSamplingIndex(int sampleRate) {
    // Each threshold lies halfway between two standard rates.
    static constexpr int kThresholds[] = {92017, 75132, 55426, 46009, 37566, 27713,
                                          23004, 18783, 13856, 11502, 9391};
    int index = 0;
    for (int threshold : kThresholds) {
        if (sampleRate >= threshold) {
            return index;
        }
        ++index;
    }
    return index;
}

std::array<uint8_t, 2> MakeAacLcConfig(int sampleRate, int channels) {
    // Object type 2 (AAC-LC) in five bits, the index in four, the channels in four.
    const int index = NearestSamplingIndex(sampleRate);
    // The index straddles the two bytes: its upper three bits end the first, its lowest bit starts
    // the second. 48000 Hz stereo (index 3) gives 0x11 0x90, and 44100 Hz stereo (index 4) gives
    // 0x12 0x10.
    return {uint8_t(0x10 + index / 2), uint8_t(((index & 1) << 7) + channels * 8)};
}

int AdtsHeaderLength(const uint8_t* frame, uint32_t length) {
    // The mask checks the rest of the sync word and the two layer bits, which must be zero. It
    // leaves out the MPEG version and protection bits, so both 0xf1 and 0xf9 pass as a second
    // byte.
    if (frame == nullptr || length < kAdtsHeaderBytes || frame[0] != 0xff ||
        (frame[1] & 0xf6) != 0xf0) {
        return 0;
    }
    // The bit is inverted: set means no checksum. A second byte of 0xf1 gives the short header,
    // 0xf0 the one with two CRC bytes more.
    const bool protectionAbsent = (frame[1] & 1) != 0;
    return protectionAbsent ? kAdtsHeaderBytes : kAdtsHeaderBytesWithCrc;
}

CIntelAACCodec::CIntelAACCodec() {
    name = "IntelAAC";
}

CIntelAACCodec::~CIntelAACCodec() {
    Release();
}

int CIntelAACCodec::Open(CodecParams* params) {
    if (params == nullptr || opened) {
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    mfxVersion version{};
    version.Major = 1;
    version.Minor = 13;
    // An encoder on a session that did not start refuses the query below.
    session.Init(MFX_IMPL_AUDIO | MFX_IMPL_SOFTWARE, &version);
    encoder = std::make_unique<CMfxAudioEncode>(session);

    audioParams = mfxAudioParam{};
    mfxAudioInfoMFX& mfx = audioParams.mfx;
    mfx.CodecId = MFX_CODEC_AAC;
    mfx.CodecProfile = MFX_PROFILE_AAC_LC;
    mfx.Bitrate = mfxU32(params->bitrate);
    mfx.SampleFrequency = mfxU32(params->sampleRate);
    mfx.NumChannel = mfxU16(params->channels);
    mfx.BitPerSample = 16;
    mfx.OutputFormat = MFX_AUDIO_AAC_ADTS;
    mfx.StereoMode = MFX_AUDIO_AAC_LR_STEREO;
    // Unlike the video encoder, this one must report plain success; a warning that parameters were
    // changed also ends the open.
    mfxStatus status = encoder->Query(&audioParams, &audioParams);
    if (status != MFX_ERR_NONE) {
        return status;
    }
    status = encoder->QueryIOSurf(&audioParams, &request);
    if (status != MFX_ERR_NONE) {
        return status;
    }

    const mfxU32 bitstreamBytes = std::max(request.SuggestedInputSize, request.SuggestedOutputSize);
    bitstreamData.reset(new (std::nothrow) uint8_t[bitstreamBytes]);
    if (!bitstreamData) {
        return MFX_ERR_MEMORY_ALLOC;
    }
    bitstream = mfxBitstream{};
    bitstream.Data = bitstreamData.get();
    bitstream.MaxLength = bitstreamBytes;
    inputFrame = mfxAudioFrame{};
    inputFrame.MaxLength = request.SuggestedInputSize;
    sync = nullptr;

    ResetUnit(kMediaAudio);
    unit.data = bitstreamData.get();
    // In milliseconds, at four bytes per sample frame (16-bit stereo), hence 1000 / 4 = 250. 4096
    // bytes at 48000 Hz give 1024000 / 48000 = 21.
    unit.duration = int32_t(request.SuggestedInputSize * 250u / unsigned(params->sampleRate));
    framer.Open(int(request.SuggestedInputSize), params->sampleRate, unit.duration);

    // A failed start shows as an encoder that emits nothing.
    encoder->Init(&audioParams);
    decoderConfig = MakeAacLcConfig(params->sampleRate, params->channels);
    decoderConfigLength = int(decoderConfig.size());
    opened = true;
    return 0;
}

int CIntelAACCodec::Encode(CodecParams* params) {
    if (!opened || params == nullptr) {
        return 0;
    }
    // The lambda holds references to this call's variables, so it is valid only while Push runs.
    framer.Push(params->inputData, params->inputLength, params->audioTimestamp,
                [&](const uint8_t* frame, int64_t timeMs) { EncodeFrame(*params, frame, timeMs); });
    return 0;
}

void CIntelAACCodec::EncodeFrame(const CodecParams& params, const uint8_t* frame, int64_t timeMs) {
    // The encoder only reads its input frame.
    inputFrame.Data = const_cast<uint8_t*>(frame);
    inputFrame.DataLength = request.SuggestedInputSize;
    // A time before the broadcast start would wrap around in the SDK's unsigned clock.
    inputFrame.TimeStamp = uint64_t(std::max<int64_t>(timeMs, 0)) * kMfxTicksPerMs;
    mfxStatus status = encoder->EncodeFrameAsync(&inputFrame, &bitstream, &sync);
    // In these cases there is output to wait for. Any other status, such as a request for more
    // input, leaves nothing to emit yet.
    if (status == MFX_ERR_NONE || status == MFX_ERR_MORE_BITSTREAM ||
        (status > MFX_ERR_NONE && sync != nullptr)) {
        session.SyncOperation(sync, kSyncWaitMs);
        EmitBitstream(params);
    }
}

// Emits the frame in the bitstream without its ADTS header.
void CIntelAACCodec::EmitBitstream(const CodecParams& params) {
    const uint8_t* data = bitstream.Data + bitstream.DataOffset;
    const int header = AdtsHeaderLength(data, bitstream.DataLength);
    // Data without a recognised header, or with nothing behind it, is dropped. A 400-byte frame
    // starting ff f1 is emitted as 393 bytes.
    if (header > 0 && bitstream.DataLength > uint32_t(header)) {
        EmitAudioFrame(params, data + header, int(bitstream.DataLength) - header,
                       int64_t(bitstream.TimeStamp / kMfxTicksPerMs));
    }
    // Done for dropped data too, so that the next frame does not land behind it.
    bitstream.DataLength = 0;
}

// Either argument may be null if the caller wants only the other. The config pointer leads into
// this object, so it must not outlive the codec.
int CIntelAACCodec::GetAudioConfig(uint8_t** config, int* length) {
    if (config != nullptr) {
        *config = decoderConfig.data();
    }
    if (length != nullptr) {
        *length = decoderConfigLength;
    }
    return 0;
}

int CIntelAACCodec::Close(CodecParams* params) {
    CodecParams noCallback;
    const CodecParams& target = params != nullptr ? *params : noCallback;
    // The last part frame, completed with silence, is the end of the sound.
    if (opened) {
        framer.Flush(
            [&](const uint8_t* frame, int64_t timeMs) { EncodeFrame(target, frame, timeMs); });
    }
    opened = false;
    // A null input asks the encoder for frames it still holds, until a negative status says there
    // are none. The condition skips the loop when Open did not get as far as the buffer.
    while (encoder && bitstreamData) {
        mfxStatus status = encoder->EncodeFrameAsync(nullptr, &bitstream, &sync);
        if (status < MFX_ERR_NONE) {
            break;
        }
        status = session.SyncOperation(sync, MFX_INFINITE);
        if (status < MFX_ERR_NONE) {
            return status;
        }
        EmitBitstream(target);
    }
    Release();
    return 0;
}

// The encoder was created on the session, so it goes first. The bitstream and input frame are
// cleared because they point into memory released here.
void CIntelAACCodec::Release() {
    encoder.reset();
    session.Close();
    bitstreamData.reset();
    bitstream = mfxBitstream{};
    inputFrame = mfxAudioFrame{};
    framer.Close();
}
