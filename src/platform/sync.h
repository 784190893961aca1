// Locks and events in the shape the workers use them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Re-entrant lock: the owner may take it again while holding it.
using CRecursiveLock = std::recursive_mutex;

// An event that stays set until reset; waiters wait without a time limit.
class CManualResetEvent {
  public:
    void Set();
    void Reset();
    void Wait();
    // False when the event was still not set after `limit`.
    bool WaitFor(std::chrono::milliseconds limit);
    bool IsSet();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};
