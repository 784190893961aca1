// The monotonic clocks every part of the engine times itself with.
#pragma once

#include <cstdint>

// Milliseconds of the monotonic clock; broadcast start times and media times are differences of it.
int64_t GetClockMs();
// The same clock in 100-nanosecond units (the unit of audio device positions).
uint64_t GetClock100ns();
// Milliseconds of the monotonic clock as a wrapping 32-bit value, for pacing and elapsed times.
uint32_t TimeGetTime();
// Moves every clock above forward by `ms`, as if the machine had been up that much longer: tests
// take the 32-bit millisecond clock to its wrap with it.
void AdvanceClocksForTest(int64_t ms);
// Suspends the calling thread for at least `ms` milliseconds.
void Sleep(uint32_t ms);
