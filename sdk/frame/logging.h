#pragma once
// The library's logger: one process-wide, reference-counted instance that filters each line by level,
// group masks and a mute switch, formats it printf-style and hands it to the registered log targets
// (sdk/frame/log_targets.h). Code logs through Drex::Log; everything else is reachable through the
// plain-function table of GetLogApi.
#include <atomic>
#include <cstdarg>
#include <cstdint>

// Level of a line; a target writes the lines at or above its own minimum level.
enum class LogLevel : int32_t {
    OKAY = 0,
    WARN = 1,
    ERROR = 2,
    ALWAYS = 3,
};

// Group masks: bit i stands for the three-letter tag in entry i of the process-wide tag table.
namespace LogGroup {
inline constexpr uint64_t DBG = 1ull << 0;
inline constexpr uint64_t GEN = 1ull << 1;
inline constexpr uint64_t XTR = 1ull << 2;
inline constexpr uint64_t PRF = 1ull << 3;
inline constexpr uint64_t MEM = 1ull << 4;
inline constexpr uint64_t DSK = 1ull << 5;
inline constexpr uint64_t NET = 1ull << 6;
inline constexpr uint64_t TST = 1ull << 7;
// Registered while the library loads, always before any other tag is added.
inline constexpr uint64_t LOC = 1ull << 8;
// The table's size: tags take bits 0 to 63.
inline constexpr uint32_t kMaxTags = 64;
}  // namespace LogGroup

// One line as a target receives it.
struct LogRecord {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    LogLevel level;
    uint64_t groups;
    const char* message;  // NUL-terminated; valid only during the target's Write
};

// How the logger sees a target: twelve plain functions, each given the interface itself (Version
// excepted). The logger holds only these pointers, so a target may live anywhere.
struct LogTargetInterface {
    int (*Version)();
    void (*SetLevel)(LogTargetInterface* target, int32_t level);
    int32_t (*GetLevel)(LogTargetInterface* target);
    void (*SetGroupMasks)(LogTargetInterface* target, uint32_t includeLow, uint32_t includeHigh,
                          uint32_t excludeLow, uint32_t excludeHigh);
    uint64_t (*GetIncludeMask)(LogTargetInterface* target);
    uint64_t (*GetExcludeMask)(LogTargetInterface* target);
    const char* (*GetTypeName)(LogTargetInterface* target);
    const char* (*GetFormat)(LogTargetInterface* target);
    void (*Register)(LogTargetInterface* target);
    void (*Unregister)(LogTargetInterface* target);
    bool (*IsRegistered)(LogTargetInterface* target);
    bool (*Write)(LogTargetInterface* target, const LogRecord* record);
};

class LogTarget;

// The process-wide logger. Every operation works on the one instance; those that need it create it
// when none exists (a line written without any reference held keeps it alive until a reference is
// taken and released again).
class Logger {
public:
    Logger() = delete;

    // Reference count: the first reference creates the logger, the last release destroys it, which
    // unregisters every target (targets made elsewhere are only unregistered, never deleted).
    static void AddRef();
    static void Release();
    static bool Exists();
    // Whether the calling thread holds the logger's lock (a target's Write runs under it).
    static bool LockHeldByThisThread();

    static void SetMinLevel(LogLevel level);
    static LogLevel GetMinLevel();
    // The global exclude mask: a line carrying any of these groups is dropped.
    static void SetGroupMask(uint64_t excludeGroups);
    static uint64_t GetGroupMask();
    static void Mute();
    static void Unmute();
    static bool IsMuted();
    // A switch kept for the table's sake; nothing reads it.
    static void SetFlag();
    static void ClearFlag();

    // Raw list access: AddTarget appends without a duplicate check and leaves the target's registered
    // state alone (LogTarget::Register sets it); RemoveTarget drops every occurrence and clears the
    // registered state of a LogTarget it removed.
    static void AddTarget(LogTargetInterface* target);
    static void RemoveTarget(LogTargetInterface* target);
    // First target in the list whose type name equals typeName byte for byte; null when none.
    static LogTargetInterface* FindTarget(const char* typeName);
    // The built-in console targets (only standard error and the debugger start registered).
    static LogTargetInterface* GetStdOutTarget();
    static LogTargetInterface* GetStdErrTarget();
    static LogTargetInterface* GetDebuggerTarget();

