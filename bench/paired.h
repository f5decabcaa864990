#pragma once
// Paired timing: the two sides of a comparison alternate in one process, round after round, and every
// round gives the ratio of their times; the table shows the median ratio with its range over the rounds.
// Whatever else runs on the machine slows both sides of a round alike, so the ratios hold where times of
// separate loops swing by tens of percent.
//
// Times are the thread's CPU time, so that being descheduled costs neither side (on Windows, whose thread
// times advance in scheduler ticks, and under Wine, the performance counter's wall time instead). Which side goes first
// alternates from round to round. Every implementation compared gets the same heap: UseRuntimeHeap
// replaces the library's counting hooks with plain calls of the runtime's heap, the one the C libraries
// compared (RapidJSON, msgpack-cxx, libyaml) use directly.
//
// Options of every benchmark program: --rounds=N (default 31), --round_ms=M (time of one side in one round,
// default 2), --filter=TEXT (only the comparisons whose name contains TEXT), --profile=N (no timing: the
// first side of each comparison runs N times inside KuaBench::ProfiledRun and the second N times inside
// KuaBench::ProfiledReference, for callgrind's --toggle-collect), --check (only the program's checks of
// its inputs and of what it compares, no timing; bench-build runs them).
#include <malloc.h>
#include <time.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sdk/frame/host_allocator.h"

