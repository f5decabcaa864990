#include "sdk/frame/log_targets.h"

#include <cstdio>
#include <mutex>
#include <type_traits>

#include "sdk/platform/debug_output.h"

namespace {

// The interface must be non-null and embedded in a LogTarget; the callers here dereference the
// result unchecked.
LogTarget* Owner(LogTargetInterface* target) {
    return LogTarget::FromInterface(target);
}

// Its address also marks a table as belonging to a LogTarget, which FromOwnInterface relies on.
int InterfaceVersion() {
    return 1;
}

void InterfaceSetLevel(LogTargetInterface* target, int32_t level) {
    Owner(target)->SetLevel(static_cast<LogLevel>(level));
}

int32_t InterfaceGetLevel(LogTargetInterface* target) {
    return static_cast<int32_t>(Owner(target)->GetLevel());
}

void InterfaceSetGroupMasks(LogTargetInterface* target, uint32_t includeLow, uint32_t includeHigh,
                            uint32_t excludeLow, uint32_t excludeHigh) {
    // Each 64-bit mask arrives as two halves: high 1 and low 2 give 0x100000002.
    Owner(target)->SetGroupMasks((static_cast<uint64_t>(includeHigh) << 32) | includeLow,
                                 (static_cast<uint64_t>(excludeHigh) << 32) | excludeLow);
}

uint64_t InterfaceGetIncludeMask(LogTargetInterface* target) {
    return Owner(target)->GetIncludeMask();
}

uint64_t InterfaceGetExcludeMask(LogTargetInterface* target) {
    return Owner(target)->GetExcludeMask();
}

const char* InterfaceGetTypeName(LogTargetInterface* target) {
    return Owner(target)->GetTypeName();
}

const char* InterfaceGetFormat(LogTargetInterface* target) {
    return Owner(target)->GetFormat();
}

void InterfaceRegister(LogTargetInterface* target) {
    Owner(target)->Register();
}

void InterfaceUnregister(LogTargetInterface* target) {
    Owner(target)->Unregister();
}

bool InterfaceIsRegistered(LogTargetInterface* target) {
    return Owner(target)->IsRegistered();
}

// Until the concrete target is built, its Write cannot be called.
bool InterfaceWriteNothing(LogTargetInterface*, const LogRecord*) {
    return false;
}

bool InterfaceWrite(LogTargetInterface* target, const LogRecord* record) {
    return record != nullptr && Owner(target)->Write(*record);
}

}  // namespace

// ---- LogTarget ----------------------------------------------------------------------------------------

LogTarget::LogTarget()
    : port_{{&InterfaceVersion, &InterfaceSetLevel, &InterfaceGetLevel, &InterfaceSetGroupMasks,
             &InterfaceGetIncludeMask, &InterfaceGetExcludeMask, &InterfaceGetTypeName, &InterfaceGetFormat,
             &InterfaceRegister, &InterfaceUnregister, &InterfaceIsRegistered, &InterfaceWriteNothing},
            this} {}

// A target destroyed while still listed would leave the logger a dangling pointer: every occurrence goes,
// also those that the raw AddTarget put there without registering.
LogTarget::~LogTarget() {
    // Detaching clears the flag and removes entries only if the target was registered;
    // RemoveTarget then sweeps out the ones added raw.
    Logger::DetachTarget(Interface(), registered_);
    Logger::RemoveTarget(Interface());
}

// The cast back is valid because the table is the first member of a standard-layout Port, so both
// share one address.
LogTarget* LogTarget::FromInterface(LogTargetInterface* target) {
    static_assert(std::is_standard_layout_v<Port>, "an interface pointer must convert back to its port");
    return target != nullptr ? reinterpret_cast<Port*>(target)->owner : nullptr;
}

// Foreign interfaces have no Port around them, so the Version entry is compared before any cast is
// made.
LogTarget* LogTarget::FromOwnInterface(LogTargetInterface* target) {
    return target != nullptr && target->Version == &InterfaceVersion ? FromInterface(target) : nullptr;
}

void LogTarget::Unregister() {
    Logger::DetachTarget(Interface(), registered_);
}

const char* LogTarget::GetTypeName() const {
    return "LogTarget";
}

const char* LogTarget::GetFormat() const {
    return format_.c_str();
}

// The target is off the list while its settings change, so lines logged in between do not reach
// it. Registering again moves it behind the targets already listed.
void LogTarget::Configure(const LogTargetSettings& settings) {
    // Three steps, each under one lock only: the logger's, then this target's, then the logger's.
    Unregister();
    Store(settings);
    Register();
}

void LogTarget::Store(const LogTargetSettings& settings) {
    std::lock_guard<Platform::CriticalSection> lock(lock_);
    level_.store(static_cast<int32_t>(settings.level), std::memory_order_relaxed);
    exclude_.store(settings.exclude, std::memory_order_relaxed);
    include_.store(settings.include & ~settings.exclude, std::memory_order_relaxed);
    format_ = settings.format;
}

void LogTarget::Register() {
    Logger::AttachTarget(Interface(), registered_);
}

// A snapshot only; another thread may register or unregister the target right after the load.
bool LogTarget::IsRegistered() const {
    return registered_.load(std::memory_order_relaxed);
}

