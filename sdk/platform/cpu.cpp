#include "sdk/platform/cpu.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Platform {
namespace {

const char kSystemCpuRoot[] = "/sys/devices/system/cpu";

std::atomic<uint32_t> g_topologyQueries{0};

// Processor numbers beyond any kernel's limit are taken as malformed text rather than counted.
constexpr uint32_t kLargestProcessorNumber = 0xFFFFFF;

// Takes at most the first 4096 bytes. An empty file succeeds with empty text, and a failure leaves
// text untouched.
bool ReadSmallFile(const std::string& path, std::string* text) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char buffer[4096];
    size_t n = std::fread(buffer, 1, sizeof(buffer), file);
    bool ok = std::ferror(file) == 0;
    std::fclose(file);
    if (!ok) return false;
    text->assign(buffer, n);
    return true;
}

// Reads the digits at *pos and leaves *pos on the first character after them. No digit at all is a
// failure; value is written only on success.
bool ParseNumber(const std::string& text, size_t* pos, uint32_t* value) {
    size_t start = *pos;
    uint32_t result = 0;
    while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
        result = result * 10 + static_cast<uint32_t>(text[*pos] - '0');
        // Tested after each digit so that the next step cannot wrap: 16777215 * 10 + 9 still fits
        // 32 bits.
        if (result > kLargestProcessorNumber) return false;
        ++*pos;
    }
    if (*pos == start) return false;
    *value = result;
    return true;
}

uint32_t MaskFromCpuSet(const cpu_set_t& set) {
    uint32_t mask = 0;
    for (uint32_t cpu = 0; cpu < kMaskProcessorCount; ++cpu) {
        if (CPU_ISSET(cpu, &set)) mask |= 1u << cpu;
    }
    return mask;
}

void CpuSetFromMask(uint32_t mask, cpu_set_t* set) {
    CPU_ZERO(set);
    for (uint32_t cpu = 0; cpu < kMaskProcessorCount; ++cpu) {
        if (mask & (1u << cpu)) CPU_SET(cpu, set);
    }
}

// Thread 0 means the calling thread, as in sched_getaffinity.
bool ReadAffinity(pid_t thread, uint32_t* mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(thread, sizeof(set), &set) != 0) return false;
    *mask = MaskFromCpuSet(set);
    return true;
}

uint32_t SystemMask() {
    uint32_t mask = 0;
    if (ReadOnlineProcessorMask(kSystemCpuRoot, &mask)) return mask;
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    // The fallback knows only a count, so it takes the processors as numbered from 0 without gaps.
    // A result of 0 means unknown, which callers treat as failure.
    return count > 0 ? LowProcessorsMask(static_cast<uint32_t>(count)) : 0;
}

// Adds a record for mask unless one of the same relationship and mask is there already.
void AddRelation(std::vector<ProcessorRelation>* relations, ProcessorRelationship relationship, uint32_t mask,
                 uint8_t flags) {
    for (const ProcessorRelation& r : *relations) {
        if (r.relationship == relationship && r.processorMask == mask) return;
    }
    relations->push_back(ProcessorRelation{mask, relationship, flags, {}});
}

std::string CpuFile(const std::string& cpuRoot, uint32_t cpu, const char* name) {
    return cpuRoot + "/cpu" + std::to_string(cpu) + "/topology/" + name;
}

}  // namespace

uint32_t LowProcessorsMask(uint32_t count) {
    // Shifting a 32-bit value by its full width is undefined, so a full mask is returned directly;
    // a count of 4 gives 0xF.
    if (count >= kMaskProcessorCount) return 0xFFFFFFFFu;
    return (1u << count) - 1u;
}

// Parses lists such as "0-3,8", which gives mask 0x10F and a listed count of 5. Empty text
// succeeds with 0 for both. The outputs are written only when the whole text is well formed, and
// listed may be null.
bool ParseProcessorList(const std::string& text, uint32_t* mask, uint32_t* listed) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '\r')) --end;
    const std::string list = text.substr(0, end);
    uint32_t resultMask = 0;
    uint32_t resultCount = 0;
    size_t pos = 0;
    while (pos < list.size()) {
        uint32_t first = 0;
        if (!ParseNumber(list, &pos, &first)) return false;
        uint32_t last = first;
        if (pos < list.size() && list[pos] == '-') {
            ++pos;
            if (!ParseNumber(list, &pos, &last) || last < first) return false;
        }
        if (pos < list.size()) {
            // Only a comma may follow an entry, and another entry must follow the comma, so "0,"
            // and "0 1" are rejected.
            if (list[pos] != ',' || pos + 1 == list.size()) return false;
            ++pos;
        }
        // Processors past the mask width get no bit but still count in the span below, so listed
        // can exceed the number of bits set.
        for (uint32_t cpu = first; cpu <= last && cpu < kMaskProcessorCount; ++cpu) resultMask |= 1u << cpu;
        uint32_t span = last - first + 1;
        // Stops at the largest value instead of wrapping when many long ranges add up.
        resultCount = resultCount > 0xFFFFFFFFu - span ? 0xFFFFFFFFu : resultCount + span;
    }
    *mask = resultMask;
    if (listed != nullptr) *listed = resultCount;
    return true;
}

bool GetProcessAffinityMask(uint32_t* processMask, uint32_t* systemMask) {
    uint32_t system = SystemMask();
    uint32_t process = 0;
    // The main thread's affinity stands for the process, as its thread id equals the process id.
    if (system == 0 || !ReadAffinity(getpid(), &process)) return false;
    // Keeps the process mask a subset of the system mask; if nothing remains, the call fails with
    // both outputs untouched.
    process &= system;
    if (process == 0) return false;
    *processMask = process;
    *systemMask = system;
    return true;
}

