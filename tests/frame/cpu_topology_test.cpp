#include "sdk/frame/cpu_topology.h"

#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::ProcessorRelation;
using Platform::ProcessorRelationship;

// A machine of its own: processors with APIC ids, process, system and thread masks that the affinity
// calls change as the platform's do (setting the process's mask sets its threads'; a thread may be
// set to any processors online), and a log of every affinity call. The thread runs on the lowest
// processor of its mask, but moves there only when it yields.
class FakeMachine : public CpuTopologyPlatform {
public:
    // Identification.
    std::string vendor = "GenuineIntel";
    uint32_t highestBasicLeaf = 0xB;
    uint32_t highestExtendedLeaf = 0x80000008;
    bool hyperThreading = false;
    uint32_t logicalPerPackage = 1;
    uint32_t leaf4CoresPerPackage = 1;     // Intel
    uint32_t extendedCoresPerPackage = 1;  // AMD
    uint8_t apicIds[32] = {};

    // Topology from the system.
    bool systemTopology = false;
    std::vector<ProcessorRelation> records;
    bool failSecondQuery = false;

    // Affinity.
    uint32_t systemMask = 1;
    uint32_t processMask = 1;
    uint32_t threadMask = 1;
    uint32_t runningOn = 0;
    bool failGetProcess = false;
    bool failSetProcess = false;
    uint32_t failThreadPinTo = 0;  // pins to exactly this mask fail
    bool failSingleProcessorPins = false;

    // Observations.
    std::vector<std::string> affinityCalls;
    uint32_t leaf0Reads = 0;
    uint32_t extendedLeafReads = 0;
    uint32_t availabilityQueries = 0;
    uint32_t topologyQueries = 0;
    // For each leaf-1 read after the first: the processor it ran on and the process mask then.
    std::vector<uint32_t> leaf1Processors;
    std::vector<uint32_t> leaf1ProcessMasks;

    Platform::CpuidRegisters Cpuid(uint32_t leaf, uint32_t /*subleaf*/) override {
        Platform::CpuidRegisters r{0, 0, 0, 0};
        if (leaf == 0) {
            ++leaf0Reads;
            char text[12] = {};
            std::memcpy(text, vendor.data(), vendor.size() < 12 ? vendor.size() : 12);
            r.eax = highestBasicLeaf;
            std::memcpy(&r.ebx, text, 4);
            std::memcpy(&r.edx, text + 4, 4);
            std::memcpy(&r.ecx, text + 8, 4);
        } else if (leaf == 1) {
            r.ebx = (static_cast<uint32_t>(apicIds[runningOn]) << 24) | (logicalPerPackage << 16);
            r.edx = hyperThreading ? 1u << 28 : 0;
            leaf1Processors.push_back(runningOn);
            leaf1ProcessMasks.push_back(processMask);
        } else if (leaf == 4) {
            r.eax = (leaf4CoresPerPackage - 1) << 26;
        } else if (leaf == 0x80000000) {
            ++extendedLeafReads;
            r.eax = highestExtendedLeaf;
        } else if (leaf == 0x80000008) {
            r.ecx = extendedCoresPerPackage - 1;
        }
        return r;
    }
    bool QuerySystemTopologyAvailable() override {
        ++availabilityQueries;
        return systemTopology;
    }
    bool GetLogicalProcessorInformation(ProcessorRelation* buffer, uint32_t* length) override {
        ++topologyQueries;
        const uint32_t needed = static_cast<uint32_t>(records.size() * sizeof(ProcessorRelation));
        if (buffer == nullptr || *length < needed) {
            *length = needed;
            return false;
        }
        if (failSecondQuery) return false;
        std::memcpy(buffer, records.data(), needed);
        *length = needed;
        return true;
    }
    bool GetProcessAffinityMask(uint32_t* process, uint32_t* system) override {
        affinityCalls.push_back("GetProcess");
        if (failGetProcess) return false;
        *process = processMask;
        *system = systemMask;
        return true;
    }
    bool SetProcessAffinityMask(uint32_t mask) override {
        affinityCalls.push_back("SetProcess " + std::to_string(mask));
        if (failSetProcess || mask == 0 || (mask & ~systemMask) != 0) return false;
        processMask = threadMask = mask;  // every thread of the process takes the process's mask
        return true;
    }
    uint32_t SetThreadAffinityMask(uint32_t mask) override {
        affinityCalls.push_back("SetThread " + std::to_string(mask));
        if (mask == 0 || mask == failThreadPinTo || (mask & ~systemMask) != 0) return 0;
        if (failSingleProcessorPins && (mask & (mask - 1)) == 0) return 0;
        uint32_t previous = threadMask;
        threadMask = mask;
        return previous;
    }
    void Sleep0() override {
        affinityCalls.push_back("Sleep0");
        for (uint32_t p = 0; p < 32; ++p) {
            if (threadMask & (1u << p)) {
                runningOn = p;
                break;
            }
        }
    }

