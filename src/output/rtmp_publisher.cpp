// The RTMP send queues, the send loop with its drop and ordering rules, and reconnection.
#include "output/rtmp_publisher.h"

#include <algorithm>

namespace {

constexpr std::chrono::milliseconds kTurnPause{1};
// How long an aborted send may take to notice that its socket is gone.
constexpr std::chrono::milliseconds kAbortGrace{200};

bool IsStopping(LiveState state) {
    return state == Stopped || state == Stopping;
}

uint64_t DropOldest(std::deque<RtmpPacketPtr>& queue, size_t limit) {
    uint64_t dropped = 0;
    while (queue.size() > limit) {
        queue.pop_front();
        ++dropped;
    }
    return dropped;
}

// Media times are milliseconds that wrap (the first pictures' dts is below 0): `a` comes
// before `b` when it is less than half the range behind.
bool TimeBefore(uint32_t a, uint32_t b) {
    return int32_t(a - b) < 0;
}

int64_t SteadyNs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

CRtmpPublisher::CRtmpPublisher(CPublisherHost& host, RtmpLinkMaker makeLink,
                               ReconnectBackoff backoff)
    : host(host), makeLink(std::move(makeLink)), backoff(backoff) {}

CRtmpPublisher::~CRtmpPublisher() {
    StopSendThread();
}

bool CRtmpPublisher::OpenConnection(const std::string& url) {
    {
        std::lock_guard lock(linkLock);
        connectsStopped = false;
    }
    return OpenRtmpConnection(url);
}

bool CRtmpPublisher::OpenRtmpConnection(const std::string& url) {
    // The old session ends before the new one starts, so the server never sees two publishers.
    std::unique_ptr<CRtmpLink> old;
    {
        std::lock_guard lock(linkLock);
        old = std::move(rtmpConn);
    }
    old.reset();
    std::unique_ptr<CRtmpLink> link = makeLink();
    CRtmpLink* opening = link.get();
    {
        std::lock_guard lock(linkLock);
        refusedCertificate.clear();
        if (connectsStopped || !opening) {
            connectFailure = connectsStopped ? "cancelled" : "no connection could be made";
            return false;
        }
        rtmpConn = std::move(link);
        linkOpening = true;
    }
    const bool opened = opening->Open(url);
    std::lock_guard lock(linkLock);
    linkOpening = false;
    if (!opened) {
        refusedCertificate = opening->RefusedCertificate();
    }
    connectFailure = opened ? "" : opening->Failure();
    return opened;
}

std::string CRtmpPublisher::RefusedCertificate() const {
    std::lock_guard lock(linkLock);
    return refusedCertificate;
}

std::string CRtmpPublisher::ConnectFailure() const {
    std::lock_guard lock(linkLock);
    return connectFailure;
}

void CRtmpPublisher::StopConnecting() {
    std::lock_guard lock(linkLock);
    connectsStopped = true;
    if (linkOpening && rtmpConn) {
        rtmpConn->Abort();
    }
}

void CRtmpPublisher::CloseConnection() {
    std::lock_guard lock(linkLock);
    rtmpConn.reset();
}

void CRtmpPublisher::StartSendThread() {
    if (sendThread) {
        return;
    }
    lostBecause.clear();
    outageAttempts = 0;
    droppedAtSessionStart = blocksDropped.load();
    sendThread = std::make_unique<SendThread>();
    SendThread* thread = sendThread.get();
    thread->worker.Start([this, thread](CWorkerThread&) { RunSendThread(*thread); },
                         ThreadPriority::Highest);
}

void CRtmpPublisher::StopSendThread() {
    if (!sendThread) {
        return;
    }
    // A reconnect that cannot finish must not hold up the stop.
    StopConnecting();
    {
        std::lock_guard lock(sendThread->lock);
        sendThread->stop = true;
    }
    sendThread->wake.notify_all();
    sendThread->worker.Stop();
    sendThread.reset();
}

void CRtmpPublisher::DrainSendThread(std::chrono::milliseconds limit) {
    if (!sendThread) {
        return;
    }
    // Nothing queued can go out before a reconnect in progress is done, and that may take its
    // whole connect limit: the drain gives it up at once.
    StopConnecting();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::lock_guard lock(sendThread->lock);
        sendThread->draining = true;
        sendThread->drainDeadline = deadline;
    }
    drainDeadlineNs = SteadyNs(deadline);
    sendThread->wake.notify_all();
    if (!sendThread->drained.WaitFor(limit + kAbortGrace)) {
        // A send blocked on a server that stopped reading must not hold up the stop.
        std::lock_guard lock(linkLock);
        if (rtmpConn) {
            rtmpConn->Abort();
        }
    }
    StopSendThread();
    drainDeadlineNs = 0;
    std::lock_guard lock(queueLock);
    blocksDropped += audioQueue.size() + videoQueue.size();
}

