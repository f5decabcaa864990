#include "sdk/frame/cpu_topology.h"

#include <cstring>
#include <new>

namespace {

using Platform::kMaskProcessorCount;
using Platform::ProcessorRelation;
using Platform::ProcessorRelationship;

constexpr uint32_t kHyperThreadingBit = 1u << 28;  // leaf 1, EDX
constexpr uint32_t kExtendedCoreCountLeaf = 0x80000008u;

// Forwards to the Platform functions and adds no state; the caches live in the base class.
class SystemPlatform final : public CpuTopologyPlatform {
public:
    Platform::CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) override {
        return Platform::Cpuid(leaf, subleaf);
    }
    bool QuerySystemTopologyAvailable() override { return Platform::SystemTopologyAvailable(); }
    bool GetLogicalProcessorInformation(ProcessorRelation* buffer, uint32_t* length) override {
        return Platform::GetLogicalProcessorInformation(buffer, length);
    }
    bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask) override {
        return Platform::GetProcessAffinityMask(processMask, systemMask);
    }
    bool SetProcessAffinityMask(uint32_t mask) override { return Platform::SetProcessAffinityMask(mask); }
    uint32_t SetThreadAffinityMask(uint32_t mask) override { return Platform::SetThreadAffinityMask(mask); }
    void Sleep0() override { Platform::YieldProcessorTime(); }
};

// The process affinity that limits the cores reported; no limit when it cannot be read.
uint32_t ProcessMaskOrAll(CpuTopologyPlatform& platform) {
    uint32_t process = 0;
    uint32_t system = 0;
    // A failed query yields all bits set, so masking with the result removes nothing and the cores
    // stay visible.
    return platform.GetProcessAffinityMask(&process, &system) ? process : 0xFFFFFFFFu;
}

// Whether the probe can change the affinity and put everything back: every change is undone at once.
// Setting the process's mask sets its threads' too, and a thread's own mask can be learnt only as what a
// change of it returns: so the thread is set to the process's mask before the process's is changed and
// back to its own mask after the process's is restored, lest a thread narrower than its process end with
// the process's mask.
bool AffinityCanChange(CpuTopologyPlatform& platform) {
    uint32_t process = 0;
    uint32_t system = 0;
    if (!platform.GetProcessAffinityMask(&process, &system)) return false;
    const bool checkThread = system > 1;
    uint32_t threadMask = 0;
    if (checkThread) {
        threadMask = platform.SetThreadAffinityMask(process);
        if (threadMask == 0) return false;
    }
    bool changed = true;
    if (process != system) {
        changed = platform.SetProcessAffinityMask(system) && platform.SetProcessAffinityMask(process);
    }
    // The thread gets its own mask back even when the process's could not change.
    if (checkThread && platform.SetThreadAffinityMask(threadMask) == 0) return false;
    return changed;
}

// Gives null when the allocation fails, which Create passes on to its caller.
std::unique_ptr<CpuTopology> MakeFallback(CpuTopologyPlatform& platform) {
    return std::unique_ptr<CpuTopology>(new (std::nothrow) FallbackCpuTopology(platform));
}

// The system's topology in its two-call form. A query that fails after the first call gives the
// fallback rather than a topology without records.
std::unique_ptr<CpuTopology> CreateFromSystem(CpuTopologyPlatform& platform) {
    uint32_t length = 0;
    // Only the length matters here, so the result is ignored. If length stays 0, count is 0 and
    // the fallback is used.
    platform.GetLogicalProcessorInformation(nullptr, &length);
    uint32_t count = length / sizeof(ProcessorRelation);
    if (count == 0) return MakeFallback(platform);
    std::unique_ptr<ProcessorRelation[]> records(new (std::nothrow) ProcessorRelation[count]);
    if (!records) return nullptr;
    length = count * static_cast<uint32_t>(sizeof(ProcessorRelation));
    if (!platform.GetLogicalProcessorInformation(records.get(), &length)) return MakeFallback(platform);
    // The second call may report fewer records than the first. Taking the smaller number keeps
    // reads to records that were filled and within the allocation.
    uint32_t filled = length / sizeof(ProcessorRelation);
    if (filled < count) count = filled;
    if (count == 0) return MakeFallback(platform);
    return std::unique_ptr<CpuTopology>(new (std::nothrow)
                                            GlpiCpuTopology(platform, std::move(records), count));
}

}  // namespace

