/*
 * Keeps the process's one logger and turns each log call into lines for its targets. Write drops
 * muted, low-level and excluded lines on atomics alone, formats the message on the stack, then
 * takes the State lock and hands the record to the listed targets whose own level and masks let it
 * through. Most calls reach the State through CurrentOrCreate, which builds it on demand, while
 * AddRef and Release count users and the last Release takes it down with its settings. Group tags,
 * the process name and the start of #H live outside the State and outlast it. Where both are held,
 * the lifetime mutex is taken before the State lock.
 */
#include "sdk/frame/logging.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/frame/log_targets.h"
#include "sdk/platform/clock.h"
#include "sdk/platform/critical_section.h"
#include "sdk/platform/process.h"
#include "sdk/platform/static_mutex.h"

namespace {

// ---- Group tags -------------------------------------------------------------------------------------

struct TagTable {
    // Three characters and a NUL, so an entry can be printed as a string. The index is the bit
    // number: "XTR" at index 2 has the mask 1 << 2 = 4.
    char entries[LogGroup::kMaxTags][4];
};

constexpr TagTable MakeInitialTags() {
    const char* initial[] = {"DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET", "TST"};
    TagTable table{};
    for (uint32_t i = 0; i < LogGroup::kMaxTags; ++i) {
        for (uint32_t j = 0; j < 3; ++j) table.entries[i][j] = i < 8 ? initial[i][j] : '?';
        table.entries[i][3] = '\0';
    }
    return table;
}

// Constant-initialised, so the table is complete before any static initialiser runs.
constinit TagTable g_tags = MakeInitialTags();
// Index of the last tag in use. An entry is written before the count that covers it is published, so a
// reader that stays within the count never sees a half-written tag.
constinit std::atomic<uint32_t> g_lastTag{7};
// Serialises additions, so that one new tag never takes two bits.
constinit Platform::StaticMutex g_tagMutex;
constinit std::atomic<bool> g_loadTimeTagsDone{false};

// Compares at most three characters, so "NETWORK" finds "NET" at index 6 and gives 64. The result
// 0 means that no entry up to last matches, since a found tag has exactly one bit set.
uint64_t FindTag(const char* tag, uint32_t last) {
    for (uint32_t i = 0; i <= last; ++i) {
        if (std::strncmp(tag, g_tags.entries[i], 3) == 0) return 1ull << i;
    }
    return 0;
}

// Returns the tag's bit and gives a new tag the next free one. Known tags are found without the
// mutex. A new one is searched for again under it, because another thread may have added the same
// tag between the first search and the lock.
uint64_t FindOrAddTag(const char* tag) {
    if (uint64_t mask = FindTag(tag, g_lastTag.load(std::memory_order_acquire))) return mask;
    std::lock_guard<Platform::StaticMutex> lock(g_tagMutex);
    const uint32_t last = g_lastTag.load(std::memory_order_relaxed);
    if (uint64_t mask = FindTag(tag, last)) return mask;
    // The table is full: the tag gets no bit rather than an entry past the table.
    if (last + 1 >= LogGroup::kMaxTags) return 0;
    char* entry = g_tags.entries[last + 1];
    uint32_t i = 0;
    for (; i < 3 && tag[i] != '\0'; ++i) entry[i] = tag[i];
    for (; i < 4; ++i) entry[i] = '\0';
    g_lastTag.store(last + 1, std::memory_order_release);
    return 1ull << (last + 1);
}

// "LOC" takes bit 8 whichever static initialiser asks for a tag first.
void RegisterLoadTimeTags() {
    // Two threads may both pass this test; FindOrAddTag then gives them the same entry, so the
    // flag only saves the repeated search.
    if (g_loadTimeTagsDone.load(std::memory_order_acquire)) return;
    FindOrAddTag("LOC");
    g_loadTimeTagsDone.store(true, std::memory_order_release);
}

// Runs the registration during static initialisation. An initialiser that asks for a tag earlier
// gets the same order, because GetGroupMask registers these tags first.
struct LoadTimeTags {
    LoadTimeTags() { RegisterLoadTimeTags(); }
} g_loadTimeTags;

// ---- Process name -----------------------------------------------------------------------------------

constexpr uint32_t kModulePathSize = 1024;
char g_modulePath[kModulePathSize];
constinit std::atomic<const char*> g_processName{"<unknown>"};

// Read once, by the first logger; the executable does not change while the process lives.
void ReadProcessName() {
    // Runs under the lifetime mutex, through Create, so the buffer needs no lock of its own. A
    // filled buffer is kept for later loggers; after an empty path the name stays "<unknown>" and
    // the next logger created tries again.
    if (g_modulePath[0] != '\0') return;
    const std::string path = Platform::ProcessFileName();
    if (path.empty()) return;
    const size_t length = std::min<size_t>(path.size(), kModulePathSize - 1);
    std::memcpy(g_modulePath, path.data(), length);
    g_modulePath[length] = '\0';
    const char* name = g_modulePath;
    // Each separator moves the name to the character after it, so the last one wins:
    // "/opt/tool/app" ends at "app". A path without separators is used whole.
    for (const char* p = g_modulePath; *p != '\0'; ++p) {
        if (Platform::IsPathSeparator(*p)) name = p + 1;
    }
    // Published only after the buffer is complete, since ProcessName reads the pointer without a
    // lock.
    g_processName.store(name, std::memory_order_release);
}

// ---- Logger lifetime --------------------------------------------------------------------------------

constinit std::atomic<int32_t> g_refCount{0};
// Serialises creation and destruction of the logger.
constinit Platform::StaticMutex g_lifetimeMutex;
// Set while this thread creates or destroys the logger: a line logged from inside (an allocation hook,
// a target's Unregister) is dropped instead of waiting on the lifetime mutex it already holds.
thread_local bool t_inLifetimeChange = false;

// First #H expansion of the process, in performance-counter ticks; -1 until then.
constinit std::atomic<int64_t> g_firstElapsedTick{-1};

constexpr uint32_t kMessageSize = 4096;

}  // namespace

