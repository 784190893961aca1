// The RTMP publish connection over librtmp, with the chunk size announced and bounded socket waits.
#include "output/rtmp_link.h"

#include <librtmp/log.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <vector>

namespace {

constexpr int kTimeoutSeconds = 10;
constexpr int kOutChunkSize = 2048;
constexpr int kProtocolControlChannel = 2;

// librtmp writes with a plain send(): a write to a connection the server has closed raises
// SIGPIPE, which would end the process. The signal is held back on this thread while the library
// runs and discarded if the library raised it; the write then fails with EPIPE like any other.
class ScopedSigpipeBlock {
  public:
    ScopedSigpipeBlock() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    }
    ~ScopedSigpipeBlock() {
        sigset_t pending;
        sigpending(&pending);
        if (!alreadyPending_ && sigismember(&pending, SIGPIPE) == 1) {
            timespec noWait{};
            sigtimedwait(&pipe_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
    ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

  private:
    sigset_t pipe_;
    sigset_t previous_;
    bool alreadyPending_ = false;
};

// The program keeps no log; librtmp would otherwise print every failed attempt.
void QuietLibrtmpOnce() {
    static const bool quiet = (RTMP_LogSetLevel(RTMP_LOGCRIT), true);
    (void)quiet;
}

class CLibrtmpLink : public CRtmpLink {
  public:
    CLibrtmpLink() : rtmp_(RTMP_Alloc()) {
        QuietLibrtmpOnce();
        if (rtmp_) {
            RTMP_Init(rtmp_);
        }
    }

    ~CLibrtmpLink() override {
        if (rtmp_) {
            ScopedSigpipeBlock sigpipe;
            RTMP_Close(rtmp_);
            RTMP_Free(rtmp_);
        }
    }

    CLibrtmpLink(const CLibrtmpLink&) = delete;
    CLibrtmpLink& operator=(const CLibrtmpLink&) = delete;

    bool Open(const std::string& url) override {
        if (!rtmp_) {
            return false;
        }
        ScopedSigpipeBlock sigpipe;
        rtmp_->Link.timeout = kTimeoutSeconds;
        // The library keeps pointers into the URL and cuts it at its first blank.
        url_.assign(url.begin(), url.end());
        url_.push_back('\0');
        if (!RTMP_SetupURL(rtmp_, url_.data())) {
            return false;
        }
        RTMP_EnableWrite(rtmp_);
        if (!RTMP_Connect(rtmp_, nullptr)) {
            return false;
        }
        LimitSendTime();
        return RTMP_ConnectStream(rtmp_, 0) && AnnounceChunkSize();
    }

    bool IsConnected() override { return rtmp_ && RTMP_IsConnected(rtmp_) != 0; }

    int Send(RTMPPacket* packet) override {
        ScopedSigpipeBlock sigpipe;
        return RTMP_SendPacket(rtmp_, packet, 0);
    }

    int StreamId() override { return rtmp_->m_stream_id; }

    void Abort() override {
        if (rtmp_ && rtmp_->m_sb.sb_socket >= 0) {
            shutdown(rtmp_->m_sb.sb_socket, SHUT_RDWR);
        }
    }

  private:
    // The library times out only its reads; without this a send to a peer that stopped reading
    // could block the send thread, and so the stop of a broadcast, for many minutes.
    void LimitSendTime() {
        timeval limit{kTimeoutSeconds, 0};
        setsockopt(rtmp_->m_sb.sb_socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }

    // Setting m_outChunkSize alone tells the server nothing: it would go on expecting 128-byte
    // chunks and drop the connection at the first longer message.
    bool AnnounceChunkSize() {
        char buffer[RTMP_MAX_HEADER_SIZE + 4] = {};
        RTMPPacket packet{};
        packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
        packet.m_packetType = RTMP_PACKET_TYPE_CHUNK_SIZE;
        packet.m_nChannel = kProtocolControlChannel;
        packet.m_nBodySize = 4;
        packet.m_body = buffer + RTMP_MAX_HEADER_SIZE;
        auto* size = reinterpret_cast<unsigned char*>(packet.m_body);
        size[0] = uint8_t(kOutChunkSize >> 24);
        size[1] = uint8_t(kOutChunkSize >> 16);
        size[2] = uint8_t(kOutChunkSize >> 8);
        size[3] = uint8_t(kOutChunkSize);
        if (!RTMP_SendPacket(rtmp_, &packet, 0)) {
            return false;
        }
        rtmp_->m_outChunkSize = kOutChunkSize;
        return true;
    }

    RTMP* rtmp_;
    std::vector<char> url_;
};

}  // namespace

std::unique_ptr<CRtmpLink> MakeLibrtmpLink() {
    return std::make_unique<CLibrtmpLink>();
}
