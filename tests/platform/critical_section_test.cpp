#include "sdk/platform/critical_section.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <mutex>
#include <thread>

namespace {

using Platform::CriticalSection;

// What another thread finds: whether it can take the section (given back at once when it can), and
// whether it counts as the holder.
struct SeenFromElsewhere {
    bool taken;
    bool held;
};

SeenFromElsewhere FromAnotherThread(CriticalSection& section) {
    SeenFromElsewhere seen{false, true};
    std::thread other([&] {
        seen.held = section.HeldByThisThread();
        seen.taken = section.try_lock();
        if (seen.taken) section.unlock();
    });
    other.join();
    return seen;
}

TEST(PlatformCriticalSection, TheHolderMayEnterAgainAndOthersWaitUntilItLeavesAsOftenAsItEntered) {
    CriticalSection section;
    EXPECT_FALSE(section.HeldByThisThread());
    section.lock();
    EXPECT_TRUE(section.HeldByThisThread());
    ASSERT_TRUE(section.try_lock());  // again, by the holder
    section.lock();

    for (int left = 3; left > 0; --left) {
        const SeenFromElsewhere seen = FromAnotherThread(section);
        EXPECT_FALSE(seen.taken) << left << " entries left";
        EXPECT_FALSE(seen.held) << left << " entries left";
        EXPECT_TRUE(section.HeldByThisThread()) << left << " entries left";
        section.unlock();
    }
    EXPECT_FALSE(section.HeldByThisThread());
    EXPECT_TRUE(FromAnotherThread(section).taken);
}

TEST(PlatformCriticalSection, ServesAsTheLockOfALockGuard) {
    CriticalSection section;
    {
        std::lock_guard<CriticalSection> outer(section);
        std::lock_guard<CriticalSection> inner(section);
        EXPECT_TRUE(section.HeldByThisThread());
    }
    EXPECT_FALSE(section.HeldByThisThread());
}

#if defined(_WIN32)
// The section is the system's own object: the system's functions take it, and the system records who
// holds it.
TEST(PlatformCriticalSection, IsTheSystemsCriticalSection) {
    CriticalSection section;
    auto* native = static_cast<CRITICAL_SECTION*>(section.native_handle());
    section.lock();
    section.lock();
    EXPECT_EQ(native->RecursionCount, 2);
    EXPECT_EQ(native->OwningThread, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())));
    BOOL enteredElsewhere = TRUE;
    std::thread other([&] {
        enteredElsewhere = TryEnterCriticalSection(native);
        if (enteredElsewhere) LeaveCriticalSection(native);
    });
    other.join();
    EXPECT_FALSE(enteredElsewhere);
    section.unlock();
    section.unlock();

    EnterCriticalSection(native);  // as the system's function takes it, the section sees it held
    EXPECT_TRUE(section.HeldByThisThread());
    LeaveCriticalSection(native);
    EXPECT_FALSE(section.HeldByThisThread());
}
#endif

}  // namespace