// All that lives and dies with one logger. The settings are atomics so that Write can test them
// before it takes the lock; their setters still store under the lock.
struct Logger::State {
    // The system's recursive critical section; made and given back with the logger, so nothing reaches
    // it before or after.
    Platform::CriticalSection lock;
    // Pointers the logger does not own, in the order in which they are written to. A target must
    // leave the list before it is destroyed.
    std::vector<LogTargetInterface*> targets;
    bool flag = false;
    std::atomic<bool> muted{false};
    std::atomic<int32_t> minLevel{static_cast<int32_t>(LogLevel::WARN)};
    std::atomic<uint64_t> excludeGroups{LogGroup::XTR};
    // Declared in this order so that they are torn down debugger first, standard error last.
    StdErrLogTarget stdErr;
    StdOutLogTarget stdOut;
    DebuggerConsoleLogTarget debugger;
};

// Null until a logger is completely built, and again as soon as the last Release begins to take it
// down.
constinit std::atomic<Logger::State*> Logger::current_{nullptr};

Logger::State* Logger::Current() {
    return current_.load(std::memory_order_acquire);
}

// Returns the logger, building it when there is none. The pointer is tested again under the
// lifetime mutex so that two threads arriving together build one logger. Null comes back when
// memory ran out or when this thread is already inside creation or destruction, so callers must
// handle it.
Logger::State* Logger::CurrentOrCreate() {
    State* state = current_.load(std::memory_order_acquire);
    if (state != nullptr || t_inLifetimeChange) return state;
    std::lock_guard<Platform::StaticMutex> life(g_lifetimeMutex);
    state = current_.load(std::memory_order_acquire);
    if (state != nullptr) return state;
    t_inLifetimeChange = true;
    try {
        state = Create();
    } catch (...) {
        state = nullptr;  // no memory: lines are dropped until a later attempt succeeds
    }
    t_inLifetimeChange = false;
    current_.store(state, std::memory_order_release);
    return state;
}