void CRtmpPublisher::RunSendThread(SendThread& thread) {
    std::unique_lock lock(thread.lock);
    while (!thread.stop) {
        lock.unlock();
        SendPending();
        lock.lock();
        if (thread.draining && DrainFinished(thread.drainDeadline)) {
            thread.drained.Set();
            return;
        }
        thread.wake.wait_for(lock, PauseAfterTurn(),
                             [&thread] { return thread.stop || thread.draining; });
    }
}

bool CRtmpPublisher::DrainFinished(std::chrono::steady_clock::time_point deadline) {
    if (sendFailed || !rtmpConn || std::chrono::steady_clock::now() >= deadline) {
        return true;
    }
    std::lock_guard lock(queueLock);
    // A new session without a key picture to open with has nothing it could send.
    return videoQueue.empty() && (audioQueue.empty() || sessionOpening);
}

std::chrono::milliseconds CRtmpPublisher::PauseAfterTurn() const {
    return std::max(retryDelay, kTurnPause);
}

void CRtmpPublisher::FreeQueuedPackets() {
    std::lock_guard lock(queueLock);
    audioQueue.clear();
    videoQueue.clear();
    // The next broadcast starts with configurations and a time of its own.
    openingQueue.clear();
    sessionOpening = false;
    avcSps.clear();
    avcPps.clear();
    aacConfig.clear();
    sessionOrigin = 0;
    originFixed = false;
}

void CRtmpPublisher::QueueVideoPacket(RtmpPacketPtr block) {
    if (!block) {
        return;
    }
    std::lock_guard lock(queueLock);
    videoQueue.push_back(std::move(block));
}

void CRtmpPublisher::QueueAudioPacket(RtmpPacketPtr block) {
    if (!block) {
        return;
    }
    std::lock_guard lock(queueLock);
    audioQueue.push_back(std::move(block));
}

void CRtmpPublisher::QueueAvcSequenceHeader(const uint8_t* sps, int spsLength, const uint8_t* pps,
                                            int ppsLength) {
    RtmpPacketPtr block = MakeAvcSequenceHeader(sps, spsLength, pps, ppsLength);
    if (!block) {
        return;
    }
    std::lock_guard lock(queueLock);
    avcSps.assign(sps, sps + spsLength);
    avcPps.assign(pps, pps + ppsLength);
    videoQueue.push_back(std::move(block));
}

void CRtmpPublisher::QueueAvcNalu(const uint8_t* nal, int length, bool key, uint32_t timestamp,
                                  uint32_t compositionOffset) {
    QueueVideoPacket(MakeAvcNalu(nal, length, key, timestamp, compositionOffset));
}

void CRtmpPublisher::QueueAacSequenceHeader(const uint8_t* config, int length) {
    RtmpPacketPtr block = MakeAacSequenceHeader(config, length);
    if (!block) {
        return;
    }
    std::lock_guard lock(queueLock);
    aacConfig.assign(config, config + length);
    audioQueue.push_back(std::move(block));
}

void CRtmpPublisher::QueueAacFrame(const uint8_t* frame, int length, uint32_t timestamp) {
    QueueAudioPacket(MakeAacFrame(frame, length, timestamp));
}

