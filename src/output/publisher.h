// What the live context asks of the RTMP publisher, and what the publisher asks of the live
// context.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "codec/live_state.h"

// Implemented by the live context; called from the send thread.
class CPublisherHost {
  public:
    virtual ~CPublisherHost() = default;
    virtual LiveState GetState() const = 0;
    // Changes the state from `from` to `to`, telling the window when `tellWindow` and the log
    // why; false, with nothing changed, when the state is no longer `from` (the broadcast began
    // to stop).
    virtual bool ChangeState(LiveState from, LiveState to, bool tellWindow,
                             const std::string& cause) = 0;
    // The elapsed time shown to the user counts from now.
    virtual void RestartElapsedTime() = 0;
    // The next picture put to the video encoder is coded as a key picture (a new session starts
    // with one).
    virtual void RequestKeyPicture() = 0;
    virtual int FrameRate() const = 0;
    virtual bool PushLive() const = 0;
    virtual std::string RtmpUrl() const = 0;
};

// What the publisher has done so far, for progress reports.
struct PublisherStats {
    uint64_t bytesSent = 0;
    uint32_t reconnects = 0;
    uint64_t blocksDropped = 0;  // by the queue limits, or left unsent when a broadcast ended
};

// The RTMP connection, its two send queues and the send thread. The queue operations are called
// on the producers' threads; everything else on the thread that owns the broadcast.
class CPublisher {
  public:
    virtual ~CPublisher() = default;

    // Replaces any earlier connection by a new one on `url`; true when the stream is connected.
    virtual bool OpenConnection(const std::string& url) = 0;
    // Why the server's TLS certificate was refused, when that made the last connect fail; empty
    // otherwise.
    virtual std::string RefusedCertificate() const = 0;
    // Why the last OpenConnection failed, for the log; empty when nothing is known.
    virtual std::string ConnectFailure() const { return {}; }
    // Any thread: a connect in progress fails at once, and so does every later one until the
    // next OpenConnection; a connection already made is kept.
    virtual void StopConnecting() = 0;
    virtual void CloseConnection() = 0;
    // Starts the send thread unless it runs.
    virtual void StartSendThread() = 0;
    // Stops the send thread, if any, and waits for it.
    virtual void StopSendThread() = 0;
    // Lets the send thread send what is queued, in time order, for at most `limit` and only while
    // the server takes it; then stops it. What is left is dropped.
    virtual void DrainSendThread(std::chrono::milliseconds limit) = 0;
    virtual void FreeQueuedPackets() = 0;
    // Any thread.
    virtual PublisherStats Stats() const = 0;

    virtual void QueueAvcSequenceHeader(const uint8_t* sps, int spsLength, const uint8_t* pps,
                                        int ppsLength) = 0;
    virtual void QueueAvcNalu(const uint8_t* nal, int length, bool key, uint32_t timestamp,
                              uint32_t compositionOffset) = 0;
    virtual void QueueAacSequenceHeader(const uint8_t* config, int length) = 0;
    virtual void QueueAacFrame(const uint8_t* frame, int length, uint32_t timestamp) = 0;
};
