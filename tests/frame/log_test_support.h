#pragma once
// Helpers for the logger tests: a target that records, a scope with a logger of its own, a capture of
// the debugger output and a host whose log entry records.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/frame/host_abi.h"
#include "sdk/frame/log_targets.h"
#include "sdk/frame/logging.h"
#include "sdk/platform/critical_section.h"
#include "sdk/platform/debug_output.h"

namespace logtest {

// Keeps every record it is given, with the line its format makes of it.
class RecordingTarget : public LogTarget {
public:
    struct Line {
        LogLevel level;
        uint64_t groups;
        std::string message;
        std::string formatted;
    };

    explicit RecordingTarget(const char* typeName = "RecordingTarget") : typeName_(typeName) {
        ForwardWritesToVirtual();
    }
    ~RecordingTarget() override { Unregister(); }

    const char* GetTypeName() const override { return typeName_; }

    bool Write(const LogRecord& record) override {
        char line[4096];
        std::lock_guard<Platform::CriticalSection> lock(Lock());
        FormatLine(line, sizeof(line), GetFormat(), &record);
        lines_.push_back({record.level, record.groups, record.message, line});
        if (onWrite) onWrite();
        return true;
    }

    // Registers with the given settings; by default every level and group, bare message lines.
    void Attach(LogLevel level = LogLevel::OKAY, uint64_t include = 0, uint64_t exclude = 0,
                const char* format = "#M") {
        LogTargetSettings settings;
        settings.level = level;
        settings.include = include;
        settings.exclude = exclude;
        settings.format = format;
        Configure(settings);
    }

    std::vector<Line> Lines() const {
        std::lock_guard<Platform::CriticalSection> lock(Lock());
        return lines_;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        for (const Line& line : Lines()) messages.push_back(line.message);
        return messages;
    }
    void Clear() {
        std::lock_guard<Platform::CriticalSection> lock(Lock());
        lines_.clear();
    }

    // The target's own lock.
    Platform::CriticalSection& TargetLock() const { return Lock(); }

    // Runs inside Write, under the target's lock.
    std::function<void()> onWrite;

private:
    const char* typeName_;
    std::vector<Line> lines_;
};

// A logger of the test's own: any logger that nobody holds is dropped first, so the new one has the
// default settings and targets, and the last release at the end of the scope takes it away again.
class ScopedLogger {
public:
    ScopedLogger() {
        Logger::AddRef();
        Logger::Release();
        fresh_ = !Logger::Exists();
        Logger::AddRef();
    }
    ~ScopedLogger() { Logger::Release(); }
    ScopedLogger(const ScopedLogger&) = delete;
    ScopedLogger& operator=(const ScopedLogger&) = delete;

    // False when someone else still holds a reference (the settings may then not be the defaults).
    bool Fresh() const { return fresh_; }

    // Takes the console targets out, so that only the test's own targets see the lines.
    static void SilenceConsoles() {
        for (LogTargetInterface* console :
             {Logger::GetStdOutTarget(), Logger::GetStdErrTarget(), Logger::GetDebuggerTarget()}) {
            console->Unregister(console);
        }
    }

private:
    bool fresh_ = false;
};

// Collects what would be shown in the debugger's output window.
class DebugCapture {
public:
    DebugCapture() { previous_ = Platform::SetDebugOutputSink(&Sink, this); }
    ~DebugCapture() { Platform::SetDebugOutputSink(previous_, nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    static void Sink(const char* text, void* context) {
        auto* self = static_cast<DebugCapture*>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_ += text;
    }

    Platform::DebugOutputSink previous_ = nullptr;
    mutable std::mutex mutex_;
    std::string text_;
};

// A host function table whose only entry is Log (9), recording each call.
class FakeLogHost {
public:
    FakeLogHost() {
        table_.api.Log = &Log;
        table_.self = this;
    }
    FakeLogHost(const FakeLogHost&) = delete;
    FakeLogHost& operator=(const FakeLogHost&) = delete;

    PluginHostApi* Api() { return &table_.api; }

    std::vector<std::pair<int32_t, std::string>> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    struct Table {
        PluginHostApi api;
        FakeLogHost* self;
    };

    static uint32_t KUA_HOST_CALL Log(PluginHostApi* api, int32_t level, const char* text) {
        FakeLogHost* self = reinterpret_cast<Table*>(api)->self;
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->calls_.emplace_back(level, text != nullptr ? text : "<null>");
        return 0;
    }

    Table table_{};
    mutable std::mutex mutex_;
    std::vector<std::pair<int32_t, std::string>> calls_;
};

}  // namespace logtest
