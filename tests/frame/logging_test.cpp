/*
 * Exercises the logger from its public calls down to the text of one line. The fixture tests hold
 * a logger of their own, most of them take the console targets out and attach recording ones,
 * write through Drex::Log or the function table and then read back what arrived. Filtering happens
 * in two stages, the logger's global level, mask and mute first and each target's own level and
 * masks after, so a test of one stage opens the other wide. The logger is shared by the process
 * and lives by its reference count, while the group tag table outlasts every logger, which is why
 * tests that add tags must not count on a particular bit or must run in a child process. The line
 * format tests need no logger and call the formatter directly with a fixed record.
 */
#include "sdk/frame/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "sdk/frame/host_allocator.h"
#include "sdk/frame/log_targets.h"
#include "sdk/platform/process.h"
#include "tests/frame/log_test_support.h"

namespace {

using logtest::DebugCapture;
using logtest::RecordingTarget;
using logtest::ScopedLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The whole text matches an ECMAScript pattern (the same syntax everywhere, unlike the test framework's own
// regular expressions).
MATCHER_P(MatchesPattern, pattern, std::string("matches ") + pattern) {
    // regex_match has to consume the whole text, so a pattern for a finished line must spell out
    // the closing newline too.
    return std::regex_match(std::string(arg), std::regex(pattern));
}

// Gives the calling thread's id as eight hexadecimal digits, the text expected for #T. It has to
// run on the same thread that writes or formats the line, or the two ids differ.
std::string ThreadIdText() {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(Platform::CurrentThreadId()));
    return text;
}

// Formats into a zero-filled buffer and returns the text up to the first terminator. Going through
// c_str() drops the padding; returning the buffer itself would give a string of size characters
// that equals none of the expected texts.
std::string Line(const char* format, const LogRecord* record, uint32_t size = 4096) {
    std::string buffer(size, '\0');
    FormatLine(buffer.data(), size, format, record);
    return buffer.c_str();
}

// The fixed time is 2024-03-07 09:05:02.045. Its one-digit month, day, hour, minute and second and
// two-digit milliseconds make missing zero padding visible in an expected text.
LogRecord MakeRecord(LogLevel level, uint64_t groups, const char* message) {
    return LogRecord{2024, 3, 7, 9, 5, 2, 45, level, groups, message};
}

// The logger is a member, so it is created before SetUp checks it and released after the locals of
// the test body are gone. Recording targets declared in a body therefore unregister while their
// logger still exists.
class LoggerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with settings left
    // by an earlier logger.
    void SetUp() override { ASSERT_TRUE(logger_.Fresh()) << "another reference keeps an old logger alive"; }

    ScopedLogger logger_;
};

// ---- Creation and defaults -------------------------------------------------------------------------

TEST_F(LoggerTest, StartsWithDefaultSettingsAndStdErrAndDebuggerRegistered) {
    // The group mask names what is shut out, not what is let in: with XTR in it, a line that
    // carries this bit is dropped.
    EXPECT_EQ(Logger::GetMinLevel(), LogLevel::WARN);
    EXPECT_EQ(Logger::GetGroupMask(), LogGroup::XTR);
    EXPECT_FALSE(Logger::IsMuted());

    EXPECT_EQ(Logger::FindTarget("StdErrLogTarget"), Logger::GetStdErrTarget());
    EXPECT_EQ(Logger::FindTarget("DebuggerConsoleLogTarget"), Logger::GetDebuggerTarget());
    // Built but not registered.
    EXPECT_EQ(Logger::FindTarget("StdOutLogTarget"), nullptr);
    ASSERT_NE(Logger::GetStdOutTarget(), nullptr);
    // The functions of a target interface take the target itself as their first argument, hence
    // the repeated pointer in this and the later calls.
    EXPECT_FALSE(Logger::GetStdOutTarget()->IsRegistered(Logger::GetStdOutTarget()));
    EXPECT_EQ(Logger::FindTarget("StdErr"), nullptr);  // whole names only
    EXPECT_EQ(Logger::FindTarget(nullptr), nullptr);

    struct ConsoleCase {
        LogTargetInterface* target;
        const char* typeName;
        uint64_t include;
        uint64_t exclude;
        const char* format;
        bool registered;
    };
    // The two standard streams divide the groups between them: stderr includes DBG and excludes
    // GEN, stdout does the reverse. The debugger target includes DBG and excludes nothing.
    const ConsoleCase cases[] = {
        {Logger::GetStdErrTarget(), "StdErrLogTarget", LogGroup::DBG, LogGroup::GEN, "#E(#T): #L| #M", true},
        {Logger::GetStdOutTarget(), "StdOutLogTarget", LogGroup::GEN, LogGroup::DBG, "#M", false},
        {Logger::GetDebuggerTarget(), "DebuggerConsoleLogTarget", LogGroup::DBG, 0, "#E(#T): #L| #M", true},
    };
    for (const ConsoleCase& c : cases) {
        SCOPED_TRACE(c.typeName);
        EXPECT_STREQ(c.target->GetTypeName(c.target), c.typeName);
        // The interface gives the level as a plain integer; 1 is WARN.
        EXPECT_EQ(c.target->GetLevel(c.target), 1);
        EXPECT_EQ(c.target->GetIncludeMask(c.target), c.include);
        EXPECT_EQ(c.target->GetExcludeMask(c.target), c.exclude);
        EXPECT_STREQ(c.target->GetFormat(c.target), c.format);
        EXPECT_EQ(c.target->IsRegistered(c.target), c.registered);
    }
}

