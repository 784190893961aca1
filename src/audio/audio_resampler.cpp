// Device-format to mixer-format conversion over libswresample, one chunk per device period.
#include "audio/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

// The source drops any conversion that is not exactly one chunk, so the converter keeps to one
// chunk per period without losing or repeating a sample over time:
//
// - The ratio is the period's, not the nominal rates'. A period of N input frames must become C
//   output frames. The sources choose N and C so that N / C equals rate / 44100 exactly (480 ->
//   441 at 48000 Hz, 221 -> 442 at 22050 Hz); for any other pair, resampling by the nominal rates
//   would pile a surplus up inside swr for ever or fall short and be dropped, while resampling N
//   frames to exactly C keeps every sample at the price of a slight change of pitch.
// - With an exact ratio swr's phase repeats every period, so once its filter has seen enough
//   input it returns exactly C frames a call (verified for every format and rate in the tests).
// - Until then the filter's look-ahead holds back up to half its length: the first calls return
//   less. Each of those is completed with leading silence, so the chunk stream starts with a
//   constant delay of that look-ahead and stays contiguous from then on.
// - swr's output is capped at the caller's capacity; what does not fit (an input longer than
//   one period) stays buffered inside swr and comes out in later calls or in Drain.
// - A rate correction is swr's compensation: a slightly changed step through the input, so the
//   chunks grow or shrink by a frame now and then and nothing is cut or repeated. The capacity
//   then has some slack, or the frames the correction adds would pile up inside swr.

namespace {

// swr's own engine, since soxr hands its output back in uneven blocks that no one-chunk-a-period
// rule can absorb. A 128-tap Kaiser window (beta 12) keeps 20 kHz flat and aliases below -120 dB,
// for about a millisecond of work per second of 48000 Hz stereo.
constexpr int kFilterSize = 128;
constexpr double kKaiserBeta = 12;
constexpr int kPhaseShift = 14;

// The span a correction is spread over: 10 s of output, so that it is set to 2 ppm. Set again
// with every chunk, it never runs out.
constexpr int kCompensationFrames = 10 * kMixSampleRate;

// Mono goes to both sides at full level rather than swr's -3 dB centre rule.
constexpr double kMonoToStereo[kMixChannels] = {1.0, 1.0};

int BytesPerSample(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::S16:
            return 2;
        case AudioSampleFormat::S24Packed:
            return 3;
        case AudioSampleFormat::S32:
        case AudioSampleFormat::Float32:
            return 4;
    }
    return 0;
}

AVSampleFormat SwrFormat(AudioSampleFormat format) {
    switch (format) {
        case AudioSampleFormat::S16:
            return AV_SAMPLE_FMT_S16;
        case AudioSampleFormat::S24Packed:
        case AudioSampleFormat::S32:
            return AV_SAMPLE_FMT_S32;
        case AudioSampleFormat::Float32:
            return AV_SAMPLE_FMT_FLT;
    }
    return AV_SAMPLE_FMT_NONE;
}

bool IsSupported(const AudioInputFormat& format) {
    int sampleBytes = BytesPerSample(format.sampleFormat);
    return sampleBytes > 0 && format.channels >= 1 && format.channels <= 8 &&
           format.sampleRate > 0 && format.blockAlign == sampleBytes * format.channels;
}

}  // namespace

CAudioResampler::~CAudioResampler() {
    Release();
}

void CAudioResampler::Release() {
    swr_free(&swr_);
    widened_.clear();
    widened_.shrink_to_fit();
    periodKnown_ = false;
    primed_ = false;
    compensation_ = 0;
}

int CAudioResampler::Prepare(const AudioInputFormat& input) {
    Release();
    if (!IsSupported(input)) {
        return AVERROR(EINVAL);
    }
    input_ = input;
    return Configure(input.sampleRate, kMixSampleRate);
}