bool SetProcessAffinityMask(uint32_t mask) {
    uint32_t system = SystemMask();
    if (mask == 0 || (mask & ~system) != 0) return false;
    cpu_set_t set;
    CpuSetFromMask(mask, &set);
    // A process has no affinity of its own here: it is that of each of its threads.
    DIR* tasks = opendir("/proc/self/task");
    // Without the task folder only the main thread can be addressed.
    if (tasks == nullptr) return sched_setaffinity(getpid(), sizeof(set), &set) == 0;
    bool ok = true;
    bool any = false;
    while (dirent* entry = readdir(tasks)) {
        char* endOfNumber = nullptr;
        long thread = std::strtol(entry->d_name, &endOfNumber, 10);
        // Skips "." and "..", which are not thread ids.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || *endOfNumber != '\0') continue;
        if (sched_setaffinity(static_cast<pid_t>(thread), sizeof(set), &set) == 0) {
            any = true;
        } else if (errno != ESRCH) {  // a thread that ended meanwhile needs nothing
            ok = false;
        }
    }
    closedir(tasks);
    // At least one thread must have been changed. A false result does not undo the threads already
    // set.
    return ok && any;
}

uint32_t SetThreadAffinityMask(uint32_t mask) {
    uint32_t system = SystemMask();
    if (mask == 0 || (mask & ~system) != 0) return 0;
    uint32_t previous = 0;
    // Read before the change because it is the return value. As 0 signals failure, an empty
    // previous mask is refused before anything is altered.
    if (!ReadAffinity(0, &previous) || previous == 0) return 0;
    cpu_set_t set;
    CpuSetFromMask(mask, &set);
    if (sched_setaffinity(0, sizeof(set), &set) != 0) return 0;
    return previous;
}

void YieldProcessorTime() {
    sched_yield();
}

bool ReadOnlineProcessorMask(const std::string& cpuRoot, uint32_t* mask) {
    std::string text;
    uint32_t online = 0;
    if (ReadSmallFile(cpuRoot + "/online", &text) && ParseProcessorList(text, &online) && online != 0) {
        *mask = online;
        return true;
    }
    // Without a usable online list, the numbered processor folders are taken instead.
    DIR* folder = opendir(cpuRoot.c_str());
    if (folder == nullptr) return false;
    while (dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        // The digit test lets "cpu3" through but keeps out names like "cpufreq".
        if (std::strncmp(name, "cpu", 3) != 0 || name[3] < '0' || name[3] > '9') continue;
        char* endOfNumber = nullptr;
        unsigned long cpu = std::strtoul(name + 3, &endOfNumber, 10);
        if (*endOfNumber == '\0' && cpu < kMaskProcessorCount) online |= 1u << cpu;
    }
    closedir(folder);
    if (online == 0) return false;
    *mask = online;
    return true;
}

bool ReadProcessorRelations(const std::string& cpuRoot, std::vector<ProcessorRelation>* relations) {
    uint32_t online = 0;
    if (!ReadOnlineProcessorMask(cpuRoot, &online)) return false;
    std::vector<ProcessorRelation> cores;
    std::vector<ProcessorRelation> packages;
    for (uint32_t cpu = 0; cpu < kMaskProcessorCount; ++cpu) {
        const uint32_t self = 1u << cpu;
        if ((online & self) == 0) continue;
        std::string text;
        uint32_t siblings = 0;
        uint32_t listed = 0;
        // The sibling list is required: one online processor without it fails the whole read.
        // Package data below is optional and merely yields no package record.
        if (!ReadSmallFile(CpuFile(cpuRoot, cpu, "thread_siblings_list"), &text) ||
            !ParseProcessorList(text, &siblings, &listed)) {
            return false;
        }
        // The processor's own bit is added even if its list omits it. The flag follows the listed
        // count, not the mask, so "0,64" still marks a core with sibling threads.
        AddRelation(&cores, ProcessorRelationship::Core, (siblings & online) | self,
                    listed > 1 ? kCoreHasSiblingThreads : 0);
        uint32_t package = 0;
        if ((ReadSmallFile(CpuFile(cpuRoot, cpu, "package_cpus_list"), &text) ||
             ReadSmallFile(CpuFile(cpuRoot, cpu, "core_siblings_list"), &text)) &&
            ParseProcessorList(text, &package)) {
            AddRelation(&packages, ProcessorRelationship::Package, (package & online) | self, 0);
        }
    }
    // Replaced only after every processor was read, so a failure leaves the caller's records
    // alone; cores come before packages.
    relations->assign(cores.begin(), cores.end());
    relations->insert(relations->end(), packages.begin(), packages.end());
    return true;
}

bool SystemTopologyAvailable() {
    std::vector<ProcessorRelation> relations;
    return ReadProcessorRelations(kSystemCpuRoot, &relations);
}

bool GetLogicalProcessorInformation(ProcessorRelation* buffer, uint32_t* length) {
    g_topologyQueries.fetch_add(1, std::memory_order_relaxed);
    std::vector<ProcessorRelation> relations;
    if (!ReadProcessorRelations(kSystemCpuRoot, &relations)) {
        *length = 0;
        return false;
    }
    const uint32_t needed = static_cast<uint32_t>(relations.size() * sizeof(ProcessorRelation));
    if (buffer == nullptr || *length < needed) {
        *length = needed;
        return false;
    }
    std::memcpy(buffer, relations.data(), needed);
    *length = needed;
    return true;
}

uint32_t SystemTopologyQueryCount() {
    return g_topologyQueries.load(std::memory_order_relaxed);
}

}  // namespace Platform
