/*
 * Drives log targets through their C++ methods and through the function table other code calls,
 * and checks what arrives at the far end. Most tests silence the consoles, attach a recording
 * target, send lines through Drex::Log and compare what was recorded. The logger and its target
 * list are shared by the whole process, so the fixture insists on a fresh logger before a test
 * body runs. The later tests cover rerouting to a plugin host, then the locking order between
 * logger and target, with time limits where a deadlock would otherwise hang the run.
 */
#include "sdk/frame/log_targets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/platform/process.h"
#include "tests/frame/log_test_support.h"

namespace {

using logtest::DebugCapture;
using logtest::FakeLogHost;
using logtest::RecordingTarget;
using logtest::ScopedLogger;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Gives the calling thread's id as at least eight uppercase hex digits padded with zeros, so id
// 0x1A2B becomes "00001A2B". The console test builds its expected line prefix from it, so it must
// run on the thread that logged.
std::string ThreadIdText() {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(Platform::CurrentThreadId()));
    return text;
}

// The logger is a member of the fixture, so targets declared in a test body are destroyed before
// it. A fatal failure in SetUp keeps the body from running against leftover targets.
class LogTargetsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(logger_.Fresh()) << "another reference keeps an old logger alive"; }

    ScopedLogger logger_;
};

// Appends its name to a shared journal for every line, so the order of the targets shows.
class JournalTarget : public RecordingTarget {
public:
    JournalTarget(const char* name, std::vector<std::string>& journal)
        : RecordingTarget(name), journal_(journal) {
        // The callback captures this, so the object must stay at its address while it can receive
        // lines. The name is read at each write, not stored here.
        onWrite = [this] { journal_.push_back(GetTypeName()); };
    }

private:
    // Held by reference and shared between targets: the vector has to be declared before them so
    // that it outlives them.
    std::vector<std::string>& journal_;
};

// Keeps the base's Write slot: the interface writes nothing.
class SilentTarget : public LogTarget {
public:
    ~SilentTarget() override { Unregister(); }
    // Unlike BareTarget, this class never calls ForwardWritesToVirtual, so lines sent through the
    // interface do not reach this override and the counter stays at 0.
    bool Write(const LogRecord&) override {
        ++writes;
        return true;
    }
    int writes = 0;
};

// Unregisters nowhere itself, relying on the base.
class BareTarget : public LogTarget {
public:
    // Without the forwarding call the interface slot would stay the base's, which returns false,
    // and nothing would be added to seen.
    explicit BareTarget(std::vector<std::string>& seen) : seen_(seen) { ForwardWritesToVirtual(); }
    const char* GetTypeName() const override { return "BareTarget"; }
    bool Write(const LogRecord& record) override {
        // The text goes into a vector owned by the test, so it can still be checked after the
        // target is destroyed.
        seen_.push_back(record.message);
        return true;
    }

private:
    std::vector<std::string>& seen_;
};

// Supplies Write and Flush but no GetTypeName, so the name that shows is the one
// BaseConsoleLogTarget gives.
class BareConsoleTarget : public BaseConsoleLogTarget {
public:
    bool Write(const LogRecord&) override { return true; }
    void Flush() override {}
};

// ---- Settings and registration ---------------------------------------------------------------------

TEST_F(LogTargetsTest, ANewTargetHasTheDefaultSettingsAndIsNotRegistered) {
    RecordingTarget target;
    LogTargetInterface* iface = target.Interface();
    EXPECT_EQ(iface->Version(), 1);
    EXPECT_EQ(iface->GetLevel(iface), 1);
    EXPECT_EQ(iface->GetIncludeMask(iface), 0u);
    EXPECT_EQ(iface->GetExcludeMask(iface), 0u);
    EXPECT_STREQ(iface->GetFormat(iface), "#D| #L| #G| #M");
    EXPECT_FALSE(iface->IsRegistered(iface));
    // The way back from the function table to its owning object must give the very same target.
    EXPECT_EQ(LogTarget::FromInterface(iface), &target);
}