// Builds a State that no other thread can see yet. Settings go in through Store and the list is
// filled by hand, because Configure and Register would ask for the current logger, which is not
// published at this point. The unique_ptr frees the State if a step throws.
Logger::State* Logger::Create() {
    std::unique_ptr<State> state(new State);
    state->targets.reserve(8);
    // The settings are level, include, exclude, format. Here a line tagged DBG passes, one tagged
    // DBG and GEN is stopped by the exclusion, and one without groups passes the masks untested.
    state->stdErr.Store({LogLevel::WARN, LogGroup::DBG, LogGroup::GEN, "#E(#T): #L| #M"});
    state->stdOut.Store({LogLevel::WARN, LogGroup::GEN, LogGroup::DBG, "#M"});
    state->debugger.Store({LogLevel::WARN, LogGroup::DBG, 0, "#E(#T): #L| #M"});
    {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        ReadProcessName();
        // Standard output is built but stays out of the list.
        for (LogTarget* target :
             {static_cast<LogTarget*>(&state->stdErr), static_cast<LogTarget*>(&state->debugger)}) {
            state->targets.push_back(target->Interface());
            target->registered_.store(true, std::memory_order_relaxed);
        }
    }
    return state.release();
}

// Called with the lifetime mutex held and the logger already unpublished. Targets are told to
// unregister, last one first, before the State goes.
void Logger::Destroy(State* state) {
    {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        // The process-wide pointer is already clear, so each Unregister only drops its flag; walk by
        // index in case one of them changes the list.
        for (size_t i = state->targets.size(); i-- > 0;) {
            if (i >= state->targets.size()) continue;
            LogTargetInterface* target = state->targets[i];
            if (target != nullptr && target->Unregister != nullptr) target->Unregister(target);
        }
        state->targets.clear();
    }
    // Has to follow the block above: the lock is a member of the State, and its guard must have
    // let go before the member is destroyed.
    delete state;
}

// Only the step from 0 to 1 creates the logger. If that fails the count still stands, and a later
// call that needs the logger tries again.
void Logger::AddRef() {
    if (g_refCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1) CurrentOrCreate();
}

// Gives back one reference and destroys the logger with the last one. A failed exchange reloads
// count, so the test for zero is made again on each round: of two threads that both saw 1, one
// goes on to destroy and the other returns.
void Logger::Release() {
    int32_t count = g_refCount.load(std::memory_order_acquire);
    do {
        if (count <= 0) return;  // unbalanced release: the count never goes below zero
    } while (!g_refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (count - 1 != 0) return;
    std::lock_guard<Platform::StaticMutex> life(g_lifetimeMutex);
    if (g_refCount.load(std::memory_order_acquire) != 0) return;  // taken again meanwhile
    // Unpublishing first means that new callers no longer find this State. Those that want a
    // logger wait on the lifetime mutex and build a new one once this one is gone.
    State* state = current_.exchange(nullptr, std::memory_order_acq_rel);
    if (state == nullptr) return;
    t_inLifetimeChange = true;
    Destroy(state);
    t_inLifetimeChange = false;
}

bool Logger::Exists() {
    return Current() != nullptr;
}

bool Logger::LockHeldByThisThread() {
    State* state = Current();
    return state != nullptr && state->lock.HeldByThisThread();
}

// Creates the logger if need be. The level belongs to the State, so a logger built after the last
// Release starts again at WARN.
void Logger::SetMinLevel(LogLevel level) {
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->minLevel.store(static_cast<int32_t>(level), std::memory_order_relaxed);
    }
}

// Without a logger the answer is the level a new one would start with; GetGroupMask does the same
// with XTR.
LogLevel Logger::GetMinLevel() {
    State* state = CurrentOrCreate();
    if (state == nullptr) return LogLevel::WARN;
    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    return static_cast<LogLevel>(state->minLevel.load(std::memory_order_relaxed));
}

// Replaces the whole mask rather than adding to it. One shared bit is enough to drop a line, so
// with XTR excluded a line tagged NET and XTR is dropped too.
void Logger::SetGroupMask(uint64_t excludeGroups) {
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->excludeGroups.store(excludeGroups, std::memory_order_relaxed);
    }
}

uint64_t Logger::GetGroupMask() {
    State* state = CurrentOrCreate();
    if (state == nullptr) return LogGroup::XTR;
    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    return state->excludeGroups.load(std::memory_order_relaxed);
}

void Logger::Mute() {
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->muted.store(true, std::memory_order_relaxed);
    }
}

void Logger::Unmute() {
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->muted.store(false, std::memory_order_relaxed);
    }
}

bool Logger::IsMuted() {
    State* state = CurrentOrCreate();
    return state != nullptr && state->muted.load(std::memory_order_relaxed);
}