    uint32_t ChangingCalls() const {
        uint32_t count = 0;
        for (const std::string& call : affinityCalls) count += call.rfind("Set", 0) == 0 ? 1 : 0;
        return count;
    }

    // Processors 0 to count-1 online, the process and thread allowed on all of them.
    void Processors(uint32_t count) {
        systemMask = processMask = threadMask = Platform::LowProcessorsMask(count);
        for (uint32_t p = 0; p < 32; ++p) apicIds[p] = static_cast<uint8_t>(p);
    }
};

ProcessorRelation Core(uint32_t mask) {
    return {mask, ProcessorRelationship::Core, 0, {}};
}
ProcessorRelation Package(uint32_t mask) {
    return {mask, ProcessorRelationship::Package, 0, {}};
}

TEST(CpuTopologyIdentification, LeavesAreReadOnceAndTheVendorIsRecognised) {
    FakeMachine machine;
    machine.vendor = "AuthenticAMD";
    machine.highestBasicLeaf = 0x10;
    machine.highestExtendedLeaf = 0x8000001F;
    const CpuidLeaves& leaves = machine.IdentificationLeaves();
    EXPECT_STREQ(leaves.vendor, "AuthenticAMD");
    EXPECT_EQ(leaves.highestBasicLeaf, 0x10u);
    EXPECT_EQ(leaves.highestExtendedLeaf, 0x8000001Fu);
    EXPECT_TRUE(leaves.IsAuthenticAmd());
    EXPECT_FALSE(leaves.IsGenuineIntel());

    CpuTopology::Create(true, machine);
    CpuTopology::Create(false, machine);
    CpuTopology::Create(false, machine);
    EXPECT_EQ(machine.leaf0Reads, 1u);
    EXPECT_EQ(machine.extendedLeafReads, 1u);
    EXPECT_EQ(machine.availabilityQueries, 1u);
}

// The system's topology: the records are kept and the affinity is left alone.
TEST(CpuTopologyFromSystem, KeepsTheRecordsWithoutTouchingAffinity) {
    FakeMachine machine;
    machine.Processors(8);
    machine.processMask = 0x0F;
    machine.threadMask = 0x0F;
    machine.systemTopology = true;
    machine.records = {Core(0x03), Core(0x0C), Core(0x30), Core(0xC0), Package(0xFF)};

    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
    ASSERT_NE(topology, nullptr);
    const auto* glpi = dynamic_cast<const GlpiCpuTopology*>(topology.get());
    ASSERT_NE(glpi, nullptr);
    EXPECT_FALSE(topology->IsFallback());
    EXPECT_EQ(machine.topologyQueries, 2u);
    EXPECT_TRUE(machine.affinityCalls.empty());
    EXPECT_EQ(machine.leaf0Reads, 0u);
    ASSERT_EQ(glpi->RecordCount(), 5u);
    EXPECT_EQ(glpi->Records()[4].relationship, ProcessorRelationship::Package);

    EXPECT_EQ(topology->SystemCoreCount(), 4u);
    EXPECT_EQ(topology->AvailableCoreCount(), 2u);
    EXPECT_EQ(topology->CoreAffinityMask(0), 0x03u);
    EXPECT_EQ(topology->CoreAffinityMask(1), 0x0Cu);
    EXPECT_EQ(topology->CoreAffinityMask(2), 0u);
    machine.processMask = 0x15;  // one processor of each of three cores
    EXPECT_EQ(topology->AvailableCoreCount(), 3u);
    EXPECT_EQ(topology->CoreAffinityMask(2), 0x10u);
    EXPECT_EQ(machine.ChangingCalls(), 0u);
}

