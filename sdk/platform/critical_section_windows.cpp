#include <windows.h>

#include "sdk/platform/critical_section.h"

namespace Platform {
namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

}  // namespace

CriticalSection::CriticalSection() {
    static_assert(sizeof(CRITICAL_SECTION) == sizeof section_, "the storage holds the system's object exactly");
    static_assert(alignof(CRITICAL_SECTION) <= alignof(void*));
    InitializeCriticalSection(Section(section_));
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(Section(section_));
}

void CriticalSection::lock() {
    EnterCriticalSection(Section(section_));
}

bool CriticalSection::try_lock() {
    return TryEnterCriticalSection(Section(section_)) != FALSE;
}

void CriticalSection::unlock() {
    LeaveCriticalSection(Section(section_));
}

bool CriticalSection::HeldByThisThread() const {
    // The system keeps the owner's thread id in the section while it is held.
    const CRITICAL_SECTION* section = reinterpret_cast<const CRITICAL_SECTION*>(section_);
    return section->RecursionCount > 0 &&
           section->OwningThread == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

void* CriticalSection::native_handle() {
    return Section(section_);
}

}  // namespace Platform