void Logger::SetFlag() {
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->flag = true;
    }
}

void Logger::ClearFlag() {
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->flag = false;
    }
}

// Appends without looking for duplicates: a target added twice receives each line twice.
// RemoveTarget takes out both entries.
void Logger::AddTarget(LogTargetInterface* target) {
    if (target == nullptr) return;
    if (State* state = CurrentOrCreate()) {
        std::lock_guard<Platform::CriticalSection> lock(state->lock);
        state->targets.push_back(target);
    }
}

// Does not create a logger, as a new one could not contain the target. The interface is looked
// into only after it was found in the list, so an unknown pointer is compared but not read.
void Logger::RemoveTarget(LogTargetInterface* target) {
    State* state = Current();
    if (state == nullptr) return;
    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    const auto kept = std::remove(state->targets.begin(), state->targets.end(), target);
    if (kept == state->targets.end()) return;
    state->targets.erase(kept, state->targets.end());
    // A registered target taken out this way must be able to register again.
    if (LogTarget* owner = LogTarget::FromOwnInterface(target)) {
        owner->registered_.store(false, std::memory_order_relaxed);
    }
}

// Returns the first listed target whose type name matches exactly. Standard output is not found
// until it has been registered; GetStdOutTarget reaches it either way. The lock is released on
// return, so the caller must see to it that the target lives as long as the pointer is used.
LogTargetInterface* Logger::FindTarget(const char* typeName) {
    if (typeName == nullptr) return nullptr;
    State* state = CurrentOrCreate();
    if (state == nullptr) return nullptr;
    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    for (LogTargetInterface* target : state->targets) {
        const char* name = target->GetTypeName(target);
        if (name != nullptr && std::strcmp(name, typeName) == 0) return target;
    }
    return nullptr;
}

LogTargetInterface* Logger::GetStdOutTarget() {
    State* state = CurrentOrCreate();
    return state != nullptr ? state->stdOut.Interface() : nullptr;
}

LogTargetInterface* Logger::GetStdErrTarget() {
    State* state = CurrentOrCreate();
    return state != nullptr ? state->stdErr.Interface() : nullptr;
}

LogTargetInterface* Logger::GetDebuggerTarget() {
    State* state = CurrentOrCreate();
    return state != nullptr ? state->debugger.Interface() : nullptr;
}

// Flag and list change together under the logger's lock, so two threads registering the same
// target append it once. The flag is set after push_back, and stays false if that throws.
void Logger::AttachTarget(LogTargetInterface* target, std::atomic<bool>& registered) {
    State* state = CurrentOrCreate();
    if (state == nullptr) return;
    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    if (registered.load(std::memory_order_relaxed)) return;
    state->targets.push_back(target);
    registered.store(true, std::memory_order_relaxed);
}

// Once this returns on the locked path, no other thread is still inside the target's Write,
// because the logger holds the same lock during the call. That is why a derived target unregisters
// before its parts go. Without a logger, as while Destroy runs, there is no list to leave and only
// the flag is cleared.
void Logger::DetachTarget(LogTargetInterface* target, std::atomic<bool>& registered) {
    State* state = Current();
    if (state == nullptr) {
        registered.store(false, std::memory_order_relaxed);
        return;
    }
    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    if (!registered.load(std::memory_order_relaxed)) return;
    registered.store(false, std::memory_order_relaxed);
    state->targets.erase(std::remove(state->targets.begin(), state->targets.end(), target),
                         state->targets.end());
}

// Looks like a query but adds an unknown tag. The result is 0 for null or a full table, and a line
// logged with groups 0 passes all group masks.
uint64_t Logger::GetGroupMask(const char* tag) {
    if (tag == nullptr) return 0;
    RegisterLoadTimeTags();
    return FindOrAddTag(tag);
}