TEST(CpuTopologyFromSystem, AFailedQueryGivesTheFallbackRatherThanNoCores) {
    struct Case {
        const char* name;
        bool noRecords;
        bool failSecond;
    };
    for (const Case& c : {Case{"no records", true, false}, Case{"second query fails", false, true}}) {
        FakeMachine machine;
        machine.Processors(4);
        machine.systemTopology = true;
        if (!c.noRecords) machine.records = {Core(0x3), Core(0xC)};
        machine.failSecondQuery = c.failSecond;
        std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
        ASSERT_NE(topology, nullptr) << c.name;
        EXPECT_TRUE(topology->IsFallback()) << c.name;
        EXPECT_EQ(topology->AvailableCoreCount(), 1u) << c.name;
        EXPECT_EQ(machine.ChangingCalls(), 0u) << c.name;
    }
}

TEST(CpuTopologyFromSystem, ForcingSkipsTheSystemTopology) {
    FakeMachine machine;
    machine.Processors(2);
    machine.systemTopology = true;
    machine.records = {Core(0x3)};
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(true, machine);
    ASSERT_NE(topology, nullptr);
    EXPECT_NE(dynamic_cast<const CpuidCpuTopology*>(topology.get()), nullptr);
    EXPECT_EQ(machine.topologyQueries, 0u);
}

TEST(CpuTopologyProbe, UnknownVendorGivesTheFallbackWithoutAnyAffinityCall) {
    for (const char* vendor : {"CyrixInstead", "", "GenuineIntex", "AuthenticAM"}) {
        FakeMachine machine;
        machine.vendor = vendor;
        machine.Processors(4);
        machine.processMask = 0x3;
        std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
        ASSERT_NE(topology, nullptr) << vendor;
        EXPECT_TRUE(topology->IsFallback()) << vendor;
        EXPECT_TRUE(machine.affinityCalls.empty()) << vendor;
        EXPECT_EQ(topology->SystemCoreCount(), 1u);
        EXPECT_EQ(topology->CoreAffinityMask(0), 0x3u);
        EXPECT_EQ(topology->CoreAffinityMask(1), 0u);
    }
}

TEST(CpuTopologyProbe, SingleProcessorChangesNoAffinity) {
    for (const char* vendor : {"GenuineIntel", "AuthenticAMD"}) {
        FakeMachine machine;
        machine.vendor = vendor;
        machine.Processors(1);
        machine.apicIds[0] = 7;
        std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
        ASSERT_NE(topology, nullptr);
        const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
        ASSERT_NE(cpuid, nullptr) << vendor;
        EXPECT_EQ(machine.ChangingCalls(), 0u) << vendor;
        EXPECT_EQ(cpuid->ProbedMask(), 1u);
        EXPECT_EQ(cpuid->ApicId(0), 0u);  // the single processor is taken as APIC id 0
        EXPECT_EQ(topology->SystemCoreCount(), 1u);
        EXPECT_EQ(topology->CoreAffinityMask(0), 1u);
    }
}