int CAudioResampler::Configure(int inputRate, int outputRate) {
    swr_free(&swr_);
    AVChannelLayout inputLayout;
    av_channel_layout_default(&inputLayout, input_.channels);
    AVChannelLayout outputLayout = AV_CHANNEL_LAYOUT_STEREO;
    int result =
        swr_alloc_set_opts2(&swr_, &outputLayout, AV_SAMPLE_FMT_S16, outputRate, &inputLayout,
                            SwrFormat(input_.sampleFormat), inputRate, 0, nullptr);
    if (result >= 0) {
        result = av_opt_set_int(swr_, "filter_size", kFilterSize, 0);
    }
    if (result >= 0) {
        result = av_opt_set_int(swr_, "phase_shift", kPhaseShift, 0);
    }
    if (result >= 0) {
        result = av_opt_set_int(swr_, "filter_type", SWR_FILTER_TYPE_KAISER, 0);
    }
    if (result >= 0) {
        result = av_opt_set_double(swr_, "kaiser_beta", kKaiserBeta, 0);
    }
    // Resampling even between equal rates, so that a correction can be set at any time without
    // starting the filter over.
    if (result >= 0) {
        result = av_opt_set_int(swr_, "flags", SWR_FLAG_RESAMPLE, 0);
    }
    if (result >= 0 && input_.channels == 1) {
        result = swr_set_matrix(swr_, kMonoToStereo, 1);
    }
    if (result >= 0) {
        result = swr_init(swr_);
    }
    if (result < 0) {
        swr_free(&swr_);
    }
    return result;
}

const uint8_t* CAudioResampler::Readable(const uint8_t* input, int frames) {
    if (input_.sampleFormat != AudioSampleFormat::S24Packed) {
        return input;
    }
    size_t samples = size_t(frames) * size_t(input_.channels);
    if (widened_.size() < samples) {
        widened_.resize(samples);
    }
    for (size_t i = 0; i < samples; ++i, input += 3) {
        uint32_t value =
            uint32_t(input[0]) << 8 | uint32_t(input[1]) << 16 | uint32_t(input[2]) << 24;
        widened_[i] = int32_t(value);
    }
    return reinterpret_cast<const uint8_t*>(widened_.data());
}

int CAudioResampler::Process(const uint8_t* input, int inputLength, uint8_t* output,
                             int* outputLength) {
    if (outputLength == nullptr) {
        return AVERROR(EINVAL);
    }
    const int capacity = *outputLength / kMixBlockAlign;
    *outputLength = 0;
    if (swr_ == nullptr || input == nullptr || output == nullptr || capacity <= 0 ||
        inputLength <= 0 || inputLength % input_.blockAlign != 0) {
        return AVERROR(EINVAL);
    }
    const int frames = inputLength / input_.blockAlign;
    if (!periodKnown_) {
        periodKnown_ = true;
        if (int64_t(frames) * kMixSampleRate != int64_t(capacity) * input_.sampleRate) {
            int result = Configure(frames, capacity);
            if (result < 0) {
                return result;
            }
        }
    }
    const uint8_t* in = Readable(input, frames);
    uint8_t* out = output;
    const int room = capacity + (compensation_ != 0 ? kRateSlackFrames : 0);
    int produced = swr_convert(swr_, &out, room, &in, frames);
    if (produced < 0) {
        return produced;
    }
    if (produced >= capacity) {
        primed_ = true;
    } else if (!primed_) {
        size_t silence = size_t(capacity - produced) * kMixBlockAlign;
        std::memmove(output + silence, output, size_t(produced) * kMixBlockAlign);
        std::memset(output, 0, silence);
        produced = capacity;
    }
    *outputLength = produced * kMixBlockAlign;
    return 0;
}

void CAudioResampler::SetRateCorrection(double correction) {
    const int compensation = int(std::lround(correction * kCompensationFrames));
    if (swr_ == nullptr || (compensation == 0 && compensation_ == 0)) {
        return;
    }
    if (swr_set_compensation(swr_, compensation, kCompensationFrames) >= 0) {
        compensation_ = compensation;
    }
}

int CAudioResampler::Drain(std::vector<uint8_t>& tail) {
    tail.clear();
    if (swr_ == nullptr) {
        return AVERROR(EINVAL);
    }
    for (;;) {
        int pending = swr_get_out_samples(swr_, 0);
        if (pending <= 0) {
            return pending;
        }
        size_t start = tail.size();
        tail.resize(start + size_t(pending) * kMixBlockAlign);
        uint8_t* out = tail.data() + start;
        int produced = swr_convert(swr_, &out, pending, nullptr, 0);
        tail.resize(start + size_t(std::max(produced, 0)) * kMixBlockAlign);
        if (produced <= 0) {
            return produced;
        }
    }
}