    // The bit of a tag (its first three characters), registering it when new; 0 when the tag is null
    // or the table is full.
    static uint64_t GetGroupMask(const char* tag);
    // The tags of the set bits from bit 0 up, joined by ";" ("???" for a bit without a tag), cut to
    // size bytes including the NUL; empty for mask 0.
    static void GroupMaskToNames(char* buffer, uint32_t size, uint64_t mask);

    // Filters, formats (printf rules, at most 4095 characters) and hands the line to each target
    // that accepts its level and groups, in list order, one line at a time.
    static void Write(LogLevel level, uint64_t groups, const char* format, va_list args);

    // The six-character text of a level ("  OKAY", "  WARN", " ERROR", "ALWAYS"; "??????" otherwise).
    static const char* LevelName(LogLevel level);
    // The executable's file name; "<unknown>" until a logger has read it.
    static const char* ProcessName();

    // Local time as year, month, day, hour, minute, second, millisecond.
    static void GetLocalTime(int32_t out[7]);
    // "YYYY-MM-DDThh:mm:ss.mmm" and "YYYY-MM-DDThh-mm-ss": characters written, or -1 when cut.
    static int FormatTimestamp(char* buffer, uint32_t size, const int32_t time[7]);
    static int FormatFileTimestamp(char* buffer, uint32_t size, const int32_t time[7]);

private:
    friend class LogTarget;
    struct State;

    static std::atomic<State*> current_;

    static State* Current();
    static State* CurrentOrCreate();
    static State* Create();
    static void Destroy(State* state);

    // Registration on behalf of LogTarget; registered mirrors membership and changes only under the
    // logger's lock, so no target lock is ever taken after it here.
    static void AttachTarget(LogTargetInterface* target, std::atomic<bool>& registered);
    static void DetachTarget(LogTargetInterface* target, std::atomic<bool>& registered);
};

// Writes one line of format into buffer (at most size bytes with the NUL), expanding #D (date and
// time), #E (process name), #G (groups), #H (seconds since the first #H), #L (level), #M (message) and
// #T (calling thread); "#x" for any other x gives x. The line always ends in exactly one newline. A
// buffer of fewer than two bytes is left untouched. record may be null (its codes expand to nothing).
void FormatLine(char* buffer, uint32_t size, const char* format, const LogRecord* record);

// The text of #H for ticks counted at frequency per second: whole seconds with at least six digits, '.',
// three digits of milliseconds, computed in float as snprintf's "%06d.%03d". No count or frequency is
// left undefined: a count not above 0 or a frequency not above 0 reads 0, and a time beyond the int range
// of seconds reads as its largest value, 2147483647.999. Returns what snprintf returns.
int FormatElapsedSeconds(char* buffer, uint32_t size, int64_t ticks, int64_t frequency);

// The logger's table of plain functions, in slot order.
struct LogApi {
    int (*Version)();
    void (*AddRef)();
    void (*Release)();
    void (*SetMinLevel)(int32_t level);
    int32_t (*GetMinLevel)();
    void (*SetGroupMask)(uint32_t low, uint32_t high);
    uint64_t (*GetGroupMask)();
    void (*Mute)();
    void (*Unmute)();
    void (*SetFlag)();
    void (*ClearFlag)();
    void (*AddTarget)(LogTargetInterface* target);
    void (*RemoveTarget)(LogTargetInterface* target);
    LogTargetInterface* (*FindTarget)(const char* typeName);
    LogTargetInterface* (*GetStdOutTarget)();
    LogTargetInterface* (*GetStdErrTarget)();
    LogTargetInterface* (*GetDebuggerTarget)();
    void (*GetGroupMaskByName)(uint64_t* out, const char* tag);
    void (*GroupMaskToNames)(char* buffer, uint32_t size, uint32_t low, uint32_t high);
    void (*FormatLine)(char* buffer, uint32_t size, const char* format, const LogRecord* record);
    const char* (*LevelName)(int32_t level);
    const char* (*ProcessName)();
    void (*GetLocalTime)(int32_t out[7]);
    int (*FormatTimestamp)(char* buffer, uint32_t size, const int32_t time[7]);
    int (*FormatFileTimestamp)(char* buffer, uint32_t size, const int32_t time[7]);
    void (*Write)(int32_t level, uint32_t groupsLow, uint32_t groupsHigh, const char* format, va_list args);
};

const LogApi* GetLogApi();

namespace Drex {

// The call through which all code logs: a level, the group mask as low and high words, and a printf
// format with its arguments.
void Log(LogLevel level, uint32_t groupsLow, uint32_t groupsHigh, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace Drex