TEST_F(LoggerTest, ProcessNameIsTheExecutablesFileName) {
    const std::string path = Platform::ProcessFileName();
    ASSERT_FALSE(path.empty());
    // When the path has no separator, find_last_of gives npos, adding 1 wraps to 0, and the whole
    // path is the expected name. Both kinds of slash are searched, so the check holds on each
    // platform.
    EXPECT_EQ(std::string(Logger::ProcessName()), path.substr(path.find_last_of("/\\") + 1));
}

TEST_F(LoggerTest, DefaultsSendWarnDbgToStdErrAndDebuggerInConsoleFormat) {
    // The sink has to be in place before the first line, since it collects only what is written
    // while it is installed.
    DebugCapture debugger;
    ::testing::internal::CaptureStderr();
    Drex::Log(LogLevel::OKAY, 1, 0, "below the level");
    Drex::Log(LogLevel::WARN, 1, 0, "hello %d %s", 7, "world");
    // Group word 4 is XTR and 5 is XTR with DBG. Both lines are dropped although their level is
    // ALWAYS: the level does not get a line past the mask, and one excluded bit is enough.
    Drex::Log(LogLevel::ALWAYS, 4, 0, "excluded group");
    Drex::Log(LogLevel::ALWAYS, 5, 0, "excluded group among others");
    const std::string err = ::testing::internal::GetCapturedStderr();

    // Three blanks stand before WARN: one comes from the format after the colon, two from
    // right-aligning the level to six characters.
    const std::string expected =
        std::string(Logger::ProcessName()) + "(" + ThreadIdText() + "):   WARN| hello 7 world\n";
    EXPECT_EQ(err, expected);
    EXPECT_EQ(debugger.Text(), expected);
}

// ---- Filtering -------------------------------------------------------------------------------------

TEST_F(LoggerTest, GlobalLevelMaskAndMuteDecideWhetherALineIsWritten) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    // With level OKAY and both masks 0 the target refuses nothing, so the outcome of each row
    // depends on the global settings alone.
    target.Attach();

    struct Case {
        LogLevel minLevel;
        uint64_t exclude;
        LogLevel level;
        uint64_t groups;
        bool written;
    };
    // A level passes when it is at least the minimum, and a line without groups passes the mask.
    // The last two rows use bits 40 and 41 to show that the upper half of the mask is compared as
    // well.
    const Case cases[] = {
        {LogLevel::WARN, LogGroup::XTR, LogLevel::OKAY, LogGroup::DBG, false},
        {LogLevel::WARN, LogGroup::XTR, LogLevel::WARN, LogGroup::DBG, true},
        {LogLevel::WARN, LogGroup::XTR, LogLevel::ALWAYS, LogGroup::XTR | LogGroup::DBG, false},
        {LogLevel::WARN, LogGroup::XTR, LogLevel::WARN, 0, true},
        {LogLevel::OKAY, 0, LogLevel::OKAY, LogGroup::XTR, true},
        {LogLevel::ALWAYS, 0, LogLevel::ERROR, LogGroup::DBG, false},
        {LogLevel::OKAY, 1ull << 40, LogLevel::ALWAYS, 1ull << 40, false},
        {LogLevel::OKAY, 1ull << 40, LogLevel::ALWAYS, 1ull << 41, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "min " << static_cast<int>(c.minLevel) << " exclude " << c.exclude << " level "
                     << static_cast<int>(c.level) << " groups " << c.groups);
        // Leaves the recorded count to this row alone; otherwise lines of earlier rows would be
        // counted again.
        target.Clear();
        Logger::SetMinLevel(c.minLevel);
        Logger::SetGroupMask(c.exclude);
        // Log takes the groups as two 32-bit words. For 1ull << 40 the low word is 0 and the high
        // word is 256.
        Drex::Log(c.level, static_cast<uint32_t>(c.groups), static_cast<uint32_t>(c.groups >> 32), "line");
        EXPECT_EQ(target.Lines().size(), c.written ? 1u : 0u);
    }
}