// --- Cached leaves and platform --------------------------------------------------------------------

bool CpuidLeaves::IsGenuineIntel() const {
    return std::strcmp(vendor, "GenuineIntel") == 0;
}
// Like its Intel counterpart, this relies on the NUL that IdentificationLeaves puts after the
// twelve vendor characters.
bool CpuidLeaves::IsAuthenticAmd() const {
    return std::strcmp(vendor, "AuthenticAMD") == 0;
}

const CpuidLeaves& CpuTopologyPlatform::IdentificationLeaves() {
    // Concurrent first callers wait here until one of them has filled leaves_, so the reference
    // returned refers to complete data.
    std::call_once(leavesOnce_, [this] {
        Platform::CpuidRegisters basic = Cpuid(0, 0);
        leaves_.highestBasicLeaf = basic.eax;
        // The vendor text is EBX, EDX, ECX in that order.
        std::memcpy(leaves_.vendor, &basic.ebx, 4);
        std::memcpy(leaves_.vendor + 4, &basic.edx, 4);
        std::memcpy(leaves_.vendor + 8, &basic.ecx, 4);
        leaves_.vendor[12] = '\0';
        leaves_.highestExtendedLeaf = Cpuid(0x80000000u, 0).eax;
    });
    return leaves_;
}

bool CpuTopologyPlatform::SystemTopologyAvailable() {
    std::call_once(availableOnce_, [this] { available_ = QuerySystemTopologyAvailable(); });
    return available_;
}

CpuTopologyPlatform& SystemCpuTopologyPlatform() {
    // Constructed on first call, so it is ready even when called during static initialisation. As
    // that happens while g_loadTimeTopology is being initialised at the latest, the platform is
    // destroyed after it.
    static SystemPlatform platform;
    return platform;
}

// --- Create ------------------------------------------------------------------------------------

std::unique_ptr<CpuTopology> CpuTopology::Create(bool force) {
    return Create(force, SystemCpuTopologyPlatform());
}

std::unique_ptr<CpuTopology> CpuTopology::Create(bool force, CpuTopologyPlatform& platform) {
    // A forced call skips this branch and so never asks whether the system can report its
    // topology.
    if (!force && platform.SystemTopologyAvailable()) return CreateFromSystem(platform);
    const CpuidLeaves& leaves = platform.IdentificationLeaves();
    // The core count comes from a different leaf for each of these two vendors. The probe's
    // constructor treats anything that is not Intel as AMD, so other vendors must be turned away
    // here.
    if (!leaves.IsGenuineIntel() && !leaves.IsAuthenticAmd()) return MakeFallback(platform);
    if (!AffinityCanChange(platform)) return MakeFallback(platform);
    // Allocated before the probe runs, so running out of memory changes no affinity.
    return std::unique_ptr<CpuTopology>(new (std::nothrow) CpuidCpuTopology(platform));
}

// --- GlpiCpuTopology ---------------------------------------------------------------------------

GlpiCpuTopology::GlpiCpuTopology(CpuTopologyPlatform& platform, std::unique_ptr<ProcessorRelation[]> records,
                                 uint32_t recordCount)
    : platform_(platform), records_(std::move(records)), recordCount_(records_ ? recordCount : 0) {}

uint32_t GlpiCpuTopology::AvailableCoreCount() const {
    const uint32_t process = ProcessMaskOrAll(platform_);
    uint32_t count = 0;
    for (uint32_t i = 0; i < recordCount_; ++i) {
        // A core counts as available when at least one of its processors is in the process mask,
        // not only when all of them are.
        if (records_[i].relationship == ProcessorRelationship::Core &&
            (records_[i].processorMask & process) != 0) {
            ++count;
        }
    }
    return count;
}