// A process restricted to two of four processors is widened for the probe, every processor is read
// from itself, and both masks are what they were afterwards. The thread's earlier mask is taken
// before the widening: the first pin would return the widened one.
TEST(CpuTopologyProbe, RestrictedProcessIsWidenedThenRestored) {
    FakeMachine machine;
    machine.Processors(4);
    machine.processMask = 0x6;
    machine.threadMask = 0x6;
    machine.runningOn = 1;
    for (uint32_t p = 0; p < 4; ++p) machine.apicIds[p] = static_cast<uint8_t>(0x10 + 2 * p);

    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
    ASSERT_NE(topology, nullptr);
    const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
    ASSERT_NE(cpuid, nullptr);
    EXPECT_EQ(machine.processMask, 0x6u);
    EXPECT_EQ(machine.threadMask, 0x6u);
    EXPECT_EQ(machine.affinityCalls.back(), "Sleep0");
    EXPECT_EQ(machine.runningOn, 1u);

    // The first leaf-1 read is the feature read; then one per processor, each from that processor,
    // all while the process may run everywhere.
    ASSERT_EQ(machine.leaf1Processors.size(), 5u);
    for (uint32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(machine.leaf1Processors[p + 1], p);
        EXPECT_EQ(machine.leaf1ProcessMasks[p + 1], 0xFu);
        EXPECT_EQ(cpuid->ApicId(p), 0x10 + 2 * p);
    }
    EXPECT_EQ(cpuid->ProbedMask(), 0xFu);

    const std::vector<std::string> expected = {
        // The check that affinity can change, each change undone at once; the thread's mask is read
        // before the process's changes (which would reset it).
        "GetProcess", "SetThread 6", "SetProcess 15", "SetProcess 6", "SetThread 6",
        // The probe.
        "GetProcess", "SetThread 6", "SetProcess 15", "SetThread 1", "Sleep0", "SetThread 2", "Sleep0",
        "SetThread 4", "Sleep0", "SetThread 8", "Sleep0", "SetProcess 6", "SetThread 6", "Sleep0"};
    EXPECT_EQ(machine.affinityCalls, expected);
    // No hyper-threading: each processor is a core, limited to the process.
    EXPECT_EQ(topology->SystemCoreCount(), 4u);
    EXPECT_EQ(topology->AvailableCoreCount(), 2u);
    EXPECT_EQ(topology->CoreAffinityMask(0), 0x2u);
    EXPECT_EQ(topology->CoreAffinityMask(1), 0x4u);
}

// A thread narrower than its process: setting the process's mask resets the thread's, so the thread's own
// mask is taken before the process's is touched and given back after it is restored, in the check as well
// as in the probe.
TEST(CpuTopologyProbe, AThreadNarrowerThanItsProcessEndsWithItsOwnMask) {
    struct Case {
        const char* name;
        uint32_t process;
        uint32_t thread;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"process restricted",
         0x3,
         0x2,
         {// The check: the thread's mask is read first and set back last.
          "GetProcess", "SetThread 3", "SetProcess 15", "SetProcess 3", "SetThread 2",
          // The probe.
          "GetProcess", "SetThread 3", "SetProcess 15", "SetThread 1", "Sleep0", "SetThread 2", "Sleep0",
          "SetThread 4", "Sleep0", "SetThread 8", "Sleep0", "SetProcess 3", "SetThread 2", "Sleep0"}},
        {"process on every processor",
         0xF,
         0x4,
         {"GetProcess", "SetThread 15", "SetThread 4", "GetProcess", "SetThread 1", "Sleep0", "SetThread 2",
          "Sleep0", "SetThread 4", "Sleep0", "SetThread 8", "Sleep0", "SetProcess 15", "SetThread 4",
          "Sleep0"}},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.Processors(4);
        machine.processMask = c.process;
        machine.threadMask = c.thread;
        std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
        const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
        ASSERT_NE(cpuid, nullptr) << c.name;
        EXPECT_EQ(cpuid->ProbedMask(), 0xFu) << c.name;
        EXPECT_EQ(machine.processMask, c.process) << c.name;
        EXPECT_EQ(machine.threadMask, c.thread) << c.name;
        EXPECT_EQ(machine.affinityCalls, c.calls) << c.name;
    }
}

TEST(CpuTopologyProbe, FailedAffinityCheckGivesTheFallbackAndLeavesMasksAlone) {
    struct Case {
        const char* name;
        void (*setUp)(FakeMachine&);
    };
    const Case cases[] = {
        {"process mask unreadable", [](FakeMachine& m) { m.failGetProcess = true; }},
        {"process mask cannot change", [](FakeMachine& m) { m.failSetProcess = true; }},
        {"thread mask cannot change", [](FakeMachine& m) { m.failThreadPinTo = 0x6; }},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.Processors(4);
        machine.processMask = 0x6;
        machine.threadMask = 0x6;
        c.setUp(machine);
        std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
        ASSERT_NE(topology, nullptr) << c.name;
        EXPECT_TRUE(topology->IsFallback()) << c.name;
        EXPECT_EQ(machine.processMask, 0x6u) << c.name;
        EXPECT_EQ(machine.threadMask, 0x6u) << c.name;
        EXPECT_EQ(machine.leaf1Processors.size(), 0u) << c.name << ": no probe ran";
    }
}

