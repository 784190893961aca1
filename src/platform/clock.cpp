// Monotonic clocks over clock_gettime(CLOCK_MONOTONIC).
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {
std::atomic<int64_t> g_advanceMs{0};

// Nanoseconds of the monotonic clock plus what tests moved it by; 0 when it cannot be read.
int64_t MonotonicNs() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return 0;
    }
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec +
           g_advanceMs.load(std::memory_order_relaxed) * 1000000;
}
}  // namespace

void AdvanceClocksForTest(int64_t ms) {
    g_advanceMs += ms;
}

int64_t GetClockMs() {
    return MonotonicNs() / 1000000;
}

uint64_t GetClock100ns() {
    return uint64_t(MonotonicNs()) / 100u;
}

uint32_t TimeGetTime() {
    return uint32_t(GetClockMs());
}

void Sleep(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