TEST_F(LoggerTest, TargetLevelAndMasksSelectTheLinesItReceives) {
    ScopedLogger::SilenceConsoles();
    // The logger lets every level and group through here, so what is missing from the target was
    // refused by the target's own settings.
    Logger::SetMinLevel(LogLevel::OKAY);
    Logger::SetGroupMask(0);
    RecordingTarget target;

    struct Case {
        LogLevel targetLevel;
        uint64_t include;
        uint64_t exclude;
        LogLevel level;
        uint64_t groups;
        bool written;
    };
    // An include mask of 0 admits every group; any other needs one shared bit, so bit 40 with GEN
    // passes an include of bit 40. An exclude mask needs one shared bit to refuse, so GEN with DBG
    // fails an exclude of GEN.
    const Case cases[] = {
        {LogLevel::OKAY, LogGroup::DBG, 0, LogLevel::WARN, LogGroup::DBG, true},
        {LogLevel::OKAY, LogGroup::DBG, 0, LogLevel::WARN, LogGroup::GEN, false},
        {LogLevel::OKAY, LogGroup::DBG, 0, LogLevel::WARN, 0, true},  // groups 0 pass every mask
        {LogLevel::OKAY, 0, LogGroup::GEN, LogLevel::WARN, LogGroup::GEN | LogGroup::DBG, false},
        {LogLevel::OKAY, 0, LogGroup::GEN, LogLevel::WARN, 0, true},
        {LogLevel::OKAY, 0, LogGroup::GEN, LogLevel::WARN, LogGroup::NET, true},
        {LogLevel::ERROR, 0, 0, LogLevel::WARN, LogGroup::DBG, false},
        {LogLevel::ERROR, 0, 0, LogLevel::ERROR, LogGroup::DBG, true},
        {LogLevel::OKAY, 1ull << 40, 0, LogLevel::WARN, (1ull << 40) | LogGroup::GEN, true},
        {LogLevel::OKAY, 1ull << 40, 0, LogLevel::WARN, LogGroup::GEN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "target level " << static_cast<int>(c.targetLevel) << " include "
                                          << c.include << " exclude " << c.exclude << " groups " << c.groups);
        target.Clear();
        // From the second row on the target is already registered. Configuring it again must not
        // enter it a second time, or a written line would be counted twice.
        target.Attach(c.targetLevel, c.include, c.exclude);
        Drex::Log(c.level, static_cast<uint32_t>(c.groups), static_cast<uint32_t>(c.groups >> 32), "line");
        EXPECT_EQ(target.Lines().size(), c.written ? 1u : 0u);
    }
}

TEST_F(LoggerTest, MuteSilencesEveryTargetAndTheFlagChangesNothing) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget first("First");
    RecordingTarget second("Second");
    first.Attach();
    second.Attach();

    // Muting stops even a line of level ALWAYS. The message is dropped rather than kept for later,
    // as the lists below show.
    Logger::Mute();
    EXPECT_TRUE(Logger::IsMuted());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "muted");
    Logger::Unmute();
    Logger::SetFlag();
    Drex::Log(LogLevel::ALWAYS, 1, 0, "flag set");
    Logger::ClearFlag();
    Drex::Log(LogLevel::ALWAYS, 1, 0, "flag cleared");

    EXPECT_THAT(first.Messages(), ElementsAre("flag set", "flag cleared"));
    EXPECT_THAT(second.Messages(), ElementsAre("flag set", "flag cleared"));
}

TEST_F(LoggerTest, RecordCarriesLevelGroupsMessageAndLocalTime) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.Attach(LogLevel::OKAY, 0, 0, "#D");
    // The bits are 0, 6 and 33, so the low word is 0x41 and the high word is 2. The record must
    // hold them joined again.
    const uint64_t groups = LogGroup::DBG | LogGroup::NET | (1ull << 33);
    Drex::Log(LogLevel::ERROR, static_cast<uint32_t>(groups), static_cast<uint32_t>(groups >> 32), "%s=%d",
              "answer", 42);

    const auto lines = target.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::ERROR);
    EXPECT_EQ(lines[0].groups, groups);
    EXPECT_EQ(lines[0].message, "answer=42");
    // The time comes from the clock, so only its form can be checked: date, T, time, three digits
    // of milliseconds and the newline that ends the line.
    EXPECT_THAT(lines[0].formatted,
                MatchesPattern("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\n"));
}

TEST_F(LoggerTest, MessagesAreCutAt4095Characters) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.Attach();
    const std::string longText(5000, 'a');
    // The limit is 4095 characters and a terminator, 4096 bytes in all. A text of 5000 is cut to
    // 4095, and one of exactly 4095 comes through whole.
    Drex::Log(LogLevel::ALWAYS, 1, 0, "%s", longText.c_str());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "%s", std::string(4095, 'b').c_str());

    // Reads the messages and not the formatted lines: the recording target formats into 4096
    // bytes, where the newline and terminator leave 4094 characters of text.
    const auto messages = target.Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], std::string(4095, 'a'));
    EXPECT_EQ(messages[1], std::string(4095, 'b'));
}