namespace KuaBench {

// Keeps the compiler from dropping the computation of value (or what it points to) as unused.
template <class T>
inline void DoNotOptimize(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
// Keeps the compiler from dropping or moving stores to memory across this point.
inline void ClobberMemory() {
    asm volatile("" : : : "memory");
}

// Runs the operation the given number of times.
using Loop = std::function<void(uint64_t iterations)>;

// A loop around one operation; the operation is inlined into it.
template <class F>
Loop Repeat(F operation) {
    return [operation](uint64_t iterations) mutable {
        for (uint64_t i = 0; i < iterations; ++i) operation();
    };
}

struct Aim {
    enum Kind { None, AtMost, AtLeast };
    Kind kind = None;
    double limit = 0.0;

    static Aim Below(double limit) { return {AtMost, limit}; }
    static Aim Above(double limit) { return {AtLeast, limit}; }
    bool Met(double ratio) const {
        return kind == None || (kind == AtMost ? ratio <= limit : ratio >= limit);
    }
    std::string Text() const {
        if (kind == None) return "";
        char text[32];
        std::snprintf(text, sizeof text, "%s %g", kind == AtMost ? "<=" : ">=", limit);
        return text;
    }
};

// One comparison: the time of `measured` divided by the time of `against`.
struct Comparison {
    std::string name;   // what is compared, as "group: measured / against"
    std::string input;  // the input or variant
    Loop measured;
    Loop against;
    Aim aim;
    double bytes = 0.0;  // bytes one operation of `measured` handles (for MB/s); 0 for none
};

struct Settings {
    int rounds = 31;
    double roundSeconds = 0.002;
    std::string filter;
    uint64_t profile = 0;
    bool checkOnly = false;

    // Takes the options above out of argv; false (with a message) on an unknown option.
    bool Parse(int& argc, char** argv) {
        int kept = 1;
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            if (std::strncmp(arg, "--rounds=", 9) == 0) {
                rounds = std::max(1, std::atoi(arg + 9));
            } else if (std::strncmp(arg, "--round_ms=", 11) == 0) {
                roundSeconds = std::max(0.05, std::atof(arg + 11)) / 1000.0;
            } else if (std::strncmp(arg, "--filter=", 9) == 0) {
                filter = arg + 9;
            } else if (std::strncmp(arg, "--profile=", 10) == 0) {
                profile = std::strtoull(arg + 10, nullptr, 10);
            } else if (std::strcmp(arg, "--check") == 0) {
                checkOnly = true;
            } else {
                argv[kept++] = argv[i];
            }
        }
        argc = kept;
        if (argc > 1) {
            std::fprintf(stderr, "unknown option %s (options: --rounds=N --round_ms=M --filter=TEXT --profile=N --check)\n",
                         argv[1]);
            return false;
        }
        return true;
    }
};

inline double ThreadSeconds() {
#if defined(_WIN32)
    static const double perSecond = [] {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        return static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / perSecond;
#else
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
#endif
}

inline double TimeOf(const Loop& loop, uint64_t iterations) {
    const double start = ThreadSeconds();
    loop(iterations);
    return ThreadSeconds() - start;
}

// Iterations that make one side of a round last about `seconds`.
inline uint64_t Calibrate(const Loop& loop, double seconds) {
    uint64_t n = 1;
    for (;;) {
        const double t = TimeOf(loop, n);
        if (t >= seconds / 8 || n >= (uint64_t{1} << 40)) {
            const double perOp = t / static_cast<double>(n);
            return std::max<uint64_t>(1, static_cast<uint64_t>(seconds / std::max(perOp, 1e-12)));
        }
        n *= 4;
    }
}

struct PairedResult {
    double median = 0.0, low = 0.0, high = 0.0;  // ratios
    double measuredNs = 0.0, againstNs = 0.0;    // median time per operation of each side
};

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline PairedResult RunPaired(const Comparison& c, const Settings& settings) {
    const uint64_t nm = Calibrate(c.measured, settings.roundSeconds);
    const uint64_t na = Calibrate(c.against, settings.roundSeconds);
    std::vector<double> ratios, measured, against;
    for (int round = 0; round < settings.rounds; ++round) {
        double tm, ta;
        if (round % 2 == 0) {
            tm = TimeOf(c.measured, nm);
            ta = TimeOf(c.against, na);
        } else {
            ta = TimeOf(c.against, na);
            tm = TimeOf(c.measured, nm);
        }
        const double perM = tm / static_cast<double>(nm), perA = ta / static_cast<double>(na);
        measured.push_back(perM * 1e9);
        against.push_back(perA * 1e9);
        ratios.push_back(perA > 0.0 ? perM / perA : 0.0);
    }
    PairedResult r;
    r.median = Median(ratios);
    r.low = *std::min_element(ratios.begin(), ratios.end());
    r.high = *std::max_element(ratios.begin(), ratios.end());
    r.measuredNs = Median(measured);
    r.againstNs = Median(against);
    return r;
}

[[gnu::noinline]] inline void ProfiledRun(const Loop& loop, uint64_t iterations) {
    loop(iterations);
}
[[gnu::noinline]] inline void ProfiledReference(const Loop& loop, uint64_t iterations) {
    loop(iterations);
}

// Runs every comparison that passes the filter and prints the table; returns the number of aims missed.
inline int RunAndPrint(const std::vector<Comparison>& comparisons, const Settings& settings) {
    if (settings.profile != 0) {
        for (const Comparison& c : comparisons) {
            if (!settings.filter.empty() &&
                (c.name + " " + c.input).find(settings.filter) == std::string::npos)
                continue;
            c.measured(1);  // first calls (lazy binding, first-use set-ups) stay out of the profile
            c.against(1);
            ProfiledRun(c.measured, settings.profile);
            ProfiledReference(c.against, settings.profile);
            std::printf("profiled %s %s: %llu runs\n", c.name.c_str(), c.input.c_str(),
                        static_cast<unsigned long long>(settings.profile));
        }
        return 0;
    }
    std::printf("%d rounds of %.1f ms per side; ratio = time of the first named / time of the second\n",
                settings.rounds, settings.roundSeconds * 1000.0);
    std::printf("%-50s %-10s %11s %11s %9s %8s %15s %8s %s\n", "comparison", "input", "first ns", "second ns",
                "MB/s", "ratio", "range", "aim", "");
    int missed = 0;
    for (const Comparison& c : comparisons) {
        if (!settings.filter.empty() && (c.name + " " + c.input).find(settings.filter) == std::string::npos)
            continue;
        const PairedResult r = RunPaired(c, settings);
        char rate[16] = "";
        if (c.bytes > 0.0 && r.measuredNs > 0.0)
            std::snprintf(rate, sizeof rate, "%.1f", c.bytes / r.measuredNs * 1e3);
        char range[32];
        std::snprintf(range, sizeof range, "%.2f-%.2f", r.low, r.high);
        const bool met = c.aim.Met(r.median);
        if (!met) ++missed;
        std::printf("%-50s %-10s %11.1f %11.1f %9s %7.2fx %15s %8s %s\n", c.name.c_str(), c.input.c_str(),
                    r.measuredNs, r.againstNs, rate, r.median, range, c.aim.Text().c_str(),
                    c.aim.kind == Aim::None ? "" : (met ? "met" : "MISSED"));
        std::fflush(stdout);
    }
    return missed;
}

inline uint32_t RuntimeBlockSize(void* block) {
#if defined(_WIN32)
    return block != nullptr ? static_cast<uint32_t>(_msize(block)) : 0;
#else
    return static_cast<uint32_t>(malloc_usable_size(block));
#endif
}

// The runtime heap for everyone (see the top of this file). Blocks made before the switch are freed by
// the same heap, so nothing is lost.
inline void UseRuntimeHeap() {
    // The first allocation installs the counting hooks: it must have happened, or it would replace these.
    HostAllocator::Free(HostAllocator::Allocate(1));
    HostAllocator::SetHooks(
        [](uint32_t size, void*) { return std::malloc(size); }, [](void* p, void*) { std::free(p); },
        [](void* p, uint32_t size, void*) { return std::realloc(p, size); },
        [](const char* text, void*) { return text != nullptr ? strdup(text) : nullptr; },
        [](void* p, void*) { return RuntimeBlockSize(p); }, nullptr);
}

namespace Detail {
inline uint64_t g_allocations = 0;
}

// Heap allocations (allocate, reallocate and duplicate calls through the library's hooks) of one run of
// the loop with one iteration; the runtime heap serves them, as under UseRuntimeHeap.
inline uint64_t AllocationsOf(const Loop& loop) {
    const HostAllocator::Hooks saved = HostAllocator::CurrentHooks();
    Detail::g_allocations = 0;
    HostAllocator::SetHooks(
        [](uint32_t size, void*) {
            ++Detail::g_allocations;
            return std::malloc(size);
        },
        [](void* p, void*) { std::free(p); },
        [](void* p, uint32_t size, void*) {
            ++Detail::g_allocations;
            return std::realloc(p, size);
        },
        [](const char* text, void*) {
            ++Detail::g_allocations;
            return text != nullptr ? strdup(text) : nullptr;
        },
        [](void* p, void*) { return RuntimeBlockSize(p); }, nullptr);
    loop(1);
    const uint64_t count = Detail::g_allocations;
    HostAllocator::SetHooks(saved.allocate, saved.free, saved.reallocate, saved.duplicate, saved.blockSize,
                            saved.context);
    return count;
}

}  // namespace KuaBench
