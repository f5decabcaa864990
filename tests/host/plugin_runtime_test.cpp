// Tasks, timers and cooperative waits of the test plugin through the real boundary, in the host's virtual
// time: due times and delays are exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/test_plugin/test_plugin.h"

// Each case starts the plugin in a fresh simulated host, sends it text commands as events and
// checks what comes of them, mostly in the host's record. The fixture clears that record after
// Init; from there it grows, which is why later expectations repeat earlier lines. Scheduled work
// runs only when the host takes a turn, through Advance or inside a yield of a waiting command.
// Tear-down fails a case in which the host noted a failure.
extern "C" void KUA_HOST_CALL load_kua_test_plugin_linked(PluginHostInfo* info);

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

enum class Form { Library, Linked };

std::string FormName(const testing::TestParamInfo<Form>& info) {
    return info.param == Form::Library ? "Library" : "Linked";
}

class PluginRuntimeTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        // A failed assertion in SetUp makes GoogleTest skip the test body, so cases can rely on a
        // started plugin.
        const bool loaded = GetParam() == Form::Library
                                ? host_.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")
                                : host_.Load(&load_kua_test_plugin_linked);
        ASSERT_TRUE(loaded) << host_.LastError();
        ASSERT_TRUE(host_.Init());
        // Init has already logged a start message, which would otherwise head the Reports lists.
        host_.ClearRecord();
    }
    void TearDown() override { EXPECT_THAT(host_.Failures(), IsEmpty()) << host_.RecordText(); }

    // All four fields are sent whatever the command, with empty text or zero for those left out.
    // For start-timer a count of 0 sets no limit, while 3 stops the timer in its third tick.
    void Command(const std::string& command, const std::string& name = "", double seconds = 0,
                 int count = 0) {
        host_.Deliver(KuaTest::kCommandEvent, CommandValue(command, name, seconds, count));
    }
    // Static, so that the captureless lambdas handed to OnNextYield can build a command without a
    // fixture object.
    static Value CommandValue(const std::string& command, const std::string& name = "", double seconds = 0,
                              int count = 0) {
        return Value::Structure({{"command", Value::String(command)},
                                 {"name", Value::String(name)},
                                 {"seconds", Value::Float(seconds)},
                                 {"count", Value::Signed(count)}});
    }
    // The plugin's log lines without its "kua-test-plugin: " opening, each with its time.
    std::vector<std::string> Reports() const {
        std::vector<std::string> out;
        for (const Entry& entry : host_.Entries(EntryKind::Log)) {
            std::string text = entry.name;
            const std::string opening = "kua-test-plugin: ";
            // With position 0, rfind can match only at the very start, so a line without the
            // opening is kept whole. The line "kua-test-plugin: task later ran" logged at 2.5
            // comes out as "2.5 task later ran".
            if (text.rfind(opening, 0) == 0) text = text.substr(opening.size());
            out.push_back(KuaHost::FormatSeconds(entry.time) + " " + text);
        }
        return out;
    }
    // What crossed, one kind name each, in order.
    std::vector<std::string> Kinds(std::initializer_list<EntryKind> keep) const {
        std::vector<std::string> out;
        for (const Entry& entry : host_.Record()) {
            for (EntryKind kind : keep) {
                if (entry.kind == kind) out.push_back(KuaHost::EntryKindName(kind));
            }
        }
        return out;
    }

    Host host_;
};

