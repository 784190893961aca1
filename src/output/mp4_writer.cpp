// The MP4 writer: unit queues, the dts rules, interleaving, file splits and the writer thread.
#include "output/mp4_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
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
// The fragments are cut by the writer itself: before each key picture and after a second. The
// index goes out with the first fragment, so that it can tell where each track starts: the
// broadcast's times are kept in every file.
constexpr const char* kFragmentedMp4Flags = "frag_custom+empty_moov+delay_moov+default_base_moof";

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

std::string CMp4Writer::CurrentFile() {
    std::lock_guard guard(lock);
    return currentFile;
}

RecordStats CMp4Writer::Stats() {
    std::lock_guard guard(lock);
    return stats;
}

bool CMp4Writer::Start() {
    if (IsRunning()) {
        Shutdown();
    }
    // No unit outlives its recording, whoever was still enqueueing when the last one stopped.
    ClearQueues();
    // A split asked for while the previous recording was stopping must not cut this one.
    Message stale;
    while (writerThread.PeekMessage(stale)) {
    }
    failed = false;
    {
        std::lock_guard guard(lock);
        stats = RecordStats{};
        finishedPictures = 0;
        finishedMediaMs = 0;
        finishedBytes = 0;
        finishedSyncs = 0;
    }
    OpenOutput();
    writerThread.Start([this](CWorkerThread& thread) { Run(thread); }, ThreadPriority::TimeCritical,
                       "zarnith-writer");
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
    {
        std::lock_guard guard(lock);
        queue.push_back(packet);
    }
    writerThread.Wake();
    return 0;
}

int CMp4Writer::RequestSplit(const std::string& path) {
    SetFileName(path);
    writerThread.Post(WM_MP4_SPLIT);
    return 0;
}

void CMp4Writer::Run(CWorkerThread& thread) {
    while (thread.IsRunning()) {
        // A split asked for is seen before the next write, so the key picture after it opens
        // the new file.
        Message message;
        if (thread.PeekMessage(message) ||
            (!WriteOne() && thread.WaitMessage(message, CThreadMessageQueue::Deadline::max()))) {
            if (message.id == WM_MP4_SPLIT) {
                DrainForSplit(thread);
            }
        }
    }
    // The producers have stopped: the tail of either medium goes in too, still in dts order.
    while (WriteOne(true)) {
    }
    CloseOutput();
}

bool CMp4Writer::WriteOne(bool drain) {
    AVPacket* packet = nullptr;
    {
        std::lock_guard guard(lock);
        if (audioPackets.empty() && videoPackets.empty()) {
            return false;
        }
        if (audioPackets.empty() || videoPackets.empty()) {
            if (!drain) {
                return false;
            }
            packet = PopFront(audioPackets.empty() ? videoPackets : audioPackets);
        } else if (!drain && &NextQueue() == &videoPackets && videoPackets.size() < 2) {
            return false;  // its duration is known once the next picture is there
        } else {
            packet = PopNext();
        }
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
                const bool videoNext = &NextQueue() == &videoPackets;
                if (videoNext && (videoPackets.front()->flags & AV_PKT_FLAG_KEY)) {
                    break;  // the key picture opens the new file
                }
                if (!videoNext || videoPackets.size() >= 2) {
                    packet = PopNext();
                }
            }
        }
        if (packet) {
            Write(packet);
        } else {
            thread.WaitForWake();
        }
    }
    CloseOutput();
    OpenOutput();
}

std::deque<AVPacket*>& CMp4Writer::NextQueue() {
    return audioPackets.front()->dts <= videoPackets.front()->dts ? audioPackets : videoPackets;
}

AVPacket* CMp4Writer::PopNext() {
    return PopFront(NextQueue());
}

AVPacket* CMp4Writer::PopFront(std::deque<AVPacket*>& queue) {
    AVPacket* packet = queue.front();
    queue.pop_front();
    // A picture lasts until the next one: the muxer starts each fragment where the last picture
    // of the one before ends, and a guessed duration would move the first picture's times.
    if (&queue == &videoPackets && !queue.empty()) {
        packet->duration = queue.front()->dts - packet->dts;
    }
    return packet;
}

