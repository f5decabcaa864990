#pragma once
// Log targets: where the logger's lines go. Each target keeps its own minimum level, group include and
// exclude masks and line format, and shows itself to the logger through an embedded
// LogTargetInterface.
//
// Locks: the logger calls a target's Write while it holds its own lock, and the target takes its lock
// inside. Registering and unregistering change the logger's list under the logger's lock alone, and
// Configure never holds the target's lock while it reaches the logger, so a thread that logs and one
// that reconfigures cannot deadlock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/frame/host_abi.h"
#include "sdk/frame/logging.h"
#include "sdk/platform/critical_section.h"

// What LogTarget::Configure applies.
struct LogTargetSettings {
    LogLevel level = LogLevel::WARN;
    uint64_t include = 0;
    uint64_t exclude = 0;
    std::string format = "#D| #L| #G| #M";
};

class LogTarget {
public:
    LogTarget();
    // Unregisters as a last resort; a derived target must unregister in its own destructor, before its
    // parts are torn down, since the logger may be inside its Write until then.
    virtual ~LogTarget();
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;

    // Leaves the logger's list (every occurrence); nothing when not registered.
    virtual void Unregister();
    virtual const char* GetTypeName() const;
    // Valid until the next Configure.
    virtual const char* GetFormat() const;
    virtual bool Write(const LogRecord& record) = 0;

    // Leaves the logger, stores the settings (include loses the bits of exclude), then registers again
    // at the end of the logger's list.
    void Configure(const LogTargetSettings& settings);
    // Appends the target to the logger's list unless it is registered already.
    void Register();
    bool IsRegistered() const;

    void SetLevel(LogLevel level);
    LogLevel GetLevel() const;
    // include = include & ~exclude.
    void SetGroupMasks(uint64_t include, uint64_t exclude);
    uint64_t GetIncludeMask() const;
    uint64_t GetExcludeMask() const;

    LogTargetInterface* Interface() { return &port_.table; }
    // The target behind an interface that belongs to a LogTarget.
    static LogTarget* FromInterface(LogTargetInterface* target);
    // The same for any interface: null unless its table is a LogTarget's.
    static LogTarget* FromOwnInterface(LogTargetInterface* target);

protected:
    // The interface's Write starts out writing nothing; a concrete target turns it to its Write once
    // it is fully built.
    void ForwardWritesToVirtual();
    // Guards the settings and the output of this target: the system's critical section, which the thread
    // holding it may take again.
    Platform::CriticalSection& Lock() const { return lock_; }

private:
    friend class Logger;

    // Stores the settings without touching registration.
    void Store(const LogTargetSettings& settings);

    // The interface and its owner; the table comes first so an interface pointer leads back here.
    struct Port {
        LogTargetInterface table;
        LogTarget* owner;
    };

    Port port_;
    std::atomic<bool> registered_{false};
    mutable Platform::CriticalSection lock_;
    std::atomic<int32_t> level_{static_cast<int32_t>(LogLevel::WARN)};
    std::atomic<uint64_t> include_{0};
    std::atomic<uint64_t> exclude_{0};
    std::string format_{"#D| #L| #G| #M"};
};

// Base of the console targets: the line is formatted with the target's format.
class BaseConsoleLogTarget : public LogTarget {
public:
    const char* GetTypeName() const override;
    bool Write(const LogRecord& record) override = 0;
    // Flushes the target's stream.
    virtual void Flush() = 0;

protected:
    // Console lines are formatted into a buffer of this size (longer lines are cut).
    static constexpr uint32_t kLineSize = 4096;
    // The record in the target's format; call with the target's lock held.
    void FormatRecord(const LogRecord& record, char (&line)[kLineSize]) const;
};

class StdErrLogTarget : public BaseConsoleLogTarget {
public:
    StdErrLogTarget();
    ~StdErrLogTarget() override;
    const char* GetTypeName() const override;
    bool Write(const LogRecord& record) override;
    void Flush() override;
};

class StdOutLogTarget : public BaseConsoleLogTarget {
public:
    StdOutLogTarget();
    ~StdOutLogTarget() override;
    const char* GetTypeName() const override;
    bool Write(const LogRecord& record) override;
    void Flush() override;
    // 1: flush standard output after each line.
    void SetFlushEachLine(int32_t flush) { flushEachLine_.store(flush, std::memory_order_relaxed); }
    int32_t GetFlushEachLine() const { return flushEachLine_.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> flushEachLine_{0};
};

class DebuggerConsoleLogTarget : public BaseConsoleLogTarget {
public:
    DebuggerConsoleLogTarget();
    ~DebuggerConsoleLogTarget() override;
    const char* GetTypeName() const override;
    bool Write(const LogRecord& record) override;
    void Flush() override;
};

// Hands each line to the host's log function (entry 9) with its level and the bare message: no line
// format, time or groups.
class PluginLogTarget : public LogTarget {
public:
    explicit PluginLogTarget(PluginHostApi* api);
    ~PluginLogTarget() override;
    const char* GetTypeName() const override;
    bool Write(const LogRecord& record) override;

    // Reroutes logging to the host, unless a "PluginLogTarget" is registered already (then nothing
    // changes and null is returned): unregisters the three console targets, sets the logger to level
    // OKAY with only "XTR" excluded, and returns a new target for api, configured with the logger's
    // level, no group masks and the format "#D| #L| #G| #M", and registered.
    static std::unique_ptr<PluginLogTarget> InstallIfAbsent(PluginHostApi* api);

private:
    PluginHostApi* api_;
};
