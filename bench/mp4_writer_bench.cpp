// Cost of the crash-safe MP4 recording at 1080p against a plain moov-at-end MP4 of the same units.
//
// Each iteration writes the same 58.5 s of 1080p media twice into TMPDIR (default /tmp, which must
// be on a disk, not tmpfs): once through libavformat alone (no fragments, no syncs, the index at
// the end), once through CMp4Writer. The counters are scaled to one minute of media; the ratios
// are ours/plain. Run it with
//   cmake --build build-bench --target mp4_writer_bench
//   build-bench/bench/mp4_writer_bench --benchmark_repetitions=5
// and read the _median, _min and _max rows.
#include <benchmark/benchmark.h>

#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include "codec/libfaac_codec.h"
#include "codec/libx264_codec.h"
#include "output/mp4_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameRate = 25;
// The capture loop takes a picture about every 39 ms whatever the frame rate.
constexpr int64_t kPictureMs = 39;
// Two key intervals of the encoder (three seconds of frames each), so that the replayed clip
// always starts on a key picture.
constexpr int kClipPictures = 6 * kFrameRate;
constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr int kAacFrameSamples = 1024;
// The split of the default 3072 kbit/s the live context makes.
constexpr int kVideoBitrate = 2944000;
constexpr int kAudioBitrate = 128000;
constexpr int64_t kClipMs = kClipPictures * kPictureMs;
// About a minute of media per iteration; the counters are scaled to exactly one.
constexpr int kClipRepeats = 10;
constexpr int64_t kMediaMs = kClipRepeats * kClipMs;
constexpr double kMinutes = double(kMediaMs) / 60000;

using Bytes = std::vector<uint8_t>;

struct Picture {
    Bytes slice;
    int32_t frameType;
    int64_t pts, dts;
};

// A few seconds coded by the program's own encoders, with the parameters the writer reads.
struct Clip {
    CodecParams video;
    CodecParams audio;
    std::vector<Picture> pictures;
    std::vector<Bytes> aacFrames;
};

void CollectPicture(int, void* clip, int, int, EncodedUnit* unit) {
    static_cast<Clip*>(clip)->pictures.push_back(
        {Bytes(unit->data, unit->data + unit->size), unit->frameType, unit->pts, unit->dts});
}

void CollectAacFrame(int, void* clip, int, int, EncodedUnit* unit) {
    static_cast<Clip*>(clip)->aacFrames.emplace_back(unit->data, unit->data + unit->size);
}

// Picture n of a moving pattern: bands of fine grain, each scrolling sideways at its own speed,
// which the encoder codes at about 3 Mbit/s with no key pictures beyond its own interval.
void DrawPattern(int n, Bytes& yuy2) {
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = yuy2.data() + size_t(y) * kWidth * 2;
        const int band = y / 120;
        // Starts a screen to the right, so that the leftward bands stay on positive cells.
        const int shift = kWidth + n * 2 * (band % 3 + 1) * (band % 2 ? 1 : -1);
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t cell =
                (uint32_t((x + shift) / 4) * 2654435761u) ^ (uint32_t(y / 4) * 40503u);
            const uint32_t grain = (cell * 2246822519u) >> 24;
            row[x * 2] = uint8_t(48 + band * 8 + grain * 60 / 256);
            // U beside even pixels, V beside odd ones.
            row[x * 2 + 1] = uint8_t(x % 2 ? 112 + (x / 64 + band) % 32 : 96 + band * 16 % 64);
        }
    }
}

void EncodeVideo(Clip& clip) {
    CodecParams& params = clip.video;
    params.bitrate = kVideoBitrate;
    params.width = kWidth;
    params.height = kHeight;
    params.frameRate = kFrameRate;
    params.callback = CollectPicture;
    params.callbackUserData = &clip;
    CLibx264Codec encoder;
    if (encoder.Open(&params) < 0) {
        return;
    }
    Bytes yuy2(size_t(kWidth) * kHeight * 2);
    params.inputData = yuy2.data();
    for (int n = 0; n < kClipPictures; ++n) {
        DrawPattern(n, yuy2);
        params.videoPts = params.videoDts = uint32_t(n * kPictureMs);
        encoder.Encode(&params);
    }
    uint8_t *sps, *pps;
    int spsLength, ppsLength;
    encoder.GetVideoHeaders(&sps, &spsLength, &pps, &ppsLength);
    std::memcpy(params.videoConfig, pps, size_t(ppsLength));
    std::memcpy(params.videoConfig + ppsLength, sps, size_t(spsLength));
    params.videoConfigLength = ppsLength + spsLength;
    encoder.Close(&params);
    params.inputData = nullptr;
}

