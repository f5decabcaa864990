#include "host/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using testing::HasSubstr;
using testing::Not;

// What is left of a run once its host and streams are gone: the returned status and copies of both
// texts.
struct ScriptRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the script on a host that lives only for this call, with the test plugin's path as the
// library that a load line opens.
ScriptRun RunScript(const std::string& script) {
    KuaHost::Host host;
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    const int status = KuaHost::RunScenario(host, KUA_TEST_PLUGIN_PATH, in, out, err);
    // Checked for scripts that stop early too, so each caller also tests that an error or a failed
    // expectation still ends in an unload. A script that loads nothing meets it trivially.
    EXPECT_FALSE(host.Loaded()) << "the scenario unloads the library at its end";
    return {status, out.str(), err.str()};
}

TEST(Scenario, TheTestPluginScenarioRunsCleanAndPrintsWhatCrosses) {
    std::ifstream file(std::string(KUA_SCENARIO_DIR) + "/test_plugin.scenario");
    // Stops here if the file cannot be opened. Otherwise the run would go on with an empty script
    // and fail on the missing output, which says nothing about the cause.
    ASSERT_TRUE(file) << KUA_SCENARIO_DIR;
    std::stringstream script;
    script << file.rdbuf();
    const ScriptRun run = RunScript(script.str());
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out,
                HasSubstr("[   0.000] load load_kua_test_plugin -> plugin 18.0.0 name=\"kua-test-plugin\""));
    // The number in brackets is the scenario's own time in seconds, so these lines fix when
    // something crossed as well as what crossed.
    EXPECT_THAT(run.out, HasSubstr("[   0.300]   log ALWAYS \"kua-test-plugin: tick kua-test.tick 3\"\n"));
    EXPECT_THAT(run.out, HasSubstr("[   0.500]   log ALWAYS \"kua-test-plugin: await bool done ok true\"\n"));
    // The late tick runs at the host and crosses nothing back.
    EXPECT_THAT(run.out,
                HasSubstr("[   0.600] task #5 \"Timer: kua-test.late\" due=0.6\n[   0.700] unload\n"));
    // The count of host failures is printed only when there are some, so its absence is part of a
    // clean run; FailuresSeenByTheHostGiveStatusOne shows the line itself.
    EXPECT_THAT(run.out, Not(HasSubstr("failures:")));
}