// A pin that fails leaves that processor unprobed; the thread still gets back its earlier mask, which
// the first pin that worked returned.
TEST(CpuTopologyProbe, FailedPinsAreSkippedAndTheThreadIsRestored) {
    FakeMachine machine;
    machine.Processors(3);
    machine.threadMask = 0x5;
    machine.failThreadPinTo = 0x1;
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
    const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
    ASSERT_NE(cpuid, nullptr);
    EXPECT_EQ(cpuid->ProbedMask(), 0x6u);
    EXPECT_EQ(machine.threadMask, 0x5u);
    EXPECT_EQ(machine.processMask, 0x7u);
}

// When no pin works there is no earlier mask to go back to: the thread is left as it is, not set to
// an empty mask.
TEST(CpuTopologyProbe, NoPinWorkingLeavesTheThreadAlone) {
    FakeMachine machine;
    machine.Processors(2);
    machine.failSingleProcessorPins = true;
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
    const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
    ASSERT_NE(cpuid, nullptr);
    EXPECT_EQ(cpuid->ProbedMask(), 0u);
    EXPECT_EQ(topology->SystemCoreCount(), 0u);
    EXPECT_EQ(machine.threadMask, 0x3u);
    const std::vector<std::string> expected = {"GetProcess",   "SetThread 3", "SetThread 3", "GetProcess",
                                               "SetThread 1",  "Sleep0",      "SetThread 2", "Sleep0",
                                               "SetProcess 3", "Sleep0"};
    EXPECT_EQ(machine.affinityCalls, expected);
}

TEST(CpuTopologyProbe, ProcessMaskLostDuringTheProbePinsNothing) {
    // The check reads the masks once; a fake that fails the second read shows that the probe does
    // not go on with masks it could not read.
    class LosesMasks : public FakeMachine {
    public:
        bool GetProcessAffinityMask(uint32_t* process, uint32_t* system) override {
            if (++reads > 1) failGetProcess = true;
            return FakeMachine::GetProcessAffinityMask(process, system);
        }
        int reads = 0;
    };
    LosesMasks machine;
    machine.Processors(4);
    machine.processMask = machine.threadMask = 0x3;
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
    const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
    ASSERT_NE(cpuid, nullptr);
    EXPECT_EQ(cpuid->ProbedMask(), 0u);
    EXPECT_EQ(machine.processMask, 0x3u);
    EXPECT_EQ(machine.threadMask, 0x3u);
    const std::vector<std::string> checkOnly = {"GetProcess",   "SetThread 3", "SetProcess 15",
                                                "SetProcess 3", "SetThread 3", "GetProcess"};
    EXPECT_EQ(machine.affinityCalls, checkOnly);
}

// Forty processors: the system reports the 32 that the masks hold, all bits set. The probe visits
// processor 31 last and never shifts by 32.
TEST(CpuTopologyProbe, FortyProcessorsProbeTheThirtyTwoInTheMasks) {
    FakeMachine machine;
    machine.Processors(40);
    ASSERT_EQ(machine.systemMask, 0xFFFFFFFFu);
    machine.processMask = machine.threadMask = 0x0000FFFF;
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
    const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
    ASSERT_NE(cpuid, nullptr);
    EXPECT_EQ(cpuid->ProbedMask(), 0xFFFFFFFFu);
    ASSERT_EQ(machine.leaf1Processors.size(), 33u);
    EXPECT_EQ(machine.leaf1Processors.back(), 31u);
    EXPECT_EQ(cpuid->ApicId(31), 31u);
    EXPECT_EQ(cpuid->ApicId(32), 0u);
    EXPECT_EQ(topology->SystemCoreCount(), 32u);
    EXPECT_EQ(topology->AvailableCoreCount(), 16u);
    EXPECT_EQ(topology->CoreAffinityMask(15), 0x8000u);
    EXPECT_EQ(topology->CoreAffinityMask(16), 0u);
    EXPECT_EQ(machine.processMask, 0x0000FFFFu);
    EXPECT_EQ(machine.threadMask, 0x0000FFFFu);
}

