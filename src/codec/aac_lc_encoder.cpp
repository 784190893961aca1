// AAC-LC over libavcodec's "aac" encoder; the ADTS header and AudioSpecificConfig are built here.
#include "codec/aac_lc_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// Turns interleaved 16-bit PCM into ADTS frames, up to one encoder frame per call. Open fixes the
// rate and channel count and starts a session, and SetConfiguration swaps in another session with
// the same two values. Encode and Flush feed the codec context and take at most one packet back
// through ReceiveFrame, which adds the header and records the timing LastFrameStartMs reads. Once
// Flush has begun, the context accepts no more input until a new session replaces it.
constexpr int kAacLcObjectType = 2;
// A raw data block carries at most 6144 bits per channel.
constexpr unsigned kMaxFrameBytesPerChannel = 6144 / 8;
// The largest frame_length an ADTS header can state.
constexpr int kMaxAdtsFrameLength = 8191;

constexpr std::array<int, 13> kSamplingRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                22050, 16000, 12000, 11025, 8000,  7350};

// The table position is itself the index the stream headers carry, so the order of the rates
// matters: 44100 gives 4. An unlisted rate gives -1.
int SamplingIndex(int sampleRate) {
    auto found = std::find(kSamplingRates.begin(), kSamplingRates.end(), sampleRate);
    return found == kSamplingRates.end() ? -1 : int(found - kSamplingRates.begin());
}

}  // namespace

CAacLcEncoder::~CAacLcEncoder() {
    Close();
}

bool CAacLcEncoder::Open(int sampleRate, int channels, unsigned* inputSamples,
                         unsigned* maxOutputBytes) {
    // Runs ahead of the argument check, so a rejected Open still ends the stream that was running.
    Close();
    if (inputSamples == nullptr || maxOutputBytes == nullptr || channels < 1 || channels > 2 ||
        SamplingIndex(sampleRate) < 0) {
        return false;
    }
    // StartSession reads the rate and channel count from these fields, so they are set before it
    // runs.
    sampleRate_ = sampleRate;
    samplingIndex_ = SamplingIndex(sampleRate);
    channels_ = channels;
    config_ = AacLcConfiguration{};
    session_ = StartSession(config_);
    if (session_.context == nullptr) {
        Close();
        return false;
    }
    *inputSamples = unsigned(session_.context->frame_size * channels);
    *maxOutputBytes = kAdtsHeaderBytes + kMaxFrameBytesPerChannel * unsigned(channels);
    return true;
}

bool CAacLcEncoder::SetConfiguration(const AacLcConfiguration& config) {
    if (session_.context == nullptr) {
        return false;
    }
    // The new session is built beside the old one, so a failure leaves the running stream and its
    // timing untouched.
    Session next = StartSession(config);
    if (next.context == nullptr) {
        return false;
    }
    // A Session is bare pointers without a destructor: the old one must be freed before the
    // assignment overwrites it.
    EndSession(session_);
    session_ = next;
    config_ = config;
    nextPts_ = 0;
    lastPts_ = 0;
    delaySamples_ = 0;
    flushing_ = false;
    return true;
}

// The caller owns the returned session and must pass it to EndSession. A null context is the sign
// of failure.
CAacLcEncoder::Session CAacLcEncoder::StartSession(const AacLcConfiguration& config) const {
    Session session;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr || config.bitRate <= 0 || config.bandWidth < 0) {
        return session;
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (context == nullptr) {
        return session;
    }
    session.context = context;
    context->sample_rate = sampleRate_;
    av_channel_layout_default(&context->ch_layout, channels_);
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // The configured rate is per channel, the codec's is for the stream: 64000 in stereo becomes
    // 128000.
    context->bit_rate = int64_t(config.bitRate) * channels_;
    context->cutoff = config.bandWidth;
    context->profile = FF_PROFILE_AAC_LOW;
    // One tick per sample, so pts values count samples per channel.
    context->time_base = AVRational{1, sampleRate_};
    // -1 lets the encoder decide mid/side per band, as a permission rather than a mandate.
    bool ready =
        av_opt_set_int(context->priv_data, "aac_ms", config.allowMidside ? -1 : 0, 0) >= 0 &&
        av_opt_set_int(context->priv_data, "aac_tns", config.useTns ? 1 : 0, 0) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0;
    if (ready) {
        session.frame = av_frame_alloc();
        session.packet = av_packet_alloc();
        ready = session.frame != nullptr && session.packet != nullptr;
    }
    if (ready) {
        // av_frame_get_buffer sizes its planes from the sample count, format and channel layout,
        // so these come first.
        session.frame->nb_samples = context->frame_size;
        session.frame->format = context->sample_fmt;
        session.frame->sample_rate = sampleRate_;
        ready = av_channel_layout_copy(&session.frame->ch_layout, &context->ch_layout) >= 0 &&
                av_frame_get_buffer(session.frame, 0) >= 0;
    }
    if (!ready) {
        EndSession(session);
    }
    return session;
}

// The libav free functions skip null pointers and null what they free, so a half-built session or
// a second call does no harm.
void CAacLcEncoder::EndSession(Session& session) {
    av_packet_free(&session.packet);
    av_frame_free(&session.frame);
    avcodec_free_context(&session.context);
}

