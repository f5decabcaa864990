/*
 * Answers processor questions on Windows by asking the kernel and narrowing its pointer-sized
 * masks to the 32-bit ones callers use. Topology passes through three steps:
 * SystemTopologyFunction finds the system call, ReadSystemRecords sizes and fills a list in the
 * system's layout, and GetLogicalProcessorInformation converts that list with ToRelation. Calls
 * written with a leading :: reach the system's functions, which share their names with the ones
 * defined here.
 */
#include <cpuid.h>
#include <windows.h>

#include <vector>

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

// The system's records, in its own layout; false when the call fails.
bool ReadSystemRecords(std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION>* records) {
    GetLogicalProcessorInformationFunction query = SystemTopologyFunction();
    if (query == nullptr) return false;
    // The records may grow between the two calls (a processor coming online): ask again while they do.
    DWORD length = 0;
    // The first pass has length 0 and passes null, which only learns the size; the passes after it
    // bring a real buffer.
    for (int attempt = 0; attempt < 4; ++attempt) {
        records->resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
        // Restated from the list's real size, because the division rounds down and the system must
        // not be told of more room than there is.
        length = static_cast<DWORD>(records->size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
        if (query(records->empty() ? nullptr : records->data(), &length)) {
            // On success length holds the bytes written, so unused records at the end are dropped.
            records->resize(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
            return true;
        }
        // Only a too small buffer is worth another try; with length 0 the next pass would again
        // have no buffer.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return false;
    }
    return false;
}

ProcessorRelation ToRelation(const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& record) {
    ProcessorRelation relation{};
    relation.processorMask = static_cast<uint32_t>(record.ProcessorMask);
    // The cast relies on the enum's values 0 to 3 matching the system's numbering of core, NUMA
    // node, cache and package.
    relation.relationship = static_cast<ProcessorRelationship>(record.Relationship);
    // The core flags share a union with data of other relationships, so the relationship must be
    // tested before they are read.
    relation.flags = record.Relationship == RelationProcessorCore && record.ProcessorCore.Flags != 0
                         ? kCoreHasSiblingThreads
                         : 0;
    return relation;
}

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

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r{0, 0, 0, 0};
    // Also tells whether the instruction exists at all (an i386 without it gives 0).
    if (__get_cpuid_max(0, nullptr) == 0) return r;
    // The leaf is not compared with the processor's highest one, so the caller has to know that it
    // is supported.
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

bool SystemTopologyAvailable() {
    return SystemTopologyFunction() != nullptr;
}

bool GetLogicalProcessorInformation(ProcessorRelation* buffer, uint32_t* length) {
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    if (!ReadSystemRecords(&records)) {
        *length = 0;
        return false;
    }
    // Counted in this library's 12-byte records, not the system's: 10 records need 120 bytes. The
    // records are read afresh on each call, so the need may differ between the sizing call and the
    // filling one.
    const uint32_t needed = static_cast<uint32_t>(records.size() * sizeof(ProcessorRelation));
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return false;
    }
    for (size_t i = 0; i < records.size(); ++i) buffer[i] = ToRelation(records[i]);
    *length = needed;
    return true;
}

}  // namespace Platform