// Joins the names of the set bits with semicolons, lowest bit first: mask 5 has bits 0 and 2 and
// gives "DBG;XTR". Text that does not fit is cut, possibly inside a name, and the last byte is
// reserved for the NUL.
void Logger::GroupMaskToNames(char* buffer, uint32_t size, uint64_t mask) {
    if (buffer == nullptr || size == 0) return;
    const uint32_t last = g_lastTag.load(std::memory_order_acquire);
    uint32_t pos = 0;
    const uint32_t limit = size - 1;
    auto put = [&](const char* text) {
        while (*text != '\0' && pos < limit) buffer[pos++] = *text++;
    };
    bool first = true;
    for (uint32_t bit = 0; bit < LogGroup::kMaxTags && pos < limit; ++bit) {
        if ((mask & (1ull << bit)) == 0) continue;
        if (!first) put(";");
        first = false;
        // Entries past the count may be being written by a registration; they read as free.
        put(bit <= last ? g_tags.entries[bit] : "???");
    }
    buffer[pos] = '\0';
}

// The cheap tests come first, so a dropped line costs no formatting and no lock. Formatting is
// also done before the lock, which is then held across all targets, so lines from different
// threads reach them one after another.
void Logger::Write(LogLevel level, uint64_t groups, const char* format, va_list args) {
    State* state = CurrentOrCreate();
    if (state == nullptr || format == nullptr) return;
    if (state->muted.load(std::memory_order_relaxed)) return;
    if (static_cast<int32_t>(level) < state->minLevel.load(std::memory_order_relaxed)) return;
    if ((groups & state->excludeGroups.load(std::memory_order_relaxed)) != 0) return;

    char message[kMessageSize];
    if (std::vsnprintf(message, sizeof(message), format, args) < 0) message[0] = '\0';

    const Platform::LocalTime now = Platform::GetLocalTime();
    // The record points at the message on this stack, so a target that needs the text after its
    // Write returns must copy it.
    LogRecord record{now.year,   now.month,        now.day, now.hour, now.minute,
                     now.second, now.milliseconds, level,   groups,   message};

    std::lock_guard<Platform::CriticalSection> lock(state->lock);
    // By index: a target may log (re-entering with the recursive lock) or change the list.
    for (size_t i = 0; i < state->targets.size(); ++i) {
        LogTargetInterface* target = state->targets[i];
        if (target == nullptr || target->Write == nullptr) continue;
        if (static_cast<int32_t>(level) < target->GetLevel(target)) continue;
        // A line without groups skips both masks. Otherwise exclusion wins over inclusion, and an
        // include mask of 0 admits every group: a target that includes only DBG skips a line
        // tagged NET but takes one tagged DBG and NET.
        if (groups != 0) {
            if ((groups & target->GetExcludeMask(target)) != 0) continue;
            const uint64_t include = target->GetIncludeMask(target);
            if (include != 0 && (groups & include) == 0) continue;
        }
        target->Write(target, &record);
    }
}

// Names are padded to six characters so that columns line up. Any other number, which the table's
// callers can pass, gives question marks.
const char* Logger::LevelName(LogLevel level) {
    switch (level) {
        case LogLevel::OKAY:
            return "  OKAY";
        case LogLevel::WARN:
            return "  WARN";
        case LogLevel::ERROR:
            return " ERROR";
        case LogLevel::ALWAYS:
            return "ALWAYS";
    }
    return "??????";
}

// Does not create a logger, so it answers "<unknown>" until one has read the path. The text is
// static and stays valid after the logger is gone.
const char* Logger::ProcessName() {
    return g_processName.load(std::memory_order_acquire);
}

// Fills the seven fields in the order that both timestamp formatters expect.
void Logger::GetLocalTime(int32_t out[7]) {
    if (out == nullptr) return;
    const Platform::LocalTime now = Platform::GetLocalTime();
    out[0] = now.year;
    out[1] = now.month;
    out[2] = now.day;
    out[3] = now.hour;
    out[4] = now.minute;
    out[5] = now.second;
    out[6] = now.milliseconds;
}

// Returns the length, 23 for a four-digit year, so the buffer needs 24 bytes. A cut result counts
// as failure and returns -1, although the buffer then holds the cut text.
int Logger::FormatTimestamp(char* buffer, uint32_t size, const int32_t time[7]) {
    if (buffer == nullptr || size == 0 || time == nullptr) return -1;
    const int n = std::snprintf(buffer, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", time[0], time[1], time[2],
                                time[3], time[4], time[5], time[6]);
    return n < 0 || static_cast<uint32_t>(n) >= size ? -1 : n;
}