// Cores from APIC ids: threads of one core differ only in the low bits that count threads per core
// (logical processors per package over cores per package).
TEST(CpuTopologyProbe, CoresPerPackageComeFromTheVendorsLeaf) {
    struct Case {
        const char* name;
        const char* vendor;
        bool hyperThreading;
        uint32_t highestBasicLeaf;
        uint32_t highestExtendedLeaf;
        uint32_t expectedCoresPerPackage;
        uint32_t expectedCores;
        uint32_t firstCoreMask;
    };
    const Case cases[] = {
        {"intel, two threads a core", "GenuineIntel", true, 0xB, 0x80000008, 2, 2, 0x3},
        {"intel without leaf 4", "GenuineIntel", true, 0x3, 0x80000008, 1, 1, 0xF},
        {"amd, two threads a core", "AuthenticAMD", true, 0xD, 0x80000008, 2, 2, 0x3},
        {"amd without leaf 0x80000008", "AuthenticAMD", true, 0xD, 0x80000004, 1, 1, 0xF},
        {"no hyper-threading", "GenuineIntel", false, 0xB, 0x80000008, 1, 4, 0x1},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.vendor = c.vendor;
        machine.Processors(4);
        machine.hyperThreading = c.hyperThreading;
        machine.highestBasicLeaf = c.highestBasicLeaf;
        machine.highestExtendedLeaf = c.highestExtendedLeaf;
        machine.logicalPerPackage = 4;
        machine.leaf4CoresPerPackage = 2;
        machine.extendedCoresPerPackage = 2;
        std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false, machine);
        const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get());
        ASSERT_NE(cpuid, nullptr) << c.name;
        EXPECT_EQ(cpuid->CoresPerPackage(), c.expectedCoresPerPackage) << c.name;
        EXPECT_EQ(topology->SystemCoreCount(), c.expectedCores) << c.name;
        EXPECT_EQ(topology->CoreAffinityMask(0), c.firstCoreMask) << c.name;
    }
}

uint32_t ThreadMask() {
#if defined(_WIN32)
    // The system tells a thread's mask only as the earlier one of a change: set it to the process's and back.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    const DWORD_PTR earlier = SetThreadAffinityMask(GetCurrentThread(), process);
    if (earlier != 0) SetThreadAffinityMask(GetCurrentThread(), earlier);
    return static_cast<uint32_t>(earlier);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof(set), &set);
    uint32_t mask = 0;
    for (uint32_t cpu = 0; cpu < 32; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
    }
    return mask;
#endif
}

// Where the system reports its topology, building it leaves the affinity of the process as it was.
TEST(CpuTopologyOnThisMachine, SystemTopologyLeavesAffinityAlone) {
    if (!SystemCpuTopologyPlatform().SystemTopologyAvailable()) GTEST_SKIP() << "no system topology";
    uint32_t processBefore = 0;
    uint32_t systemBefore = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&processBefore, &systemBefore));
    const uint32_t threadBefore = ThreadMask();

    const uint32_t queriesBefore = Platform::SystemTopologyQueryCount();
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(false);
    ASSERT_NE(topology, nullptr);
    EXPECT_EQ(Platform::SystemTopologyQueryCount() - queriesBefore, 2u) << "once for the length, once to fill";
    EXPECT_NE(dynamic_cast<const GlpiCpuTopology*>(topology.get()), nullptr);
    EXPECT_GE(topology->SystemCoreCount(), topology->AvailableCoreCount());
    EXPECT_GE(topology->AvailableCoreCount(), 1u);
    uint32_t covered = 0;
    for (uint32_t core = 0; core < topology->AvailableCoreCount(); ++core)
        covered |= topology->CoreAffinityMask(core);
    EXPECT_EQ(covered, processBefore);

    uint32_t processAfter = 0;
    uint32_t systemAfter = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&processAfter, &systemAfter));
    EXPECT_EQ(processAfter, processBefore);
    EXPECT_EQ(ThreadMask(), threadBefore);
}

