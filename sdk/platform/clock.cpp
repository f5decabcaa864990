/*
 * Reads the Linux clocks: the monotonic one for intervals, the realtime one for local calendar
 * fields.
 */
#include "sdk/platform/clock.h"

#include <ctime>

namespace Platform {

uint64_t SteadyNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

int64_t PerformanceCounter() { return static_cast<int64_t>(SteadyNanoseconds()); }

// Must match the unit of PerformanceCounter, which counts nanoseconds.
int64_t PerformanceFrequency() { return 1000000000ll; }

LocalTime GetLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t seconds = ts.tv_sec;
    tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime out{};
    // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
    out.year = static_cast<uint16_t>(parts.tm_year + 1900);
    out.month = static_cast<uint16_t>(parts.tm_mon + 1);
    out.dayOfWeek = static_cast<uint16_t>(parts.tm_wday);
    out.day = static_cast<uint16_t>(parts.tm_mday);
    out.hour = static_cast<uint16_t>(parts.tm_hour);
    out.minute = static_cast<uint16_t>(parts.tm_min);
    out.second = static_cast<uint16_t>(parts.tm_sec);
    out.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return out;
}

}  // namespace Platform
