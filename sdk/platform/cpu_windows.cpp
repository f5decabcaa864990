#include <windows.h>

#include <atomic>
#include <cstddef>

#include "sdk/platform/cpu.h"
#include "sdk/platform/system_library.h"

namespace Platform {
namespace {

using VerifyVersionInfoAFunction = BOOL(WINAPI*)(LPOSVERSIONINFOEXA, DWORD, DWORDLONG);
using VerSetConditionMaskFunction = ULONGLONG(WINAPI*)(ULONGLONG, DWORD, BYTE);
using GetLogicalProcessorInformationFunction = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

// GetLogicalProcessorInformation when the system is Windows 6.0 or later and has it, else null. Looked up
// once per process; a missing function on the way means "not available".
GetLogicalProcessorInformationFunction SystemTopologyFunction() {
    // The first call runs the lambda, and C++ makes threads arriving meanwhile wait for it. The
    // stored result is final, so a null is not looked up again.
    static const GetLogicalProcessorInformationFunction function = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32");
        auto verify = LookUpFunction<VerifyVersionInfoAFunction>(kernel, "VerifyVersionInfoA");
        auto condition = LookUpFunction<VerSetConditionMaskFunction>(kernel, "VerSetConditionMask");
        if (verify == nullptr || condition == nullptr) return GetLogicalProcessorInformationFunction{nullptr};
        OSVERSIONINFOEXA version{};
        version.dwOSVersionInfoSize = sizeof version;
        version.dwMajorVersion = 6;
        version.dwMinorVersion = 0;
        version.wServicePackMajor = 0;
        version.wServicePackMinor = 0;
        ULONGLONG mask = 0;
        // Each call adds one field's comparison to the mask, so its result must feed the next. The
        // major number decides first: 10.0 and 6.1 pass against 6.0, while 5.2 fails although its
        // minor number is higher.
        mask = condition(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
        mask = condition(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
        mask = condition(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
        mask = condition(mask, VER_SERVICEPACKMINOR, VER_GREATER_EQUAL);
        if (!verify(&version,
                    VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR | VER_SERVICEPACKMINOR,
                    mask)) {
            return GetLogicalProcessorInformationFunction{nullptr};
        }
        return LookUpFunction<GetLogicalProcessorInformationFunction>(kernel,
                                                                      "GetLogicalProcessorInformation");
    }();
    return function;
}

// The system fills the platform's records as they are.
static_assert(sizeof(ProcessorRelation) == sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
static_assert(offsetof(ProcessorRelation, processorMask) ==
              offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, ProcessorMask));
static_assert(offsetof(ProcessorRelation, relationship) ==
              offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, Relationship));
static_assert(offsetof(ProcessorRelation, flags) ==
              offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION, ProcessorCore.Flags));
static_assert(static_cast<uint32_t>(ProcessorRelationship::Core) == RelationProcessorCore);
static_assert(static_cast<uint32_t>(ProcessorRelationship::Package) == RelationProcessorPackage);
static_assert(kCoreHasSiblingThreads == LTP_PC_SMT);

std::atomic<uint32_t> g_topologyQueries{0};

}  // namespace

uint32_t LowProcessorsMask(uint32_t count) {
    // Shifting a 32-bit value by 32 is undefined, hence the early return. A count of 4 gives 16 -
    // 1 = 0xF, and 0 gives 0.
    if (count >= kMaskProcessorCount) return 0xFFFFFFFFu;
    return (1u << count) - 1u;
}

bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask) {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The system can succeed with zero masks when the process spans several processor groups; that
    // counts as failure, and the outputs stay untouched.
    if (!::GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return false;
    *processMask = static_cast<uint32_t>(process);
    *systemMask = static_cast<uint32_t>(system);
    return true;
}

bool SetProcessAffinityMask(uint32_t mask) {
    return ::SetProcessAffinityMask(GetCurrentProcess(), static_cast<DWORD_PTR>(mask)) != 0;
}

uint32_t SetThreadAffinityMask(uint32_t mask) {
    return static_cast<uint32_t>(::SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(mask)));
}

void YieldProcessorTime() {
    // A sleep of 0 offers the slice to a ready thread and returns at once when there is none.
    Sleep(0);
}

bool SystemTopologyAvailable() {
    return SystemTopologyFunction() != nullptr;
}

bool GetLogicalProcessorInformation(ProcessorRelation* buffer, uint32_t* length) {
    GetLogicalProcessorInformationFunction query = SystemTopologyFunction();
    if (query == nullptr) {
        *length = 0;
        return false;
    }
    g_topologyQueries.fetch_add(1, std::memory_order_relaxed);
    DWORD bytes = buffer != nullptr ? *length : 0;
    const BOOL filled = query(reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION>(buffer), &bytes);
    if (filled) {
        *length = bytes;
        return true;
    }
    // Too short a buffer gives the length needed; any other failure, none.
    *length = GetLastError() == ERROR_INSUFFICIENT_BUFFER ? bytes : 0;
    return false;
}

uint32_t SystemTopologyQueryCount() {
    return g_topologyQueries.load(std::memory_order_relaxed);
}

}  // namespace Platform
