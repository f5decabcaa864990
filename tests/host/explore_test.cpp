// kua-host explore and kua-host random on a plugin with faults on purpose (tests/host/faulty_plugin): each
// fault is found by its invariant at the point and with the disruption that show it, a sound run reports
// nothing, and what they print replays.
#include "host/explore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/checked_run.h"
#include "host/host.h"
#include "host/random_session.h"
#include "host/scenario.h"
#include "tests/host/faulty_plugin/faulty_plugin.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// A search adopted, ticked, cancelled; the fault's line goes where FAULT stands.
constexpr const char* kScenario =
    "# library: kua_faulty_plugin\n"
    "route GET /kua-game-queues/v1/queues reply [{\"id\":7}]\n"
    "invoke matchmakerService cancelFromQueueIfPossible reply java.lang.Boolean true\n"
    "load load_kua_faulty_plugin\n"
    "init\n"
    "FAULT\n"
    "call POST /kua-matchmaking/v1/search\n"
    "expect answer 0\n"
    "advance 0.25\n"
    "call DELETE /kua-matchmaking/v1/search\n"
    "expect answer 0\n"
    "advance 0.25\n"
    "shutdown\n"
    "advance 0.5\n"
    "unload\n";

std::string WithFault(const std::string& fault) {
    std::string script = kScenario;
    const std::string line =
        fault.empty() ? "note no fault" : "deliver OnKuaFaultyPluginCommand {\"fault\":\"" + fault + "\"}";
    script.replace(script.find("FAULT"), 5, line);
    return script;
}

