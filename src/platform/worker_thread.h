// A worker thread with its own message queue, a start event its creator waits on, and a run flag.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/messages.h"
#include "platform/sync.h"

enum class ThreadPriority { Normal, Highest, TimeCritical };

// Raises the calling thread's priority (a lower nice value) where the system allows it; without
// the privilege the thread silently keeps its priority.
void SetCurrentThreadPriority(ThreadPriority priority);

// The queue a worker peeks its messages from; any thread may post.
class CThreadMessageQueue {
  public:
    void Post(uint32_t id, uintptr_t wParam, intptr_t lParam);
    // Removes the oldest message into `out`; false when none is queued.
    bool PeekAndRemove(Message& out);

  private:
    std::mutex mutex_;
    std::deque<Message> messages_;
};

class CWorkerThread {
  public:
    using Body = std::function<void(CWorkerThread&)>;

    ~CWorkerThread();

    // Sets the run flag, starts `body` on a new thread at `priority` and returns once the thread
    // is ready to take messages, so a message posted right after Start is never lost.
    void Start(Body body, ThreadPriority priority);
    // Clears the run flag and waits without a time limit for the body to return.
    void Stop();

    bool IsRunning() const { return running_.load(); }
    bool IsStarted() const { return thread_.joinable(); }
    void Post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0) {
        queue_.Post(id, wParam, lParam);
    }
    bool PeekMessage(Message& out) { return queue_.PeekAndRemove(out); }

  private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    CManualResetEvent startedEvent_;
    CThreadMessageQueue queue_;
};
