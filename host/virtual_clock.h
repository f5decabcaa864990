#pragma once
// The process's monotonic clock, provided by the simulated host itself.
//
// Linux: the host defines clock_gettime (exported from the executable, see host/CMakeLists.txt), so that
// every reader of CLOCK_MONOTONIC in the process — code linked into a test, the standard library's
// steady_clock, and plugin libraries loaded with dlopen, whose clock_gettime binds to the executable's
// definition — sees the virtual clock while a host is active. Other clock ids go to the real clock.
//
// Windows: the host points the imports of QueryPerformanceCounter and QueryPerformanceFrequency at the
// virtual clock (a counter in nanoseconds), in the executable before the first activation and in each
// plugin library it loads (ReachModule), so that the same readers see it. Other time functions stay real.
//
// The virtual clock is frozen between advances, so readings are exact and repeatable; it never runs
// backwards, also across hosts: after the last host deactivates it, the real clock goes on from the last
// virtual reading.
#include <cstdint>

namespace KuaHost::VirtualClock {

// Activations nest; the clock is virtual while at least one is active.
void Activate();
void Deactivate();
bool Active();

// What CLOCK_MONOTONIC reads now, in nanoseconds.
uint64_t NowNanoseconds();
// Moves the virtual clock forward; only while active.
void AdvanceNanoseconds(uint64_t nanoseconds);

// The real monotonic clock, whatever the state.
uint64_t RealNanoseconds();

// Leads a loaded library's time reads to this clock (see above); false when its imports could not be
// changed. Nothing to do on Linux.
bool ReachModule(void* module);

}  // namespace KuaHost::VirtualClock