// A chord with a little noise, in blocks of one frame as the mixer hands them over.
void EncodeAudio(Clip& clip) {
    CodecParams& params = clip.audio;
    params.bitrate = kAudioBitrate;
    params.channels = kChannels;
    params.sampleRate = kSampleRate;
    params.callback = CollectAacFrame;
    params.callbackUserData = &clip;
    CLibfaacCodec encoder;
    if (encoder.Open(&params) < 0) {
        return;
    }
    std::vector<int16_t> block(kAacFrameSamples * kChannels);
    params.inputData = reinterpret_cast<const uint8_t*>(block.data());
    params.inputLength = int32_t(block.size() * sizeof(int16_t));
    const int64_t clipSamples = kClipPictures * kPictureMs * kSampleRate / 1000;
    uint32_t noise = 1;
    for (int64_t at = 0; at < clipSamples; at += kAacFrameSamples) {
        for (size_t i = 0; i < block.size(); ++i) {
            const double t = double(at + int64_t(i / kChannels)) / kSampleRate;
            noise = noise * 1664525u + 1013904223u;
            block[i] = int16_t(6000 * std::sin(2 * std::numbers::pi * 440 * t) +
                               4000 * std::sin(2 * std::numbers::pi * (660 + 220 * (i % 2)) * t) +
                               int(noise >> 22) - 512);
        }
        params.audioTimestamp = uint32_t(at * 1000 / kSampleRate);
        encoder.Encode(&params);
    }
    uint8_t* config;
    int configLength;
    encoder.GetAudioConfig(&config, &configLength);
    std::memcpy(params.audioConfig, config, size_t(configLength));
    encoder.Close(&params);
    params.inputData = nullptr;
}

const Clip& TheClip() {
    static const Clip clip = [] {
        Clip c;
        EncodeVideo(c);
        EncodeAudio(c);
        return c;
    }();
    return clip;
}

// The media of one iteration in dts order, audio first on equal times: the clip over and over,
// its pictures moved on by the clip's length each time, the AAC frames stamped by their samples.
std::vector<EncodedUnit> Replay(const Clip& clip) {
    std::vector<EncodedUnit> video;
    for (int repeat = 0; repeat < kClipRepeats; ++repeat) {
        const int64_t start = repeat * kClipMs;
        for (const Picture& p : clip.pictures) {
            video.push_back({p.slice.data(), int32_t(p.slice.size()), 0, kMediaVideo, p.frameType,
                             0, start + p.pts, start + p.dts});
        }
    }
    std::vector<EncodedUnit> audio;
    for (int64_t k = 0; k * kAacFrameSamples * 1000 / kSampleRate < kMediaMs; ++k) {
        const int64_t time = k * kAacFrameSamples * 1000 / kSampleRate;
        const int64_t next = (k + 1) * kAacFrameSamples * 1000 / kSampleRate;
        const Bytes& frame = clip.aacFrames[size_t(k) % clip.aacFrames.size()];
        audio.push_back({frame.data(), int32_t(frame.size()), 0, kMediaAudio, 0,
                         int32_t(next - time), time, time});
    }
    std::vector<EncodedUnit> units;
    std::merge(audio.begin(), audio.end(), video.begin(), video.end(), std::back_inserter(units),
               [](const EncodedUnit& a, const EncodedUnit& b) { return a.dts < b.dts; });
    return units;
}

AVStream* AddStream(AVFormatContext* output, AVMediaType type, AVCodecID id, const uint8_t* config,
                    int configSize) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    AVCodecParameters* codec = stream->codecpar;
    codec->codec_type = type;
    codec->codec_id = id;
    codec->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(configSize) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(codec->extradata, config, size_t(configSize));
    codec->extradata_size = configSize;
    stream->time_base = {1, 1000};
    return stream;
}

// The classic file: libavformat's own buffered I/O, packets in as they come, index at the end.
// No syncs; nothing when a write failed.
std::optional<uint64_t> WritePlainMp4(const Clip& clip, const std::vector<EncodedUnit>& units,
                                      const fs::path& path) {
    AVFormatContext* output = nullptr;
    avformat_alloc_output_context2(&output, nullptr, "mp4", path.c_str());
    const CodecParams& v = clip.video;
    AVStream* video =
        AddStream(output, AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264, v.videoConfig, v.videoConfigLength);
    video->codecpar->width = v.width;
    video->codecpar->height = v.height;
    // The AudioSpecificConfig of AAC-LC is two bytes.
    AVStream* audio =
        AddStream(output, AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC, clip.audio.audioConfig, 2);
    audio->codecpar->sample_rate = clip.audio.sampleRate;
    audio->codecpar->frame_size = kAacFrameSamples;
    av_channel_layout_default(&audio->codecpar->ch_layout, clip.audio.channels);
    if (avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(output, nullptr) < 0) {
        avio_closep(&output->pb);
        avformat_free_context(output);
        return std::nullopt;
    }
    AVPacket* packet = av_packet_alloc();
    for (const EncodedUnit& unit : units) {
        AVStream* stream = unit.mediaKind == kMediaVideo ? video : audio;
        packet->data = const_cast<uint8_t*>(unit.data);
        packet->size = unit.size;
        packet->stream_index = stream->index;
        packet->flags = unit.frameType == kKeyFrame ? AV_PKT_FLAG_KEY : 0;
        packet->pts = av_rescale_q(unit.pts, {1, 1000}, stream->time_base);
        packet->dts = av_rescale_q(unit.dts, {1, 1000}, stream->time_base);
        packet->duration = av_rescale_q(unit.duration, {1, 1000}, stream->time_base);
        av_write_frame(output, packet);
    }
    av_packet_free(&packet);
    const bool written = av_write_trailer(output) == 0;
    avio_closep(&output->pb);
    avformat_free_context(output);
    return written ? std::optional<uint64_t>(0) : std::nullopt;
}