std::string WriteScenario(const std::string& name, const std::string& text) {
    const std::string path = testing::TempDir() + "kua_explore_" + name + ".scenario";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Every disruption but Shutdown: a Shutdown inside a yield shows the frame's own handling of it, which its
// own tests cover, and not the faults of this plugin.
std::vector<std::string> AllButShutdown() {
    std::vector<std::string> ids;
    for (const KuaHost::Disruption& d : KuaHost::DisruptionsAt({}, 0)) {
        if (d.id != "shutdown") ids.push_back(d.id);
    }
    return ids;
}

struct Explored {
    int status;
    std::string out;
    std::string err;
};

Explored Explore(const std::string& name, const std::string& script, std::vector<std::string> only,
                 const KuaHost::AllowList* allow = nullptr, bool isolate = false,
                 const std::string& runCase = "", const std::string& printCase = "") {
    KuaHost::ExploreOptions options;
    options.library = KUA_FAULTY_PLUGIN_PATH;
    options.scenario = WriteScenario(name, script);
    options.only = std::move(only);
    options.allow = allow;
    options.isolate = isolate;
    options.runCase = runCase;
    options.printCase = printCase;
    std::ostringstream out;
    std::ostringstream err;
    const int status = KuaHost::Explore(options, out, err);
    return {status, out.str(), err.str()};
}

TEST(Explore, ASoundPluginGivesNoViolationWhateverIsInjected) {
    const Explored run = Explore("sound", WithFault(""), AllButShutdown());
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(
        run.out,
        HasSubstr(
            "explore kua_explore_sound.scenario: 2 yield points, 3 task points, 37 disruptions: 186 runs"));
    EXPECT_THAT(run.out, HasSubstr("; 0 violations in 0 classes, 0 allowed, 0 unexplained"));
}

TEST(Explore, EachFaultIsFoundByItsInvariantWithThePointAndDisruptionThatShowIt) {
    const struct {
        const char* fault;
        const char* disruption;  // the one that shows it; the base run shows the others
        const char* found;
    } cases[] = {
        {"open-wait", "get-search",
         "base run (answers streamed, nothing injected): VIOLATION wait-balance: a callback returned with "
         "its wait "
         "still open: \"left open\" in call POST /kua-matchmaking/v1/search"},
        {"open-wait", "get-search",
         "VIOLATION host-failure: the callback returned with the wait \"left open\" still open"},
        {"keep-response", "get-search",
         "base run (answers streamed, nothing injected): VIOLATION response-freed: a response not freed "
         "before its "
         "callback returned: GET /kua-game-queues/v1/queues"},
        {"update-after-delete", "get-search",
         "VIOLATION publish-after-delete: the search is published after its Delete without a new Create"},
        {"forget-publish", "post-search",
         "task:3 (line 12 \"advance 0.25\", its 1st task, \"kua-matchmaking.destroy-search\") x post-search: "
         "VIOLATION search-agrees: GET /kua-matchmaking/v1/search answers a record though the last "
         "publication was a "
         "Delete"},
        {"no-tick", "post-search", "VIOLATION tick-running: a search exists but no search tick runs"},
        {"stale-task", "post-search",
         "task:3 (line 12 \"advance 0.25\", its 1st task, \"kua-matchmaking.destroy-search\") x post-search: "
         "VIOLATION stale-task: the kua-matchmaking.destroy-search task of an earlier search ends a search "
         "adopted "
         "after it"},
        {"stale-continuation", "post-search",
         "yield:2 (line 10 \"call DELETE /kua-matchmaking/v1/search\", its 1st yield, in \"Wait: yield\" "
         "reading POST "
         "/kua-login/v1/session/invoke inside call DELETE /kua-matchmaking/v1/search) x post-search: "
         "VIOLATION "
         "stale-continuation: after a yield, the callback ends the search adopted during it"},
        {"cancel-lost", "delete-search",
         "yield:1 (line 7 \"call POST /kua-matchmaking/v1/search\", its 1st yield, in \"Wait: yield\" "
         "reading GET "
         "/kua-game-queues/v1/queues inside call POST /kua-matchmaking/v1/search) x delete-search: VIOLATION "
         "cancel-lost"},
        {"log-after-shutdown", "get-search",
         "base run (answers streamed, nothing injected): VIOLATION after-shutdown: after Shutdown the plugin "
         "still logs"},
    };
    for (const auto& c : cases) {
        const Explored run = Explore(c.fault, WithFault(c.fault), {c.disruption});
        EXPECT_EQ(run.status, 1) << c.fault;
        EXPECT_THAT(run.out, HasSubstr(c.found)) << c.fault << "\n" << run.out;
        // The class names the first run that shows it and how to replay it.
        EXPECT_THAT(run.out, HasSubstr(": class ")) << c.fault;
        EXPECT_THAT(run.out, HasSubstr("replay: kua-host explore " KUA_FAULTY_PLUGIN_PATH)) << c.fault;
    }
}

TEST(Explore, AnAllowListedViolationIsReportedButDoesNotFailTheRun) {
    std::istringstream in(
        "tick-running a search exists but no search tick runs*\n    Its tick is elsewhere.\n");
    const KuaHost::AllowList allow = KuaHost::AllowList::Read(in);
    const Explored run = Explore("allowed", WithFault("no-tick"), {"post-search"}, &allow);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_THAT(run.out, HasSubstr(": allowed tick-running: a search exists but no search tick runs"));
    EXPECT_THAT(run.out, HasSubstr(": class (allowed) tick-running: "));
    EXPECT_THAT(run.out, HasSubstr("allow-list line 1: Its tick is elsewhere."));
    EXPECT_THAT(run.out, Not(HasSubstr("VIOLATION")));
}

TEST(Explore, ACasePrintsAsAnOrdinaryScenarioThatReplaysIt) {
    const std::string id = "task:3/post-search";
    const Explored printed = Explore("printed", WithFault("stale-task"), {}, nullptr, false, "", id);
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string& script = printed.out;
    EXPECT_THAT(script, HasSubstr("# library: kua_faulty_plugin\nstream-answers on\n"));
    EXPECT_THAT(
        script,
        HasSubstr("# (explore) task:3 x post-search\nbefore-task 1 call POST /kua-matchmaking/v1/search\n"
                  "advance 0.25\nshutdown\nadvance 0.5\n"));
    EXPECT_THAT(script, HasSubstr("# (explore: not checked) expect answer 0\n"));

    // As kua-host runs it: no script error, no failure of the host, and the injected call before the task.
    KuaHost::Host host;
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(KuaHost::RunScenario(host, KUA_FAULTY_PLUGIN_PATH, in, out, err), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("call POST /kua-matchmaking/v1/search\n"));
    // Checked, it breaks the invariant the explorer reported.
    const KuaHost::CheckedRun checked = KuaHost::RunChecked(KUA_FAULTY_PLUGIN_PATH, script, {});
    ASSERT_FALSE(checked.violations.empty());
    EXPECT_EQ(checked.violations[0].invariant, "stale-task");

    const Explored ran = Explore("ran", WithFault("stale-task"), {}, nullptr, false, id);
    EXPECT_EQ(ran.status, 1);
    EXPECT_THAT(ran.out, HasSubstr("] task #"));
    EXPECT_THAT(ran.out, HasSubstr(": task:3/post-search: VIOLATION stale-task: "));

    const Explored unknown = Explore("unknown", WithFault(""), {}, nullptr, false, "yield:99/shutdown");
    EXPECT_EQ(unknown.status, 2);
    EXPECT_THAT(unknown.err, HasSubstr("no case yield:99/shutdown"));
}

TEST(Explore, AScenarioThatDoesNotRunIsAnError) {
    const Explored run = Explore("broken", "load load_kua_faulty_plugin\nbogus\n", {});
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("the scenario does not run: scenario line 2: unknown command: bogus"));
}

TEST(Explore, TheBaseScriptStreamsAnswersAndLeavesExpectationsAside) {
    EXPECT_EQ(KuaHost::BaseScript("# library: x\nload\nexpect log a\n  expect-none send\ninit\n"),
              "# library: x\nstream-answers on\nload\n# (explore: not checked) expect log a\n"
              "# (explore: not checked)   expect-none send\ninit\n");
    EXPECT_EQ(KuaHost::BaseScript("load\n"), "stream-answers on\nload\n");
}