TEST_F(LogTargetsTest, TypeNamesNameTheClass) {
    FakeLogHost host;
    // SilentTarget does not override GetTypeName either, which makes the base's own name visible.
    SilentTarget base;
    BareConsoleTarget console;
    StdErrLogTarget stdErr;
    StdOutLogTarget stdOut;
    DebuggerConsoleLogTarget debugger;
    PluginLogTarget plugin(host.Api());
    const std::pair<LogTarget*, const char*> cases[] = {
        {&base, "LogTarget"},         {&console, "BaseConsoleLogTarget"},      {&stdErr, "StdErrLogTarget"},
        {&stdOut, "StdOutLogTarget"}, {&debugger, "DebuggerConsoleLogTarget"}, {&plugin, "PluginLogTarget"},
    };
    // The name is asked for twice, by virtual call and through the function table, because the two
    // paths could drift apart.
    for (const auto& [target, name] : cases) {
        EXPECT_STREQ(target->GetTypeName(), name);
        EXPECT_STREQ(target->Interface()->GetTypeName(target->Interface()), name);
    }
    EXPECT_EQ(stdOut.GetFlushEachLine(), 0);
}

TEST_F(LogTargetsTest, GroupMasksLoseTheExcludedBitsFromTheIncludeMask) {
    RecordingTarget target;
    // Exclusion wins where the masks overlap: DBG and NET included with NET excluded leaves DBG,
    // while the exclude mask is kept whole.
    target.SetGroupMasks(LogGroup::DBG | LogGroup::NET, LogGroup::NET);
    EXPECT_EQ(target.GetIncludeMask(), LogGroup::DBG);
    EXPECT_EQ(target.GetExcludeMask(), LogGroup::NET);

    // Through the interface, as low and high words.
    LogTargetInterface* iface = target.Interface();
    // The include words 0x3 and 0x3 join to 0x300000003 and the exclude words to 0x100000001.
    // Taking the excluded bits away leaves 0x200000002.
    iface->SetGroupMasks(iface, 0x3, 0x3, 0x1, 0x1);
    EXPECT_EQ(iface->GetIncludeMask(iface), 0x200000002ull);
    EXPECT_EQ(iface->GetExcludeMask(iface), 0x100000001ull);
    iface->SetLevel(iface, 3);
    EXPECT_EQ(target.GetLevel(), LogLevel::ALWAYS);

    LogTargetSettings settings;
    settings.include = LogGroup::DBG | LogGroup::GEN;
    settings.exclude = LogGroup::GEN;
    settings.format = "#M";
    // Configure must apply the same rule as SetGroupMasks: DBG and GEN less GEN leaves DBG.
    target.Configure(settings);
    EXPECT_EQ(target.GetIncludeMask(), LogGroup::DBG);
    EXPECT_EQ(target.GetExcludeMask(), LogGroup::GEN);
    EXPECT_STREQ(target.GetFormat(), "#M");
}

TEST_F(LogTargetsTest, ConfigureRegistersOnceAtTheEndOfTheList) {
    ScopedLogger::SilenceConsoles();
    std::vector<std::string> journal;
    JournalTarget first("First", journal);
    JournalTarget second("Second", journal);
    first.Attach();
    second.Attach();
    Drex::Log(LogLevel::ALWAYS, 1, 0, "one");
    EXPECT_THAT(journal, ElementsAre("First", "Second"));

    // Emptied so that the next check sees only the order for the second line.
    journal.clear();
    first.Attach();  // already registered: moves to the end, still once
    Drex::Log(LogLevel::ALWAYS, 1, 0, "two");
    EXPECT_THAT(journal, ElementsAre("Second", "First"));
    EXPECT_TRUE(first.IsRegistered());
}

