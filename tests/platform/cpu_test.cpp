#include "sdk/platform/cpu.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Platform::ProcessorRelation;
using Platform::ProcessorRelationship;

// Count 32 is the edge: shifting a 32-bit value by 32 is undefined in C++, so full and larger
// counts must saturate to all ones. Count 31 still leaves bit 31 clear, giving 0x7FFFFFFF.
TEST(PlatformCpuMasks, LowProcessorsMaskNeverShiftsPastBit31) {
    struct Case {
        uint32_t count;
        uint32_t mask;
    };
    const Case cases[] = {{0, 0},           {1, 1},           {2, 3},           {31, 0x7FFFFFFF},
                          {32, 0xFFFFFFFF}, {33, 0xFFFFFFFF}, {40, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
    for (const Case& c : cases) EXPECT_EQ(Platform::LowProcessorsMask(c.count), c.mask) << c.count;
}

// The calling thread's own affinity and the processor it runs on, asked of the system directly.
uint32_t OwnThreadMask() {
#if defined(_WIN32)
    // A new thread has the process's affinity.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    return static_cast<uint32_t>(process);
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread, not the whole process, so this must run on the thread being
    // examined.
    sched_getaffinity(0, sizeof(set), &set);
    uint32_t own = 0;
    // Processors from 32 up are dropped so the result compares directly with the library's 32-bit
    // masks.
    for (uint32_t cpu = 0; cpu < 32; ++cpu) {
        if (CPU_ISSET(cpu, &set)) own |= 1u << cpu;
    }
    return own;
#endif
}

// The answer is a snapshot: an unpinned thread may move right after the call, so compare it with a
// fixed processor only while pinned there.
int CurrentProcessor() {
#if defined(_WIN32)
    return static_cast<int>(GetCurrentProcessorNumber());
#else
    return sched_getcpu();
#endif
}

#if !defined(_WIN32)
// The two outputs differ on purpose: the mask holds processors 0 to 31, while the count includes
// those beyond it. "30-39" sets bits 30 and 31, 0xC0000000, yet lists 10. "0-3,8,10-11" gives 0xF,
// 0x100 and 0xC00, together 0xD0F, and 4+1+2 = 7 listed.
TEST(PlatformCpuMasks, ProcessorListsSkipProcessorsBeyondTheMask) {
    struct Case {
        const char* text;
        uint32_t mask;
        uint32_t listed;
    };
    const Case cases[] = {
        {"0", 0x1, 1},
        {"0-3,8,10-11\n", 0xD0F, 7},
        {"5", 0x20, 1},
        {"30-39", 0xC0000000, 10},
        {"0-39\n", 0xFFFFFFFF, 40},
        {"32,35-39", 0, 6},
        {"31,32", 0x80000000, 2},
        {"", 0, 0},
        {"\n", 0, 0},
    };
    for (const Case& c : cases) {
        // The start values match no expected result, so an empty list must actively write zeros to
        // pass.
        uint32_t mask = 0xDEAD;
        uint32_t listed = 0xDEAD;
        ASSERT_TRUE(Platform::ParseProcessorList(c.text, &mask, &listed)) << c.text;
        EXPECT_EQ(mask, c.mask) << c.text;
        EXPECT_EQ(listed, c.listed) << c.text;
    }
}

// An empty text is a valid empty list, but an empty item between or beside commas is not. Reversed
// ranges, inner spaces, other separators, hex and numbers too large are refused as well.
TEST(PlatformCpuMasks, MalformedProcessorListsAreRefused) {
    const char* cases[] = {"a", "1,", ",1", "1,,2", "3-1", "-1", "1-", "1 2", "0-99999999999", "1;2", "0x3"};
    for (const char* text : cases) {
        uint32_t mask = 0xDEAD;
        EXPECT_FALSE(Platform::ParseProcessorList(text, &mask)) << text;
        // A refused list must leave the caller's mask untouched, even when, as in "1,", a valid
        // item came first.
        EXPECT_EQ(mask, 0xDEADu) << text;
    }
}

// A sysfs processor folder of its own, removed again at the end of the test.
class FakeCpuFolder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "kua-cpu-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy
        // of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(mkdtemp(buffer.data()), nullptr);
        root_ = buffer.data();
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Creates missing parent folders and replaces earlier content, so a test can change a file
    // midway. The temporary stream closes at the end of its statement, so the text is on disk
    // before the library reads it.
    void Write(const std::string& relative, const std::string& text) {
        std::filesystem::path path = std::filesystem::path(root_) / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // An empty argument leaves that file unwritten, which is how tests model missing topology; it
    // does not remove a file written earlier.
    void WriteCpu(uint32_t cpu, const std::string& siblings, const std::string& package) {
        const std::string folder = "cpu" + std::to_string(cpu) + "/topology/";
        if (!siblings.empty()) Write(folder + "thread_siblings_list", siblings + "\n");
        if (!package.empty()) Write(folder + "package_cpus_list", package + "\n");
    }

    std::string root_;
};

// Keeps the input order, which the tests rely on when they index the result.
std::vector<ProcessorRelation> Of(const std::vector<ProcessorRelation>& all, ProcessorRelationship kind) {
    std::vector<ProcessorRelation> out;
    for (const ProcessorRelation& r : all) {
        if (r.relationship == kind) out.push_back(r);
    }
    return out;
}

// Forty processors: twenty cores of two threads (processor k and k+20), two packages. Processors 32
// to 39 are outside the masks: their cores keep only the sibling below 32.
TEST_F(FakeCpuFolder, FortyProcessorsGiveCoresWithinTheMasks) {
    Write("online", "0-39\n");
    for (uint32_t cpu = 0; cpu < 40; ++cpu) {
        // Processor 25, for example, belongs to core 5, has siblings "5,25" and lies in package
        // "0-9,20-29".
        const uint32_t core = cpu % 20;
        const std::string siblings = std::to_string(core) + "," + std::to_string(core + 20);
        const std::string package = core < 10 ? "0-9,20-29" : "10-19,30-39";
        WriteCpu(cpu, siblings, package);
    }
    uint32_t online = 0;
    ASSERT_TRUE(Platform::ReadOnlineProcessorMask(root_, &online));
    EXPECT_EQ(online, 0xFFFFFFFFu);

    std::vector<ProcessorRelation> relations;
    ASSERT_TRUE(Platform::ReadProcessorRelations(root_, &relations));
    std::vector<ProcessorRelation> cores = Of(relations, ProcessorRelationship::Core);
    // Both threads of a core name the same siblings, yet the core must be reported once: 40
    // processors, 20 records.
    ASSERT_EQ(cores.size(), 20u);
    for (uint32_t core = 0; core < 20; ++core) {
        uint32_t expected = 1u << core;
        // Core 11 pairs 11 with 31 and gives 0x80000800; core 12 pairs 12 with 32 and keeps only
        // 0x1000. The sibling flag is expected in both cases, so it cannot be derived from the
        // number of bits left in the mask.
        if (core + 20 < 32) expected |= 1u << (core + 20);
        EXPECT_EQ(cores[core].processorMask, expected) << core;
        EXPECT_EQ(cores[core].flags, Platform::kCoreHasSiblingThreads) << core;
    }
    std::vector<ProcessorRelation> packages = Of(relations, ProcessorRelationship::Package);
    ASSERT_EQ(packages.size(), 2u);
    // Processors 0-9 give 0x3FF and 20-29 give 0x3FF00000. The second package has 0xFFC00 for
    // 10-19 and only bits 30 and 31 of its upper range.
    EXPECT_EQ(packages[0].processorMask, 0x3FF003FFu);
    EXPECT_EQ(packages[1].processorMask, 0xC00FFC00u);
    // Cores come before packages.
    EXPECT_EQ(relations.front().relationship, ProcessorRelationship::Core);
    EXPECT_EQ(relations.back().relationship, ProcessorRelationship::Package);
}

TEST_F(FakeCpuFolder, OfflineProcessorsAreLeftOutAndSingleThreadCoresHaveNoFlag) {
    Write("online", "0,2-3\n");
    WriteCpu(0, "0", "0-3");
    WriteCpu(1, "1", "0-3");  // offline: not read
    WriteCpu(2, "2-3", "0-3");
    WriteCpu(3, "2-3", "0-3");
    std::vector<ProcessorRelation> relations;
    ASSERT_TRUE(Platform::ReadProcessorRelations(root_, &relations));
    std::vector<ProcessorRelation> cores = Of(relations, ProcessorRelationship::Core);
    ASSERT_EQ(cores.size(), 2u);
    EXPECT_EQ(cores[0].processorMask, 0x1u);
    EXPECT_EQ(cores[0].flags, 0u);
    EXPECT_EQ(cores[1].processorMask, 0xCu);
    EXPECT_EQ(cores[1].flags, Platform::kCoreHasSiblingThreads);
    std::vector<ProcessorRelation> packages = Of(relations, ProcessorRelationship::Package);
    ASSERT_EQ(packages.size(), 1u);
    // The package list says 0-3, but offline processor 1 is masked out: 0xF becomes 0xD.
    EXPECT_EQ(packages[0].processorMask, 0xDu);
}

TEST_F(FakeCpuFolder, WithoutAnOnlineListTheProcessorFoldersCount) {
    WriteCpu(0, "0-1", "");
    WriteCpu(1, "0-1", "");
    WriteCpu(35, "35", "");  // beyond the masks
    // A folder whose name starts with "cpu" but has no number after it must not count as a
    // processor.
    Write("cpufreq/policy0", "x");
    uint32_t online = 0;
    ASSERT_TRUE(Platform::ReadOnlineProcessorMask(root_, &online));
    EXPECT_EQ(online, 0x3u);
    std::vector<ProcessorRelation> relations;
    ASSERT_TRUE(Platform::ReadProcessorRelations(root_, &relations));
    // Processor 35 also yields no core record, since its mask would be empty.
    ASSERT_EQ(relations.size(), 1u);  // no package lists: cores only
    EXPECT_EQ(relations[0].processorMask, 0x3u);
}

TEST_F(FakeCpuFolder, UnreadableTopologyIsUnavailable) {
    std::vector<ProcessorRelation> relations;
    uint32_t online = 0;
    EXPECT_FALSE(Platform::ReadOnlineProcessorMask(root_ + "/missing", &online));
    EXPECT_FALSE(Platform::ReadProcessorRelations(root_ + "/missing", &relations));

    Write("online", "0-1\n");
    WriteCpu(0, "0", "0-1");
    WriteCpu(1, "", "0-1");  // no thread siblings
    // One online processor without a siblings list fails the whole read rather than giving a
    // partial topology.
    EXPECT_FALSE(Platform::ReadProcessorRelations(root_, &relations));

    Write("cpu1/topology/thread_siblings_list", "garbage\n");
    EXPECT_FALSE(Platform::ReadProcessorRelations(root_, &relations));

    Write("online", "32-39\n");  // nothing inside the masks, and no cpuN folder below 32
    // Both folders go as well, so neither the online list nor a count of folders can supply a
    // processor below 32.
    std::filesystem::remove_all(std::filesystem::path(root_) / "cpu0");
    std::filesystem::remove_all(std::filesystem::path(root_) / "cpu1");
    EXPECT_FALSE(Platform::ReadOnlineProcessorMask(root_, &online));
}

#endif

// Each call is one query of the system, whatever it answers.
TEST(PlatformCpuTopology, SystemRecordsInTheTwoCallForm) {
    if (!Platform::SystemTopologyAvailable()) GTEST_SKIP() << "the system reports no processor topology";
    const uint32_t queriesBefore = Platform::SystemTopologyQueryCount();
    uint32_t length = 0;
    EXPECT_FALSE(Platform::GetLogicalProcessorInformation(nullptr, &length));
    EXPECT_EQ(Platform::SystemTopologyQueryCount() - queriesBefore, 1u) << "asking for the length";
    ASSERT_GT(length, 0u);
    ASSERT_EQ(length % sizeof(ProcessorRelation), 0u);

    uint32_t tooShort = length - 1;
    std::vector<ProcessorRelation> records(length / sizeof(ProcessorRelation));
    EXPECT_FALSE(Platform::GetLogicalProcessorInformation(records.data(), &tooShort));
    EXPECT_EQ(tooShort, length);
    EXPECT_EQ(Platform::SystemTopologyQueryCount() - queriesBefore, 2u) << "a buffer too short";

    uint32_t filled = length;
    ASSERT_TRUE(Platform::GetLogicalProcessorInformation(records.data(), &filled));
    EXPECT_EQ(filled, length);
    EXPECT_EQ(Platform::SystemTopologyQueryCount() - queriesBefore, 3u) << "filling the buffer";
    uint32_t processMask = 0;
    uint32_t systemMask = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&processMask, &systemMask));
    uint32_t cores = 0;
    uint32_t covered = 0;
    for (const ProcessorRelation& r : records) {
        EXPECT_NE(r.processorMask, 0u);
        EXPECT_EQ(r.processorMask & ~systemMask, 0u);
        if (r.relationship == ProcessorRelationship::Core) {
            ++cores;
            EXPECT_EQ(covered & r.processorMask, 0u) << "a processor belongs to one core";
            covered |= r.processorMask;
        }
    }
    EXPECT_GT(cores, 0u);
    EXPECT_EQ(covered, systemMask);
}