void CMp4Writer::Write(AVPacket* packet) {
    const bool isAudio = packet->stream_index == kAudioTag;
    const bool startsFragment = (!isAudio && (packet->flags & AV_PKT_FLAG_KEY)) ||
                                packet->dts - fragmentStartMs >= kFragmentMs;
    if (output && fragmentOpen && startsFragment) {
        FlushFragment();
    }
    if (output) {
        if (!fragmentOpen) {
            fragmentOpen = true;
            fragmentStartMs = packet->dts;
        }
        if (isAudio) {
            fileHasAudio = true;
        } else {
            CountVideo(*packet);
        }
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
        // interleaving would put the lower stream index first instead. The muxer keeps them in
        // memory until the fragment is flushed.
        if (av_write_frame(output, packet) < 0) {
            FailRecording();
        } else if (!indexWritten && fileHasAudio && fileHasVideo) {
            // Until the index is on the disk nothing can open the file, and until a picture is
            // there nothing can play it: both go out at once. (The muxer's first flush writes
            // only the index.)
            indexWritten = FlushFragment() && FlushFragment();
        }
    }
    av_packet_free(&packet);
}

bool CMp4Writer::FlushFragment() {
    fragmentOpen = false;
    if (av_write_frame(output, nullptr) < 0 || !file.Commit()) {
        FailRecording();
        return false;
    }
    PublishFileStats();
    return true;
}

void CMp4Writer::CountVideo(const AVPacket& packet) {
    const int64_t end = packet.pts + (packet.duration > 0 ? packet.duration : VideoFrameMs());
    if (!fileHasVideo) {
        fileHasVideo = true;
        fileFirstVideoMs = packet.pts;
        fileEndVideoMs = end;
    }
    fileFirstVideoMs = std::min(fileFirstVideoMs, packet.pts);
    fileEndVideoMs = std::max(fileEndVideoMs, end);
    ++filePictures;
}

// Called once everything written so far is on the disk.
void CMp4Writer::PublishFileStats() {
    std::lock_guard guard(lock);
    stats.pictures = finishedPictures + filePictures;
    stats.mediaMs = finishedMediaMs + (fileHasVideo ? fileEndVideoMs - fileFirstVideoMs : 0);
    stats.bytes = finishedBytes + file.BytesCommitted();
    stats.syncs = finishedSyncs + file.Syncs();
}

// Picture units carry no duration, and the last picture of a file has no next one to end it. The
// muxer ends the video track where its last packet ends, so without one the last picture of every
// file would fall outside the track and never be shown.
int64_t CMp4Writer::VideoFrameMs() const {
    return videoParams->frameRate > 0 ? 1000 / videoParams->frameRate : 0;
}

void CMp4Writer::OpenOutput() {
    lastVideoDts = kBeforeAnyVideoDts;
    lastAudioDts = kBeforeAnyAudioDts;
    fragmentOpen = false;
    fileHasVideo = false;
    filePictures = 0;
    fileHasAudio = false;
    indexWritten = false;
    if (failed || !audioParams || !videoParams) {
        return;
    }
    std::string name;
    {
        std::lock_guard guard(lock);
        name = fileName;
    }
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, nullptr, name.c_str()) < 0) {
        return;
    }
    AVStream* video = AddVideoStream(context, *videoParams);
    AVStream* audio = video ? AddAudioStream(context, *audioParams) : nullptr;
    if (!audio || !file.Create(name)) {
        avformat_free_context(context);
        FailRecording();
        return;
    }
    {
        std::lock_guard guard(lock);
        currentFile = file.Path();
    }
    context->pb = file.Io();
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", kFragmentedMp4Flags, 0);
    const int header = avformat_write_header(context, &options);
    av_dict_free(&options);
    output = context;
    videoStream = video;
    audioStream = audio;
    if (header < 0 || !file.Commit()) {
        FailRecording();
    }
}

void CMp4Writer::CloseOutput() {
    if (!output) {
        return;
    }
    // The trailer flushes the last fragment and adds the fragment index that makes seeking fast.
    if (av_write_trailer(output) < 0 || !file.Commit()) {
        FailRecording();
        return;
    }
    PublishFileStats();
    {
        std::lock_guard guard(lock);
        finishedPictures = stats.pictures;
        finishedMediaMs = stats.mediaMs;
        finishedBytes = stats.bytes;
        finishedSyncs = stats.syncs;
    }
    ReleaseOutput();
}

void CMp4Writer::FailRecording() {
    const bool first = !failed.exchange(true);
    const int error = file.Error() != 0 ? file.Error() : EIO;
    ReleaseOutput();
    if (!first) {
        return;
    }
    {
        std::lock_guard guard(lock);
        stats.error = error;
    }
    if (notifyTarget) {
        notifyTarget->PostMessage(WM_RECORD_FAILED, uintptr_t(error), 0);
    }
}

void CMp4Writer::ReleaseOutput() {
    // Freed without its trailer after a failure: the muxer would only try to write again.
    if (output) {
        avformat_free_context(output);
    }
    output = nullptr;
    videoStream = nullptr;
    audioStream = nullptr;
    file.Close();
    fragmentOpen = false;
}