TEST_F(LogTargetsTest, RegisterAndUnregisterAreIdempotent) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.SetLevel(LogLevel::OKAY);
    LogTargetInterface* iface = target.Interface();

    iface->Unregister(iface);  // not registered: nothing happens
    EXPECT_FALSE(target.IsRegistered());

    iface->Register(iface);
    // A repeated Register must not list the target twice; otherwise "once" would be recorded two
    // times.
    iface->Register(iface);
    EXPECT_TRUE(iface->IsRegistered(iface));
    Drex::Log(LogLevel::ALWAYS, 1, 0, "once");
    EXPECT_THAT(target.Messages(), ElementsAre("once"));

    iface->Unregister(iface);
    iface->Unregister(iface);
    EXPECT_FALSE(target.IsRegistered());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "not seen");
    // The record is unchanged from the earlier check, which shows that the line logged after
    // Unregister did not arrive.
    EXPECT_THAT(target.Messages(), ElementsAre("once"));
    EXPECT_EQ(Logger::FindTarget("RecordingTarget"), nullptr);
}

TEST_F(LogTargetsTest, TheBaseWriteSlotWritesNothing) {
    ScopedLogger::SilenceConsoles();
    SilentTarget target;
    target.SetLevel(LogLevel::OKAY);
    target.Register();
    const LogRecord record{2024, 1, 1, 0, 0, 0, 0, LogLevel::ALWAYS, 1, "x"};
    // The slot is called directly first, to see its false result; the logged line then takes the
    // normal route. Neither may end up in the virtual Write.
    EXPECT_FALSE(target.Interface()->Write(target.Interface(), &record));
    Drex::Log(LogLevel::ALWAYS, 1, 0, "through the logger");
    EXPECT_EQ(target.writes, 0);
}

TEST_F(LogTargetsTest, ATargetDestroyedWhileRegisteredLeavesTheList) {
    ScopedLogger::SilenceConsoles();
    // Declared before the target, because the target keeps a reference to it and the contents are
    // read after the target is gone.
    std::vector<std::string> seen;
    auto target = std::make_unique<BareTarget>(seen);
    target->SetLevel(LogLevel::OKAY);
    target->Register();
    Drex::Log(LogLevel::ALWAYS, 1, 0, "before");
    target.reset();
    EXPECT_EQ(Logger::FindTarget("BareTarget"), nullptr);
    // Both names are looked up because virtual calls resolve to LogTarget once the BareTarget part
    // has been destroyed, so an entry left behind could answer to either.
    EXPECT_EQ(Logger::FindTarget("LogTarget"), nullptr);
    Drex::Log(LogLevel::ALWAYS, 1, 0, "after");  // must not reach the destroyed target
    EXPECT_THAT(seen, ElementsAre("before"));
}

// The raw list calls and the registered flag stay in step: a target listed raw leaves the list when it is
// destroyed, and one removed raw can register again.
TEST_F(LogTargetsTest, RawListCallsKeepTheRegisteredFlagInStep) {
    ScopedLogger::SilenceConsoles();
    std::vector<std::string> seen;
    auto listed = std::make_unique<BareTarget>(seen);
    listed->SetLevel(LogLevel::OKAY);
    Logger::AddTarget(listed->Interface());
    // AddTarget, unlike Register, does not guard against duplicates: the target is now listed
    // twice and receives "raw" twice. Destroying it must take out both entries, or the next line
    // would reach freed memory.
    Logger::AddTarget(listed->Interface());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "raw");
    listed.reset();
    EXPECT_EQ(Logger::FindTarget("BareTarget"), nullptr);
    Drex::Log(LogLevel::ALWAYS, 1, 0, "after");  // must not reach the destroyed target
    EXPECT_THAT(seen, ElementsAre("raw", "raw"));

    RecordingTarget target;
    target.SetLevel(LogLevel::OKAY);
    target.Register();
    Logger::RemoveTarget(target.Interface());
    // The flag has to be cleared by the raw removal. If it stayed set, a Register that does
    // nothing for a registered target would leave it off the list and "back" would be lost.
    EXPECT_FALSE(target.IsRegistered());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "removed");
    target.Register();
    EXPECT_TRUE(target.IsRegistered());
    Drex::Log(LogLevel::ALWAYS, 1, 0, "back");
    EXPECT_THAT(target.Messages(), ElementsAre("back"));
}

// ---- Console targets -------------------------------------------------------------------------------

