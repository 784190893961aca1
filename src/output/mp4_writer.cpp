// The MP4 writer: unit queues, the dts rules, interleaving, file splits and the writer thread.
#include "output/mp4_writer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/clock.h"

namespace {
constexpr AVRational kMillisecond{1, 1000};
// Until it is written a queued packet's stream index holds its kind.
constexpr int kAudioTag = 1;
constexpr int kVideoTag = 2;
// An AAC-LC frame always carries this many samples per channel.
constexpr int kAacFrameSamples = 1024;
constexpr int kAudioConfigBytes = 2;

AVPacket* CopyUnit(const EncodedUnit& unit, int kindTag) {
    AVPacket* packet = av_packet_alloc();
    if (!packet) {
        return nullptr;
    }
    if (av_new_packet(packet, unit.size) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    std::memcpy(packet->data, unit.data, size_t(unit.size));
    packet->pts = unit.pts;
    packet->dts = unit.dts;
    packet->duration = unit.duration;
    packet->pos = -1;
    packet->stream_index = kindTag;
    if (kindTag == kVideoTag && unit.frameType == kKeyFrame) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    return packet;
}

void FreePackets(std::deque<AVPacket*>& queue) {
    for (AVPacket* packet : queue) {
        av_packet_free(&packet);
    }
    queue.clear();
}

bool SetExtradata(AVCodecParameters* codec, const uint8_t* bytes, int size) {
    // The demuxers and bitstream readers of FFmpeg may read past the end; the padding is zeroed.
    codec->extradata =
        static_cast<uint8_t*>(av_mallocz(size_t(size) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec->extradata) {
        return false;
    }
    std::memcpy(codec->extradata, bytes, size_t(size));
    codec->extradata_size = size;
    return true;
}

AVStream* AddVideoStream(AVFormatContext* context, const CodecParams& params) {
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (!stream) {
        return nullptr;
    }
    AVCodecParameters* codec = stream->codecpar;
    codec->codec_type = AVMEDIA_TYPE_VIDEO;
    codec->codec_id = AV_CODEC_ID_H264;
    codec->bit_rate = params.bitrate;
    codec->width = params.width;
    codec->height = params.height;
    codec->format = AV_PIX_FMT_YUV420P;
    codec->codec_tag = 0;
    int configLength = std::clamp(params.videoConfigLength, 0, int(sizeof params.videoConfig));
    return SetExtradata(codec, params.videoConfig, configLength) ? stream : nullptr;
}

AVStream* AddAudioStream(AVFormatContext* context, const CodecParams& params) {
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (!stream) {
        return nullptr;
    }
    AVCodecParameters* codec = stream->codecpar;
    codec->codec_type = AVMEDIA_TYPE_AUDIO;
    codec->codec_id = AV_CODEC_ID_AAC;
    codec->bit_rate = params.bitrate;
    av_channel_layout_default(&codec->ch_layout, params.channels);
    codec->sample_rate = params.sampleRate;
    codec->frame_size = kAacFrameSamples;
    return SetExtradata(codec, params.audioConfig, kAudioConfigBytes) ? stream : nullptr;
}
}  // namespace

CMp4Writer::~CMp4Writer() {
    Shutdown();
    ClearQueues();
}

void CMp4Writer::SetStreamParams(const CodecParams* audio, const CodecParams* video) {
    audioParams = audio;
    videoParams = video;
}

void CMp4Writer::SetFileName(const std::string& path) {
    std::lock_guard guard(lock);
    fileName = path;
}

bool CMp4Writer::Start() {
    if (IsRunning()) {
        Shutdown();
        ClearQueues();
    }
    // A split asked for while the previous recording was stopping must not cut this one.
    Message stale;
    while (writerThread.PeekMessage(stale)) {
    }
    OpenOutput();
    writerThread.Start([this](CWorkerThread& thread) { Run(thread); },
                       ThreadPriority::TimeCritical);
    return true;
}

void CMp4Writer::Shutdown() {
    writerThread.Stop();
}

void CMp4Writer::ClearQueues() {
    std::lock_guard guard(lock);
    FreePackets(audioPackets);
    FreePackets(videoPackets);
}

int CMp4Writer::EnqueueAudio(const EncodedUnit* unit) {
    return Enqueue(unit, kAudioTag, lastAudioDts, audioPackets);
}

int CMp4Writer::EnqueueVideo(const EncodedUnit* unit) {
    return Enqueue(unit, kVideoTag, lastVideoDts, videoPackets);
}

int CMp4Writer::Enqueue(const EncodedUnit* unit, int kindTag, std::atomic<int64_t>& lastDts,
                        std::deque<AVPacket*>& queue) {
    if (!IsRunning() || !unit->data || unit->size <= 0) {
        return -1;
    }
    // Only one producer feeds each kind, so the check and the store need no common lock. A
    // further slice of a picture carries the picture's dts and is refused here.
    if (unit->dts <= lastDts || unit->dts > unit->pts) {
        return -1;
    }
    AVPacket* packet = CopyUnit(*unit, kindTag);
    if (!packet) {
        return -1;
    }
    lastDts = unit->dts;
    std::lock_guard guard(lock);
    queue.push_back(packet);
    return 0;
}

int CMp4Writer::RequestSplit(const std::string& path) {
    SetFileName(path);
    writerThread.Post(WM_MP4_SPLIT);
    return 0;
}

void CMp4Writer::Run(CWorkerThread& thread) {
    while (thread.IsRunning()) {
        Message message;
        if (thread.PeekMessage(message) && message.id == WM_MP4_SPLIT) {
            DrainForSplit(thread);
        }
        if (!WriteOne()) {
            Sleep(1);
        }
    }
    // What cannot be interleaved any more stays queued for the owner's ClearQueues.
    while (WriteOne()) {
    }
    CloseOutput();
}

bool CMp4Writer::WriteOne() {
    AVPacket* packet = nullptr;
    {
        std::lock_guard guard(lock);
        if (audioPackets.empty() || videoPackets.empty()) {
            return false;
        }
        packet = PopNext();
    }
    Write(packet);
    return true;
}

void CMp4Writer::DrainForSplit(CWorkerThread& thread) {
    while (thread.IsRunning()) {
        AVPacket* packet = nullptr;
        {
            std::lock_guard guard(lock);
            if (!audioPackets.empty() && !videoPackets.empty()) {
                if (&NextQueue() == &videoPackets &&
                    (videoPackets.front()->flags & AV_PKT_FLAG_KEY)) {
                    break;  // the key picture opens the new file
                }
                packet = PopNext();
            }
        }
        if (packet) {
            Write(packet);
        } else {
            Sleep(1);
        }
    }
    CloseOutput();
    OpenOutput();
}

std::deque<AVPacket*>& CMp4Writer::NextQueue() {
    return audioPackets.front()->dts <= videoPackets.front()->dts ? audioPackets : videoPackets;
}

AVPacket* CMp4Writer::PopNext() {
    std::deque<AVPacket*>& queue = NextQueue();
    AVPacket* packet = queue.front();
    queue.pop_front();
    return packet;
}

void CMp4Writer::Write(AVPacket* packet) {
    if (output) {
        bool isAudio = packet->stream_index == kAudioTag;
        AVStream* stream = isAudio ? audioStream : videoStream;
        packet->stream_index = stream->index;
        if (!isAudio && packet->duration == 0) {
            packet->duration = VideoFrameMs();
        }
        const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
        packet->pts = av_rescale_q_rnd(packet->pts, kMillisecond, stream->time_base, rounding);
        packet->dts = av_rescale_q_rnd(packet->dts, kMillisecond, stream->time_base, rounding);
        packet->duration = av_rescale_q(packet->duration, kMillisecond, stream->time_base);
        // The packets already leave in dts order, audio first on equal times; the muxer's own
        // interleaving would put the lower stream index first instead. A failed write (a full
        // disk) is not reported: the file lacks what could not be written, the broadcast goes on.
        av_write_frame(output, packet);
    }
    av_packet_free(&packet);
}

// Picture units carry no duration. The muxer ends the video track where its last packet ends, so
// without one the last picture of every file would fall outside the track and never be shown.
int64_t CMp4Writer::VideoFrameMs() const {
    return videoParams->frameRate > 0 ? 1000 / videoParams->frameRate : 0;
}

void CMp4Writer::OpenOutput() {
    lastVideoDts = kBeforeAnyVideoDts;
    lastAudioDts = kBeforeAnyAudioDts;
    std::string name;
    {
        std::lock_guard guard(lock);
        name = fileName;
    }
    AVFormatContext* context = nullptr;
    if (!audioParams || !videoParams ||
        avformat_alloc_output_context2(&context, nullptr, nullptr, name.c_str()) < 0) {
        return;
    }
    AVStream* video = AddVideoStream(context, *videoParams);
    AVStream* audio = video ? AddAudioStream(context, *audioParams) : nullptr;
    if (!audio || avio_open(&context->pb, name.c_str(), AVIO_FLAG_WRITE) < 0) {
        avformat_free_context(context);
        return;
    }
    if (avformat_write_header(context, nullptr) < 0) {
        avio_closep(&context->pb);
        avformat_free_context(context);
        return;
    }
    output = context;
    videoStream = video;
    audioStream = audio;
}

void CMp4Writer::CloseOutput() {
    if (!output) {
        return;
    }
    av_write_trailer(output);
    avio_closep(&output->pb);
    avformat_free_context(output);
    output = nullptr;
    videoStream = nullptr;
    audioStream = nullptr;
}
