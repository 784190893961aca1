// The RTMP publisher: FLV packets queued by the producers, sent in time order by its own thread,
// with queue limits and reconnection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/publisher.h"
#include "output/rtmp_link.h"
#include "output/rtmp_packets.h"
#include "platform/sync.h"
#include "platform/worker_thread.h"

using RtmpLinkMaker = std::function<std::unique_ptr<CRtmpLink>()>;

// The wait after a failed reconnect: `first`, doubling after each further failure up to
// `longest`; a successful reconnect starts again from `first`.
struct ReconnectBackoff {
    std::chrono::milliseconds first{100};
    std::chrono::milliseconds longest{3000};
};

// Beyond these the oldest blocks are dropped (about 11.6 s of AAC; frameRate x 10 video blocks).
constexpr size_t kMaxQueuedAudio = 500;
constexpr uint32_t kMaxQueuedVideoSeconds = 10;
// With only one medium queued, sending waits for this reserve (audio; video: frameRate blocks)
// so that a late block of the other medium can still be put in time order.
constexpr size_t kAudioReserve = 40;

class CRtmpPublisher : public CPublisher {
  public:
    explicit CRtmpPublisher(CPublisherHost& host, RtmpLinkMaker makeLink = MakeLibrtmpLink,
                            ReconnectBackoff backoff = {});
    ~CRtmpPublisher() override;
    CRtmpPublisher(const CRtmpPublisher&) = delete;
    CRtmpPublisher& operator=(const CRtmpPublisher&) = delete;

    bool OpenConnection(const std::string& url) override;
    std::string RefusedCertificate() const override;
    std::string ConnectFailure() const override;
    void StopConnecting() override;
    void CloseConnection() override;
    void StartSendThread() override;
    void StopSendThread() override;
    void DrainSendThread(std::chrono::milliseconds limit) override;
    void FreeQueuedPackets() override;
    // Body bytes the library wrote, lost sessions replaced by new ones, blocks never sent.
    PublisherStats Stats() const override {
        return {bytesSent.load(), reconnects.load(), blocksDropped.load()};
    }

    void QueueAvcSequenceHeader(const uint8_t* sps, int spsLength, const uint8_t* pps,
                                int ppsLength) override;
    void QueueAvcNalu(const uint8_t* nal, int length, bool key, uint32_t timestamp,
                      uint32_t compositionOffset) override;
    void QueueAacSequenceHeader(const uint8_t* config, int length) override;
    void QueueAacFrame(const uint8_t* frame, int length, uint32_t timestamp) override;

    // Replaces the connection by a new one on `url`; true when its stream is connected.
    bool OpenRtmpConnection(const std::string& url);
    // Append to the tail of a send queue; a null block is ignored.
    void QueueVideoPacket(RtmpPacketPtr block);
    void QueueAudioPacket(RtmpPacketPtr block);
    // One turn of the send thread: sends what the queue rules allow, reconnects after a failed
    // attempt. The number of attempts made, or -1 without a connection.
    int SendPending();
    // After a failed attempt: a new connection on the host's URL, unless the broadcast stops.
    void Reconnect();
    // How long the send thread pauses after a turn: 1 ms, or the backoff after a failed reconnect.
    std::chrono::milliseconds PauseAfterTurn() const;

  private:
    // The send thread with the stop request its pauses wait on.
    struct SendThread {
        CWorkerThread worker;
        std::mutex lock;
        std::condition_variable wake;
        bool stop = false;  // guarded by lock
        // Set by DrainSendThread; the thread then ends by itself and sets `drained`.
        bool draining = false;                                // guarded by lock
        std::chrono::steady_clock::time_point drainDeadline;  // guarded by lock
        CManualResetEvent drained;
    };

    void RunSendThread(SendThread& thread);
    // While draining: true once nothing is left that could be sent, the server stopped taking
    // it, or the deadline passed.
    bool DrainFinished(std::chrono::steady_clock::time_point deadline);
    RtmpPacketBlock* ChooseNextBlock();
    // Under queueLock: the head of the queue whose time comes first, once the reserves allow.
    RtmpPacketBlock* ChooseQueuedBlock(uint32_t frameRate);
    void RemoveSentBlock(const RtmpPacketBlock* block);
    // Under queueLock: a new session must start where a decoder can; an opening lined up for the
    // lost one but not sent is undone.
    void RestartSession();
    // Under queueLock: drops what the new session could not decode and lines up its opening:
    // the sequence headers, then its first key picture. False while no key picture is queued.
    bool OpenSession();
    // Under queueLock, for the broadcast's first session once a picture is queued: its time starts
    // at that picture's dts where the encoder's reordering delay made it negative, so that
    // pictures and sound keep their distance and nothing goes before 0.
    void FixFirstSessionOrigin();
    // Under queueLock: sound older than the session's first picture.
    void DropAudioBeforeSession();
    // The timestamp `block` carries in the current session.
    uint32_t SessionTime(const RtmpPacketBlock& block) const;
    void OnPacketSent();
    void OnReconnectFailed(int attempt);

    CPublisherHost& host;
    const RtmpLinkMaker makeLink;
    const ReconnectBackoff backoff;

    // Touched by the owner only while the send thread is stopped, else by the send thread alone.
    std::unique_ptr<CRtmpLink> rtmpConn;
    LiveState savedState = Stopped;
    // Media time of the session's first picture (for the first session, 0 unless that picture's
    // dts is below 0): each session is a stream of its own for the server, its timestamps
    // counted from there.
    uint32_t sessionOrigin = 0;
    // False until the first session's time is settled: by its first picture, or by sound sent
    // before any picture was queued.
    bool originFixed = false;
    std::chrono::milliseconds retryDelay{0};  // 0 unless the last reconnect failed
    // For the log: why the connection was lost, the reconnect attempts of this outage, and the
    // dropped count when the current session began.
    std::string lostBecause;
    int outageAttempts = 0;
    uint64_t droppedAtSessionStart = 0;
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint32_t> reconnects{0};
    std::atomic<uint64_t> blocksDropped{0};
    // Sending stops at the deadline of a drain, and at the first failure while draining.
    std::atomic<int64_t> drainDeadlineNs{0};
    std::atomic<bool> sendFailed{false};
    // Guards the replacement of rtmpConn against an Abort from another thread.
    mutable std::mutex linkLock;
    bool linkOpening = false;        // guarded by linkLock: rtmpConn is connecting
    bool connectsStopped = false;    // guarded by linkLock
    std::string refusedCertificate;  // guarded by linkLock: of the last connect that failed
    std::string connectFailure;      // guarded by linkLock: why the last open failed

    std::mutex queueLock;
    std::deque<RtmpPacketPtr> audioQueue;  // guarded by queueLock
    std::deque<RtmpPacketPtr> videoQueue;  // guarded by queueLock
    // What a new session sends before anything else; set up once its first key picture is queued.
    std::deque<RtmpPacketPtr> openingQueue;  // guarded by queueLock
    bool sessionOpening = false;             // guarded by queueLock
    // The decoder configurations last queued, for the openings of later sessions.
    std::vector<uint8_t> avcSps, avcPps, aacConfig;  // guarded by queueLock

    std::unique_ptr<SendThread> sendThread;
};