TEST_F(LoggerTest, ANullFormatIsDropped) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.Attach();
    // This list was never started with va_start, so nothing may be read from it. The null format
    // has to be noticed before any argument is used.
    va_list none{};
    Logger::Write(LogLevel::ALWAYS, 1, nullptr, none);
    EXPECT_THAT(target.Lines(), IsEmpty());
}

TEST_F(LoggerTest, TargetsAddedTwiceWriteTwiceAndRemoveDropsEveryOccurrence) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.SetLevel(LogLevel::OKAY);
    // The raw list call does not look for an entry that is already there, so two calls give two
    // entries and each line arrives twice.
    Logger::AddTarget(target.Interface());
    Logger::AddTarget(target.Interface());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "twice");
    EXPECT_EQ(target.Lines().size(), 2u);
    // The raw list calls leave the registered state alone.
    EXPECT_FALSE(target.IsRegistered());

    // One call takes both entries out. The count staying at 2 after the next line shows that
    // neither is left.
    Logger::RemoveTarget(target.Interface());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "gone");
    EXPECT_EQ(target.Lines().size(), 2u);
}

// A target that logs from inside its Write re-enters the logger on the same thread.
TEST_F(LoggerTest, ATargetMayLogFromItsWrite) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget inner("Inner");
    inner.Attach(LogLevel::OKAY, LogGroup::NET);
    RecordingTarget outer("Outer");
    outer.Attach(LogLevel::OKAY, LogGroup::DBG);
    // The nested line belongs to NET, which the outer target does not include. If it did, its own
    // Write would be called again for each nested line without end.
    outer.onWrite = [] { Drex::Log(LogLevel::ALWAYS, static_cast<uint32_t>(LogGroup::NET), 0, "nested"); };

    Drex::Log(LogLevel::ALWAYS, 1, 0, "outer");

    // The nested line is written while the outer target's lock is held by the same thread, so this
    // also shows that the path through the logger does not block itself.
    EXPECT_THAT(outer.Messages(), ElementsAre("outer"));
    EXPECT_THAT(inner.Messages(), ElementsAre("nested"));
}

// Does nothing but count, and touches no heap, so an allocation found by the test below cannot
// come from the host side.
uint32_t KUA_HOST_CALL CountingHostLog(PluginHostApi*, int32_t, const char*) {
    static int calls = 0;
    return static_cast<uint32_t>(++calls);
}

TEST_F(LoggerTest, WritingALineAllocatesNothing) {
    delete new int(0);  // makes sure the counting hooks are installed
    const MemoryStatistics* stats = MemoryStatistics::Current();
    ASSERT_NE(stats, nullptr);

    // The debugger target (silent sink) formats a full line; the host target calls out.
    LogTargetInterface* stdErr = Logger::GetStdErrTarget();
    // With stderr out, the debugger target and the host target are left to take the lines, and the
    // test prints nothing to the console.
    stdErr->Unregister(stdErr);
    PluginHostApi host{};
    host.Log = &CountingHostLog;
    PluginLogTarget plugin(&host);
    plugin.Configure(LogTargetSettings{LogLevel::OKAY, 0, 0, "#D| #L| #G| #M"});
    // Lets anything that is set up on the first write happen before the count is taken.
    Drex::Log(LogLevel::ERROR, 1, 0, "warm-up");

    // Built ahead of the first reading, because the string itself allocates.
    const std::string longText(5000, 'x');  // longer than a line: cut on the stack
    const uint64_t before = stats->allocations.load();
    // Group word 0x41 makes #G join two names, DBG and NET, and the arguments cover text, an
    // integer and a floating-point number. None of these conversions may use the heap.
    Drex::Log(LogLevel::ERROR, 0x41, 0, "%s %d %f", "a line", 42, 1.5);
    Drex::Log(LogLevel::ALWAYS, 1, 0, "%s", longText.c_str());
    Drex::Log(LogLevel::OKAY, 1, 0, "filtered out");
    EXPECT_EQ(stats->allocations.load(), before);
}

// ---- Lifetime --------------------------------------------------------------------------------------