// The pinning probe with the machine's own services, run in a child process so that whatever it
// does to the affinity cannot stay with the test program. The child restricts itself first, so that the
// probe has to widen the process and put it back: to its lowest processor, or to its two lowest with the
// probing thread on the upper one alone (a thread narrower than its process).
struct ForcedProbeCase {
    const char* name;
    bool narrowerThread;
};
const ForcedProbeCase kForcedProbeCases[] = {{"thread as wide as the process", false},
                                             {"thread narrower than the process", true}};

// The probe's run on the thread that calls it, which holds threadMask in a process of processMask: 0
// when all is well.
int ProbeOnThisThread(uint32_t processMask, uint32_t threadMask, uint32_t process, uint32_t system) {
    if (threadMask != processMask && Platform::SetThreadAffinityMask(threadMask) == 0) return 13;
    if (ThreadMask() != threadMask) return 14;
    std::unique_ptr<CpuTopology> topology = CpuTopology::Create(true);
    if (topology == nullptr) return 11;
    int failures = 0;
    uint32_t processAfter = 0;
    uint32_t systemAfter = 0;
    if (!Platform::GetProcessAffinityMask(&processAfter, &systemAfter)) return 12;
    if (processAfter != processMask) failures |= 1;
    if (ThreadMask() != threadMask) failures |= 2;
    if (const auto* cpuid = dynamic_cast<const CpuidCpuTopology*>(topology.get())) {
        // Each processor was read from itself: initial APIC ids differ from processor to processor.
        // (A container may hold processors online that no pin can reach; those the process had
        // are probed.)
        if ((cpuid->ProbedMask() & process) != process) failures |= 4;
        const uint32_t probed = cpuid->ProbedMask();
        for (uint32_t a = 0; a < 32 && system != 1; ++a) {
            for (uint32_t b = a + 1; b < 32; ++b) {
                if ((probed >> a & 1) && (probed >> b & 1) && cpuid->ApicId(a) == cpuid->ApicId(b))
                    failures |= 8;
            }
        }
    }
    return failures;
}

// The child's run: its exit status (0 when all is well).
int ForcedProbeFailures(uint32_t process, uint32_t system, bool narrowerThread) {
    const uint32_t lowest = process & (~process + 1);
    const uint32_t rest = process & ~lowest;
    const uint32_t second = rest & (~rest + 1);
    const uint32_t processMask = narrowerThread ? lowest | second : lowest;
    const uint32_t threadMask = narrowerThread ? second : lowest;
    if (!Platform::SetProcessAffinityMask(processMask)) return 77;  // affinity is not ours to change here
    // On a thread of its own: on Linux the process's mask is its first thread's, so only another thread
    // can be narrower than the process.
    int failures = 0;
    std::thread probe([&] { failures = ProbeOnThisThread(processMask, threadMask, process, system); });
    probe.join();
    return failures;
}

TEST(CpuTopologyOnThisMachine, ForcedProbeRestoresTheAffinity) {
    uint32_t process = 0;
    uint32_t system = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&process, &system));
    for (const ForcedProbeCase& c : kForcedProbeCases) {
        if (c.narrowerThread && (process & (process - 1)) == 0) {
            std::printf("%s: skipped, the process has one processor\n", c.name);
            continue;
        }
#if defined(_WIN32)
        // No fork here: the child is the test program run again for this statement alone.
        EXPECT_EXIT(std::_Exit(ForcedProbeFailures(process, system, c.narrowerThread)),
                    testing::ExitedWithCode(0), "")
            << c.name
            << ": 1: process mask, 2: thread mask, 4: processors probed, 8: same APIC id, 77: no affinity "
               "change";
#else
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(ForcedProbeFailures(process, system, c.narrowerThread));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the system refuses affinity changes";
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << c.name << ": 1: process mask, 2: thread mask, 4: processors probed, 8: same APIC id";
#endif
    }
}

}  // namespace
