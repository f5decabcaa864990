#include "host/virtual_clock.h"

#include <atomic>

#include "host/system_clock.h"

namespace {

std::atomic<int> activations{0};
std::atomic<uint64_t> frozen{0};  // the virtual reading while active
std::atomic<int64_t> offset{0};   // added to the real clock while inactive, to stay monotonic

uint64_t Real() {
    return KuaHost::VirtualClock::System::RealNanoseconds();
}

uint64_t Shifted() {
    return static_cast<uint64_t>(static_cast<int64_t>(Real()) + offset.load());
}

}  // namespace

namespace KuaHost::VirtualClock {

void Activate() {
    System::ReachExecutable();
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

bool Active() {
    return activations.load() > 0;
}

uint64_t NowNanoseconds() {
    return Active() ? frozen.load() : Shifted();
}

void AdvanceNanoseconds(uint64_t nanoseconds) {
    if (Active()) frozen.fetch_add(nanoseconds);
}

uint64_t RealNanoseconds() {
    return Real();
}

}  // namespace KuaHost::VirtualClock