TEST_P(PluginRuntimeTest, ATaskRunsWhenTheHostRunsItAtItsDueTime) {
    Command("schedule", "later", 2.5);
    // A negative delay reaches the host as 0: the task is due at once, yet it still waits for the
    // host's next turn.
    Command("schedule", "past", -5);
    const auto schedules = host_.Entries(EntryKind::Schedule);
    ASSERT_EQ(schedules.size(), 2u);
    EXPECT_EQ(schedules[0].name, "later");
    EXPECT_EQ(schedules[0].delay, 2.5);
    EXPECT_EQ(schedules[0].flag, 0u);
    EXPECT_EQ(schedules[1].name, "past");
    EXPECT_EQ(schedules[1].delay, 0.0);
    // Neither ran inside the event callback that scheduled it.
    EXPECT_THAT(Reports(), IsEmpty());

    // The clock goes to 2, short of 2.5, so only the task due at 0 runs, and its line carries the
    // time 0, not 2. One more second passes 2.5.
    host_.Advance(2);
    EXPECT_THAT(Reports(), ElementsAre("0 task past ran"));
    host_.Advance(1);
    EXPECT_THAT(Reports(), ElementsAre("0 task past ran", "2.5 task later ran"));
}

// Delays come from outside (here the host's command event; an infinity does not convert into its double
// field, so the command never comes): whatever the number, the task gets a defined due time. Not after
// now (NaN included) is due at once; beyond the clock's range is as far as it goes, never wrapping round
// to an early time.
TEST_P(PluginRuntimeTest, ATaskOfAnyDelayIsDueAtADefinedTime) {
    const struct {
        const char* label;
        double seconds;
        bool far;  // else due at the given delay, not below 0
    } cases[] = {
        {"soon", 2.5, false},
        {"past", -5, false},
        {"nan", std::nan(""), false},
        {"lowest", -1.7e308, false},
        {"far", 1e30, true},
        {"beyond", 1e300, true},
        {"past-the-clock", 1.9e10, true},
    };
    for (const auto& c : cases) Command("schedule", c.label, c.seconds);
    const auto schedules = host_.Entries(EntryKind::Schedule);
    ASSERT_EQ(schedules.size(), std::size(cases));
    for (size_t i = 0; i < schedules.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(schedules[i].name, c.label);
        if (c.far) {
            EXPECT_GT(schedules[i].delay, 1e10) << c.label;
        } else {
            EXPECT_EQ(schedules[i].delay, c.seconds > 0 ? c.seconds : 0.0) << c.label;
        }
    }
    host_.Advance(10);
    EXPECT_THAT(Reports(),
                ElementsAre("0 task past ran", "0 task nan ran", "0 task lowest ran", "2.5 task soon ran"));
}

// The same for a timer's interval: one too long for the clock is due as late as it goes.
TEST_P(PluginRuntimeTest, ATimerWhoseIntervalIsBeyondTheClockDoesNotTick) {
    for (double seconds : {1e30, 1.7e308, 1.9e10}) {
        Command("start-timer", "t" + std::to_string(host_.Entries(EntryKind::Schedule).size()), seconds);
    }
    const auto schedules = host_.Entries(EntryKind::Schedule);
    ASSERT_EQ(schedules.size(), 3u);
    for (const Entry& schedule : schedules) EXPECT_GT(schedule.delay, 1e10) << schedule.name;
    host_.Advance(10);
    EXPECT_THAT(Reports(), IsEmpty());
}

TEST_P(PluginRuntimeTest, ATimerOfATenthOfASecondTicksSixHundredTimesInAMinute) {
    Command("start-timer", "kua-test.tick", 0.1);
    const auto first = host_.Entries(EntryKind::Schedule);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "Timer: kua-test.tick");
    EXPECT_EQ(first[0].delay, 0.1);
    EXPECT_EQ(first[0].due, 0.1);

    host_.Advance(60);
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 600u);
    EXPECT_EQ(reports[0], "0.1 tick kua-test.tick 1");
    EXPECT_EQ(reports[1], "0.2 tick kua-test.tick 2");
    EXPECT_EQ(reports[599], "60 tick kua-test.tick 600");
    // Each tick scheduled the next one interval after its own start; one tick is with the host.
    const auto schedules = host_.Entries(EntryKind::Schedule);
    // One schedule came from the start and one from each of the 600 ticks, 601 in all; the last is
    // the pending one, due at 60 + 0.1.
    ASSERT_EQ(schedules.size(), 601u);
    for (const Entry& schedule : schedules) EXPECT_EQ(schedule.delay, 0.1);
    ASSERT_EQ(host_.Pending().size(), 1u);
    // Compared exactly: adding the double 0.1 over and over drifts (ten times gives
    // 0.9999999999999999), so rounding must not build up in the due times.
    EXPECT_EQ(host_.Pending()[0].due, 60.1);
}

