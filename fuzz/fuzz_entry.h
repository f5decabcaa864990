#pragma once
// The entry of every fuzz target. fuzz_entry.cpp defines libFuzzer's LLVMFuzzerTestOneInput, which runs
// the target's TestOneInput so that what the fuzzer measures of an input depends on the input alone.
//
// Besides the edges an input covers, libFuzzer counts as a feature how deep the input took the stack: the
// bytes between the fuzzer's frame and the lowest frame the run reached. Frames that align themselves
// (AddressSanitizer gives every frame with instrumented locals a 32-byte alignment) take more or fewer
// bytes depending on where the stack of the process begins, and that moves with the size of the
// environment and of the arguments: the working folder, the run count, the paths of the work folder. The
// same input then reached another depth in another process, the fuzzer kept other inputs, and two runs of
// one commit explored differently from some point on. The entry starts every input at one offset within a
// page of the stack, whatever the stack's start, and reports the depth the input reached below that start
// as if the start lay at a fixed distance below the entry.
#include <cstddef>
#include <cstdint>

namespace KuaFuzz {

// Runs one input; defined by each target. Returns 0 (libFuzzer reserves other values).
int TestOneInput(const uint8_t* data, size_t size);

}  // namespace KuaFuzz