TEST(Explore, ACaseInjectsItsDisruptionAtItsPointAsOnNextYieldOrBeforeTaskWould) {
    const std::string base = "l1\nl2\nl3\ninit\nl5\nshutdown\n";
    KuaHost::ExplorePoint yield;
    yield.kind = KuaHost::ExplorePoint::Kind::Yield;
    yield.number = 4;
    yield.line = 3;
    yield.index = 3;
    yield.skips = 2;
    EXPECT_EQ(KuaHost::CaseScript(base, yield, {"x", "call GET /x"}),
              "l1\nl2\n# (explore) yield:4 x x\non-next-yield run-due\non-next-yield run-due\non-next-yield "
              "call GET /x\n"
              "l3\ninit\nl5\nshutdown\n");
    yield.onYieldNothing = true;
    yield.skips = 1;
    EXPECT_THAT(
        KuaHost::CaseScript(base, yield, {"x", "call GET /x"}),
        HasSubstr("on-next-yield note (explore) a yield left to the host\non-next-yield call GET /x\nl3\n"));
    KuaHost::ExplorePoint task;
    task.kind = KuaHost::ExplorePoint::Kind::Task;
    task.number = 9;
    task.line = 4;
    task.index = 2;
    // After an injected Shutdown, the script's own init, shutdown and memory lines would be refused; the
    // point's own line runs.
    EXPECT_EQ(KuaHost::CaseScript(base, task, {"shutdown", "shutdown"}),
              "l1\nl2\nl3\n# (explore) task:9 x shutdown\nbefore-task 2 shutdown\ninit\nl5\n"
              "# (explore: shut down already) shutdown\n");
}

#if !defined(_WIN32)
// Named a death test: a child process is made to die (the memory checker leaves such tests out).
TEST(ExploreDeathTest, ACrashEndsOnlyItsRunAndIsToldWithItsCase) {
    const Explored run = Explore("crash", WithFault("abort"), {"get-errors", "get-search"}, nullptr, true);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("x get-errors: VIOLATION crash: killed by signal 6"));
    EXPECT_THAT(run.out, Not(HasSubstr("x get-search: VIOLATION")));
    EXPECT_THAT(run.out, HasSubstr("2 yield points, 3 task points, 2 disruptions: 11 runs"));
}
#endif

void SetFaults(const char* faults) {
#if defined(_WIN32)
    _putenv_s(KuaTest::kFaultsVariable, faults);
#else
    if (*faults) {
        setenv(KuaTest::kFaultsVariable, faults, 1);
    } else {
        unsetenv(KuaTest::kFaultsVariable);
    }
#endif
}

TEST(Random, ASessionIsTheSameTextForTheSameSeed) {
    const std::string a = KuaHost::RandomSession(7, 40);
    EXPECT_EQ(a, KuaHost::RandomSession(7, 40));
    EXPECT_NE(a, KuaHost::RandomSession(8, 40));
    EXPECT_EQ(a.rfind("# random session 7\n", 0), 0u);
    EXPECT_THAT(a, HasSubstr("\nload\ninit\n"));
    EXPECT_THAT(a, testing::EndsWith("\nshutdown\nadvance 0.5\nunload\n"));
    EXPECT_THAT(KuaHost::RandomSession(7, 40, "load_other"), HasSubstr("\nload load_other\ninit\n"));

    KuaHost::RandomOptions options;
    options.library = "unused";
    options.seed = 7;
    options.print = true;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(KuaHost::RandomSessions(options, out, err), 0);
    EXPECT_EQ(out.str(), a);
}

TEST(Random, SessionsAreScenariosThatRunOnTheProduct) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        const KuaHost::CheckedRun run =
            KuaHost::RunChecked(KUA_MATCHMAKING_PLUGIN_PATH, KuaHost::RandomSession(seed, 40), {});
        EXPECT_NE(run.status, 2) << "seed " << seed << ": " << run.errors;
    }
}

TEST(Random, AFaultIsFoundAndItsSeedFindsItAgain) {
    auto sessions = [](uint64_t seed, uint64_t count) {
        KuaHost::RandomOptions options;
        options.library = KUA_FAULTY_PLUGIN_PATH;
        options.exportName = "load_kua_faulty_plugin";
        options.seed = seed;
        options.sessions = count;
        options.isolate = false;
        std::ostringstream out;
        std::ostringstream err;
        KuaHost::RandomSessions(options, out, err);
        return out.str();
    };
    SetFaults("no-tick");
    const std::string found = sessions(1, 12);
    SetFaults("");
    const std::string mark = ": VIOLATION tick-running: a search exists but no search tick runs";
    const size_t at = found.find(mark);
    ASSERT_NE(at, std::string::npos) << found;
    const size_t begin = found.rfind("random: session ", at) + 16;
    const uint64_t seed = std::stoull(found.substr(begin, at - begin));
    EXPECT_THAT(found, HasSubstr("replay: kua-host random " KUA_FAULTY_PLUGIN_PATH
                                 " --export load_kua_faulty_plugin --seed "));

    SetFaults("no-tick");
    const std::string again = sessions(seed, 1);
    SetFaults("");
    EXPECT_THAT(again, HasSubstr("random: session " + std::to_string(seed) + mark));
    EXPECT_THAT(sessions(1, 12), Not(HasSubstr(mark)));
}

}  // namespace
