#pragma once
// The system's critical section: a lock that the thread holding it may take again, as often as it
// releases it. On Windows a CRITICAL_SECTION; on Linux a recursive mutex that keeps its owner beside it.
//
// Unlike the static locks (static_mutex.h) it needs its constructor before the first use and must not be
// used after its destructor, which gives the system object back: the object that holds one is built before
// anything can reach it and leaves every list that reaches it before it is destroyed.
#include <cstdint>
#if !defined(_WIN32)
#include <atomic>
#include <mutex>
#include <thread>
#endif

namespace Platform {

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // The lockable operations, for std::lock_guard and its kin.
    void lock();
    bool try_lock();
    void unlock();

    // Whether the calling thread holds it, as the system records the owner.
    bool HeldByThisThread() const;

    // The system's object: the CRITICAL_SECTION on Windows, the recursive mutex on Linux.
    void* native_handle();

private:
#if defined(_WIN32)
    // The CRITICAL_SECTION itself, opaque here so that users need not see windows.h.
    alignas(void*) unsigned char section_[sizeof(void*) == 4 ? 24 : 40];
#else
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    uint32_t depth_ = 0;  // changed by the owner only
#endif
};

}  // namespace Platform