int CRtmpPublisher::SendPending() {
    if (!rtmpConn) {
        return -1;
    }
    int attempts = 0;
    while (!IsStopping(host.GetState())) {
        const int64_t deadline = drainDeadlineNs.load();
        if (deadline != 0 && SteadyNs(std::chrono::steady_clock::now()) >= deadline) {
            break;
        }
        RtmpPacketBlock* block = ChooseNextBlock();
        if (!block) {
            break;
        }
        RTMPPacket& packet = block->packet;
        int result = -1;
        if (rtmpConn->IsConnected()) {
            // The stream id belongs to the session that carries the block: blocks queued before
            // or during a reconnect go out on the new session's stream.
            packet.m_nInfoField2 = rtmpConn->StreamId();
            const uint32_t mediaTime = packet.m_nTimeStamp;
            packet.m_nTimeStamp = SessionTime(*block);
            result = rtmpConn->Send(&packet);
            // A block that failed goes again in the next session, in that session's time.
            packet.m_nTimeStamp = mediaTime;
        }
        ++attempts;
        if (result > 0) {
            bytesSent += packet.m_nBodySize;
        } else if (result == 0 && lostBecause.empty()) {
            // The library closes the connection after a failed write; the next attempt finds it
            // so and reconnects. The first failure says why, later ones only that it is closed.
            lostBecause = rtmpConn->Failure();
        }
        if (result >= 0) {
            sendFailed = false;
            // A write the library reports as failed counts as sent: the connection is closed by
            // then and the next attempt reconnects.
            RemoveSentBlock(block);
            OnPacketSent();
        } else {
            sendFailed = true;
            if (!IsStopping(host.GetState())) {
                // The block stays at the head of its queue; the new session sends it unless it
                // cannot be decoded there.
                Reconnect();
            }
            break;
        }
    }
    return attempts;
}

RtmpPacketBlock* CRtmpPublisher::ChooseNextBlock() {
    std::lock_guard lock(queueLock);
    const uint32_t frameRate = uint32_t(host.FrameRate());
    blocksDropped += DropOldest(audioQueue, kMaxQueuedAudio);
    blocksDropped += DropOldest(videoQueue, frameRate * kMaxQueuedVideoSeconds);
    if (sessionOpening && !OpenSession()) {
        return nullptr;
    }
    if (!openingQueue.empty()) {
        return openingQueue.front().get();
    }
    if (!originFixed) {
        FixFirstSessionOrigin();
    }
    DropAudioBeforeSession();
    RtmpPacketBlock* next = ChooseQueuedBlock(frameRate);
    // Once a block with a time has gone, the session's time is settled.
    originFixed = originFixed || (next && !IsSequenceHeader(*next));
    return next;
}

RtmpPacketBlock* CRtmpPublisher::ChooseQueuedBlock(uint32_t frameRate) {
    if (!audioQueue.empty() && !videoQueue.empty()) {
        RtmpPacketBlock* audio = audioQueue.front().get();
        RtmpPacketBlock* video = videoQueue.front().get();
        // A sequence header has no time of its own: it goes before what it configures.
        if (IsSequenceHeader(*audio) || IsSequenceHeader(*video)) {
            return IsSequenceHeader(*audio) ? audio : video;
        }
        return TimeBefore(video->packet.m_nTimeStamp, audio->packet.m_nTimeStamp) ? video : audio;
    }
    // A stop's drain waits for nothing more: the producers have ended.
    if (drainDeadlineNs.load() != 0) {
        return !audioQueue.empty()   ? audioQueue.front().get()
               : !videoQueue.empty() ? videoQueue.front().get()
                                     : nullptr;
    }
    if (!audioQueue.empty()) {
        return audioQueue.size() >= kAudioReserve ? audioQueue.front().get() : nullptr;
    }
    if (!videoQueue.empty()) {
        return videoQueue.size() >= frameRate ? videoQueue.front().get() : nullptr;
    }
    return nullptr;
}

void CRtmpPublisher::RemoveSentBlock(const RtmpPacketBlock* block) {
    // Only this thread removes blocks, so the block just sent is still at the head of its queue.
    std::lock_guard lock(queueLock);
    if (!openingQueue.empty() && openingQueue.front().get() == block) {
        openingQueue.pop_front();
    } else {
        (block->packet.m_packetType == RTMP_PACKET_TYPE_AUDIO ? audioQueue : videoQueue)
            .pop_front();
    }
}

void CRtmpPublisher::RestartSession() {
    if (!openingQueue.empty() && IsKeyPicture(*openingQueue.back())) {
        videoQueue.push_front(std::move(openingQueue.back()));
    }
    openingQueue.clear();
    sessionOpening = true;
}

