#include "fuzz/fuzz_entry.h"

// The lowest frame address of the thread's current run, kept by SanitizerCoverage's stack-depth tracing:
// libFuzzer sets it to a frame of its own before each input and takes the distance after it.
extern "C" __attribute__((tls_model("initial-exec"))) thread_local uintptr_t __sancov_lowest_stack;

namespace {

// Inputs start at one offset within a page; no frame aligns itself to more than a page.
constexpr uintptr_t kPage = 4096;

// Left out of AddressSanitizer's instrumentation, so that neither this frame nor the gap below it is
// realigned, and never inlined, so that the frame lies at a fixed distance below the fuzzer's.
[[gnu::noinline]] __attribute__((no_sanitize("address"))) int RunFromFixedOffset(const uint8_t* data,
                                                                                 size_t size) {
    // A gap down to the same offset within a page, wherever this frame lies.
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    char* gap = static_cast<char*>(__builtin_alloca(frame % kPage + 1));
    asm volatile("" : : "r"(gap) : "memory");
    const uintptr_t start = reinterpret_cast<uintptr_t>(gap);
    const int result = KuaFuzz::TestOneInput(data, size);
    // The depth below the gap, handed to the fuzzer as if the gap always took one page.
    const uintptr_t lowest = __sancov_lowest_stack;
    const uintptr_t depth = lowest < start ? start - lowest : 0;
    __sancov_lowest_stack = frame - kPage - depth;
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunFromFixedOffset(data, size);
}
