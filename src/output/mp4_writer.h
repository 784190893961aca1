// The MP4 recording: queues of encoded units and the thread that interleaves them into the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>

#include "output/record_sink.h"
#include "platform/worker_thread.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// Writes H.264 stream 0 and AAC stream 1 with libavformat, the container chosen by the file
// name's extension. Units keep the broadcast's millisecond times in every file, splits included.
class CMp4Writer : public CRecordSink {
  public:
    CMp4Writer() = default;
    ~CMp4Writer() override;
    CMp4Writer(const CMp4Writer&) = delete;
    CMp4Writer& operator=(const CMp4Writer&) = delete;

    void SetStreamParams(const CodecParams* audio, const CodecParams* video) override;
    void SetFileName(const std::string& path) override;
    // Opens the file and starts the writer thread; a writer already running finishes its file
    // first and drops what it could not interleave. An output that cannot be opened leaves the
    // writer running without a file: units are still taken and freed, so the broadcast goes on.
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

    int Enqueue(const EncodedUnit* unit, int kindTag, std::atomic<int64_t>& lastDts,
                std::deque<AVPacket*>& queue);
    void Run(CWorkerThread& thread);
    // Writes the next packet in dts order when both queues hold one; false when one is empty.
    bool WriteOne();
    // Finishes the current file just before the next key picture and opens `fileName`.
    void DrainForSplit(CWorkerThread& thread);
    // With `lock` held and both queues non-empty: the queue whose head leaves next.
    std::deque<AVPacket*>& NextQueue();
    AVPacket* PopNext();
    void Write(AVPacket* packet);
    int64_t VideoFrameMs() const;
    void OpenOutput();
    void CloseOutput();

    // Touched by the owner while the writer thread is stopped, and by the writer thread while it
    // runs.
    AVFormatContext* output = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;

    // Guards the two queues and `fileName`.
    std::mutex lock;
    const CodecParams* audioParams = nullptr;
    const CodecParams* videoParams = nullptr;
    std::string fileName;
    std::deque<AVPacket*> audioPackets;
    std::deque<AVPacket*> videoPackets;
    CWorkerThread writerThread;
    std::atomic<int64_t> lastAudioDts{kBeforeAnyAudioDts};
    std::atomic<int64_t> lastVideoDts{kBeforeAnyVideoDts};
};