TEST(LoggerLifetimeTest, LastReleaseUnregistersTargetsWithoutDeletingThem) {
    // Declared outside the inner scope so that it outlives the logger it is attached to; the
    // checks after the scope use it.
    RecordingTarget target;
    {
        ScopedLogger logger;
        ASSERT_TRUE(logger.Fresh());
        target.Attach();
        // Moves the level away from its default, so that finding WARN again further down proves
        // the settings were made anew.
        Logger::SetMinLevel(LogLevel::ALWAYS);
        EXPECT_TRUE(target.IsRegistered());
    }
    EXPECT_FALSE(Logger::Exists());
    EXPECT_FALSE(target.IsRegistered());
    EXPECT_STREQ(target.GetTypeName(), "RecordingTarget");  // still alive

    // A new logger starts from the defaults again, without the old targets.
    ScopedLogger logger;
    // The first logger ended with level ALWAYS. Reading WARN here means that nothing was carried
    // over.
    EXPECT_EQ(Logger::GetMinLevel(), LogLevel::WARN);
    EXPECT_EQ(Logger::FindTarget("RecordingTarget"), nullptr);
}

TEST(LoggerLifetimeTest, TheFirstLineCreatesTheLogger) {
    {
        ScopedLogger drop;  // leaves no logger behind
    }
    ASSERT_FALSE(Logger::Exists());
    ::testing::internal::CaptureStderr();
    // No reference is held at this point, so the call has to build the logger itself. ERROR in
    // group DBG passes the default settings and reaches stderr.
    Drex::Log(LogLevel::ERROR, 1, 0, "first line");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The logger stays after the line has been written, although nobody took a reference.
    EXPECT_TRUE(Logger::Exists());
    EXPECT_THAT(err, HasSubstr(" ERROR| first line\n"));
    // Its constructor takes and drops a reference, which removes the logger the line created, and
    // its destructor releases the new one. The next test thus finds none.
    ScopedLogger cleanup;
}

TEST(LoggerLifetimeTest, AnUnbalancedReleaseDoesNotUnderflowTheCount) {
    { ScopedLogger drop; }
    // The count must stay at 0. If it fell to -1, the AddRef below would only bring it back to 0
    // and the release after that would not be the last one.
    Logger::Release();  // no reference held
    Logger::AddRef();
    EXPECT_TRUE(Logger::Exists());
    Logger::Release();
    EXPECT_FALSE(Logger::Exists());
}

// ---- Group tags ------------------------------------------------------------------------------------

TEST(LogGroupTest, BuiltInTagsAndLocHaveTheirBits) {
    // A tag is looked up by its first three letters, so DBGX finds DBG and LOCAL finds LOC. The
    // nine distinct tags hold bits 0 to 8 in this order.
    const std::pair<const char*, uint64_t> cases[] = {{"DBG", 1},    {"GEN", 2},  {"XTR", 4},  {"PRF", 8},
                                                      {"MEM", 16},   {"DSK", 32}, {"NET", 64}, {"TST", 128},
                                                      {"LOC", 256},  {"DBGX", 1},  // three letters count
                                                      {"LOCAL", 256}};
    for (const auto& [tag, mask] : cases) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(Logger::GetGroupMask(tag), mask);
    }
    EXPECT_EQ(Logger::GetGroupMask(nullptr), 0u);
    EXPECT_EQ(LogGroup::LOC, Logger::GetGroupMask("LOC"));
}

TEST(LogGroupTest, ANewTagTakesTheNextFreeBitOnce) {
    // The tag stays in the table for the rest of the process, so the checks ask for one bit above
    // the first nine and name no exact value. They still hold when the test is repeated.
    const uint64_t mask = Logger::GetGroupMask("QZ1");
    ASSERT_NE(mask, 0u);
    // Taking 1 away and combining clears the lowest set bit, so the result is 0 for a single bit:
    // 512 & 511 is 0, while 0x41 & 0x40 leaves 0x40.
    EXPECT_EQ(mask & (mask - 1), 0u) << "one bit";
    EXPECT_GE(mask, 1ull << 9) << "bits 0 to 8 are taken at load";
    EXPECT_EQ(Logger::GetGroupMask("QZ1"), mask);
    EXPECT_EQ(Logger::GetGroupMask("QZ1-long"), mask);

    char names[32];
    Logger::GroupMaskToNames(names, sizeof(names), mask | LogGroup::DBG);
    // Names come in the order of their bits, so DBG at bit 0 stands before the new tag.
    EXPECT_STREQ(names, "DBG;QZ1");
}

TEST(LogGroupTest, MaskToNamesJoinsTagsFromBitZeroAndCutsToTheBuffer) {
    struct Case {
        uint64_t mask;
        uint32_t size;
        const char* expected;
    };
    // 0x41 is bits 0 and 6. The size counts the terminator: five bytes keep four characters,
    // "DBG;" with its separator, and one byte holds the terminator alone.
    const Case cases[] = {
        {0, 16, ""},
        {0x41, 16, "DBG;NET"},
        {LogGroup::LOC | LogGroup::DBG, 16, "DBG;LOC"},
        {1ull << 63, 16, "???"},  // no tag there
        {0x41, 5, "DBG;"},
        {0x41, 4, "DBG"},
        {0x41, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " size " << c.size);
        char buffer[32];
        // The fill makes sure that a terminator found in the text was written by the call.
        std::memset(buffer, 'X', sizeof(buffer));
        Logger::GroupMaskToNames(buffer, c.size, c.mask);
        EXPECT_STREQ(buffer, c.expected);
    }
    char untouched[4] = {'X', 'X', 'X', '\0'};
    // With a size of 0 there is no room even for a terminator, so the buffer keeps its old text.
    Logger::GroupMaskToNames(untouched, 0, 0x41);
    EXPECT_STREQ(untouched, "XXX");
}

