// Monotonic clocks over clock_gettime(CLOCK_MONOTONIC).
#include "platform/clock.h"

#include <time.h>

namespace {
bool ReadMonotonic(timespec& ts) {
    return clock_gettime(CLOCK_MONOTONIC, &ts) == 0;
}
}  // namespace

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
