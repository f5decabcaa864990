#pragma once
// The system's side of the virtual clock (virtual_clock.h): the real monotonic clock, and how the
// process's readers of the monotonic clock are led to the virtual one (system_clock.cpp on Linux,
// system_clock_windows.cpp on Windows).
#include <cstdint>

namespace KuaHost::VirtualClock::System {

// The real monotonic clock in nanoseconds.
uint64_t RealNanoseconds();

// Leads the executable's own readers to the virtual clock; called before every activation (repeats do
// nothing).
void ReachExecutable();

}  // namespace KuaHost::VirtualClock::System
