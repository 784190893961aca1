// Software AAC-LC encoding: framing, encoder settings and the ADTS-free units.
#include "codec/libfaac_codec.h"

#include <algorithm>

// Turns 16-bit PCM into AAC units without their ADTS headers. Open sizes the output buffer from
// the encoder's own limits, and Encode hands input to the framer, which calls EncodeFrame for each
// frame it completes. EmitEncoded then works out the time, strips the header and emits. Close
// drains through the same path before it releases the buffer, whose being non-empty marks an open
// codec.
int CLibfaacCodec::Open(CodecParams* params) {
    if (params == nullptr ||
        !encoder_.Open(params->sampleRate, params->channels, &inputSamples_, &maxOutputBytes_)) {
        return -1;
    }
    const unsigned frameBytes = inputSamples_ * 2;
    output_.assign(maxOutputBytes_, 0);

    AacLcConfiguration config = encoder_.GetCurrentConfiguration();
    config.allowMidside = true;
    config.useTns = false;
    config.bitRate = params->bitrate / 2;  // per channel of the stereo stream
    config.bandWidth = 0;
    encoder_.SetConfiguration(config);

    ResetUnit(kMediaAudio);
    // 250 is 1000 ms divided by the four bytes of a stereo 16-bit sample pair: 4096 * 250 / 44100
    // gives 23 ms, rounded down.
    unit.duration = int32_t(frameBytes * 250u / unsigned(params->sampleRate));
    framer_.Open(int(frameBytes), params->sampleRate, unit.duration);

    std::vector<uint8_t> info = encoder_.GetDecoderSpecificInfo();
    decoderConfigLength_ = 0;
    if (info.size() <= sizeof decoderConfig_) {
        std::copy(info.begin(), info.end(), decoderConfig_);
        decoderConfigLength_ = int(info.size());
    }
    return 0;
}

int CLibfaacCodec::Encode(CodecParams* params) {
    if (params == nullptr) {
        return 0;
    }
    framer_.Push(
        params->inputData, params->inputLength, params->audioTimestamp,
        [&](const uint8_t* frame, int64_t timeMs) { EncodeFrame(*params, frame, timeMs); });
    return 0;
}

void CLibfaacCodec::EncodeFrame(const CodecParams& params, const uint8_t* frame, int64_t timeMs) {
    // Set before encoding because EmitEncoded derives the unit's time from it; the drain in Close
    // adds no input and keeps using the last value.
    lastFrameTimeMs_ = timeMs;
    EmitEncoded(params, encoder_.Encode(frame, inputSamples_, output_.data(), maxOutputBytes_));
}

void CLibfaacCodec::EmitEncoded(const CodecParams& params, int bytes) {
    // A unit carries audio from before the frame last passed in.
    const std::optional<int64_t> start = encoder_.LastFrameStartMs(lastFrameTimeMs_);
    if (bytes > kAdtsHeaderBytes && start) {
        EmitAudioFrame(params, output_.data() + kAdtsHeaderBytes, bytes - kAdtsHeaderBytes, *start);
    }
}

int CLibfaacCodec::GetAudioConfig(uint8_t** config, int* length) {
    if (config != nullptr) {
        *config = decoderConfig_;
    }
    if (length != nullptr) {
        *length = decoderConfigLength_;
    }
    return 0;
}

int CLibfaacCodec::Close(CodecParams* params) {
    // The last part frame and the frames in the encoder's delay are the end of the sound.
    if (params != nullptr && !output_.empty()) {
        // The framer goes first, since its part frame is still input for the encoder, which must
        // have it before being flushed.
        framer_.Flush(
            [&](const uint8_t* frame, int64_t timeMs) { EncodeFrame(*params, frame, timeMs); });
        for (int bytes; (bytes = encoder_.Flush(output_.data(), maxOutputBytes_)) > 0;) {
            EmitEncoded(*params, bytes);
        }
    }
    encoder_.Close();
    framer_.Close();
    // An empty buffer makes a second Close skip the drain.
    output_.clear();
    output_.shrink_to_fit();
    return 0;
}