TEST_F(LogTargetsTest, ConsoleTargetsRouteByGroup) {
    LogTargetInterface* stdOut = Logger::GetStdOutTarget();
    // Registered explicitly so the test does not depend on which consoles are listed at the start;
    // a repeated Register does no harm.
    stdOut->Register(stdOut);
    DebugCapture debugger;
    const std::string prefix = std::string(Logger::ProcessName()) + "(";

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A GEN line goes to standard output as the bare message and a newline, and to neither
    // standard error nor the debugger.
    Drex::Log(LogLevel::WARN, static_cast<uint32_t>(LogGroup::GEN), 0, "general %d", 1);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "general 1\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(debugger.Text(), "");

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Reading captured output ends the capture, hence the new pair above. A DBG line goes the
    // other way: standard error and the debugger get identical text, with process name, thread id
    // and level in front. For a process named app on thread 0x1A2B that is "app(00001A2B):   WARN|
    // debug 2".
    Drex::Log(LogLevel::WARN, static_cast<uint32_t>(LogGroup::DBG), 0, "debug %d", 2);
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, prefix + ThreadIdText() + "):   WARN| debug 2\n");
    EXPECT_EQ(debugger.Text(), err);
}

TEST_F(LogTargetsTest, ConsoleLinesAreCutToTheirBuffer) {
    DebugCapture debugger;
    const std::string longText(5000, 'z');
    Drex::Log(LogLevel::ERROR, 1, 0, "%s", longText.c_str());
    const std::string text = debugger.Text();
    // The 5000 characters and the prefix are cut to 4095 in all, the last of which is still the
    // newline, so a cut line cannot run into the next one.
    EXPECT_EQ(text.size(), 4095u);
    EXPECT_EQ(text.back(), '\n');
}

// ---- The host's target -----------------------------------------------------------------------------

TEST_F(LogTargetsTest, InstallReroutesLoggingToTheHostWithBareMessages) {
    FakeLogHost host;
    DebugCapture debugger;
    ::testing::internal::CaptureStderr();
    std::unique_ptr<PluginLogTarget> target = PluginLogTarget::InstallIfAbsent(host.Api());
    // Fatal on failure, because the checks below dereference the target.
    ASSERT_NE(target, nullptr);

    Drex::Log(LogLevel::OKAY, 1, 0, "ready %s", "now");
    // Dropped in spite of its ALWAYS level: the logger's group mask, which is XTR after the
    // install, names groups to leave out.
    Drex::Log(LogLevel::ALWAYS, static_cast<uint32_t>(LogGroup::XTR), 0, "extra");
    Drex::Log(LogLevel::ERROR, 0x41, 0, "failed: %d", 3);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(debugger.Text(), "");
    // The host gets the level as a number and the message with no prefix or newline. Only two
    // calls arrive, since the XTR line was filtered out.
    EXPECT_THAT(host.Calls(), ElementsAre(Pair(0, "ready now"), Pair(2, "failed: 3")));

    EXPECT_EQ(Logger::GetMinLevel(), LogLevel::OKAY);
    EXPECT_EQ(Logger::GetGroupMask(), LogGroup::XTR);
    for (LogTargetInterface* console :
         {Logger::GetStdOutTarget(), Logger::GetStdErrTarget(), Logger::GetDebuggerTarget()}) {
        EXPECT_FALSE(console->IsRegistered(console)) << console->GetTypeName(console);
    }
    EXPECT_EQ(Logger::FindTarget("PluginLogTarget"), target->Interface());
    EXPECT_EQ(target->GetLevel(), LogLevel::OKAY);
    EXPECT_EQ(target->GetIncludeMask(), 0u);
    EXPECT_EQ(target->GetExcludeMask(), 0u);
    // The format is still the default although the host received bare messages, so this target
    // passes on the message and not the formatted line.
    EXPECT_STREQ(target->GetFormat(), "#D| #L| #G| #M");
}