void LogTarget::SetLevel(LogLevel level) {
    std::lock_guard<Platform::CriticalSection> lock(lock_);
    level_.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

LogLevel LogTarget::GetLevel() const {
    return static_cast<LogLevel>(level_.load(std::memory_order_relaxed));
}

void LogTarget::SetGroupMasks(uint64_t include, uint64_t exclude) {
    std::lock_guard<Platform::CriticalSection> lock(lock_);
    exclude_.store(exclude, std::memory_order_relaxed);
    include_.store(include & ~exclude, std::memory_order_relaxed);
}

uint64_t LogTarget::GetIncludeMask() const {
    return include_.load(std::memory_order_relaxed);
}

uint64_t LogTarget::GetExcludeMask() const {
    return exclude_.load(std::memory_order_relaxed);
}

// Write is pure virtual in LogTarget, so the table may point at it only once a concrete
// constructor body runs.
void LogTarget::ForwardWritesToVirtual() {
    port_.table.Write = &InterfaceWrite;
}

// ---- Console targets ----------------------------------------------------------------------------------

const char* BaseConsoleLogTarget::GetTypeName() const {
    return "BaseConsoleLogTarget";
}

void BaseConsoleLogTarget::FormatRecord(const LogRecord& record, char (&line)[kLineSize]) const {
    FormatLine(line, kLineSize, GetFormat(), &record);
}

StdErrLogTarget::StdErrLogTarget() {
    ForwardWritesToVirtual();
}

StdErrLogTarget::~StdErrLogTarget() {
    // Detaching takes the logger's lock, so a Write running on another thread ends before this
    // object's parts go away.
    Unregister();
}

const char* StdErrLogTarget::GetTypeName() const {
    return "StdErrLogTarget";
}

bool StdErrLogTarget::Write(const LogRecord& record) {
    char line[kLineSize];
    std::lock_guard<Platform::CriticalSection> lock(Lock());
    FormatRecord(record, line);
    std::fputs(line, stderr);
    return true;
}

void StdErrLogTarget::Flush() {
    std::fflush(stderr);
}

StdOutLogTarget::StdOutLogTarget() {
    ForwardWritesToVirtual();
}

StdOutLogTarget::~StdOutLogTarget() {
    Unregister();
}

const char* StdOutLogTarget::GetTypeName() const {
    return "StdOutLogTarget";
}

bool StdOutLogTarget::Write(const LogRecord& record) {
    char line[kLineSize];
    std::lock_guard<Platform::CriticalSection> lock(Lock());
    FormatRecord(record, line);
    std::fputs(line, stdout);
    if (GetFlushEachLine() == 1) std::fflush(stdout);
    return true;
}

void StdOutLogTarget::Flush() {
    std::fflush(stdout);
}

DebuggerConsoleLogTarget::DebuggerConsoleLogTarget() {
    ForwardWritesToVirtual();
}

DebuggerConsoleLogTarget::~DebuggerConsoleLogTarget() {
    Unregister();
}

const char* DebuggerConsoleLogTarget::GetTypeName() const {
    return "DebuggerConsoleLogTarget";
}

bool DebuggerConsoleLogTarget::Write(const LogRecord& record) {
    char line[kLineSize];
    std::lock_guard<Platform::CriticalSection> lock(Lock());
    FormatRecord(record, line);
    Platform::OutputDebugText(line);
    return true;
}

// Text goes straight to the debugger output, so this target has no stream to flush.
void DebuggerConsoleLogTarget::Flush() {}

// ---- PluginLogTarget ----------------------------------------------------------------------------------

PluginLogTarget::PluginLogTarget(PluginHostApi* api) : api_(api) {
    ForwardWritesToVirtual();
}

PluginLogTarget::~PluginLogTarget() {
    Unregister();
}

const char* PluginLogTarget::GetTypeName() const {
    return "PluginLogTarget";
}

// Takes no target lock, since neither the format nor any other guarded setting is read here.
bool PluginLogTarget::Write(const LogRecord& record) {
    // The host's answer is not read.
    if (api_ != nullptr && api_->Log != nullptr) {
        api_->Log(api_, static_cast<int32_t>(record.level), record.message != nullptr ? record.message : "");
    }
    return true;
}

// The caller owns the returned target; destroying it unregisters it, and the console targets do
// not come back by themselves.
std::unique_ptr<PluginLogTarget> PluginLogTarget::InstallIfAbsent(PluginHostApi* api) {
    if (Logger::FindTarget("PluginLogTarget") != nullptr) return nullptr;
    for (LogTargetInterface* console :
         {Logger::GetStdOutTarget(), Logger::GetStdErrTarget(), Logger::GetDebuggerTarget()}) {
        // Goes through the interface table, as these getters return interfaces and not LogTarget
        // objects; the targets still exist afterwards and can register again.
        if (console != nullptr) console->Unregister(console);
    }
    Logger::SetMinLevel(LogLevel::OKAY);
    Logger::SetGroupMask(LogGroup::XTR);
    auto target = std::make_unique<PluginLogTarget>(api);
    LogTargetSettings settings;
    // Reads back the level set above; without a logger this falls back to WARN.
    settings.level = Logger::GetMinLevel();
    // Zero masks add no filtering of their own, so group filtering is left to the logger's exclude
    // mask.
    settings.include = 0;
    settings.exclude = 0;
    settings.format = "#D| #L| #G| #M";
    target->Configure(settings);
    return target;
}
