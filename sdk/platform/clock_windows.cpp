/*
 * Derives nanoseconds from the Windows performance counter and takes calendar fields from the
 * system's local time.
 */
#include <windows.h>

#include "sdk/platform/clock.h"

namespace Platform {

uint64_t SteadyNanoseconds() {
    const int64_t counter = PerformanceCounter();
    const int64_t frequency = PerformanceFrequency();
    // A failed read arrives as 0; returning here also keeps the division below from dividing by
    // zero.
    if (counter <= 0 || frequency <= 0) return 0;
    // Whole seconds and the rest apart, so that the product cannot overflow for any frequency.
    const uint64_t ticks = static_cast<uint64_t>(counter);
    const uint64_t perSecond = static_cast<uint64_t>(frequency);
    // With 10000000 ticks per second, 25000003 ticks give 2000000000 + 500000300 = 2500000300 ns.
    return ticks / perSecond * 1000000000ull + ticks % perSecond * 1000000000ull / perSecond;
}

int64_t PerformanceCounter() {
    LARGE_INTEGER value;
    if (!QueryPerformanceCounter(&value)) return 0;
    return value.QuadPart;
}

int64_t PerformanceFrequency() {
    LARGE_INTEGER value;
    if (!QueryPerformanceFrequency(&value)) return 0;
    return value.QuadPart;
}

LocalTime GetLocalTime() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    LocalTime out{};
    // SYSTEMTIME already counts months from 1 and weekdays from Sunday as 0, so nothing is
    // shifted.
    out.year = now.wYear;
    out.month = now.wMonth;
    out.dayOfWeek = now.wDayOfWeek;
    out.day = now.wDay;
    out.hour = now.wHour;
    out.minute = now.wMinute;
    out.second = now.wSecond;
    out.milliseconds = now.wMilliseconds;
    return out;
}

}  // namespace Platform