// Uses hyphens in the time because Windows does not allow colons in file names, and leaves out the
// milliseconds. With a four-digit year the text has 19 characters and needs 20 bytes.
int Logger::FormatFileTimestamp(char* buffer, uint32_t size, const int32_t time[7]) {
    if (buffer == nullptr || size == 0 || time == nullptr) return -1;
    const int n = std::snprintf(buffer, size, "%04d-%02d-%02dT%02d-%02d-%02d", time[0], time[1], time[2],
                                time[3], time[4], time[5]);
    return n < 0 || static_cast<uint32_t>(n) >= size ? -1 : n;
}

// ---- Line format ------------------------------------------------------------------------------------

int FormatElapsedSeconds(char* buffer, uint32_t size, int64_t ticks, int64_t frequency) {
    // The first float at or above 2^31: int cannot hold it, nor anything that rounds to it.
    constexpr float kIntLimit = 2147483648.0f;
    // Zero or negative ticks, or no frequency, count as zero seconds. For example, 15000000 ticks
    // at 10000000 per second are 1.5, printed as "000001.500".
    const float seconds =
        frequency > 0 && ticks > 0 ? static_cast<float>(ticks) / static_cast<float>(frequency) : 0.0f;
    int whole = INT_MAX;
    int millis = 999;
    // Converting a float that int cannot hold is undefined, so larger values keep the preset
    // maximum, 2147483647.999.
    if (seconds < kIntLimit) {
        whole = static_cast<int>(seconds);
        millis = std::clamp(static_cast<int>((seconds - static_cast<float>(whole)) * 1000.0f), 0, 999);
    }
    return std::snprintf(buffer, size, "%06d.%03d", whole, millis);
}

// Expands the # codes of a format into one line ending in a newline and a NUL. Expanded text is
// not scanned again, so a # inside a message is printed as it is. With a null record the codes
// that need one give nothing, while #E, #H and #T still work.
void FormatLine(char* buffer, uint32_t size, const char* format, const LogRecord* record) {
    // Room for at least the newline and the NUL, or nothing is written.
    if (buffer == nullptr || size < 2) return;
    // The last two bytes are kept back for the ending: with size 6 the text "hello" becomes
    // "hell", newline, NUL.
    const uint32_t limit = size - 2;
    uint32_t pos = 0;
    auto put = [&](const char* text, size_t length) {
        const size_t n = std::min<size_t>(length, limit - pos);
        std::memcpy(buffer + pos, text, n);
        pos += static_cast<uint32_t>(n);
    };
    auto putText = [&](const char* text) {
        if (text != nullptr) put(text, std::strlen(text));
    };
    // snprintf returns the length it wanted to write, or a negative number on failure. Callers cap
    // it to the scratch buffer, and a negative length puts nothing.
    auto putFormatted = [&](int length, const char* text) {
        if (length > 0) put(text, static_cast<size_t>(length));
    };

    for (const char* p = format != nullptr ? format : ""; *p != '\0' && pos < limit; ++p) {
        if (*p != '#') {
            buffer[pos++] = *p;
            continue;
        }
        const char code = *++p;
        if (code == '\0') break;  // a closing # produces nothing
        char scratch[320];
        switch (code) {
            case 'D':
                if (record != nullptr) {
                    const int n =
                        std::snprintf(scratch, sizeof(scratch), "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                                      record->year, record->month, record->day, record->hour, record->minute,
                                      record->second, record->millisecond);
                    putFormatted(std::min<int>(n, sizeof(scratch) - 1), scratch);
                }
                break;
            case 'E':
                putText(Logger::ProcessName());
                break;
            case 'G':
                if (record != nullptr) {
                    Logger::GroupMaskToNames(scratch, sizeof(scratch), record->groups);
                    putText(scratch);
                }
                break;
            case 'H': {
                const int64_t now = Platform::PerformanceCounter();
                int64_t first = -1;  // on failure, the start already stored
                // The first expansion stores its own counter and prints zero. A thread that read
                // the counter before another stored a later start gets a negative difference,
                // which is printed as zero as well.
                if (g_firstElapsedTick.compare_exchange_strong(first, now)) first = now;
                const int n = FormatElapsedSeconds(scratch, sizeof(scratch), now - first,
                                                   Platform::PerformanceFrequency());
                putFormatted(std::min<int>(n, sizeof(scratch) - 1), scratch);
                break;
            }
            case 'L':
                if (record != nullptr) putText(Logger::LevelName(record->level));
                break;
            case 'M':
                if (record != nullptr) putText(record->message);
                break;
            case 'T': {
                const int n = std::snprintf(scratch, sizeof(scratch), "%08X",
                                            static_cast<unsigned>(Platform::CurrentThreadId()));
                putFormatted(std::min<int>(n, sizeof(scratch) - 1), scratch);
                break;
            }
            default:
                // An unknown code stands for itself without the #, so "##" prints one #. The loop
                // condition has already made sure there is room for one character.
                buffer[pos++] = code;
                break;
        }
    }

    // A message that brings its own newline does not get a second one. Since pos is at most size -
    // 2, both ending bytes fit.
    if (pos > 0 && buffer[pos - 1] == '\n') {
        buffer[pos] = '\0';
    } else {
        buffer[pos++] = '\n';
        buffer[pos] = '\0';
    }
}

