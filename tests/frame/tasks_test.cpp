// Scheduled tasks and timers against a recording host table. Exact due times are tested in virtual time
// through the simulated host (tests/host); here the clock is the machine's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sdk/frame/app_module.h"
#include "sdk/platform/clock.h"
#include "tests/frame/log_test_support.h"
#include "tests/frame/module_fake_host.h"

namespace {

using ModuleTest::FakeModuleHost;
using ModuleTest::HostCall;
using ModuleTest::LoadModule;
using testing::ElementsAre;
using testing::IsEmpty;

// The module is held by pointer so that a test can destroy it while the host and its recorded
// calls live on. The host is declared first and so also outlives the module at teardown.
class TasksTest : public testing::Test {
protected:
    TasksTest() : module_(std::make_unique<AppModule>()) {
        LoadModule(*module_);
        module_->Init(host_.Handle());
        // Drops what loading and initialising recorded, so that positions in the call list count
        // from the test's own first call.
        host_.calls.clear();
    }

    // Returns a fresh copy filtered from the recorded calls. The tests pass positions in this list
    // to RunTask to choose which task the host runs.
    std::vector<HostCall> Schedules() const { return host_.CallsOf("schedule"); }
    // Due times are absolute nanoseconds on the steady clock, while the delay handed to the host
    // is relative and in seconds: Now() + 2000000000 arrives as at most 2.0.
    uint64_t Now() const { return Platform::SteadyNanoseconds(); }

    FakeModuleHost host_;
    std::unique_ptr<AppModule> module_;
    std::vector<std::string> ran_;
};

TEST_F(TasksTest, EachTaskIsOneHostScheduleAndRunsOnlyWhenTheHostCallsIt) {
    // Both tasks carry the same name on purpose: the name is a label for the host, not a key, so
    // the second does not replace the first.
    module_->ScheduleTask(
        "same", [this] { ran_.push_back("first"); }, Now());
    module_->ScheduleTask(
        "same", [this] { ran_.push_back("second"); }, Now());
    const auto schedules = Schedules();
    ASSERT_EQ(schedules.size(), 2u);
    EXPECT_THAT(ran_, IsEmpty());
    for (const HostCall& call : schedules) {
        EXPECT_EQ(call.text, "same");
        EXPECT_EQ(call.flag, 0u);
        EXPECT_EQ(call.taskCallback, &Drex::AppModuleBase::TaskTrampoline);
    }
    // The trampoline is shared, so the user data is what tells one task from the other.
    EXPECT_NE(schedules[0].userData, schedules[1].userData);
    EXPECT_EQ(module_->PendingTaskCount(), 2u);

    // Run in reverse to show that the host's calls decide the order, not the order of scheduling.
    host_.RunTask(1);
    host_.RunTask(0);
    EXPECT_THAT(ran_, ElementsAre("second", "first"));
    EXPECT_EQ(module_->PendingTaskCount(), 0u);
}

TEST_F(TasksTest, ADueTimeNotInTheFutureIsDueAtOnce) {
    // Five seconds ago must give 0.0, not -5.0. The times are unsigned, so a plain subtraction of
    // the clock from this due time would wrap to a huge value.
    module_->ScheduleTask(
        "past", [] {}, Now() - 5000000000ull);
    module_->ScheduleTask(
        "now", [] {}, Now());
    module_->ScheduleTask(
        "later", [] {}, Now() + 2000000000ull);
    const auto schedules = Schedules();
    ASSERT_EQ(schedules.size(), 3u);
    EXPECT_EQ(schedules[0].delay, 0.0);
    EXPECT_EQ(schedules[1].delay, 0.0);
    // Some time passes between Now() and the delay computation, so the delay can fall below 2.0
    // but not exceed it. The lower bound leaves a slow machine a tenth of a second.
    EXPECT_GT(schedules[2].delay, 1.9);
    EXPECT_LE(schedules[2].delay, 2.0);
}

TEST_F(TasksTest, ATaskMaySchedulesFurtherTasksWhileItRuns) {
    module_->ScheduleTask(
        "outer",
        [this] {
            ran_.push_back("outer");
            module_->ScheduleTask(
                "inner", [this] { ran_.push_back("inner"); }, Now());
            // The running task still counts as pending, so this is outer plus inner. The count
            // drops to 1 once outer has returned.
            EXPECT_EQ(module_->PendingTaskCount(), 2u);
        },
        Now());
    host_.RunTask(0);
    EXPECT_EQ(module_->PendingTaskCount(), 1u);
    host_.RunTask(1);
    EXPECT_THAT(ran_, ElementsAre("outer", "inner"));
    EXPECT_EQ(module_->PendingTaskCount(), 0u);
}

TEST_F(TasksTest, ATaskTheHostRunsAfterTheModuleIsGoneDoesNothing) {
    // Shared and captured by value, so the counter stays valid for the callbacks and the test even
    // after the module is destroyed.
    auto flag = std::make_shared<int>(0);
    module_->ScheduleTask(
        "late", [flag] { ++*flag; }, Now());
    module_->StartTimer("tick", 0.1, [flag] { ++*flag; });
    // Holds copies of the callback and user data, which the host would still have after the module
    // is gone.
    const auto schedules = Schedules();
    ASSERT_EQ(schedules.size(), 2u);
    module_->Shutdown();
    module_.reset();

    // A new module's entry may well sit where the old one was: the host's late calls still find nothing.
    AppModule next;
    LoadModule(next);
    next.Init(host_.Handle());
    // Adds 100 rather than 1, so a late call that wrongly reached the new module's task would be
    // told apart from an old task that still ran.
    next.ScheduleTask(
        "fresh", [flag] { *flag += 100; }, Now());

    // Called directly with the old user data. Both calls must return without touching either
    // module's tasks, which is why the fresh task is still pending afterwards.
    schedules[0].taskCallback(schedules[0].userData);
    schedules[1].taskCallback(schedules[1].userData);
    EXPECT_EQ(*flag, 0);
    EXPECT_EQ(next.PendingTaskCount(), 1u);
}

TEST_F(TasksTest, ATaskThatRunsTwiceRunsOnce) {
    int runs = 0;
    module_->ScheduleTask(
        "once", [&runs] { ++runs; }, Now());
    host_.RunTask(0);
    // Delivers the same user data again. The first run already took the task out, so the repeat
    // finds nothing.
    host_.RunTask(0);
    EXPECT_EQ(runs, 1);
}

class TimersTest : public TasksTest {
protected:
    // Attached after the base constructor has run Init, so the recording starts without the lines
    // of initialisation.
    void SetUp() override { recording_.Attach(); }

