#include "host/system_clock.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "host/virtual_clock.h"

namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec*);

int RealClockGetTime(clockid_t id, struct timespec* ts) {
    static std::atomic<ClockGetTime> next{nullptr};
    ClockGetTime fn = next.load(std::memory_order_acquire);
    if (!fn) {
        fn = reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
        if (fn) next.store(fn, std::memory_order_release);
    }
    if (fn) return fn(id, ts);
    return static_cast<int>(syscall(SYS_clock_gettime, id, ts));
}

}  // namespace

namespace KuaHost::VirtualClock {

uint64_t System::RealNanoseconds() {
    struct timespec ts {};
    RealClockGetTime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The executable defines clock_gettime itself (below): nothing to lead.
void System::ReachExecutable() {}

// A library loaded with dlopen binds to the executable's clock_gettime on its own.
bool ReachModule(void* /*module*/) {
    return true;
}

}  // namespace KuaHost::VirtualClock

// The process-wide definition; see virtual_clock.h.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t id,
                                                                    struct timespec* ts) noexcept {
    if (id == CLOCK_MONOTONIC) {
        const uint64_t now = KuaHost::VirtualClock::NowNanoseconds();
        ts->tv_sec = static_cast<time_t>(now / 1000000000ull);
        ts->tv_nsec = static_cast<long>(now % 1000000000ull);
        return 0;
    }
    return RealClockGetTime(id, ts);
}