uint32_t GlpiCpuTopology::SystemCoreCount() const {
    uint32_t count = 0;
    for (uint32_t i = 0; i < recordCount_; ++i) {
        if (records_[i].relationship == ProcessorRelationship::Core) ++count;
    }
    return count;
}

// Cores without a usable processor are skipped before index is decremented, so the numbering
// matches AvailableCoreCount. With core masks 0x3 and 0xC and a process mask of 0x6, index 0 gives
// 0x2, index 1 gives 0x4 and index 2 gives 0.
uint32_t GlpiCpuTopology::CoreAffinityMask(uint32_t index) const {
    const uint32_t process = ProcessMaskOrAll(platform_);
    for (uint32_t i = 0; i < recordCount_; ++i) {
        if (records_[i].relationship != ProcessorRelationship::Core) continue;
        const uint32_t usable = records_[i].processorMask & process;
        if (usable == 0) continue;
        if (index == 0) return usable;
        --index;
    }
    return 0;
}

// --- CpuidCpuTopology --------------------------------------------------------------------------

CpuidCpuTopology::CpuidCpuTopology(CpuTopologyPlatform& platform) : platform_(platform) {
    const CpuidLeaves& leaves = platform_.IdentificationLeaves();
    const Platform::CpuidRegisters features = platform_.Cpuid(1, 0);
    if (features.edx & kHyperThreadingBit) {
        // Bits 16 to 23 of EBX hold the logical processor count: 0x00100800 gives 16.
        logicalPerPackage_ = (features.ebx >> 16) & 0xFF;
        if (leaves.IsGenuineIntel()) {
            // Leaf 4 is read only if the processor has it; otherwise the count stays 1. Bits 26 to
            // 31 of its EAX hold the core count less one, so 0x1C000000 gives 7 + 1 = 8.
            if (leaves.highestBasicLeaf >= 4)
                coresPerPackage_ = ((platform_.Cpuid(4, 0).eax >> 26) & 0x3F) + 1;
        } else if (leaves.highestExtendedLeaf >= kExtendedCoreCountLeaf) {
            // The low byte of ECX is likewise one less than the count: 3 means 4 cores.
            coresPerPackage_ = (platform_.Cpuid(kExtendedCoreCountLeaf, 0).ecx & 0xFF) + 1;
        }
    }
    if (logicalPerPackage_ == 0) logicalPerPackage_ = 1;

    uint32_t process = 0;
    uint32_t system = 0;
    // Without the masks there is nothing to put back afterwards, so nothing is pinned.
    if (!platform_.GetProcessAffinityMask(&process, &system) || system == 0) return;
    // With one processor there is nothing to tell apart, so id 0 is recorded without pinning.
    if (system == 1) {
        probedMask_ = 1;
        apicIds_[0] = 0;
        return;
    }
    // Zero means that the mask is not known yet, which is also what a failed pin returns.
    uint32_t earlierThreadMask = 0;
    if (process != system) {
        // Setting the process's mask sets its threads' too, so after widening the first pin would
        // return the widened mask: take the thread's own mask before.
        earlierThreadMask = platform_.SetThreadAffinityMask(process);
        platform_.SetProcessAffinityMask(system);
    }
    for (uint32_t processor = 0; processor < kMaskProcessorCount; ++processor) {
        const uint32_t bit = 1u << processor;
        if ((system & bit) == 0) continue;
        const uint32_t previous = platform_.SetThreadAffinityMask(bit);
        // When the masks were equal, the first pin that succeeds returns the thread's original
        // mask. Later pins return the preceding pin's bit, so they must not overwrite it.
        if (earlierThreadMask == 0) earlierThreadMask = previous;
        // Yields so that the thread can move to the pinned processor before CPUID runs; the
        // instruction reports the id of whichever processor executes it.
        platform_.Sleep0();
        const uint8_t apicId = static_cast<uint8_t>(platform_.Cpuid(1, 0).ebx >> 24);
        // Where the pin failed the thread may be anywhere: its id would belong to another processor.
        if (previous == 0) continue;
        apicIds_[processor] = apicId;
        probedMask_ |= bit;
    }
    // The process mask goes back first: setting it also sets the threads' masks and would
    // overwrite a narrower thread mask restored earlier.
    platform_.SetProcessAffinityMask(process);
    // Restoring needs the earlier mask; a thread that was never pinned still has it.
    if (earlierThreadMask != 0) platform_.SetThreadAffinityMask(earlierThreadMask);
    platform_.Sleep0();
}

