// A TCP connect that ends by a deadline, or at once when another thread cancels it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// The cancel request of one connect (an eventfd a wait can watch). Once cancelled it stays so.
class CConnectCancel {
  public:
    CConnectCancel();
    ~CConnectCancel();
    CConnectCancel(const CConnectCancel&) = delete;
    CConnectCancel& operator=(const CConnectCancel&) = delete;

    // Any thread.
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }
    // Readable once cancelled.
    int Fd() const { return fd_; }

  private:
    const int fd_;
    std::atomic<bool> cancelled_{false};
};

using SteadyTime = std::chrono::steady_clock::time_point;

// A connected socket to `host` (a name or an address literal) on `port`, in blocking mode, which
// the caller closes; -1 when the name does not resolve, no address takes the connection before
// `deadline`, or `cancel` fires first. The kernel alone would retry for about two minutes
// against a host that drops connection requests. On failure `failure`, when given, says why.
int ConnectTcp(const std::string& host, uint16_t port, SteadyTime deadline,
               const CConnectCancel& cancel, std::string* failure = nullptr);
