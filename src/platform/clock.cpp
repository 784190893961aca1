// Monotonic clocks over clock_gettime(CLOCK_MONOTONIC).
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace {
std::atomic<int64_t> g_advanceMs{0};

bool ReadMonotonic(timespec& ts) {
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) {
        return false;
    }
    ts.tv_sec += time_t(g_advanceMs.load(std::memory_order_relaxed) / 1000);
    ts.tv_nsec += long(g_advanceMs.load(std::memory_order_relaxed) % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_nsec -= 1000000000L;
        ++ts.tv_sec;
    }
    return true;
}
}  // namespace

void AdvanceClocksForTest(int64_t ms) {
    g_advanceMs += ms;
}

int64_t GetClockMs() {
    timespec ts{};
    if (!ReadMonotonic(ts)) {
        return 0;
    }
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t GetClock100ns() {
    timespec ts{};
    if (!ReadMonotonic(ts)) {
        return 0;
    }
    return uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u;
}

uint32_t TimeGetTime() {
    return uint32_t(GetClockMs());
}

void Sleep(uint32_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}
