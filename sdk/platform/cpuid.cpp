#include <atomic>

#include "sdk/platform/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Platform {
namespace {

std::atomic<uint32_t> g_executions{0};

#if defined(__i386__) || defined(__x86_64__)

// Whether the processor has the instruction: an i386 has it exactly when the ID flag (bit 21) of EFLAGS
// can be changed; every x86-64 has it.
bool InstructionExists() {
#if defined(__x86_64__)
    return true;
#else
    constexpr uint32_t kIdFlag = 1u << 21;
    const uint32_t before = __builtin_ia32_readeflags_u32();
    __builtin_ia32_writeeflags_u32(before ^ kIdFlag);
    const uint32_t after = __builtin_ia32_readeflags_u32();
    __builtin_ia32_writeeflags_u32(before);
    return ((before ^ after) & kIdFlag) != 0;
#endif
}

CpuidRegisters Execute(uint32_t leaf, uint32_t subleaf) {
    CpuidRegisters r{0, 0, 0, 0};
    g_executions.fetch_add(1, std::memory_order_relaxed);
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

struct LeafZero {
    bool usable;  // the instruction exists and reports some basic leaf
    CpuidRegisters registers;
};

// Read the first time any leaf is asked for, and kept for the process's life.
const LeafZero& ReadLeafZero() {
    static const LeafZero leaf = [] {
        LeafZero read{false, {0, 0, 0, 0}};
        if (!InstructionExists()) return read;
        read.registers = Execute(0, 0);
        // A highest basic leaf of 0 tells nothing beyond it: such a processor is taken as having none.
        read.usable = read.registers.eax != 0;
        if (!read.usable) read.registers = CpuidRegisters{0, 0, 0, 0};
        return read;
    }();
    return leaf;
}

#endif

}  // namespace

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
#if defined(__i386__) || defined(__x86_64__)
    const LeafZero& zero = ReadLeafZero();
    if (!zero.usable) return CpuidRegisters{0, 0, 0, 0};
    if (leaf == 0) return zero.registers;
    return Execute(leaf, subleaf);
#else
    (void)leaf;
    (void)subleaf;
    return CpuidRegisters{0, 0, 0, 0};
#endif
}

uint32_t IdentificationInstructionCount() {
    return g_executions.load(std::memory_order_relaxed);
}

}  // namespace Platform
