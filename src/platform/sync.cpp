// Manual-reset event over a mutex and a condition variable.
#include "platform/sync.h"

// A waiter tests the flag under the same mutex, so a Set that comes before the wait is not missed;
// a Reset that comes before a woken waiter looks again sends it back to sleep.
void CManualResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void CManualResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

void CManualResetEvent::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
}

bool CManualResetEvent::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return set_; });
}

bool CManualResetEvent::IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
}