// The syncs it made, or nothing when a write failed.
std::optional<uint64_t> WriteFragmentedMp4(const Clip& clip, const std::vector<EncodedUnit>& units,
                                           const fs::path& path) {
    CMp4Writer writer;
    writer.SetStreamParams(&clip.audio, &clip.video);
    writer.SetFileName(path);
    writer.Start();
    for (const EncodedUnit& unit : units) {
        unit.mediaKind == kMediaVideo ? writer.EnqueueVideo(&unit) : writer.EnqueueAudio(&unit);
    }
    writer.Shutdown();
    const RecordStats stats = writer.Stats();
    return stats.error == 0 ? std::optional(stats.syncs) : std::nullopt;
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Totals {
    double cpuSeconds = 0, wallSeconds = 0, bytes = 0, syncs = 0;
};

// Writes `path` with `write`, adds what it cost to `totals` and removes the file, whose pages
// must not be written back while the other writer is measured. False when a write failed.
bool Measure(const std::function<std::optional<uint64_t>()>& write, const fs::path& path,
             Totals& totals) {
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    const std::optional<uint64_t> syncs = write();
    totals.wallSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    totals.cpuSeconds += ProcessCpuSeconds() - cpuBefore;
    totals.syncs += double(syncs.value_or(0));
    std::error_code error;
    const uintmax_t bytes = fs::file_size(path, error);
    const bool written = syncs.has_value() && !error;
    totals.bytes += written ? double(bytes) : 0;
    fs::remove(path, error);
    return written;
}

double VideoKbps(const Clip& clip) {
    double bytes = 0;
    for (const Picture& p : clip.pictures) {
        bytes += double(p.slice.size());
    }
    return bytes * 8 / double(kClipMs);
}

bool OnTmpfs(const fs::path& folder) {
    struct statfs info {};
    return statfs(folder.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

void FragmentedAgainstPlainMp4(benchmark::State& state) {
    // As in the programs, which print nothing of FFmpeg's.
    av_log_set_level(AV_LOG_QUIET);
    const Clip& clip = TheClip();
    if (clip.pictures.empty() || clip.aacFrames.empty()) {
        state.SkipWithError("the clip could not be encoded");
        return;
    }
    const fs::path folder = fs::temp_directory_path();
    if (OnTmpfs(folder)) {
        state.SkipWithError("TMPDIR is tmpfs: point it at a folder on a disk");
        return;
    }
    const std::vector<EncodedUnit> units = Replay(clip);
    const fs::path plainPath = folder / ("mp4-bench-plain-" + std::to_string(getpid()) + ".mp4");
    const fs::path oursPath = folder / ("mp4-bench-ours-" + std::to_string(getpid()) + ".mp4");
    Totals plain, ours;
    for (auto _ : state) {
        if (!Measure([&] { return WritePlainMp4(clip, units, plainPath); }, plainPath, plain) ||
            !Measure([&] { return WriteFragmentedMp4(clip, units, oursPath); }, oursPath, ours)) {
            state.SkipWithError("a write failed");
            break;
        }
    }
    const double minutes = double(state.iterations()) * kMinutes;
    state.counters["cpu_ratio"] = ours.cpuSeconds / plain.cpuSeconds;
    state.counters["bytes_ratio"] = ours.bytes / plain.bytes;
    state.counters["syncs_per_min"] = ours.syncs / minutes;
    state.counters["ours_cpu_s"] = ours.cpuSeconds / minutes;
    state.counters["plain_cpu_s"] = plain.cpuSeconds / minutes;
    state.counters["ours_wall_s"] = ours.wallSeconds / minutes;
    state.counters["plain_wall_s"] = plain.wallSeconds / minutes;
    state.counters["ours_MB"] = ours.bytes / minutes / 1e6;
    state.counters["plain_MB"] = plain.bytes / minutes / 1e6;
    state.counters["video_kbps"] = VideoKbps(clip);
}

double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

}  // namespace

// Wall time for both writers together: the syncs wait for the disk.
BENCHMARK(FragmentedAgainstPlainMp4)
    ->Name("fragmented_vs_plain_mp4_1080p_per_minute")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->ComputeStatistics("min", Min)
    ->ComputeStatistics("max", Max);
