/*
 * Sends text to the debugger on Windows and, on every platform, to one replaceable sink for the
 * whole process; null text reaches neither.
 */
#include "sdk/platform/debug_output.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <atomic>

namespace Platform {
namespace {
std::atomic<DebugOutputSink> g_sink{nullptr};
std::atomic<void*> g_context{nullptr};
}  // namespace

void OutputDebugText(const char* text) {
#if defined(_WIN32)
    if (text != nullptr) OutputDebugStringA(text);
#endif
    DebugOutputSink sink = g_sink.load(std::memory_order_acquire);
    if (sink != nullptr && text != nullptr) sink(text, g_context.load(std::memory_order_acquire));
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink, void* context) {
    // Stored before the sink is published, so a thread that sees the new sink also sees its
    // context or a later one.
    g_context.store(context, std::memory_order_release);
    return g_sink.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace Platform