TEST_P(PluginRuntimeTest, ARestartBeforeTheFirstTickLeavesOnlyTheNewTimersTicks) {
    Command("restart-timer", "t", 0.5);
    // One command, two schedules: the replaced timer's tick is already with the host beside the
    // new one's. It must end silently, with neither a tick line nor a warning.
    EXPECT_EQ(host_.Entries(EntryKind::Schedule).size(), 2u);
    host_.Advance(1.2);
    EXPECT_THAT(Reports(), ElementsAre("0.5 new tick t", "1 new tick t"));
}

TEST_P(PluginRuntimeTest, TheTickOfAStoppedTimerLogsOnceAndTheChainEnds) {
    Command("start-timer", "t", 0.1);
    host_.Advance(0.25);
    // At 0.25 the tick for 0.3 is already with the host. It still runs, finds no timer of that
    // name, warns and schedules nothing more.
    Command("stop-timer", "t");
    host_.Advance(1);
    EXPECT_THAT(Reports(), ElementsAre("0.1 tick t 1", "0.2 tick t 2", "0.3 Couldn't find timer named t"));
    const auto logs = host_.Entries(EntryKind::Log);
    EXPECT_EQ(logs.back().level, 1);  // WARN
    EXPECT_THAT(host_.Pending(), IsEmpty());
}

TEST_P(PluginRuntimeTest, ACallbackThatStopsItsTimerEndsTheChainWithoutAWord) {
    // The count of 3 makes the third callback stop its own timer; unlike a stop between ticks,
    // this leaves no stray tick to warn about a missing name.
    Command("start-timer", "t", 0.1, 3);
    host_.Advance(1);
    EXPECT_THAT(Reports(), ElementsAre("0.1 tick t 1", "0.2 tick t 2", "0.3 tick t 3"));
    EXPECT_THAT(host_.Pending(), IsEmpty());
}

TEST_P(PluginRuntimeTest, TasksAndTicksTheHostRunsAfterShutdownDoNothing) {
    Command("start-timer", "t", 0.1);
    Command("schedule", "late", 0.5);
    host_.Advance(0.15);
    host_.Shutdown();
    ASSERT_EQ(host_.Pending().size(), 2u);  // the host keeps what it was given
    host_.ClearRecord();

    host_.Advance(1);
    // The host ran both; the destroyed plugin did nothing and logged nothing.
    EXPECT_EQ(host_.Entries(EntryKind::Task).size(), 2u);
    // No new schedule either: a tick that rearmed itself would keep calling into the destroyed
    // plugin.
    EXPECT_THAT(Kinds({EntryKind::Log, EntryKind::Schedule}), IsEmpty());
}

TEST_P(PluginRuntimeTest, AFutureReadyAfterThreeYieldsIsOneWaitOfThreeYields) {
    // The hooks must be queued before the command, because Command does not return until the wait
    // is over. Each yield uses up one hook in order: the first two leave the future unready, the
    // third fulfils it.
    host_.OnNextYield([](Host&) {});
    host_.OnNextYield([](Host&) {});
    host_.OnNextYield([](Host& host) { host.Deliver(KuaTest::kCommandEvent, CommandValue("fulfil")); });
    Command("await", "bool");
    EXPECT_THAT(Kinds({EntryKind::BeginWait, EntryKind::Yield, EntryKind::EndWait}),
                ElementsAre("begin-wait", "yield", "yield", "yield", "end-wait"));
    const auto waits = host_.Entries(EntryKind::BeginWait);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].name,
              "Wait: future<const char *__cdecl StaticType::Name<class Drex::MaybeType<class "
              "Drex::Failure,bool>>(void)>");
    EXPECT_EQ(waits[0].flag, 0u);
    EXPECT_THAT(Reports(), ElementsAre("0 await bool done ok true"));
    // The fulfilling event came in during the wait, one level deeper.
    const auto deliveries = host_.Entries(EntryKind::Deliver);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[1].depth, 1);
}

