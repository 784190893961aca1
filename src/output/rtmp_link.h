// One RTMP publish connection behind a small interface, so the send rules can run without a server.
#pragma once

#include <librtmp/rtmp.h>

#include <memory>
#include <string>

// Used by one thread at a time (librtmp is not thread-safe). Destroying it closes the connection.
class CRtmpLink {
  public:
    virtual ~CRtmpLink() = default;
    // Connects to `url` (used once per link) and creates the publish stream; true when the stream
    // takes packets.
    virtual bool Open(const std::string& url) = 0;
    virtual bool IsConnected() = 0;
    // Sends one message now. The library's result: 0 when the write failed, which also closes the
    // connection.
    virtual int Send(RTMPPacket* packet) = 0;
    // The message stream id the server gave the publish stream.
    virtual int StreamId() = 0;
    // Why the last Open or Send failed, for the log; empty when nothing is known.
    virtual std::string Failure() const { return {}; }
    // Any thread: ends a connect, a handshake or a send blocked in the socket at once; the link is
    // dead afterwards.
    virtual void Abort() = 0;
    // After an Open that failed because the server's TLS certificate was refused: why, in the TLS
    // library's words; empty after any other outcome.
    virtual std::string RefusedCertificate() const { return {}; }
};

// The connection over librtmp: at most 5 s to connect, 10 s socket timeouts, 2048-byte outgoing
// chunks; URLs with a FindRtmpUrlProblem are refused before any connect. rtmps and rtmpts run over
// TLS whose server certificate must be trusted (the system store, or the file named by
// kExtraCaFileVariable) and name the URL's host.
std::unique_ptr<CRtmpLink> MakeLibrtmpLink();
