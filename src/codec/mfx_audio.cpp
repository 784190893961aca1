// The Media SDK style audio session and AAC encoder over the shared AAC-LC encoder.
#include "codec/mfx_audio.h"

#include <optional>

namespace {

// Runs an AAC-LC encoder synchronously behind Media SDK style calls. The session must be
// initialised before the encoder is queried, initialised or fed, and this check is the common gate
// for Query, QueryIOSurf and Init. EncodeFrameAsync does the whole job: it appends the frame to
// the caller's bitstream and hands out the session's one sync point, which SyncOperation merely
// compares.
bool Supported(const mfxAudioInfoMFX& mfx) {
    const bool stereoModeKnown =
        mfx.NumChannel == 1 ||
        (mfx.StereoMode >= MFX_AUDIO_AAC_LR_STEREO && mfx.StereoMode <= MFX_AUDIO_AAC_JOINT_STEREO);
    // The upper limit on the bit rate keeps the per-channel value in Init within an int.
    return mfx.CodecId == MFX_CODEC_AAC && mfx.CodecProfile == MFX_PROFILE_AAC_LC &&
           mfx.BitPerSample == 16 && (mfx.NumChannel == 1 || mfx.NumChannel == 2) &&
           stereoModeKnown && mfx.OutputFormat == MFX_AUDIO_AAC_ADTS && mfx.Bitrate > 0 &&
           mfx.Bitrate <= 0x7fffffff;
}

}  // namespace

mfxStatus CMfxAudioSession::Init(mfxIMPL impl, mfxVersion* version) {
    const mfxIMPL base = MFX_IMPL_BASETYPE(impl);
    const bool software =
        base == MFX_IMPL_SOFTWARE || base == MFX_IMPL_AUTO || base == MFX_IMPL_AUTO_ANY;
    // The audio flag is tested on the full `impl`, as the base type has the flags masked off. A
    // null version is accepted, and the minor number is not looked at.
    if ((impl & MFX_IMPL_AUDIO) == 0 || !software || (version != nullptr && version->Major != 1)) {
        return MFX_ERR_UNSUPPORTED;
    }
    initialized = true;
    return MFX_ERR_NONE;
}

