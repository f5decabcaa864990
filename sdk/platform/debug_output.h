#pragma once
// Debugger output: OutputDebugStringA on Windows; Linux has no debugger console.
// Besides, text goes to a sink that is silent by default; tests install one to
// capture what is shown.
namespace Platform {

using DebugOutputSink = void (*)(const char* text, void* context);

void OutputDebugText(const char* text);

// Installs a sink (null restores the silent default). Returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink, void* context);

}  // namespace Platform