// The table is process-wide and never reset, so it is filled in a child process.
TEST(LogGroupDeathTest, TheSixtyFifthTagIsRefused) {
    // In this style the child starts the test program afresh and runs just this test, so its table
    // begins with the tags made at load. The parent's table gains nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Bits 0 to 8 are taken at load; fill the rest, each new tag on a bit of its own.
            uint64_t all = 0x1FF;
            bool distinct = true;
            for (int i = 0; i < 70; ++i) {
                // Three letters and the terminator fill the array exactly; the loop ends below
                // 100, so two digits are enough.
                char tag[4];
                std::snprintf(tag, sizeof(tag), "F%02d", i);
                const uint64_t mask = Logger::GetGroupMask(tag);
                // Bits 9 to 63 are 55 places, taken by F00 to F54. F55 gets 0 and ends the loop
                // well before its limit of 70.
                if (mask == 0) break;
                // A new tag must not share a bit with those before it. Testing against the
                // collected bits comes before they are updated, or each tag would clash with
                // itself.
                distinct = distinct && (all & mask) == 0;
                all |= mask;
            }
            const bool full = distinct && all == ~0ull;
            const bool refused = Logger::GetGroupMask("ZZZ") == 0 && Logger::GetGroupMask("ZZY") == 0;
            const bool oldTagsIntact =
                Logger::GetGroupMask("TST") == 128 && Logger::GetGroupMask("LOC") == 256;
            char names[300];
            Logger::GroupMaskToNames(names, sizeof(names), 1ull << 63);
            const bool lastEntry = std::strlen(names) == 3 && names[0] == 'F';
            std::exit(full && refused && oldTagsIntact && lastEntry ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Line format -----------------------------------------------------------------------------------

TEST(FormatLineTest, ExpandsEachCode) {
    const LogRecord record = MakeRecord(LogLevel::WARN, 0x41, "the message");
    const std::string process = Logger::ProcessName();
    struct Case {
        const char* format;
        std::string expected;
    };
    // Literal text is copied, ## gives one #, and a newline is added unless the text already ends
    // in one. The level brings its own padding, so "| #L" puts three blanks before WARN.
    const Case cases[] = {
        {"#D", "2024-03-07T09:05:02.045\n"},
        {"#L|#M", "  WARN|the message\n"},
        {"#G", "DBG;NET\n"},
        {"#E", process + "\n"},
        {"#T", ThreadIdText() + "\n"},
        {"#D| #L| #G| #M", "2024-03-07T09:05:02.045|   WARN| DBG;NET| the message\n"},
        {"#E(#T): #L| #M", process + "(" + ThreadIdText() + "):   WARN| the message\n"},
        {"##x", "#x\n"},
        {"#Q#", "Q\n"},  // unknown code is itself; a closing # is nothing
        {"text", "text\n"},
        {"", "\n"},
        {"ends\n", "ends\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Line(c.format, &record), c.expected);
    }
}

TEST(FormatLineTest, LevelTextsAreSixCharactersRightAligned) {
    // The known levels are 0 to 3. The values 4 and -1 lie just outside at either end and must
    // give the placeholder text rather than read beyond the names.
    const std::pair<LogLevel, const char*> cases[] = {
        {LogLevel::OKAY, "  OKAY\n"},           {LogLevel::WARN, "  WARN\n"},
        {LogLevel::ERROR, " ERROR\n"},          {LogLevel::ALWAYS, "ALWAYS\n"},
        {static_cast<LogLevel>(4), "??????\n"}, {static_cast<LogLevel>(-1), "??????\n"},
    };
    for (const auto& [level, expected] : cases) {
        const LogRecord record = MakeRecord(level, 0, "");
        EXPECT_EQ(Line("#L", &record), expected);
    }
}

TEST(FormatLineTest, AMessageEndingInANewlineGetsNoSecondOne) {
    // What counts is the end of the expanded line: the format has no newline here, the message
    // brings it.
    const LogRecord record = MakeRecord(LogLevel::WARN, 1, "done\n");
    EXPECT_EQ(Line("#L| #M", &record), "  WARN| done\n");
}

TEST(FormatLineTest, CutsToTheBufferAndStillEndsInANewline) {
    const LogRecord record = MakeRecord(LogLevel::WARN, 1, "0123456789");
    struct Case {
        const char* format;
        uint32_t size;
        const char* expected;
    };
    // Two bytes are kept for the newline and the terminator. Size 10 leaves eight characters, and
    // ten digits need 12. In "ab\n" with size 3 there is room for one character, so the text is
    // cut to "a" and a new newline follows.
    const Case cases[] = {
        {"abcdefghijkl", 10, "abcdefgh\n"}, {"#M", 6, "0123\n"}, {"ab#M", 6, "ab01\n"},
        {"#M", 12, "0123456789\n"},  // exactly fits
        {"#M", 11, "012345678\n"},          {"#M", 2, "\n"},     {"ab\n", 3, "a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format << " in " << c.size);
        char buffer[64];
        std::memset(buffer, 'X', sizeof(buffer));
        FormatLine(buffer, c.size, c.format, &record);
        EXPECT_STREQ(buffer, c.expected);
        // The byte right after the allowed size must still hold the fill. The array is larger than
        // every size in the table, so this byte exists.
        EXPECT_EQ(buffer[c.size], 'X') << "nothing written past the buffer";
    }
}

TEST(FormatLineTest, BuffersOfFewerThanTwoBytesAreLeftUntouched) {
    const LogRecord record = MakeRecord(LogLevel::WARN, 1, "message");
    // A line needs at least its newline and terminator. The four bytes are compared by length
    // because nothing terminates them.
    for (uint32_t size : {0u, 1u}) {
        char buffer[4] = {'X', 'X', 'X', 'X'};
        FormatLine(buffer, size, "#M", &record);
        EXPECT_EQ(std::string(buffer, 4), "XXXX") << "size " << size;
    }
    FormatLine(nullptr, 100, "#M", &record);  // no buffer: nothing to do
}

TEST(FormatLineTest, WithoutARecordTheRecordCodesAreEmpty) {
    // The codes vanish while the literal text around them stays. A null format is treated like an
    // empty one.
    EXPECT_EQ(Line("<#D#G#L#M>", nullptr), "<>\n");
    EXPECT_EQ(Line(nullptr, nullptr), "\n");
}

TEST(FormatLineTest, ElapsedSecondsCountFromTheFirstExpansion) {
    // The starting point is kept for the process, so an earlier expansion may have set it. The
    // test therefore checks the form and the order of the two values, not that the first is zero.
    const std::string first = Line("#H", nullptr);
    EXPECT_THAT(first, MatchesPattern("[0-9]{6}\\.[0-9]{3}\n"));
    const std::string later = Line("#H", nullptr);
    EXPECT_THAT(later, MatchesPattern("[0-9]{6}\\.[0-9]{3}\n"));
    // Equal values are allowed, as both calls can fall within the same millisecond. atof stops at
    // the newline.
    EXPECT_LE(std::atof(first.c_str()), std::atof(later.c_str()));
}

// Every tick count and frequency has a defined text; counts too large for the int of whole seconds (also
// one whose float quotient rounds up to 2^31) read as the largest.
TEST(FormatLineTest, ElapsedSecondsOfAnyCountAndFrequency) {
    // 1234567 ticks at 1000 per second are 1234.567 seconds. A negative count or a frequency of 0
    // or less gives zero. Floats just below 2^31 are 128 apart, so 2147483640 rounds up to
    // 2147483648, which no int can hold, and the largest text is used.
    const struct {
        int64_t ticks;
        int64_t frequency;
        const char* text;
    } cases[] = {
        {0, 1000000000, "000000.000"},
        {1500000000, 1000000000, "000001.500"},
        {1234567, 1000, "001234.567"},
        {-5, 1000000000, "000000.000"},
        {INT64_MIN, 1, "000000.000"},
        {10, 0, "000000.000"},
        {10, -1000, "000000.000"},
        {2147483640, 1, "2147483647.999"},  // below 2^31, but it rounds to 2^31 as a float
        {3000000000LL * 1000000000LL, 1000000000, "2147483647.999"},
        {INT64_MAX, 1, "2147483647.999"},
        {INT64_MAX, INT64_MAX, "000001.000"},
    };
    for (const auto& c : cases) {
        char buffer[32];
        const int n = FormatElapsedSeconds(buffer, sizeof buffer, c.ticks, c.frequency);
        EXPECT_EQ(std::string(buffer), c.text) << c.ticks << " / " << c.frequency;
        // The result is the length without the terminator, 14 for the longest text here.
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
    }
}

// ---- The table of plain functions ------------------------------------------------------------------

void WriteThroughApi(const LogApi* api, int32_t level, uint32_t low, uint32_t high, const char* format, ...) {
    // The table's Write takes an argument list already started, so a variadic wrapper is needed to
    // call it with plain arguments. va_end has to follow before the return.
    va_list args;
    va_start(args, format);
    api->Write(level, low, high, format, args);
    va_end(args);
}

TEST_F(LoggerTest, ApiTableReachesTheLogger) {
    const LogApi* api = GetLogApi();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Version(), 1);

    // The table deals in plain integers where the class has an enum; 2 is ERROR.
    api->SetMinLevel(2);
    EXPECT_EQ(api->GetMinLevel(), 2);
    EXPECT_EQ(Logger::GetMinLevel(), LogLevel::ERROR);
    // The low word comes first: 0x5 and 0x1 join to 0x100000005.
    api->SetGroupMask(0x5, 0x1);
    EXPECT_EQ(api->GetGroupMask(), 0x100000005ull);
    api->Mute();
    EXPECT_TRUE(Logger::IsMuted());
    api->Unmute();
    EXPECT_FALSE(Logger::IsMuted());

    uint64_t mask = 0;
    api->GetGroupMaskByName(&mask, "NET");
    EXPECT_EQ(mask, 64u);
    // Without a place for the result the call has nothing to do and must simply return.
    api->GetGroupMaskByName(nullptr, "NET");
    char names[16];
    api->GroupMaskToNames(names, sizeof(names), 0x41, 0);
    EXPECT_STREQ(names, "DBG;NET");
    EXPECT_STREQ(api->LevelName(3), "ALWAYS");
    EXPECT_STREQ(api->LevelName(9), "??????");
    EXPECT_STREQ(api->ProcessName(), Logger::ProcessName());

    EXPECT_EQ(api->GetStdErrTarget(), Logger::GetStdErrTarget());
    EXPECT_EQ(api->GetStdOutTarget(), Logger::GetStdOutTarget());
    EXPECT_EQ(api->GetDebuggerTarget(), Logger::GetDebuggerTarget());
    EXPECT_EQ(api->FindTarget("DebuggerConsoleLogTarget"), Logger::GetDebuggerTarget());

    // Has to follow the lookup by name above, which finds a target only while it is registered.
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.SetLevel(LogLevel::OKAY);
    api->AddTarget(target.Interface());
    // The level and mask set at the start would drop the next line or could hide it, so both are
    // opened before writing.
    api->SetMinLevel(0);
    api->SetGroupMask(0, 0);
    WriteThroughApi(api, 0, 0, 0x2, "through %s", "the table");
    api->RemoveTarget(target.Interface());
    // A line without groups passes every mask and level 0 is admitted, so its absence is due to
    // the removal and not to a filter.
    WriteThroughApi(api, 0, 0, 0, "not seen");
    const auto lines = target.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "through the table");
    EXPECT_EQ(lines[0].groups, 0x200000000ull);

    const LogRecord record = MakeRecord(LogLevel::OKAY, 0, "m");
    char line[16];
    api->FormatLine(line, sizeof(line), "#L #M", &record);
    EXPECT_STREQ(line, "  OKAY m\n");
}

TEST(LogApiTest, TimestampsReportTheirLengthOrMinusOneWhenCut) {
    const LogApi* api = GetLogApi();
    const int32_t time[7] = {2024, 1, 2, 3, 4, 5, 6};
    char buffer[32];
    // The text has 23 characters, so it needs 24 bytes. With 23 bytes the last digit is lost, the
    // text is still terminated, and the result is -1.
    EXPECT_EQ(api->FormatTimestamp(buffer, sizeof(buffer), time), 23);
    EXPECT_STREQ(buffer, "2024-01-02T03:04:05.006");
    EXPECT_EQ(api->FormatTimestamp(buffer, 23, time), -1);
    EXPECT_STREQ(buffer, "2024-01-02T03:04:05.00");
    // Dashes replace the colons, which Windows does not allow in file names, and the milliseconds
    // are left out. That makes 19 characters, so a buffer of 19 is one byte short.
    EXPECT_EQ(api->FormatFileTimestamp(buffer, sizeof(buffer), time), 19);
    EXPECT_STREQ(buffer, "2024-01-02T03-04-05");
    EXPECT_EQ(api->FormatFileTimestamp(buffer, 19, time), -1);
    EXPECT_EQ(api->FormatTimestamp(buffer, 0, time), -1);
    EXPECT_EQ(api->FormatTimestamp(nullptr, 32, time), -1);
    EXPECT_EQ(api->FormatTimestamp(buffer, sizeof(buffer), nullptr), -1);

    // Starting from zeros makes an unfilled year, month or day fail its range check.
    int32_t now[7] = {};
    api->GetLocalTime(now);
    EXPECT_GE(now[0], 2000);
    EXPECT_TRUE(now[1] >= 1 && now[1] <= 12);
    EXPECT_TRUE(now[2] >= 1 && now[2] <= 31);
    EXPECT_TRUE(now[3] >= 0 && now[3] <= 23);
    EXPECT_TRUE(now[6] >= 0 && now[6] <= 999);
}

}  // namespace