    logtest::RecordingTarget recording_;
};

TEST_F(TimersTest, TheFirstTickIsOneIntervalAfterTheStartAndEachTickSchedulesTheNext) {
    int ticks = 0;
    module_->StartTimer("kua-test.tick", 0.1, [&ticks] { ++ticks; });
    ASSERT_EQ(Schedules().size(), 1u);
    EXPECT_EQ(Schedules()[0].text, "Timer: kua-test.tick");
    // The delay is what is left of the interval when the host is called, hence a range that ends
    // at 0.1 instead of an exact value.
    EXPECT_GT(Schedules()[0].delay, 0.09);
    EXPECT_LE(Schedules()[0].delay, 0.1);
    EXPECT_EQ(ticks, 0);

    host_.RunTask(0);
    EXPECT_EQ(ticks, 1);
    ASSERT_EQ(Schedules().size(), 2u);
    EXPECT_EQ(Schedules()[1].text, "Timer: kua-test.tick");
    EXPECT_GT(Schedules()[1].delay, 0.09);
    host_.RunTask(1);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(Schedules().size(), 3u);
    // Each tick used up its own task and left one for the next, so the chain does not pile up.
    EXPECT_EQ(module_->PendingTaskCount(), 1u);
}

TEST_F(TimersTest, ARestartBeforeTheTickMakesTheOldTickDoNothing) {
    std::vector<std::string> ticks;
    module_->StartTimer("t", 0.1, [&ticks] { ticks.push_back("old"); });
    // Stopping does not withdraw the tick already handed to the host, so two schedules exist after
    // the restart.
    module_->StopTimer("t");
    module_->StartTimer("t", 0.1, [&ticks] { ticks.push_back("new"); });
    ASSERT_EQ(Schedules().size(), 2u);

    host_.RunTask(0);  // the old tick: outdated, silent, not rescheduled
    EXPECT_THAT(ticks, IsEmpty());
    EXPECT_EQ(Schedules().size(), 2u);
    EXPECT_THAT(recording_.Messages(), IsEmpty());

    host_.RunTask(1);
    EXPECT_THAT(ticks, ElementsAre("new"));
    ASSERT_EQ(Schedules().size(), 3u);
    // Position 2 is the schedule made by the new timer's first tick, which shows that its chain
    // goes on.
    host_.RunTask(2);
    EXPECT_THAT(ticks, ElementsAre("new", "new"));
}

TEST_F(TimersTest, GenerationsStayUniqueAcrossManyStopsAndStarts) {
    // An old tick of a stopped timer never revives a later start of the same name.
    std::vector<int> ticks;
    // Each round leaves one pending tick behind, so schedules 0 to 2 belong to stopped starts and
    // schedule 3 to the last one. If stopping reset the count of starts, an old tick could pass
    // for the current one.
    for (int start = 0; start < 3; ++start) {
        module_->StartTimer("t", 0.1, [&ticks, start] { ticks.push_back(start); });
        module_->StopTimer("t");
    }
    module_->StartTimer("t", 0.1, [&ticks] { ticks.push_back(99); });
    for (size_t i = 0; i < 3; ++i) host_.RunTask(i);
    EXPECT_THAT(ticks, IsEmpty());
    host_.RunTask(3);
    EXPECT_THAT(ticks, ElementsAre(99));
}

TEST_F(TimersTest, StartingARunningTimerReplacesItsCallbackAndInterval) {
    std::vector<std::string> ticks;
    module_->StartTimer("t", 0.1, [&ticks] { ticks.push_back("first"); });
    // Starting again without a stop outdates the pending first tick just as a restart does. The
    // new interval also has to be used for the tick after next, which the last check reads from
    // the newest schedule.
    module_->StartTimer("t", 5.0, [&ticks] { ticks.push_back("second"); });
    ASSERT_EQ(Schedules().size(), 2u);
    EXPECT_GT(Schedules()[1].delay, 4.9);
    host_.RunTask(0);
    host_.RunTask(1);
    EXPECT_THAT(ticks, ElementsAre("second"));
    EXPECT_GT(Schedules().back().delay, 4.9);
}

TEST_F(TimersTest, AStoppedTimersPendingTickLogsOnceAndEndsTheChain) {
    int ticks = 0;
    module_->StartTimer("gone", 0.1, [&ticks] { ++ticks; });
    module_->StopTimer("gone");
    // With no timer of that name left, the tick warns, unlike an outdated tick whose name has been
    // started again. The line reaches both the recording target and the host's log.
    host_.RunTask(0);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(Schedules().size(), 1u);
    const auto lines = recording_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::WARN);
    EXPECT_EQ(lines[0].groups, LogGroup::DBG | LogGroup::NET);
    EXPECT_EQ(lines[0].message, "kua-test: Couldn't find timer named gone");
    EXPECT_THAT(host_.LogTexts(), ElementsAre("kua-test: Couldn't find timer named gone"));
}

