// A worker thread with its own message queue, a start event its creator waits on, and a run flag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

// Names the calling thread as `top -H` and debuggers show it; the system keeps 15 characters.
void SetCurrentThreadName(const char* name);

// The queue a worker takes its messages from; any thread may post.
class CThreadMessageQueue {
  public:
    using Deadline = std::chrono::steady_clock::time_point;

    void Post(uint32_t id, uintptr_t wParam, intptr_t lParam);
    // Removes the oldest message into `out`; false when none is queued.
    bool PeekAndRemove(Message& out);
    // Waits for a message until `deadline`, and removes it into `out`. False at the deadline,
    // after a Wake or once the queue is interrupted.
    bool WaitAndRemove(Message& out, Deadline deadline);
    // Waits, leaving the messages queued, until a Wake (one given before the wait counts too)
    // or an interruption.
    void WaitForWake();
    // Ends the present wait, or the next one.
    void Wake();
    // Ends every wait, present and future, until Resume.
    void Interrupt();
    void Resume();

  private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
    bool woken_ = false;
    bool interrupted_ = false;
};

class CWorkerThread {
  public:
    using Body = std::function<void(CWorkerThread&)>;

    ~CWorkerThread();

    // Sets the run flag, starts `body` on a new thread named `name` at `priority` and returns
    // once the thread is ready to take messages, so a message posted right after Start is never
    // lost.
    void Start(Body body, ThreadPriority priority, const char* name);
    // Clears the run flag, ends the body's wait for messages and waits without a time limit for
    // the body to return.
    void Stop();

    bool IsRunning() const { return running_.load(); }
    bool IsStarted() const { return thread_.joinable(); }
    void Post(uint32_t id, uintptr_t wParam = 0, intptr_t lParam = 0) {
        queue_.Post(id, wParam, lParam);
    }
    bool PeekMessage(Message& out) { return queue_.PeekAndRemove(out); }
    // For the body: sleeps until a message comes or `deadline` passes; false when no message
    // came, at the deadline or because Stop was called.
    bool WaitMessage(Message& out, CThreadMessageQueue::Deadline deadline) {
        return queue_.WaitAndRemove(out, deadline);
    }
    // For the body: sleeps until Wake or Stop is called; messages stay queued.
    void WaitForWake() { queue_.WaitForWake(); }
    // Any thread: ends the body's present or next wait, as news that it has work.
    void Wake() { queue_.Wake(); }

  private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    CManualResetEvent startedEvent_;
    CThreadMessageQueue queue_;
};
