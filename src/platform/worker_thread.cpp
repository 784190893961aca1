// Worker threads: priorities as nice values of the thread, message queues, start and stop.
#include "platform/worker_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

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

void CThreadMessageQueue::Post(uint32_t id, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(mutex_);
    messages_.push_back(Message{id, wParam, lParam});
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

CWorkerThread::~CWorkerThread() {
    Stop();
}

void CWorkerThread::Start(Body body, ThreadPriority priority) {
    Stop();
    startedEvent_.Reset();
    running_ = true;
    thread_ = std::thread([this, body = std::move(body), priority] {
        SetCurrentThreadPriority(priority);
        startedEvent_.Set();
        body(*this);
    });
    startedEvent_.Wait();
}

void CWorkerThread::Stop() {
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}