TEST(Scenario, ScriptErrorsStopTheScriptWithStatusTwo) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"bogus\n", "scenario line 1: unknown command: bogus"},
        {"# comment\n\nload load_kua_test_plugin 18.x\n", "scenario line 3: not a version: 18.x"},
        {"load load_kua_test_plugin 18.0.0 more\n",
         "scenario line 1: load [<export> [<major.minor.patch>]]: more"},
        {"load load_kua_nothing\n", "scenario line 1: "},
        {"advance soon\n", "scenario line 1: not a number: soon"},
        {"advance -1\n", "scenario line 1: not a duration in seconds: -1"},
        {"advance-clock nan\n", "scenario line 1: not a duration in seconds: nan"},
        {"advance inf\n", "not a duration in seconds: inf"},
        {"deliver E {nope\n", "scenario line 1: bad JSON: "},
        {"deliver E {\"a\":1} trailing\n", "scenario line 1: bad JSON: "},
        {"lcds T [1,\n", "scenario line 1: bad JSON: "},
        {"route GET /x reply\n", "scenario line 1: bad JSON"},
        {"route GET /x stream [\"a\"] fail-at -1\n", "fail-at needs a piece number: -1"},
        {"route GET /x stream [\"a\"] fail-at 1.5\n", "fail-at needs a piece number: 1.5"},
        {"route GET /x stream [1]\n", "stream pieces must be texts"},
        // Piece 2 of two pieces is the read after the last; a later one would never be read, and the
        // stream would announce more forever.
        {"route GET /x stream [\"a\",\"b\"] fail-at 3\n", "fail-at 3 is beyond the 2 pieces of the stream"},
        {"route GET /x stream [] fail-at 1\n", "fail-at 1 is beyond the 0 pieces of the stream"},
        {"stream-answers yes\n", "stream-answers on|off"},
        {"before-task\n", "before-task <n, from 1> <scenario line>"},
        {"before-task 0 note x\n", "before-task <n, from 1> <scenario line>"},
        {"before-task 1\n", "before-task <n, from 1> <scenario line>"},
        {"route GET /x later {}\n", "unknown answer: later"},
        {"invoke d m reply\n", "reply needs a type name and a JSON body"},
        {"route GET /x error 1000 no\n", "not a status: 1000"},
        // Only a whole number from 0 to 999 is a status; NaN and infinities too are refused.
        {"route GET /x error nan no\n", "not a status: nan"},
        {"route GET /x error -inf no\n", "not a status: -inf"},
        {"invoke d m error NAN no\n", "not a status: NAN"},
        {"expect answer nan\n", "not a status: nan"},
        {"expect answer inf\n", "not a status: inf"},
        {"expect answer 4.5\n", "not a status: 4.5"},
        {"expect answer -0.5\n", "not a status: -0.5"},
        {"resource /a Sometimes\n", "not a resource event type"},
        {"service-proxy other {}\n", "not uuid, method or async: other"},
        {"service-proxy uuid [1]\n", "service-proxy needs a JSON object"},
        {"call GET /x [1\n", "bad JSON"},
        {"call GET /x 7\n", "call parameters are a JSON array (positional) or object (named)"},
        {"on-next-yield\n", "on-next-yield <scenario line>"},
        {"on-yield sometimes\n", "on-yield run-due|nothing"},
        // Commands that take nothing say so instead of dropping what follows them.
        {"init now\n", "scenario line 1: init takes no arguments: now"},
        {"run-due 3\n", "run-due takes no arguments: 3"},
        // Host actions with nothing to act on are errors, not silent skips.
        {"init\n", "scenario line 1: no plugin is loaded"},
        {"memory\n", "scenario line 1: no plugin is loaded"},
        {"shutdown\n", "scenario line 1: no plugin is loaded"},
        {"unload\n", "scenario line 1: no plugin is loaded"},
        {"load load_kua_test_plugin\nshutdown\nshutdown\n", "scenario line 3: the plugin was shut down"},
        {"load load_kua_test_plugin\nload load_kua_test_plugin\n",
         "scenario line 2: a library is loaded already"},
        // Expectations that cannot be read.
        {"expect\n", "scenario line 1: expect what? log, line, request, send or answer: "},
        {"expect something\n", "expect what? log, line, request, send or answer: something"},
        {"expect request GET\n", "expect request [<METHOD> <url> [<json parameters>]]"},
        {"expect request GET /x {\n", "bad JSON"},
        {"expect send E {\"a\":}\n", "bad JSON"},
        {"expect answer\n", "expect answer <status> [<error text> | body <json>]"},
        {"expect answer ok\n", "not a number: ok"},
        {"expect answer 200 body\n", "expect answer <status> body <json>"},
        {"expect answer 200 body nope\n", "bad JSON"},
    };
    // Deeper than the host reads: an error, not a stack overflow.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    ASSERT_EQ(RunScript("deliver E " + deep + "\n").status, 2);
    ASSERT_THAT(RunScript("expect send E " + deep + "\n").err, HasSubstr("scenario line 1: bad JSON: "));
    for (const auto& c : cases) {
        const ScriptRun run = RunScript(c.script);
        EXPECT_EQ(run.status, 2) << c.script;
        EXPECT_THAT(run.err, HasSubstr(c.error)) << c.script;
        EXPECT_THAT(run.out, Not(HasSubstr("failures:"))) << c.script;
    }
}

// The start of a script on the test plugin: its crossings are recorded before any expectation runs.
constexpr const char* kStarted = "load load_kua_test_plugin\ninit\n";