// Drops the thread bits from each APIC id and groups processors whose remaining bits agree. With
// 16 logical processors and 8 cores per package there are 2 threads per core and 1 thread bit, so
// ids 0, 1, 2, 3 give keys 0, 0, 1, 1 and masks 0x3 and 0xC. The package bits stay in the key,
// which keeps cores of different packages apart. Entries of masks beyond the returned count are
// left unwritten.
uint32_t CpuidCpuTopology::CoreMasks(uint32_t masks[kMaskProcessorCount]) const {
    uint32_t threadsPerCore = 1;
    if (coresPerPackage_ != 0 && coresPerPackage_ < logicalPerPackage_) {
        threadsPerCore = logicalPerPackage_ / coresPerPackage_;
    }
    // Rounds up to whole bits: 3 threads per core need 2 bits.
    uint32_t threadBits = 0;
    while ((1u << threadBits) < threadsPerCore) ++threadBits;  // threadsPerCore <= 255: at most 8

    uint32_t keys[kMaskProcessorCount];
    uint32_t count = 0;
    for (uint32_t processor = 0; processor < kMaskProcessorCount; ++processor) {
        const uint32_t bit = 1u << processor;
        if ((probedMask_ & bit) == 0) continue;
        const uint32_t key = static_cast<uint32_t>(apicIds_[processor]) >> threadBits;
        uint32_t core = 0;
        while (core < count && keys[core] != key) ++core;
        // A new key opens a new entry. Since processors are visited in ascending order, cores end
        // up sorted by their lowest processor.
        if (core == count) {
            keys[count] = key;
            masks[count] = 0;
            ++count;
        }
        masks[core] |= bit;
    }
    return count;
}

uint32_t CpuidCpuTopology::AvailableCoreCount() const {
    uint32_t masks[kMaskProcessorCount];
    const uint32_t cores = CoreMasks(masks);
    const uint32_t process = ProcessMaskOrAll(platform_);
    uint32_t count = 0;
    for (uint32_t core = 0; core < cores; ++core) {
        if (masks[core] & process) ++count;
    }
    return count;
}

// Ignores the process affinity, so it can exceed AvailableCoreCount.
uint32_t CpuidCpuTopology::SystemCoreCount() const {
    uint32_t masks[kMaskProcessorCount];
    return CoreMasks(masks);
}

uint32_t CpuidCpuTopology::CoreAffinityMask(uint32_t index) const {
    uint32_t masks[kMaskProcessorCount];
    const uint32_t cores = CoreMasks(masks);
    const uint32_t process = ProcessMaskOrAll(platform_);
    for (uint32_t core = 0; core < cores; ++core) {
        // The mask returned holds only the core's permitted processors, so it can be narrower than
        // the core itself.
        const uint32_t usable = masks[core] & process;
        if (usable == 0) continue;
        if (index == 0) return usable;
        --index;
    }
    return 0;
}

// --- FallbackCpuTopology -----------------------------------------------------------------------

uint32_t FallbackCpuTopology::CoreAffinityMask(uint32_t index) const {
    if (index != 0) return 0;
    uint32_t process = 0;
    uint32_t system = 0;
    // An unreadable affinity gives 0 here, unlike ProcessMaskOrAll, although AvailableCoreCount
    // still reports one core.
    return platform_.GetProcessAffinityMask(&process, &system) ? process : 0;
}

// --- The load-time topology --------------------------------------------------------------------

namespace {
// Built by the library's static initialisation and destroyed when it unloads. Nothing reads it: the
// probe is what is wanted of it.
const std::unique_ptr<CpuTopology> g_loadTimeTopology = CpuTopology::Create(false);
}  // namespace
