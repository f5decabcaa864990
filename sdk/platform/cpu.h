#pragma once
// Processor services: affinity masks, the processor's identification instruction and the processor
// topology the system reports.
//
// Masks are 32 bits wide, bit n standing for processor number n. Processors numbered 32 and up are
// outside every mask and are left out of what these functions report; a mask is never built by
// shifting 1 by 32 or more.
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// Number of processors a mask can describe.
constexpr uint32_t kMaskProcessorCount = 32;

// Mask of processors 0 to count-1; all 32 bits when count is 32 or more.
uint32_t LowProcessorsMask(uint32_t count);

#if !defined(_WIN32)
// Reads a processor list as sysfs writes it ("0-3,8,10-11", optionally ending in a newline) into
// a mask; numbers of 32 and up are skipped. *listed, when given, receives how many processors the
// list names, those outside the mask included. An empty list is valid and names none. Returns false
// on malformed text (then *mask and *listed are left alone).
bool ParseProcessorList(const std::string& text, uint32_t* mask, uint32_t* listed = nullptr);
#endif

// --- Affinity ------------------------------------------------------------------------------------

// The affinity of the process and the processors online. False when either cannot be read or when
// the process may run only on processors outside the 32-bit masks.
bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask);

// Restricts every thread of the process to the mask. False for 0, for a mask with processors that are
// not online, or when the system refuses.
bool SetProcessAffinityMask(uint32_t mask);

// Restricts the calling thread to the mask. Returns the thread's previous mask, 0 on failure (0, a
// mask with processors that are not online, or a refusal of the system).
uint32_t SetThreadAffinityMask(uint32_t mask);

// Gives up the rest of the calling thread's time slice, so that a thread whose affinity has just
// changed moves to an allowed processor.
void YieldProcessorTime();

// --- Identification instruction ------------------------------------------------------------------

struct CpuidRegisters {
    uint32_t eax;
    uint32_t ebx;
    uint32_t ecx;
    uint32_t edx;
};

// Executes the identification instruction for a leaf and sub-leaf; all registers 0 when the
// processor has no such instruction. Leaf 0 (the vendor and the highest basic leaf, which cannot
// change while the process runs) is executed once per process, with the check that the instruction
// exists; later reads of it are answered from what it gave.
CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf);

// How many times the identification instruction has been executed in this process (for tests).
uint32_t IdentificationInstructionCount();

// --- Topology from the system --------------------------------------------------------------------

enum class ProcessorRelationship : uint32_t {
    Core = 0,  // processors that share one core
    NumaNode = 1,
    Cache = 2,
    Package = 3,  // processors of one physical package
};

// One relationship of processors, as the system reports it: the layout of the system's own record
// (24 bytes), so that the system fills a buffer of these directly.
struct ProcessorRelation {
    uint32_t processorMask;
    ProcessorRelationship relationship;
    uint8_t flags;  // for a core: kCoreHasSiblingThreads when it runs more than one processor
    uint8_t details[15];  // what the system tells of other relationships (caches, nodes); not read
};
static_assert(sizeof(ProcessorRelation) == 24, "the system's record");

constexpr uint8_t kCoreHasSiblingThreads = 1;

#if !defined(_WIN32)
// Linux reports the topology in sysfs; these read it.

// Builds the core and package relationships of the processors online from a sysfs processor folder
// (normally "/sys/devices/system/cpu"): one record per distinct set of thread siblings, then one per
// distinct package. False when the folder gives no processor or some processor has no topology.
bool ReadProcessorRelations(const std::string& cpuRoot, std::vector<ProcessorRelation>* relations);

// The processors online according to a sysfs processor folder: its "online" list, or else its
// "cpuN" entries. False when neither gives a processor inside the 32-bit masks.
bool ReadOnlineProcessorMask(const std::string& cpuRoot, uint32_t* mask);

#endif

// Whether the system's topology can be read: on Windows, the system is 6.0 or later and has
// GetLogicalProcessorInformation (looked up by name in the kernel, with the version check); on Linux,
// sysfs is mounted and describes the processors.
bool SystemTopologyAvailable();

// The system's relationships in the two-call form: *length is the buffer's size in bytes. When
// buffer is null or too small, sets *length to the bytes needed and returns false; otherwise fills
// the buffer, sets *length to the bytes written and returns true. False with *length 0 when the
// topology cannot be read. Each call is one query of the system (on Windows one call of its
// GetLogicalProcessorInformation; on Linux one reading of sysfs).
bool GetLogicalProcessorInformation(ProcessorRelation* buffer, uint32_t* length);

// How many queries GetLogicalProcessorInformation has made of the system in this process (for tests).
uint32_t SystemTopologyQueryCount();

}  // namespace Platform