TEST_F(TimersTest, ACallbackThatStopsItsOwnTimerEndsTheChainWithoutAWord) {
    int ticks = 0;
    module_->StartTimer("self", 0.1, [this, &ticks] {
        ++ticks;
        // The timer existed when the tick arrived, so there is no warning. It is gone when the
        // callback returns, so nothing more is scheduled.
        module_->StopTimer("self");
    });
    host_.RunTask(0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(Schedules().size(), 1u);
    EXPECT_THAT(recording_.Messages(), IsEmpty());
    EXPECT_EQ(module_->PendingTaskCount(), 0u);
}

TEST_F(TimersTest, ACallbackThatRestartsItsOwnTimerLeavesOneChain) {
    std::vector<std::string> ticks;
    module_->StartTimer("t", 0.1, [this, &ticks] {
        ticks.push_back("first");
        // Replaces the callback that is running at this moment. After it returns, the tick must
        // notice that it is outdated; otherwise there would be three schedules, and two chains
        // would run side by side.
        module_->StartTimer("t", 0.2, [&ticks] { ticks.push_back("second"); });
    });
    host_.RunTask(0);
    // The restart scheduled its own tick; the running tick did not schedule another.
    ASSERT_EQ(Schedules().size(), 2u);
    host_.RunTask(1);
    EXPECT_THAT(ticks, ElementsAre("first", "second"));
    EXPECT_EQ(Schedules().size(), 3u);
}

TEST_F(TimersTest, AfterShutdownAPendingTickFindsNoTimer) {
    int ticks = 0;
    module_->StartTimer("t", 0.1, [&ticks] { ++ticks; });
    // The module object still exists here, so the pending task does run, but shutting down has
    // removed the timer and the tick ends with the warning.
    module_->Shutdown();
    host_.RunTask(0);
    EXPECT_EQ(ticks, 0);
    EXPECT_THAT(recording_.Messages(), ElementsAre("kua-test: Couldn't find timer named t"));
}

}  // namespace
