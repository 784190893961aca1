// The RTMP publish connection over librtmp, with the chunk size announced and bounded socket waits.
#include "output/rtmp_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "output/rtmp_url.h"
#include "output/tls_client.h"
#include "platform/log.h"
#include "platform/tcp_connect.h"

namespace {

constexpr int kTimeoutSeconds = 10;
// Name resolution and the TCP connect of one attempt, together.
constexpr std::chrono::seconds kConnectLimit{5};
constexpr int kOutChunkSize = 2048;
constexpr int kProtocolControlChannel = 2;
// How long a close waits for the server's answer to the TLS close notice.
constexpr unsigned kTlsCloseWaitMs = 1000;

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

class CLibrtmpLink : public CRtmpLink {
  public:
    CLibrtmpLink() : rtmp_(RTMP_Alloc()) {
        RouteLibraryLogs();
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
        if (socket_ >= 0) {
            close(socket_);
        }
    }

    CLibrtmpLink(const CLibrtmpLink&) = delete;
    CLibrtmpLink& operator=(const CLibrtmpLink&) = delete;

    bool Open(const std::string& url) override {
        if (!rtmp_ || FindRtmpUrlProblem(url) != RtmpUrlProblem::None) {
            return Fail("the address is not a usable RTMP URL");
        }
        const SteadyTime deadline = std::chrono::steady_clock::now() + kConnectLimit;
        ScopedSigpipeBlock sigpipe;
        rtmp_->Link.timeout = kTimeoutSeconds;
        // The library keeps pointers into the URL.
        url_.assign(url.begin(), url.end());
        url_.push_back('\0');
        if (!RTMP_SetupURL(rtmp_, url_.data())) {
            return Fail("librtmp refused the address");
        }
        RTMP_EnableWrite(rtmp_);
        if (!Connect(deadline)) {
            return false;
        }
        // librtmp has logged the server's own words by then (its status code or error).
        if (!RTMP_ConnectStream(rtmp_, 0)) {
            return Fail(cancel_.Cancelled() ? "cancelled"
                                            : "the server did not accept the publish stream");
        }
        if (!AnnounceChunkSize()) {
            return false;
        }
        // The publish session reads nothing more; only a close waits for the server, and a
        // server that does not answer its close notice must not hold up a stop.
        if (rtmp_->m_sb.sb_ssl) {
            gnutls_record_set_timeout(static_cast<gnutls_session_t>(rtmp_->m_sb.sb_ssl),
                                      kTlsCloseWaitMs);
        }
        return true;
    }

    bool IsConnected() override { return rtmp_ && RTMP_IsConnected(rtmp_) != 0; }

    int Send(RTMPPacket* packet) override {
        ScopedSigpipeBlock sigpipe;
        errno = 0;
        const int sent = RTMP_SendPacket(rtmp_, packet, 0);
        if (sent == 0) {
            Fail(std::string("writing to the server failed: ") +
                 (errno != 0 ? std::strerror(errno) : "connection closed"));
        }
        return sent;
    }

    std::string Failure() const override { return failure_; }

    int StreamId() override { return rtmp_->m_stream_id; }

    std::string RefusedCertificate() const override { return refusedCertificate_; }

    // The cancel ends a connect, the shutdown a handshake or a send: both end in a failure.
    void Abort() override {
        cancel_.Cancel();
        const int fd = socket_.load();
        if (fd >= 0) {
            shutdown(fd, SHUT_RDWR);
        }
    }

  private:
    // The library's own connect waits as long as the kernel retries and nothing interrupts it:
    // the socket is made here, within the deadline, and the library does the handshake on it.
    bool Connect(SteadyTime deadline) {
        const std::string host(rtmp_->Link.hostname.av_val, size_t(rtmp_->Link.hostname.av_len));
        std::string why;
        const int fd = ConnectTcp(host, uint16_t(rtmp_->Link.port), deadline, cancel_, &why);
        if (fd < 0) {
            return Fail("connecting to " + host + ":" + std::to_string(rtmp_->Link.port) +
                        " failed: " + why);
        }
        // The library closes its socket on any failure; this one stays open for Abort until
        // the link is destroyed, so a shutdown never reaches a descriptor reused meanwhile.
        socket_ = fd;
        const int libraryFd = dup(fd);
        if (libraryFd < 0 || cancel_.Cancelled()) {
            if (libraryFd >= 0) {
                close(libraryFd);
            }
            return Fail(cancel_.Cancelled() ? "cancelled" : std::strerror(errno));
        }
        LimitSocketWaits(fd);
        if ((rtmp_->Link.protocol & RTMP_FEATURE_SSL) && !StartTls(libraryFd, host)) {
            close(libraryFd);
            return false;
        }
        rtmp_->m_sb.sb_socket = libraryFd;
        rtmp_->m_sb.sb_timedout = 0;
        rtmp_->m_pausing = 0;
        rtmp_->m_fDuration = 0.0;
        rtmp_->m_bSendCounter = 1;
        if (!RTMP_Connect1(rtmp_, nullptr)) {
            return Fail(cancel_.Cancelled() ? "cancelled" : "the RTMP handshake failed");
        }
        return true;
    }

    // librtmp's own TLS trusts only a ca.pem in the working folder, verifies nothing and sends no
    // server name. The handshake is made here instead; the library then reads and writes through
    // the session it finds on its socket, and ends it when it closes.
    bool StartTls(int fd, const std::string& host) {
        trust_ = std::make_unique<CTlsTrust>();
        TlsHandshake tls = HandshakeTls(fd, host, *trust_, kTimeoutSeconds * 1000);
        if (!tls.session) {
            if (tls.certificateRefused) {
                refusedCertificate_ = tls.problem;
            }
            return Fail("the TLS handshake failed: " + tls.problem);
        }
        rtmp_->m_sb.sb_ssl = tls.session;
        rtmp_->Link.protocol &= ~RTMP_FEATURE_SSL;
        return true;
    }

    // The library times out only its reads, and only if asked; without a send limit a send to a
    // peer that stopped reading could block the send thread, and so the stop of a broadcast, for
    // many minutes.
    static void LimitSocketWaits(int fd) {
        const timeval limit{kTimeoutSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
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
            return Fail("announcing the chunk size failed");
        }
        rtmp_->m_outChunkSize = kOutChunkSize;
        return true;
    }

    bool Fail(std::string why) {
        failure_ = std::move(why);
        return false;
    }

    // What the TLS session verifies with; it outlives the session, which the destructor ends.
    std::unique_ptr<CTlsTrust> trust_;
    std::string refusedCertificate_;
    RTMP* rtmp_;
    std::vector<char> url_;
    std::string failure_;  // used by the thread that opens and sends
    CConnectCancel cancel_;
    // The connected socket, or -1; read by Abort from any thread.
    std::atomic<int> socket_{-1};
};

}  // namespace

std::unique_ptr<CRtmpLink> MakeLibrtmpLink() {
    return std::make_unique<CLibrtmpLink>();
}
