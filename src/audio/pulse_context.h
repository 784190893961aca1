// One connection to the sound server with an event thread of its own, and the queries sources need.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Every call into the connection or its streams happens with the lock held (CPulseLock); the
// server's callbacks run on the event thread with the lock held too. Each sound source owns one
// connection, so a server or device that goes away fails only the objects that used it.
class CPulseContext {
  public:
    CPulseContext() = default;
    // Disconnects and ends the event thread; the caller must not hold the lock.
    ~CPulseContext();
    CPulseContext(const CPulseContext&) = delete;
    CPulseContext& operator=(const CPulseContext&) = delete;

    // Starts the event thread and connects to the server the environment names; false when no
    // server accepts the connection in time.
    bool Connect();

    pa_context* Context() const { return context_; }
    bool IsConnected() const;

    void Lock();
    void Unlock();
    // Wakes the thread waiting in WaitUntil; for the server's callbacks (userdata = this).
    static void Wake(void* self);
    // With the lock held: waits until `done` holds. False when the connection fails or a server
    // that stopped answering keeps the caller waiting too long.
    bool WaitUntil(const std::function<bool()>& done);
    // With the lock held: waits for `operation` to end and frees it; false if it did not.
    bool Finish(pa_operation* operation);

  private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

class CPulseLock {
  public:
    explicit CPulseLock(CPulseContext& pulse) : pulse_(pulse) { pulse_.Lock(); }
    ~CPulseLock() { pulse_.Unlock(); }
    CPulseLock(const CPulseLock&) = delete;
    CPulseLock& operator=(const CPulseLock&) = delete;

  private:
    CPulseContext& pulse_;
};

enum class PulseKind { Source, Sink };

// What a source or sink tells about itself.
struct PulseEndpoint {
    std::string name;         // the server's name: the endpoint id
    std::string description;  // the friendly name shown to the user
    pa_sample_spec spec{};
    bool isMonitor = false;     // sources: records what a sink plays
    std::string monitorSource;  // sinks: the source that records what they play
};

PulseEndpoint EndpointFrom(const pa_source_info& info);
PulseEndpoint EndpointFrom(const pa_sink_info& info);

// Queries, each with the lock held; nothing when the server does not answer.
std::optional<std::string> QueryDefaultName(CPulseContext& pulse, PulseKind kind);
std::optional<PulseEndpoint> QueryEndpoint(CPulseContext& pulse, PulseKind kind,
                                           const std::string& name);
std::optional<std::vector<PulseEndpoint>> QueryEndpoints(CPulseContext& pulse, PulseKind kind);