// The expectations share one cursor over the recorded crossings, and each match moves it past the
// matched one. The fetch request is already behind the cursor when "expect-none request" runs, so
// only a second request would break it. "expect-none line" holds because the answer for item 5 was
// the last crossing, and the deliver after it adds a new one for "expect log later" to find.
TEST(Scenario, ExpectationsMatchInOrderSkippingOtherCrossings) {
    const ScriptRun run = RunScript(
        std::string(kStarted) +
        "route GET /other/3 reply {\"id\":3,\"name\":\"three\"}\n"
        "deliver OnKuaTestPluginCommand {\"command\":\"fetch\",\"name\":\"/other/3\",\"count\":9}\n"
        "deliver OnKuaTestPluginCommand {\"command\":\"publish\",\"name\":\"/kua-test-plugin/v1/status\"}\n"
        "call DELETE /kua-test-plugin/v1/items/0\n"
        "call GET /kua-test-plugin/v1/items/5\n"
        // Each one after the one before, whatever crossed between them.
        "expect line subscribe \"OnKuaTestPluginCommand\"\n"
        "expect log started 1\n"
        "expect request GET /other/3 [{\"id\":9}]\n"
        "expect-none request\n"
        "expect log fetch /other/3 ok 3 three\n"
        "expect send OnJsonApiEvent_kua-test-plugin_v1_status {\"eventType\":\"Update\"}\n"
        "expect send OnJsonApiEvent {\"data\":{\"starts\":1.0,\"timers\":[]}}\n"
        "expect answer 404 No item 0.\n"
        "expect answer 0 body {\"id\":5}\n"
        "expect-none send\n"
        "expect-none log\n"
        "expect-none line\n"
        // Crossings of later lines are matched too.
        "deliver OnKuaTestPluginCommand {\"command\":\"log\",\"name\":\"later\"}\n"
        "expect log later\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(Scenario, AFailedExpectationShowsWhatWasExpectedAndWhatCrossedAndStopsTheScript) {
    const struct {
        // Has to end in a newline, because the loop appends a further script line directly to it.
        const char* lines;
        const char* message;
    } cases[] = {
        // Matched already: the cursor is past the subscription.
        {"expect log started 1\nexpect line subscribe \"OnKuaTestPluginCommand\"\n",
         "scenario line 4: expected line subscribe \"OnKuaTestPluginCommand\" since the expectation of line "
         "3;"
         " what crossed instead:\n    [   0.000] init -> true\n"},
        {"expect line init -> true\nexpect log anything\n",
         "scenario line 4: expected log anything since the expectation of line 3, but nothing crossed\n"},
        {"expect-none log started\n",
         "scenario line 3: expected no log started since the script's start, but it crossed:\n"
         "    [   0.000]   log ALWAYS \"kua-test-plugin: started 1\"\n"},
        {"call GET /kua-test-plugin/v1/teapot\nexpect answer 200\n",
         "scenario line 4: expected answer 200 since the script's start; what crossed instead:\n"},
        {"call GET /kua-test-plugin/v1/teapot\nexpect answer 418 Long and thin.\n",
         "[   0.000] call GET /kua-test-plugin/v1/teapot -> 418 error \"Short and stout.\" null\n"},
        {"call GET /kua-test-plugin/v1/items/2\nexpect answer 0 body {\"id\":2,\"name\":\"item 3\"}\n",
         "[   0.000] call GET /kua-test-plugin/v1/items/2 -> 0 {\"id\":2,\"name\":\"item 2\"}\n"},
        // An array fits only an array of as many items.
        {"deliver OnKuaTestPluginCommand {\"command\":\"publish\",\"name\":\"/a/b/c\"}\n"
         "expect send OnJsonApiEvent {\"data\":{\"timers\":[\"x\"]}}\n",
         "expected send OnJsonApiEvent {\"data\":{\"timers\":[\"x\"]}}"},
        {"deliver OnKuaTestPluginCommand {\"command\":\"publish\",\"name\":\"/a/b/c\"}\n"
         "expect send OnJsonApiEvent {\"data\":{\"missing\":null}}\n",
         "send-event \"OnJsonApiEvent\" flag=0"},
        {"deliver OnKuaTestPluginCommand {\"command\":\"fetch\",\"name\":\"/y\",\"count\":2}\n"
         "expect request GET /y [{\"id\":3}]\n",
         "request GET /y params=[{\"id\":2,\"name\":\"wanted\"}]"},
        {"deliver OnKuaTestPluginCommand {\"command\":\"fetch\",\"name\":\"/y\"}\nexpect-none request GET "
         "/y\n",
         "expected no request GET /y since the script's start, but it crossed:\n"
         "    [   0.000]   request GET /y -> 404 error"},
    };
    for (const auto& c : cases) {
        // The appended note would show up in the output if the script went on after the failed
        // expectation.
        const ScriptRun run = RunScript(std::string(kStarted) + c.lines + "note not reached\n");
        EXPECT_EQ(run.status, 1) << c.lines;
        EXPECT_THAT(run.err, HasSubstr(c.message)) << c.lines;
        EXPECT_THAT(run.out, Not(HasSubstr("not reached"))) << c.lines;
        // Stopping early does not skip the end of the run: the unload is still done and printed.
        EXPECT_THAT(run.out, HasSubstr("] unload\n")) << c.lines;
    }
}

// Pins how a long record is cut in an error message. Numbers 59 and 39 bracket the cut: the newest
// log is shown and number 39 is not, so at most the last 20 deliveries, 40 to 59, appear. The 88
// hidden crossings include those of load and init, so the number changes with what the test plugin
// does at its start.
TEST(Scenario, ALongRecordIsShownByItsLastCrossings) {
    std::string script = kStarted;
    for (int i = 0; i < 60; ++i) {
        script += "deliver OnKuaTestPluginCommand {\"command\":\"log\",\"name\":\"line " + std::to_string(i) +
                  "\"}\n";
    }
    const ScriptRun run = RunScript(script + "expect log never\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("what crossed instead:\n    ... 88 earlier crossings\n"));
    EXPECT_THAT(run.err, HasSubstr("\"kua-test-plugin: line 59\"\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("line 39\"")));
}

TEST(Scenario, AnExpectationRunDuringAYieldChecksWhatCrossedUpToThere) {
    // Makes the plugin yield inside its command callback and log "yielded" once the yield is over.
    // A line queued by on-next-yield therefore runs between the two. In the second round
    // "expect-none log yielded" passes because the first "yielded" is behind the cursor and the
    // second has not been logged yet.
    const std::string yield = "deliver OnKuaTestPluginCommand {\"command\":\"yield\"}\n";
    // Inside the yield the plugin has not logged "yielded" yet; after it, it has.
    const ScriptRun passed = RunScript(std::string(kStarted) + "on-next-yield expect line yield\n" + yield +
                                       "expect log yielded\n" + "on-next-yield expect-none log yielded\n" +
                                       yield + "expect log yielded\n");
    EXPECT_EQ(passed.status, 0) << passed.err;

    const ScriptRun failed = RunScript(std::string(kStarted) + "on-next-yield expect log yielded\n" + yield +
                                       "note not reached\n");
    EXPECT_EQ(failed.status, 1);
    EXPECT_THAT(failed.err,
                HasSubstr("scenario line 4: on-next-yield expect log yielded: expected log yielded"));
    EXPECT_THAT(failed.out, Not(HasSubstr("not reached")));
}

TEST(Scenario, AnErrorInALineRunDuringAYieldIsReportedAfterTheCallback) {
    const ScriptRun run = RunScript(
        "load load_kua_test_plugin\ninit\n"
        "on-next-yield bogus\n"
        "deliver OnKuaTestPluginCommand {\"command\":\"yield\"}\n"
        "note not reached\n");
    // The queued line keeps the status of its own kind of error: 2 for an unknown command, while a
    // failed expectation in the same place gives 1.
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("scenario line 4: on-next-yield bogus: unknown command: bogus"));
    // The log comes after the yield, so seeing it shows that the plugin's callback ran to its end
    // before the script was stopped.
    EXPECT_THAT(run.out, HasSubstr("kua-test-plugin: yielded"));
    EXPECT_THAT(run.out, Not(HasSubstr("not reached")));
}