TEST_F(LogTargetsTest, ASecondInstallLeavesTheLoggerAsItIs) {
    FakeLogHost host;
    FakeLogHost other;
    std::unique_ptr<PluginLogTarget> target = PluginLogTarget::InstallIfAbsent(host.Api());
    ASSERT_NE(target, nullptr);
    // The minimum level and the registered stderr target both differ from what an install sets up.
    // If the second attempt repeated those steps before giving up, the checks below would notice.
    Logger::SetMinLevel(LogLevel::WARN);
    LogTargetInterface* stdErr = Logger::GetStdErrTarget();
    stdErr->Register(stdErr);

    EXPECT_EQ(PluginLogTarget::InstallIfAbsent(other.Api()), nullptr);
    EXPECT_EQ(Logger::GetMinLevel(), LogLevel::WARN);
    EXPECT_TRUE(stdErr->IsRegistered(stdErr));

    ::testing::internal::CaptureStderr();
    // Captured only to keep the line from the re-registered stderr target out of the test output;
    // the captured text is not checked.
    Drex::Log(LogLevel::ALWAYS, 1, 0, "still here");
    ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(host.Calls(), ElementsAre(Pair(3, "still here")));
    EXPECT_THAT(other.Calls(), IsEmpty());
}

TEST_F(LogTargetsTest, DeletingThePluginTargetUnregistersIt) {
    FakeLogHost host;
    std::unique_ptr<PluginLogTarget> target = PluginLogTarget::InstallIfAbsent(host.Api());
    ASSERT_NE(target, nullptr);
    // The install took the consoles off the list, so with this target gone the next line has no
    // listener. The host outlives the target and can still be asked for its calls.
    target.reset();
    EXPECT_EQ(Logger::FindTarget("PluginLogTarget"), nullptr);
    Drex::Log(LogLevel::ALWAYS, 1, 0, "nobody listens");
    EXPECT_THAT(host.Calls(), IsEmpty());
}

TEST_F(LogTargetsTest, AHostWithoutALogEntryIsSkipped) {
    ScopedLogger::SilenceConsoles();
    // Two kinds of absent host are covered: a table whose entries are empty, and below it no table
    // at all. Both targets accept the line, so each has to check before calling out. A crash would
    // be the failure, which is why reaching the end is enough.
    PluginHostApi table{};
    PluginLogTarget target(&table);
    target.Configure(LogTargetSettings{LogLevel::OKAY, 0, 0, "#M"});
    PluginLogTarget detached(nullptr);
    detached.Configure(LogTargetSettings{LogLevel::OKAY, 0, 0, "#M"});
    Drex::Log(LogLevel::ALWAYS, 1, 0, "dropped quietly");
    SUCCEED();
}

// ---- Concurrency -----------------------------------------------------------------------------------

// One thread logs while another reconfigures and re-registers the target it logs to: the logger's lock
// is taken before the target's by the writer, so the reconfiguring side must never hold the target's
// lock while it waits for the logger's.
TEST_F(LogTargetsTest, LoggingWhileReconfiguringFromAnotherThreadFinishes) {
    ScopedLogger::SilenceConsoles();
    Logger::SetMinLevel(LogLevel::OKAY);
    RecordingTarget target;
    target.Attach();
    target.onWrite = [] { std::this_thread::yield(); };  // widens the window inside the target's lock

    constexpr int kRounds = 3000;
    std::atomic<int> finished{0};
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) Drex::Log(LogLevel::ALWAYS, 1, 0, "line %d", i);
        ++finished;
    });
    std::thread configurer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Even rounds pass 0 and odd rounds DBG, so the settings really change. Which lines
            // get recorded meanwhile depends on timing, so their number is not checked.
            target.Attach(LogLevel::OKAY, i % 2 == 0 ? 0 : LogGroup::DBG);
            if (i % 3 == 0) {
                // Done on every third round, 1000 times in all, so the writer also meets a list
                // that shrinks and grows while it logs.
                target.Unregister();
                target.Register();
            }
            target.SetGroupMasks(0, LogGroup::XTR);
        }
        ++finished;
    });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits by polling a counter, because join has no time limit. Both threads must have added
    // their one before joining is sure to return.
    while (finished.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (finished.load() < 2) {
        // The threads cannot be joined; stop here rather than hang the whole program.
        std::fputs("deadlock: logging and reconfiguring did not finish\n", stderr);
        std::abort();
    }
    writer.join();
    configurer.join();

    // Still registered exactly once.
    target.Clear();
    Drex::Log(LogLevel::ALWAYS, 1, 0, "last");
    EXPECT_THAT(target.Messages(), ElementsAre("last"));
}