bool CRtmpPublisher::OpenSession() {
    // Pictures before a key picture refer to pictures this session never carried.
    while (!videoQueue.empty() && !IsKeyPicture(*videoQueue.front())) {
        videoQueue.pop_front();
        ++blocksDropped;
    }
    if (videoQueue.empty()) {
        return false;
    }
    sessionOrigin = videoQueue.front()->packet.m_nTimeStamp;
    originFixed = true;
    // The opening carries the latest configurations; sound from before the first picture
    // would start the session without one.
    blocksDropped += std::erase_if(audioQueue, [this](const RtmpPacketPtr& queued) {
        return IsSequenceHeader(*queued) || TimeBefore(queued->packet.m_nTimeStamp, sessionOrigin);
    });
    if (!avcSps.empty()) {
        if (RtmpPacketPtr header = MakeAvcSequenceHeader(avcSps.data(), int(avcSps.size()),
                                                         avcPps.data(), int(avcPps.size()))) {
            openingQueue.push_back(std::move(header));
        }
    }
    if (!aacConfig.empty()) {
        if (RtmpPacketPtr header = MakeAacSequenceHeader(aacConfig.data(), int(aacConfig.size()))) {
            openingQueue.push_back(std::move(header));
        }
    }
    openingQueue.push_back(std::move(videoQueue.front()));
    videoQueue.pop_front();
    sessionOpening = false;
    return true;
}

void CRtmpPublisher::FixFirstSessionOrigin() {
    for (const RtmpPacketPtr& queued : videoQueue) {
        if (!IsSequenceHeader(*queued)) {
            sessionOrigin = uint32_t(std::min(0, int32_t(queued->packet.m_nTimeStamp)));
            originFixed = true;
            return;
        }
    }
}

void CRtmpPublisher::DropAudioBeforeSession() {
    while (!audioQueue.empty() && !IsSequenceHeader(*audioQueue.front()) &&
           TimeBefore(audioQueue.front()->packet.m_nTimeStamp, sessionOrigin)) {
        audioQueue.pop_front();
        ++blocksDropped;
    }
}

uint32_t CRtmpPublisher::SessionTime(const RtmpPacketBlock& block) const {
    // Sequence headers carry time 0 wherever they go.
    return IsSequenceHeader(block) ? block.packet.m_nTimeStamp
                                   : block.packet.m_nTimeStamp - sessionOrigin;
}

void CRtmpPublisher::OnPacketSent() {
    const LiveState state = host.GetState();
    if (state == Preparing) {
        host.RestartElapsedTime();
        host.ChangeState(state, Streaming, true, "the server took the first packet");
    } else if (state == Reconnecting || state == ReconnectFailed) {
        // By now the new session has dropped what it could not decode.
        const uint64_t dropped = blocksDropped.load();
        host.ChangeState(state, Streaming, true,
                         "the server takes packets again; " +
                             std::to_string(dropped - droppedAtSessionStart) +
                             " units dropped since the previous session began");
        droppedAtSessionStart = dropped;
    }
}

void CRtmpPublisher::Reconnect() {
    const LiveState state = host.GetState();
    if (state == Stopped || state == Reconnecting || state == Stopping || state == Saving ||
        !host.PushLive()) {
        return;
    }
    const int attempt = ++outageAttempts;
    const std::string cause = state == ReconnectFailed
                                  ? "reconnect attempt " + std::to_string(attempt)
                                  : "lost the server (" +
                                        (lostBecause.empty() ? "connection closed" : lostBecause) +
                                        "); reconnect attempt " + std::to_string(attempt);
    if (!host.ChangeState(state, Reconnecting, true, cause)) {
        return;
    }
    lostBecause.clear();
    savedState = state;
    if (!OpenRtmpConnection(host.RtmpUrl())) {
        OnReconnectFailed(attempt);
        return;
    }
    retryDelay = std::chrono::milliseconds{0};
    outageAttempts = 0;
    ++reconnects;
    {
        std::lock_guard lock(queueLock);
        RestartSession();
    }
    // Rather than wait for the encoder's next key interval, with nothing to show until then.
    host.RequestKeyPicture();
    // A stop that began meanwhile keeps its state.
    host.ChangeState(Reconnecting, savedState, true,
                     "reconnect attempt " + std::to_string(attempt) + " succeeded");
}

void CRtmpPublisher::OnReconnectFailed(int attempt) {
    // A refused connection fails at once: without a growing wait the thread would retry about
    // a thousand times a second.
    retryDelay =
        retryDelay.count() == 0 ? backoff.first : std::min(retryDelay * 2, backoff.longest);
    const std::string why = ConnectFailure();
    // The window keeps showing "Reconnecting".
    host.ChangeState(Reconnecting, ReconnectFailed, false,
                     "reconnect attempt " + std::to_string(attempt) + " failed (" +
                         (why.empty() ? "no connection" : why) + "); next one in " +
                         std::to_string(retryDelay.count()) + " ms");
}