TEST_P(PluginRuntimeTest, AVoidFutureIsNamedAsSuchAndAFailureComesBackUnchanged) {
    // The name sent with fulfil picks the outcome: empty in the case above, it gave success, while
    // the text here becomes the failure's message.
    host_.OnNextYield(
        [](Host& host) { host.Deliver(KuaTest::kCommandEvent, CommandValue("fulfil", "not this time")); });
    Command("await", "void");
    const auto waits = host_.Entries(EntryKind::BeginWait);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].name,
              "Wait: future<const char *__cdecl StaticType::Name<class Drex::MaybeType<class "
              "Drex::Failure,void>>(void)>");
    EXPECT_THAT(Reports(), ElementsAre("0 await void done failed: not this time"));
}

TEST_P(PluginRuntimeTest, AReadyFutureMakesNoHostCall) {
    Command("await-ready");
    Command("await-failure");
    EXPECT_THAT(Kinds({EntryKind::BeginWait, EntryKind::Yield, EntryKind::EndWait}), IsEmpty());
    EXPECT_THAT(Reports(),
                ElementsAre("0 await ready done ok false", "0 await failure done failed: it went wrong"));
}

TEST_P(PluginRuntimeTest, AYieldGivesTheHostOneTurnInWhichDueTasksRun) {
    Command("schedule", "due", 0);
    Command("yield");
    EXPECT_THAT(Kinds({EntryKind::BeginWait, EntryKind::Yield, EntryKind::Task, EntryKind::EndWait}),
                ElementsAre("begin-wait", "yield", "task", "end-wait"));
    EXPECT_EQ(host_.Entries(EntryKind::BeginWait)[0].name, "Wait: yield");
    EXPECT_THAT(Reports(), ElementsAre("0 task due ran", "0 yielded"));
}

TEST_P(PluginRuntimeTest, EndpointsAnswerTheHostsCalls) {
    KuaHost::EndpointResponse status = host_.Call("GET", "/kua-test-plugin/v1/status");
    ASSERT_TRUE(status.called);
    EXPECT_EQ(status.status, 0u);
    EXPECT_FALSE(status.error.has_value());
    EXPECT_EQ(status.body.ToJson(), R"({"shortName":"kua-test-plugin","starts":1,"timers":[]})");

    KuaHost::EndpointResponse missing = host_.Call("GET", "/kua-test-plugin/v1/timers/t");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.error, "No timer named t.");

    Command("start-timer", "t", 1);
    KuaHost::EndpointResponse running = host_.Call("GET", "/kua-test-plugin/v1/timers/t");
    EXPECT_EQ(running.status, 0u);
    EXPECT_EQ(running.body["timers"].ToJson(), R"(["t"])");
    EXPECT_FALSE(host_.Call("GET", "/kua-test-plugin/v1/nothing").called);
}

using PluginWaitDeathTest = PluginRuntimeTest;

TEST_P(PluginWaitDeathTest, AFutureErrorInAWaitStopsTheProcessAfterTheAssertion) {
    // After Init the report goes to the host's log: the host echoes its record to standard error.
    for (const char* command : {"await-broken", "await-invalid"}) {
        // EXPECT_DEATH runs the block in a child process, so the loop can go on to the second
        // command, and the pattern is matched against the child's standard error.
        EXPECT_DEATH(
            {
                host_.EchoTo(&std::cerr);
                Command(command);
            },
            "Assertion failed!.*Expression: VTZ-6D828C10")
            << command;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PluginRuntimeTest, testing::Values(Form::Library, Form::Linked), FormName);
// The alias shares the fixture class but is a suite of its own by name, and TEST_P cases run only
// where their suite is instantiated.
INSTANTIATE_TEST_SUITE_P(Forms, PluginWaitDeathTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
