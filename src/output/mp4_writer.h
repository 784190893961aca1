// The MP4 recording: queues of encoded units and the thread that interleaves them into the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>

#include "output/record_sink.h"
#include "output/recording_file.h"
#include "platform/worker_thread.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// Writes H.264 stream 0 and AAC stream 1 with libavformat, the container chosen by the file
// name's extension. Units keep the broadcast's millisecond times in every file, splits included.
// The file is fragmented: an empty index first, then a fragment at each key picture and at least
// every second, each on the disk before the next begins, so a crash loses at most the last one.
// A failed write ends the recording with the file as its last whole fragment left it.
class CMp4Writer : public CRecordSink {
  public:
    CMp4Writer() = default;
    ~CMp4Writer() override;
    CMp4Writer(const CMp4Writer&) = delete;
    CMp4Writer& operator=(const CMp4Writer&) = delete;

    void SetStreamParams(const CodecParams* audio, const CodecParams* video) override;
    void SetNotifyTarget(CMessageTarget* target) override { notifyTarget = target; }
    void SetFileName(const std::string& path) override;
    std::string CurrentFile() override;
    RecordStats Stats() override;
    // Opens the file and starts the writer thread; a writer already running finishes its file
    // first. An output that cannot be opened leaves the writer running without a file: units are
    // still taken and freed, so the broadcast goes on.
    bool Start() override;
    void Shutdown() override;
    void ClearQueues() override;
    bool IsRunning() const override { return writerThread.IsRunning(); }
    int EnqueueAudio(const EncodedUnit* unit) override;
    int EnqueueVideo(const EncodedUnit* unit) override;
    int RequestSplit(const std::string& path) override;

  private:
    // Any dts, negative ones included, is accepted as the first video unit of a file; the first
    // audio dts must be 0 or more.
    static constexpr int64_t kBeforeAnyVideoDts = std::numeric_limits<int64_t>::min() + 1;
    static constexpr int64_t kBeforeAnyAudioDts = -1;

    static constexpr int64_t kFragmentMs = 1000;

    int Enqueue(const EncodedUnit* unit, int kindTag, std::atomic<int64_t>& lastDts,
                std::deque<AVPacket*>& queue);
    void Run(CWorkerThread& thread);
    // Writes the next packet in dts order when both queues hold one (or, with `drain`, when
    // either does); false when there is nothing to write.
    bool WriteOne(bool drain = false);
    // Finishes the current file just before the next key picture and opens `fileName`.
    void DrainForSplit(CWorkerThread& thread);
    // With `lock` held and both queues non-empty: the queue whose head leaves next.
    std::deque<AVPacket*>& NextQueue();
    AVPacket* PopNext();
    AVPacket* PopFront(std::deque<AVPacket*>& queue);
    void Write(AVPacket* packet);
    // Puts what was written since the last fragment on the disk; false once writing failed.
    bool FlushFragment();
    void CountVideo(const AVPacket& packet);
    void PublishFileStats();
    int64_t VideoFrameMs() const;
    void OpenOutput();
    void CloseOutput();
    // Ends the recording after a failed write: the file keeps its whole fragments.
    void FailRecording();
    void ReleaseOutput();

    // Touched by the owner while the writer thread is stopped, and by the writer thread while it
    // runs.
    AVFormatContext* output = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    CRecordingFile file;
    bool fragmentOpen = false;  // packets were written since the last fragment
    int64_t fragmentStartMs = 0;
    int64_t fileFirstVideoMs = 0;
    int64_t fileEndVideoMs = 0;
    bool fileHasVideo = false;
    uint64_t filePictures = 0;
    bool fileHasAudio = false;
    bool indexWritten = false;  // the file's first fragment, which carries the index, is out
    CMessageTarget* notifyTarget = nullptr;

    // Guards the two queues, `fileName`, `currentFile` and `stats`.
    std::mutex lock;
    const CodecParams* audioParams = nullptr;
    const CodecParams* videoParams = nullptr;
    std::string fileName;
    std::string currentFile;
    RecordStats stats;
    // What the files already finished hold.
    uint64_t finishedPictures = 0;
    int64_t finishedMediaMs = 0;
    uint64_t finishedBytes = 0;
    uint64_t finishedSyncs = 0;
    // Set by a failed write; units are taken and freed from then on, until the next Start.
    std::atomic<bool> failed{false};
    std::deque<AVPacket*> audioPackets;
    std::deque<AVPacket*> videoPackets;
    CWorkerThread writerThread;
    std::atomic<int64_t> lastAudioDts{kBeforeAnyAudioDts};
    std::atomic<int64_t> lastVideoDts{kBeforeAnyVideoDts};
};
