#pragma once
// Time sources. Every time read of the library goes through SteadyNanoseconds
// or the performance counter (the clock seam). On Windows both are
// QueryPerformanceCounter and QueryPerformanceFrequency, taken from the
// library's imports (which the simulated host patches to run the library in
// virtual time); on Linux they read the process's monotonic clock with
// clock_gettime(CLOCK_MONOTONIC), which a hosting process may provide itself
// (the simulated host does).
#include <cstdint>

namespace Platform {

// Monotonic clock in nanoseconds.
uint64_t SteadyNanoseconds();

// The performance counter and its frequency (ticks per second); on Linux taken
// from the monotonic clock, in nanoseconds. 0 when the system cannot tell.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();

// Local wall-clock time, split into its fields.
struct LocalTime {
    uint16_t year;
    uint16_t month;      // 1..12
    uint16_t dayOfWeek;  // 0 = Sunday
    uint16_t day;        // 1..31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};
LocalTime GetLocalTime();

}  // namespace Platform