// The first script would give 0 by itself and is raised to 1 by the host's failure. The second
// fails on its own expectation, yet the count stays at 1, so a failed expectation is not added to
// the host's failures.
TEST(Scenario, FailuresSeenByTheHostGiveStatusOne) {
    for (const char* script : {"note nothing else\n", "expect log never\n"}) {
        KuaHost::Host host;
        // Recorded before the run starts, so the run must report failures it finds on the host and
        // not only those that arise during the script.
        host.Fail("something the plugin did");
        std::istringstream in(script);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(KuaHost::RunScenario(host, KUA_TEST_PLUGIN_PATH, in, out, err), 1) << script;
        EXPECT_THAT(out.str(), HasSubstr("failures: 1\n")) << script;
    }
}

TEST(Scenario, AStreamFailingAtTheReadAfterItsLastPieceIsAccepted) {
    const ScriptRun run = RunScript(std::string(kStarted) +
                                    "route GET /s stream [\"{\\\"id\\\":1\",\"}\"] fail-at 2\n"
                                    "deliver OnKuaTestPluginCommand {\"command\":\"fetch\",\"name\":\"/s\"}\n"
                                    "expect line stream-read failed\n"
                                    "expect log fetch /s failed\n");
    EXPECT_EQ(run.status, 0) << run.err << run.out;
}

