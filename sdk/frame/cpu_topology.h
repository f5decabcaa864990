#pragma once
// Processor topology: which processor cores the process can use.
//
// One process-wide topology is built while the library loads and kept until it unloads. Nothing
// consults it; what matters is the probe and its effects on the process. Where the system reports
// its topology, the probe reads that and leaves the affinity alone. Otherwise it pins the loading
// thread to each processor in turn to read its APIC id with the identification instruction, then
// restores the process and thread affinity.
#include <cstdint>
#include <memory>
#include <mutex>

#include "sdk/platform/cpu.h"

// The identification leaves that are read once and kept: leaf 0 (vendor, highest basic leaf) and
// leaf 0x80000000 (highest extended leaf).
struct CpuidLeaves {
    char vendor[13];  // twelve characters and a NUL
    uint32_t highestBasicLeaf;
    uint32_t highestExtendedLeaf;

    bool IsGenuineIntel() const;
    bool IsAuthenticAmd() const;
};

// The services the probe needs from the system, behind one interface so that another set of
// processors can stand in for the machine's own.
class CpuTopologyPlatform {
public:
    virtual ~CpuTopologyPlatform() = default;

    virtual Platform::CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) = 0;
    // Whether the system reports its topology (asked at most once per platform object).
    virtual bool QuerySystemTopologyAvailable() = 0;
    // The two-call form of Platform::GetLogicalProcessorInformation.
    virtual bool GetLogicalProcessorInformation(Platform::ProcessorRelation* buffer, uint32_t* length) = 0;
    virtual bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask) = 0;
    virtual bool SetProcessAffinityMask(uint32_t mask) = 0;
    // Returns the thread's previous mask, 0 on failure.
    virtual uint32_t SetThreadAffinityMask(uint32_t mask) = 0;
    virtual void Sleep0() = 0;

    // Leaves 0 and 0x80000000, read on first use and cached for this object's life.
    const CpuidLeaves& IdentificationLeaves();
    // QuerySystemTopologyAvailable, decided on first use and cached.
    bool SystemTopologyAvailable();

private:
    std::once_flag leavesOnce_;
    CpuidLeaves leaves_{};
    std::once_flag availableOnce_;
    bool available_ = false;
};

// The machine's own services; one object per process, so its caches hold once per process.
CpuTopologyPlatform& SystemCpuTopologyPlatform();

class CpuTopology {
public:
    virtual ~CpuTopology() = default;
    virtual bool IsFallback() const = 0;
    // Cores the process may run on.
    virtual uint32_t AvailableCoreCount() const = 0;
    // Cores of the machine (as far as the 32-bit masks reach).
    virtual uint32_t SystemCoreCount() const = 0;
    // Processor mask of the index-th core the process may run on, limited to the process affinity;
    // 0 for an index at or past AvailableCoreCount.
    virtual uint32_t CoreAffinityMask(uint32_t index) const = 0;

    // Builds the topology with the machine's services. force skips the system's own topology and
    // probes with the identification instruction. Null only when memory ran out.
    static std::unique_ptr<CpuTopology> Create(bool force);
    static std::unique_ptr<CpuTopology> Create(bool force, CpuTopologyPlatform& platform);
};

// The system's own records; cores are the records of the core relationship.
class GlpiCpuTopology final : public CpuTopology {
public:
    GlpiCpuTopology(CpuTopologyPlatform& platform, std::unique_ptr<Platform::ProcessorRelation[]> records,
                    uint32_t recordCount);
    bool IsFallback() const override { return false; }
    uint32_t AvailableCoreCount() const override;
    uint32_t SystemCoreCount() const override;
    uint32_t CoreAffinityMask(uint32_t index) const override;

    uint32_t RecordCount() const { return recordCount_; }
    const Platform::ProcessorRelation* Records() const { return records_.get(); }

private:
    CpuTopologyPlatform& platform_;
    std::unique_ptr<Platform::ProcessorRelation[]> records_;
    uint32_t recordCount_;
};

// APIC ids read processor by processor; the constructor runs the probe. Processors whose APIC ids
// agree but for the bits that number the threads of one core share a core.
class CpuidCpuTopology final : public CpuTopology {
public:
    explicit CpuidCpuTopology(CpuTopologyPlatform& platform);
    bool IsFallback() const override { return false; }
    uint32_t AvailableCoreCount() const override;
    uint32_t SystemCoreCount() const override;
    uint32_t CoreAffinityMask(uint32_t index) const override;

    // The processors probed (the system mask) and the initial APIC id of each, by processor number.
    uint32_t ProbedMask() const { return probedMask_; }
    uint8_t ApicId(uint32_t processor) const {
        return processor < Platform::kMaskProcessorCount ? apicIds_[processor] : 0;
    }
    uint32_t CoresPerPackage() const { return coresPerPackage_; }

private:
    // Masks of the cores of the probed processors, in order of their lowest processor; returns
    // how many there are.
    uint32_t CoreMasks(uint32_t masks[Platform::kMaskProcessorCount]) const;

    CpuTopologyPlatform& platform_;
    uint32_t probedMask_ = 0;
    uint8_t apicIds_[Platform::kMaskProcessorCount] = {};
    uint32_t coresPerPackage_ = 1;
    uint32_t logicalPerPackage_ = 1;
};

// One core: the process affinity mask.
class FallbackCpuTopology final : public CpuTopology {
public:
    explicit FallbackCpuTopology(CpuTopologyPlatform& platform) : platform_(platform) {}
    bool IsFallback() const override { return true; }
    uint32_t AvailableCoreCount() const override { return 1; }
    uint32_t SystemCoreCount() const override { return 1; }
    uint32_t CoreAffinityMask(uint32_t index) const override;

private:
    CpuTopologyPlatform& platform_;
};
