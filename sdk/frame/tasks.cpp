// Scheduled tasks and timers of the module.
//
// A task is handed to the host with a token as its user data. The token leads, through a process-wide
// table of the live task entries, to the entry; the table forgets a module's entries when the module is
// destroyed. So a task that the host runs late, after Shutdown has destroyed its module, finds no entry and
// does nothing: it never touches the module, whose memory may by then belong to something else.
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "sdk/binding/value_number.h"
#include "sdk/frame/app_module.h"
#include "sdk/frame/logging.h"
#include "sdk/platform/clock.h"

namespace Drex {

namespace {

struct LiveTaskTable {
    std::mutex mutex;
    std::unordered_map<uint32_t, void*> entries;  // token to task entry
    uint32_t lastToken = 0;
};

LiveTaskTable& LiveTasks() {
    static LiveTaskTable table;
    return table;
}

// now + interval, the interval computed in double and cut to an integer. The interval is the caller's
// (a timer's, from whatever it was given): NaN and intervals not above 0 are due now, and a sum past the
// clock's range saturates, never wrapping to an early time.
uint64_t DueAfter(uint64_t now, double intervalSeconds) {
    constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();
    uint64_t nanoseconds = 0;
    if (!FloatToUnsigned(intervalSeconds * 1e9, kLast, nanoseconds)) {
        return intervalSeconds > 0 ? kLast : now;
    }
    return nanoseconds > kLast - now ? kLast : now + nanoseconds;
}

}  // namespace

void AppModuleBase::ScheduleTask(const std::string& label, TaskFunction function, uint64_t due) {
    // Compared before subtracting: a due time far ahead (a saturated one) must not wrap into the past.
    const uint64_t now = Platform::SteadyNanoseconds();
    const double delay = due > now ? static_cast<double>(due - now) * 1e-9 : 0.0;

    auto entry = std::make_unique<TaskEntry>();
    entry->module = this;
    entry->function = std::move(function);
    TaskEntry* raw = entry.get();
    {
        std::lock_guard<std::mutex> lock(taskMutex_);
        entry->id = nextTaskId_++;
        tasks_.emplace(entry->id, std::move(entry));
    }
    {
        LiveTaskTable& live = LiveTasks();
        std::lock_guard<std::mutex> lock(live.mutex);
        // Tokens are never 0 and never two live entries' at once, also after the counter wraps.
        do {
            ++live.lastToken;
        } while (live.lastToken == 0 || live.entries.count(live.lastToken) != 0);
        raw->token = live.lastToken;
        live.entries.emplace(raw->token, raw);
    }
    const uintptr_t token = raw->token;
    HostSchedule(label.c_str(), &AppModuleBase::TaskTrampoline, reinterpret_cast<void*>(token), delay, 0);
}

void KUA_HOST_CALL AppModuleBase::TaskTrampoline(void* userData) {
    const uint32_t token = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userData));
    LiveTaskTable& live = LiveTasks();
    TaskEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        const auto found = live.entries.find(token);
        if (found == live.entries.end()) return;
        entry = static_cast<TaskEntry*>(found->second);
    }
    const uint64_t id = entry->id;
    AppModuleBase* module = entry->module;
    // A module shut down while other callbacks still run inside it lives on only to let them finish: it
    // refuses the task. Its end is the last touch of the module, which may be destroyed there.
    HostCallbackScope scope(module, HostCallbackKind::Call);
    if (!scope.Admitted()) return;
    // Runs unlocked: the task may schedule further tasks, or wait and let the host run others. A Shutdown
    // during its waits leaves the module (and this entry) in place until it returns.
    entry->function();
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        live.entries.erase(token);
    }
    module->EraseTask(id);
}

void AppModuleBase::EraseTask(uint64_t id) {
    std::unique_ptr<TaskEntry> finished;
    {
        std::lock_guard<std::mutex> lock(taskMutex_);
        const auto found = tasks_.find(id);
        if (found == tasks_.end()) return;
        finished = std::move(found->second);
        tasks_.erase(found);
    }
    // The function object goes outside the lock: what it captured may schedule or log as it goes.
}

size_t AppModuleBase::PendingTaskCount() const {
    std::lock_guard<std::mutex> lock(taskMutex_);
    return tasks_.size();
}

void AppModuleBase::StartTimer(const std::string& name, double intervalSeconds, TaskFunction callback) {
    TimerEntry& timer = timers_[name];
    timer.name = name;
    timer.interval = intervalSeconds;
    timer.nextDue = DueAfter(Platform::SteadyNanoseconds(), intervalSeconds);
    timer.generation = ++lastTimerGeneration_;
    const uint64_t generation = timer.generation;
    timer.tick = [this, name, generation, callback = std::move(callback)] {
        TimerThunk(this, name, generation, callback);
    };
    ScheduleTask(Format("Timer: %1", name), timer.tick, timer.nextDue);
}

void AppModuleBase::StopTimer(const std::string& name) {
    timers_.erase(name);
}

void AppModuleBase::TimerThunk(AppModuleBase* module, const std::string& name, uint64_t generation,
                               const TaskFunction& callback) {
    const auto found = module->timers_.find(name);
    if (found == module->timers_.end()) {
        Log(LogLevel::WARN, static_cast<uint32_t>(LogGroup::DBG | LogGroup::NET), 0,
            "%s: Couldn't find timer named %s", module->shortName_.c_str(), name.c_str());
        return;
    }
    if (found->second.generation != generation) return;
    found->second.nextDue = DueAfter(Platform::SteadyNanoseconds(), found->second.interval);

    callback();

    // The callback may have stopped or restarted the timer (and the table may have moved).
    const auto again = module->timers_.find(name);
    if (again == module->timers_.end() || again->second.generation != generation) return;
    module->ScheduleTask(Format("Timer: %1", name), again->second.tick, again->second.nextDue);
}

AppModuleBase::~AppModuleBase() {
    // Tasks still with the host must not find this module any more.
    LiveTaskTable& live = LiveTasks();
    std::lock_guard<std::mutex> liveLock(live.mutex);
    std::lock_guard<std::mutex> lock(taskMutex_);
    for (const auto& [id, entry] : tasks_) live.entries.erase(entry->token);
}

}  // namespace Drex