TEST(Scenario, StreamedAnswersMakeEachReadAnswerAYieldAndShowTheirBody) {
    const ScriptRun run =
        RunScript(std::string(kStarted) +
                  "route GET /other/3 reply {\"id\":3,\"name\":\"three\"}\n"
                  "stream-answers on\n"
                  "on-next-yield note inside the read\n"
                  "deliver OnKuaTestPluginCommand {\"command\":\"fetch\",\"name\":\"/other/3\"}\n"
                  "expect line request GET /other/3 -> 200 {\"id\":3,\"name\":\"three\"} (route)\n"
                  "expect line stream-read 11 bytes more=true\n"
                  "expect line yield\n"
                  "expect line stream-read 12 bytes more=false\n"
                  "expect log fetch /other/3 ok 3 three\n"
                  "stream-answers off\n"
                  "deliver OnKuaTestPluginCommand {\"command\":\"fetch\",\"name\":\"/other/3\"}\n"
                  "expect log fetch /other/3 ok 3 three\n"
                  "expect-none line stream-read\n");
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_THAT(run.out, HasSubstr("# inside the read\n"));
}

TEST(Scenario, ALineBeforeATaskRunsJustBeforeTheNthTaskFromThere) {
    const ScriptRun run = RunScript(
        std::string(kStarted) +
        "deliver OnKuaTestPluginCommand {\"command\":\"schedule\",\"name\":\"first\",\"seconds\":0.1}\n"
        "deliver OnKuaTestPluginCommand {\"command\":\"schedule\",\"name\":\"second\",\"seconds\":0.2}\n"
        "before-task 2 deliver OnKuaTestPluginCommand {\"command\":\"log\",\"name\":\"between\"}\n"
        "advance 1\n"
        "expect log task first ran\n"
        "expect log between\n"
        "expect line task #2 \"second\"\n"
        "expect log task second ran\n");
    EXPECT_EQ(run.status, 0) << run.err << run.out;
}

TEST(Scenario, OptionsLeaveExpectationsUncheckedAndDecideWhatBecomesOfEachLine) {
    KuaHost::Host host;
    std::istringstream in(std::string(kStarted) +
                          "expect log never\nnote skipped\nnote kept\nnote stopped\n");
    std::ostringstream out;
    std::ostringstream err;
    std::vector<int> seen;
    bool ended = false;
    KuaHost::ScenarioOptions options;
    options.checkExpectations = false;
    options.echo = false;
    options.beforeLine = [&](KuaHost::Host&, int number, const std::string& line) {
        seen.push_back(number);
        if (line == "note skipped") return KuaHost::ScenarioOptions::Line::Skip;
        if (line == "note stopped") return KuaHost::ScenarioOptions::Line::Stop;
        return KuaHost::ScenarioOptions::Line::Run;
    };
    options.atEnd = [&](KuaHost::Host& h) { ended = h.Loaded(); };
    EXPECT_EQ(KuaHost::RunScenario(host, KUA_TEST_PLUGIN_PATH, in, out, err, options), 0) << err.str();
    EXPECT_THAT(seen, testing::ElementsAre(1, 2, 3, 4, 5, 6));
    EXPECT_TRUE(ended) << "atEnd runs before the library is unloaded";
    EXPECT_EQ(out.str(), "# kept\n") << "no crossings echoed, the skipped and stopped lines not run";
}

TEST(Scenario, ALineQueuedForAYieldThatComesOnlyAfterTheScriptDoesNothing) {
    // Declared outside the block below so that it outlives the streams the scenario wrote to.
    KuaHost::Host host;
    {
        // Nothing here makes the plugin yield, so the queued line is still waiting when the script
        // ends; that is no error, and the status is 0.
        std::istringstream in("load load_kua_test_plugin\non-next-yield note late\n");
        std::ostringstream out;
        std::ostringstream err;
        ASSERT_EQ(KuaHost::RunScenario(host, KUA_TEST_PLUGIN_PATH, in, out, err), 0) << err.str();
    }
    // The host is used again, after the script and its output streams are gone.
    ASSERT_TRUE(host.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")) << host.LastError();
    ASSERT_TRUE(host.Init());
    // This causes the yield that the queued line was waiting for. If the host still held that
    // line, it would run now and write to streams that no longer exist.
    host.Deliver("OnKuaTestPluginCommand", KuaHost::Value::FromJson(R"({"command":"yield"})"));
    EXPECT_THAT(host.LogTexts(), testing::Contains(HasSubstr("yielded")));
    EXPECT_THAT(host.Failures(), testing::IsEmpty());
}

}  // namespace
