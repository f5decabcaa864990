/*
 * Treats the class's pointer-sized word as an SRWLOCK, for which all zero means unlocked.
 */
#include <windows.h>

#include "sdk/platform/static_mutex.h"

namespace Platform {

static_assert(sizeof(SRWLOCK) == sizeof(void*), "the lock is held in one pointer-sized word");

// Not recursive: a thread locking twice deadlocks.
void StaticMutex::lock() {
    AcquireSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
}

void StaticMutex::unlock() {
    ReleaseSRWLockExclusive(reinterpret_cast<PSRWLOCK>(&lock_));
}

}  // namespace Platform