void CAacLcEncoder::Close() {
    EndSession(session_);
    sampleRate_ = 0;
    samplingIndex_ = -1;
    channels_ = 0;
    nextPts_ = 0;
    lastPts_ = 0;
    delaySamples_ = 0;
    flushing_ = false;
}

int CAacLcEncoder::Encode(const uint8_t* pcm, unsigned samples, uint8_t* output,
                          unsigned outputCapacity) {
    if (session_.context == nullptr || pcm == nullptr || output == nullptr) {
        return -1;
    }
    AVFrame* frame = session_.frame;
    const unsigned frameSamples = unsigned(frame->nb_samples);
    const unsigned channels = unsigned(channels_);
    // samples counts all channels together and must be whole sample groups. The encoder may still
    // hold a reference to the previous frame's buffer, so it is made writable before being
    // refilled.
    if (samples > frameSamples * channels || samples % channels != 0 ||
        av_frame_make_writable(frame) < 0) {
        return -1;
    }
    const unsigned given = samples / channels;
    for (unsigned c = 0; c < channels; ++c) {
        float* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        for (unsigned i = 0; i < frameSamples; ++i) {
            int16_t sample = 0;
            if (i < given) {
                // Copied bytewise because pcm need not be aligned. In stereo, i = 3 and c = 1 read
                // sample 7, at byte 14.
                std::memcpy(&sample, pcm + (size_t(i) * channels + c) * 2, 2);
            }
            plane[i] = float(sample) / 32768.0f;
        }
    }
    frame->pts = nextPts_;
    // Advances by a full frame even for short input, and before ReceiveFrame, whose delay sum
    // expects it to be past this frame.
    nextPts_ += frameSamples;
    if (avcodec_send_frame(session_.context, frame) < 0) {
        return -1;
    }
    return ReceiveFrame(output, outputCapacity);
}

int CAacLcEncoder::Flush(uint8_t* output, unsigned outputCapacity) {
    if (session_.context == nullptr || output == nullptr) {
        return -1;
    }
    // The null frame starts draining and is sent once, as a repeat would be an error. Later calls
    // just collect one packet each.
    if (!flushing_) {
        flushing_ = true;
        if (avcodec_send_frame(session_.context, nullptr) < 0) {
            return -1;
        }
    }
    return ReceiveFrame(output, outputCapacity);
}

// With delaySamples_ at 2048 and 48000 Hz the delay rounds to 43 ms, so an input time of 100 gives
// 57.
std::optional<int64_t> CAacLcEncoder::LastFrameStartMs(int64_t lastInputMs) const {
    if (lastPts_ < 0 || sampleRate_ <= 0) {
        return std::nullopt;
    }
    // Callers time frames in whole ms, a little short of their true length, so the first frame
    // of audio may land just before 0.
    return std::max<int64_t>(lastInputMs - std::llround(double(delaySamples_) * 1000 / sampleRate_),
                             0);
}

int CAacLcEncoder::ReceiveFrame(uint8_t* output, unsigned outputCapacity) {
    AVPacket* packet = session_.packet;
    int received = avcodec_receive_packet(session_.context, packet);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
        return 0;
    }
    if (received < 0) {
        return -1;
    }
    lastPts_ = packet->pts;
    // nextPts_ less one frame is the start of the last input: 4096 - 1024 - 1024 = 2048. While
    // flushing nextPts_ stands still, so the delay shrinks as packets come out.
    delaySamples_ = nextPts_ - session_.frame->nb_samples - packet->pts;
    const int frameLength = kAdtsHeaderBytes + packet->size;
    // Stays -1 when the frame exceeds the header's limit or the caller's buffer. The packet is
    // then dropped, though its timing has been recorded.
    int result = -1;
    if (frameLength <= kMaxAdtsFrameLength && unsigned(frameLength) <= outputCapacity) {
        WriteAdtsHeader(output, frameLength);
        std::memcpy(output + kAdtsHeaderBytes, packet->data, size_t(packet->size));
        result = frameLength;
    }
    av_packet_unref(packet);
    return result;
}

// frameLength includes these seven bytes and is split 2, 8 and 3 bits over out[3] to out[5]: 3001
// gives 1, 0x77 and 1.
void CAacLcEncoder::WriteAdtsHeader(uint8_t* out, int frameLength) const {
    // MPEG-4, no CRC; buffer fullness 0x7FF marks a variable-rate stream; one raw data block.
    const int profile = kAacLcObjectType - 1;
    out[0] = 0xFF;
    out[1] = 0xF1;
    out[2] = uint8_t(profile << 6 | samplingIndex_ << 2 | channels_ >> 2);
    out[3] = uint8_t((channels_ & 3) << 6 | frameLength >> 11);
    out[4] = uint8_t(frameLength >> 3);
    out[5] = uint8_t((frameLength & 7) << 5 | 0x1F);
    out[6] = 0xFC;
}

// Unlike the ADTS profile, the object type is not reduced by one. 44100 Hz stereo gives 0x12 0x10.
std::vector<uint8_t> CAacLcEncoder::GetDecoderSpecificInfo() const {
    if (session_.context == nullptr) {
        return {};
    }
    // The two-byte form: no extension signalling, unlike libavcodec's own extradata.
    const int config = kAacLcObjectType << 11 | samplingIndex_ << 7 | channels_ << 3;
    return {uint8_t(config >> 8), uint8_t(config)};
}