TEST(PlatformCpuAffinity, ProcessMaskIsWithinTheProcessorsOnline) {
    uint32_t processMask = 0;
    uint32_t systemMask = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&processMask, &systemMask));
    EXPECT_NE(processMask, 0u);
    EXPECT_EQ(processMask & ~systemMask, 0u);

    EXPECT_FALSE(Platform::SetProcessAffinityMask(0));
    // Zero is the failure result here, distinct from the nonzero earlier mask that a successful
    // call returns.
    EXPECT_EQ(Platform::SetThreadAffinityMask(0), 0u);
    // With all 32 bits in use the complement would be zero, which the calls above already cover.
    if (systemMask != 0xFFFFFFFFu) {
        EXPECT_FALSE(Platform::SetProcessAffinityMask(~systemMask));
        EXPECT_EQ(Platform::SetThreadAffinityMask(~systemMask), 0u);
    }
}

// Pins a thread of its own, which ends afterwards, so the test process keeps its affinity.
TEST(PlatformCpuAffinity, ThreadPinMovesTheThreadAndReturnsItsEarlierMask) {
    uint32_t processMask = 0;
    uint32_t systemMask = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&processMask, &systemMask));
    uint32_t target = 0;
    for (uint32_t cpu = 0; cpu < 32; ++cpu) {
        if (processMask & (1u << cpu)) target = cpu;  // the highest, so that the pin is a change
    }
    uint32_t earlier = 0;
    uint32_t pinned = 0;
    uint32_t restored = 0;
    int runningOn = -1;
    std::thread worker([&] {
        const uint32_t own = OwnThreadMask();
        earlier = Platform::SetThreadAffinityMask(1u << target);
        EXPECT_EQ(earlier, own);
        Platform::YieldProcessorTime();
        runningOn = CurrentProcessor();
        // Each call returns the mask it replaces: this one gives back the pin, and the repeat
        // below gives back the original mask, proving that the restore took effect.
        pinned = Platform::SetThreadAffinityMask(earlier);
        restored = Platform::SetThreadAffinityMask(earlier);
    });
    worker.join();
    EXPECT_NE(earlier, 0u);
    EXPECT_EQ(runningOn, static_cast<int>(target));
    EXPECT_EQ(pinned, 1u << target);
    EXPECT_EQ(restored, earlier);
}