mfxStatus CMfxAudioSession::SyncOperation(mfxSyncPoint sync, mfxU32) {
    if (!initialized) {
        return MFX_ERR_INVALID_HANDLE;
    }
    if (sync == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    // Nothing is consumed, so the same point can be synchronised again with the same result.
    return sync == CompletedTask() ? MFX_ERR_NONE : MFX_ERR_NOT_FOUND;
}

mfxStatus CMfxAudioSession::Close() {
    if (!initialized) {
        return MFX_ERR_INVALID_HANDLE;
    }
    // Encoder calls that check this flag now fail with an invalid handle; the encoder's own Close
    // does not check it and still works afterwards.
    initialized = false;
    return MFX_ERR_NONE;
}

mfxStatus CMfxAudioEncode::Query(mfxAudioParam* in, mfxAudioParam* out) {
    if (!session.initialized) {
        return MFX_ERR_INVALID_HANDLE;
    }
    if (in == nullptr || out == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    *out = *in;
    return Supported(out->mfx) ? MFX_ERR_NONE : MFX_ERR_UNSUPPORTED;
}

mfxStatus CMfxAudioEncode::QueryIOSurf(mfxAudioParam* params, mfxAudioAllocRequest* request) {
    if (!session.initialized) {
        return MFX_ERR_INVALID_HANDLE;
    }
    if (params == nullptr || request == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    if (!Supported(params->mfx)) {
        return MFX_ERR_UNSUPPORTED;
    }
    // The sizes are the encoder's own, for these parameters.
    CAacLcEncoder probe;
    unsigned samples = 0;
    unsigned outputBytes = 0;
    // A local encoder is opened just to learn the sizes, so the query works before Init and leaves
    // the member encoder alone.
    if (!probe.Open(int(params->mfx.SampleFrequency), params->mfx.NumChannel, &samples,
                    &outputBytes)) {
        return MFX_ERR_UNSUPPORTED;
    }
    *request = mfxAudioAllocRequest{};
    // Samples are counted over both channels, two bytes each: a stereo frame of 2 * 1024 samples
    // takes 4096 bytes.
    request->SuggestedInputSize = samples * 2;
    request->SuggestedOutputSize = outputBytes;
    return MFX_ERR_NONE;
}

mfxStatus CMfxAudioEncode::Init(mfxAudioParam* params) {
    if (!session.initialized) {
        return MFX_ERR_INVALID_HANDLE;
    }
    if (params == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    const mfxAudioInfoMFX& mfx = params->mfx;
    // Opening also fills `frameSamples` and `maxOutputBytes`, the limits EncodeFrameAsync checks
    // against.
    if (!Supported(mfx) ||
        !encoder.Open(int(mfx.SampleFrequency), mfx.NumChannel, &frameSamples, &maxOutputBytes)) {
        return MFX_ERR_UNSUPPORTED;
    }
    AacLcConfiguration config = encoder.GetCurrentConfiguration();
    config.allowMidside = mfx.NumChannel == 2 && mfx.StereoMode != MFX_AUDIO_AAC_LR_STEREO;
    config.useTns = false;
    // The encoder takes a rate per channel: 128000 for stereo becomes 64000. Supported has already
    // ruled out zero channels.
    config.bitRate = int(mfx.Bitrate / mfx.NumChannel);
    config.bandWidth = 0;
    if (!encoder.SetConfiguration(config)) {
        // Closed here because `initialized` is still false, so Close would refuse to do it.
        encoder.Close();
        return MFX_ERR_UNSUPPORTED;
    }
    lastInputTime = 0;
    initialized = true;
    return MFX_ERR_NONE;
}

mfxStatus CMfxAudioEncode::EncodeFrameAsync(mfxAudioFrame* frame, mfxBitstream* bitstream,
                                            mfxSyncPoint* sync) {
    if (!session.initialized) {
        return MFX_ERR_INVALID_HANDLE;
    }
    if (!initialized) {
        return MFX_ERR_NOT_INITIALIZED;
    }
    if (bitstream == nullptr || sync == nullptr) {
        return MFX_ERR_NULL_PTR;
    }
    if (bitstream->Data == nullptr || (frame != nullptr && frame->Data == nullptr)) {
        return MFX_ERR_NULL_PTR;
    }
    // A short frame is accepted, but half a sample or more than one frame is not: stereo input may
    // hold up to 4096 bytes.
    if (frame != nullptr && (frame->DataLength % 2 != 0 || frame->DataLength / 2 > frameSamples)) {
        return MFX_ERR_UNDEFINED_BEHAVIOR;
    }
    // Room for the largest frame is checked first, so that no input is taken without its output.
    const uint64_t used = uint64_t(bitstream->DataOffset) + bitstream->DataLength;
    if (used + maxOutputBytes > bitstream->MaxLength) {
        return MFX_ERR_NOT_ENOUGH_BUFFER;
    }
    if (frame != nullptr) {
        // A drain keeps the time of the last real input, from which the remaining frames are
        // timed.
        lastInputTime = frame->TimeStamp;
    }
    uint8_t* out = bitstream->Data + used;
    int bytes = 0;
    std::optional<int64_t> startMs;
    // The priming alone carries none of the input and is not handed out; a drain goes on to the
    // frame after it.
    do {
        // Input is encoded in a single pass. Each pass of a drain writes at the same `out`, so a
        // skipped priming frame is overwritten by the next one.
        bytes = frame != nullptr
                    ? encoder.Encode(frame->Data, frame->DataLength / 2, out, maxOutputBytes)
                    : encoder.Flush(out, maxOutputBytes);
        startMs = encoder.LastFrameStartMs(int64_t(lastInputTime / kMfxTicksPerMs));
    } while (frame == nullptr && bytes > 0 && !startMs);
    if (bytes < 0) {
        return MFX_ERR_UNKNOWN;
    }
    // `DataLength` and `sync` are still untouched here, so whatever was written at `out` does not
    // count as output.
    if (bytes == 0 || !startMs) {
        return MFX_ERR_MORE_DATA;
    }
    // Back from milliseconds to ticks: a start of 100 ms is stamped 9000.
    bitstream->TimeStamp = mfxU64(*startMs) * kMfxTicksPerMs;
    bitstream->DataLength += mfxU32(bytes);
    *sync = session.CompletedTask();
    return MFX_ERR_NONE;
}

mfxStatus CMfxAudioEncode::Close() {
    if (!initialized) {
        return MFX_ERR_NOT_INITIALIZED;
    }
    encoder.Close();
    initialized = false;
    return MFX_ERR_NONE;
}
