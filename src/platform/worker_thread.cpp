// Worker threads: priorities as nice values of the thread, names, message queues, start and stop.
#include "platform/worker_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

// Start clears what an earlier run left, launches the thread and holds its caller until the new
// thread has tried its name and priority, after which the body runs. The queue's waits sleep on
// one condition variable, and Post, Wake and Interrupt change its state under the mutex before
// they notify. Stop drops the run flag, interrupts the queue and joins the thread.
void SetCurrentThreadPriority(ThreadPriority priority) {
    int nice = 0;
    switch (priority) {
        case ThreadPriority::Normal:
            return;
        case ThreadPriority::Highest:
            nice = -5;
            break;
        case ThreadPriority::TimeCritical:
            nice = -10;
            break;
    }
    // Failure means no privilege: the thread keeps running at normal priority, as designed.
    (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice);
}

void SetCurrentThreadName(const char* name) {
    char shortName[16] = {};
    // Cuts the name to 15 characters and a terminator, since pthread_setname_np refuses a longer
    // one outright.
    std::snprintf(shortName, sizeof shortName, "%s", name);
    (void)pthread_setname_np(pthread_self(), shortName);
}

void CThreadMessageQueue::Post(uint32_t id, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(Message{id, wParam, lParam});
    }
    posted_.notify_one();
}

bool CThreadMessageQueue::PeekAndRemove(Message& out) {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        return false;
    }
    out = messages_.front();
    messages_.pop_front();
    return true;
}

bool CThreadMessageQueue::WaitAndRemove(Message& out, Deadline deadline) {
    std::unique_lock lock(mutex_);
    posted_.wait_until(lock, deadline,
                       [this] { return interrupted_ || woken_ || !messages_.empty(); });
    // Spends the wake even when this call goes on to return a message.
    woken_ = false;
    // An interruption wins over queued messages. They stay in the queue, and Resume does not clear
    // them, so the next run receives them.
    if (interrupted_ || messages_.empty()) {
        return false;
    }
    out = messages_.front();
    messages_.pop_front();
    return true;
}

void CThreadMessageQueue::WaitForWake() {
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [this] { return interrupted_ || woken_; });
    woken_ = false;
}

void CThreadMessageQueue::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    posted_.notify_all();
}

void CThreadMessageQueue::Interrupt() {
    {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    posted_.notify_all();
}

void CThreadMessageQueue::Resume() {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
    woken_ = false;
}

CWorkerThread::~CWorkerThread() {
    Stop();
}

void CWorkerThread::Start(Body body, ThreadPriority priority, const char* name) {
    // Joins the earlier thread first: assigning to a joinable std::thread would terminate the
    // process. Stop also leaves the queue interrupted, hence the Resume below.
    Stop();
    startedEvent_.Reset();
    queue_.Resume();
    running_ = true;
    thread_ = std::thread([this, body = std::move(body), priority, name] {
        SetCurrentThreadName(name);
        SetCurrentThreadPriority(priority);
        startedEvent_.Set();
        body(*this);
    });
    startedEvent_.Wait();
}

void CWorkerThread::Stop() {
    // Cleared before the interrupt, so a body whose wait ends because of it finds IsRunning false.
    running_ = false;
    queue_.Interrupt();
    if (thread_.joinable()) {
        thread_.join();
    }
}