// Runs body on a thread of its own and waits for it; a body that cannot finish (a lock taken again that
// does not let its holder in) stops the program rather than hang it.
void FinishesOnItsOwnThread(const char* what, const std::function<void()>& body) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        body();
        finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!finished.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!finished.load()) {
        std::fprintf(stderr, "deadlock: %s did not finish\n", what);
        std::abort();
    }
    worker.join();
}

// A target's lock is a critical section, which the thread that holds it may take again: a line that a
// target logs from inside its own Write, and that it accepts itself, reaches it on the same thread.
TEST_F(LogTargetsTest, ATargetMayLogIntoItselfFromItsWrite) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.Attach();
    bool nested = false;
    target.onWrite = [&] {
        if (nested) return;
        // Set before logging, since the nested line runs this same callback again; setting it
        // afterwards would recurse without end.
        nested = true;
        Drex::Log(LogLevel::ALWAYS, 1, 0, "nested");
    };

    FinishesOnItsOwnThread("a line logged into the target it comes from",
                           [] { Drex::Log(LogLevel::ALWAYS, 1, 0, "outer"); });

    // The outer line comes first because the target records a message before it runs onWrite, from
    // which the nested line is sent.
    EXPECT_THAT(target.Messages(), ElementsAre("outer", "nested"));
}

// A target writes on the logging thread while that thread holds the logger's lock and then the target's
// own; no other thread gets the target's lock meanwhile, and neither is held once the line is written.
TEST_F(LogTargetsTest, ATargetWritesUnderTheLoggersLockAndItsOwn) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget target;
    target.Attach();
    bool loggerHeld = false;
    bool targetHeld = false;
    // Starts as true, and the two flags above as false, so the test also fails if the callback
    // never runs.
    bool takenElsewhere = true;
    target.onWrite = [&] {
        loggerHeld = Logger::LockHeldByThisThread();
        targetHeld = target.TargetLock().HeldByThisThread();
        // The attempt needs another thread, because the lock lets its holder in again. It must be
        // try_lock: a blocking lock would wait for this thread, which is itself waiting in join.
        std::thread other([&] {
            takenElsewhere = target.TargetLock().try_lock();
            if (takenElsewhere) target.TargetLock().unlock();
        });
        other.join();
    };

    Drex::Log(LogLevel::ALWAYS, 1, 0, "line");

    EXPECT_THAT(target.Messages(), ElementsAre("line"));
    EXPECT_TRUE(loggerHeld);
    EXPECT_TRUE(targetHeld);
    EXPECT_FALSE(takenElsewhere);
    EXPECT_FALSE(Logger::LockHeldByThisThread());
    EXPECT_FALSE(target.TargetLock().HeldByThisThread());
}

TEST_F(LogTargetsTest, LinesFromManyThreadsReachEachTargetWhole) {
    ScopedLogger::SilenceConsoles();
    RecordingTarget first("First");
    RecordingTarget second("Second");
    first.Attach(LogLevel::OKAY, 0, 0, "#L| #M");
    second.Attach(LogLevel::OKAY, 0, 0, "#L| #M");

    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes and goes away
        // while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) Drex::Log(LogLevel::ALWAYS, 1, 0, "thread %d line %d", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();

    const auto a = first.Lines();
    const auto b = second.Lines();
    // Four threads with 500 lines each make 2000 records, with none lost or doubled.
    ASSERT_EQ(a.size(), static_cast<size_t>(kThreads * kLines));
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The same order at every target, each line whole.
        ASSERT_EQ(a[i].message, b[i].message);
        ASSERT_EQ(a[i].formatted, "ALWAYS| " + a[i].message + "\n");
    }
}

}  // namespace
