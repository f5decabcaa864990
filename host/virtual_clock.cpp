#include "host/virtual_clock.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec*);

std::atomic<int> activations{0};
std::atomic<uint64_t> frozen{0};  // the virtual reading while active
std::atomic<int64_t> offset{0};   // added to the real clock while inactive, to stay monotonic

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

uint64_t Real() {
    struct timespec ts{};
    RealClockGetTime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Shifted() { return static_cast<uint64_t>(static_cast<int64_t>(Real()) + offset.load()); }

}  // namespace

namespace KuaHost::VirtualClock {

void Activate() {
    if (activations.fetch_add(1) == 0) frozen.store(Shifted());
}

void Deactivate() {
    if (activations.load() <= 0) return;
    if (activations.fetch_sub(1) == 1) {
        // Carry the virtual lead over so that the clock does not step back.
        const int64_t lead = static_cast<int64_t>(frozen.load()) - static_cast<int64_t>(Real());
        if (lead > offset.load()) offset.store(lead);
    }
}

bool Active() { return activations.load() > 0; }

uint64_t NowNanoseconds() { return Active() ? frozen.load() : Shifted(); }

void AdvanceNanoseconds(uint64_t nanoseconds) {
    if (Active()) frozen.fetch_add(nanoseconds);
}

uint64_t RealNanoseconds() { return Real(); }

}  // namespace KuaHost::VirtualClock

// The process-wide definition; see virtual_clock.h.
extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t id, struct timespec* ts) noexcept {
    if (id == CLOCK_MONOTONIC) {
        const uint64_t now = KuaHost::VirtualClock::NowNanoseconds();
        ts->tv_sec = static_cast<time_t>(now / 1000000000ull);
        ts->tv_nsec = static_cast<long>(now % 1000000000ull);
        return 0;
    }
    return RealClockGetTime(id, ts);
}