#if !defined(_WIN32)
// Changes the affinity of a child process only. Every thread of the process takes the new mask.
TEST(PlatformCpuAffinity, ProcessMaskAppliesToEveryThread) {
    uint32_t processMask = 0;
    uint32_t systemMask = 0;
    ASSERT_TRUE(Platform::GetProcessAffinityMask(&processMask, &systemMask));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // A failed expectation in the child would not reach the parent's test result, so the child
    // reports through its exit status: 77 for a refused change, otherwise bits 1 and 2, which add
    // to 3 if both checks fail.
    if (child == 0) {
        std::atomic<bool> done{false};
        std::atomic<pid_t> otherThread{0};
        std::thread other([&] {
            // The kernel's thread id lets sched_getaffinity query this one thread from outside.
            // The main thread waits for it, so the second thread already exists when the process
            // mask changes.
            otherThread = static_cast<pid_t>(gettid());
            while (!done) sched_yield();
        });
        while (otherThread == 0) sched_yield();
        // Isolates the lowest set bit: for binary 1100 the negation ends in 0100, and the AND
        // leaves 0100.
        const uint32_t lowest = processMask & (~processMask + 1);
        int result = 0;
        if (!Platform::SetProcessAffinityMask(lowest)) {
            result = 77;
        } else {
            uint32_t process = 0;
            uint32_t system = 0;
            if (!Platform::GetProcessAffinityMask(&process, &system) || process != lowest) result |= 1;
            cpu_set_t set;
            CPU_ZERO(&set);
            if (sched_getaffinity(otherThread, sizeof(set), &set) != 0 || CPU_COUNT(&set) != 1 ||
                !CPU_ISSET(__builtin_ctz(lowest), &set)) {
                result |= 2;
            }
        }
        // Must come before the join, or the other thread would spin forever.
        done = true;
        other.join();
        // Leaves without exit handlers or stdio flushing, so the child does not run the parent's
        // cleanup or print its buffered output again.
        _exit(result);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "the system refuses affinity changes";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: process mask, 2: the other thread's mask";
}

#endif

TEST(PlatformCpuid, VendorLeafIsReadable) {
    Platform::CpuidRegisters leaf0 = Platform::Cpuid(0, 0);
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_GE(leaf0.eax, 1u);
    // The thirteenth byte stays zero and ends the string. The vendor text lies in EBX, EDX, ECX,
    // in that order, and a length of 12 shows that none of its bytes is zero.
    char vendor[13] = {};
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    EXPECT_EQ(std::strlen(vendor), 12u);
#else
    // On other architectures the call is still available and must report zero as the highest leaf.
    EXPECT_EQ(leaf0.eax, 0u);
#endif
}

// Leaf 0 (vendor and highest basic leaf) cannot change while the process runs: the instruction runs for it
// once, and a read of any other leaf runs it once, with no look at leaf 0 on the way.
TEST(PlatformCpuid, LeafZeroRunsOncePerProcess) {
    const Platform::CpuidRegisters leaf0 = Platform::Cpuid(0, 0);
    const uint32_t before = Platform::IdentificationInstructionCount();
    for (int i = 0; i < 3; ++i) {
        const Platform::CpuidRegisters again = Platform::Cpuid(0, 0);
        EXPECT_EQ(again.eax, leaf0.eax);
        EXPECT_EQ(again.ebx, leaf0.ebx);
        EXPECT_EQ(again.ecx, leaf0.ecx);
        EXPECT_EQ(again.edx, leaf0.edx);
        Platform::Cpuid(1, 0);
    }
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_EQ(Platform::IdentificationInstructionCount() - before, 3u) << "the three reads of leaf 1 alone";
#else
    EXPECT_EQ(Platform::IdentificationInstructionCount() - before, 0u);
#endif
}

}  // namespace