// ---- LogApi -----------------------------------------------------------------------------------------

namespace {

int ApiVersion() {
    return 1;
}
void ApiSetMinLevel(int32_t level) {
    Logger::SetMinLevel(static_cast<LogLevel>(level));
}
int32_t ApiGetMinLevel() {
    return static_cast<int32_t>(Logger::GetMinLevel());
}
// The table passes 64-bit masks as two halves. The high half is widened before the shift, since
// shifting a 32-bit value by 32 is undefined: high 1, low 0 gives bit 32.
void ApiSetGroupMask(uint32_t low, uint32_t high) {
    Logger::SetGroupMask((static_cast<uint64_t>(high) << 32) | low);
}
uint64_t ApiGetGroupMask() {
    return Logger::GetGroupMask();
}
// With a null out the tag is not looked up, and so not added either.
void ApiGetGroupMaskByName(uint64_t* out, const char* tag) {
    if (out != nullptr) *out = Logger::GetGroupMask(tag);
}
void ApiGroupMaskToNames(char* buffer, uint32_t size, uint32_t low, uint32_t high) {
    Logger::GroupMaskToNames(buffer, size, (static_cast<uint64_t>(high) << 32) | low);
}
const char* ApiLevelName(int32_t level) {
    return Logger::LevelName(static_cast<LogLevel>(level));
}
void ApiWrite(int32_t level, uint32_t groupsLow, uint32_t groupsHigh, const char* format, va_list args) {
    Logger::Write(static_cast<LogLevel>(level), (static_cast<uint64_t>(groupsHigh) << 32) | groupsLow, format,
                  args);
}

// Initialised by position, so the entries must stay in the order of LogApi's fields. Two
// neighbours with the same signature, such as Mute and Unmute, could be swapped without a compile
// error.
constexpr LogApi kLogApi = {
    &ApiVersion,
    &Logger::AddRef,
    &Logger::Release,
    &ApiSetMinLevel,
    &ApiGetMinLevel,
    &ApiSetGroupMask,
    &ApiGetGroupMask,
    &Logger::Mute,
    &Logger::Unmute,
    &Logger::SetFlag,
    &Logger::ClearFlag,
    &Logger::AddTarget,
    &Logger::RemoveTarget,
    &Logger::FindTarget,
    &Logger::GetStdOutTarget,
    &Logger::GetStdErrTarget,
    &Logger::GetDebuggerTarget,
    &ApiGetGroupMaskByName,
    &ApiGroupMaskToNames,
    &FormatLine,
    &ApiLevelName,
    &Logger::ProcessName,
    &Logger::GetLocalTime,
    &Logger::FormatTimestamp,
    &Logger::FormatFileTimestamp,
    &ApiWrite,
};

}  // namespace

// The table is constant and static: the pointer stays valid across logger lifetimes, and fetching
// it creates no logger.
const LogApi* GetLogApi() {
    return &kLogApi;
}

namespace Drex {

// Variadic front for Logger::Write. The arguments must match the format, as they go to vsnprintf
// unchecked by this function.
void Log(LogLevel level, uint32_t groupsLow, uint32_t groupsHigh, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logger::Write(level, (static_cast<uint64_t>(groupsHigh) << 32) | groupsLow, format, args);
    va_end(args);
}

}  // namespace Drex
