#include "host/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using testing::HasSubstr;
using testing::Not;

struct ScriptRun {
    int status;
    std::string out;
    std::string err;
};

ScriptRun RunScript(const std::string& script) {
    KuaHost::Host host;
    std::istringstream in(script);
    std::ostringstream out;
    std::ostringstream err;
    const int status = KuaHost::RunScenario(host, KUA_TEST_PLUGIN_PATH, in, out, err);
    EXPECT_FALSE(host.Loaded()) << "the scenario unloads the library at its end";
    return {status, out.str(), err.str()};
}

TEST(Scenario, TheTestPluginScenarioRunsCleanAndPrintsWhatCrosses) {
    std::ifstream file(std::string(KUA_SCENARIO_DIR) + "/test_plugin.scenario");
    ASSERT_TRUE(file) << KUA_SCENARIO_DIR;
    std::stringstream script;
    script << file.rdbuf();
    const ScriptRun run = RunScript(script.str());
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out,
                HasSubstr("[   0.000] load load_kua_test_plugin -> plugin 18.0.0 name=\"kua-test-plugin\""));
    EXPECT_THAT(run.out, HasSubstr("[   0.300]   log ALWAYS \"kua-test-plugin: tick kua-test.tick 3\"\n"));
    EXPECT_THAT(run.out, HasSubstr("[   0.500]   log ALWAYS \"kua-test-plugin: await bool done ok true\"\n"));
    // The late tick runs at the host and crosses nothing back.
    EXPECT_THAT(run.out,
                HasSubstr("[   0.600] task #5 \"Timer: kua-test.late\" due=0.6\n[   0.700] unload\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("failures:")));
}

TEST(Scenario, ScriptErrorsStopTheScriptWithStatusTwo) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"bogus\n", "scenario line 1: unknown command: bogus"},
        {"# comment\n\nload load_kua_test_plugin 18.x\n", "scenario line 3: not a version: 18.x"},
        {"load load_kua_nothing\n", "scenario line 1: "},
        {"advance soon\n", "scenario line 1: not a number: soon"},
        {"deliver E {nope\n", "scenario line 1: bad JSON: "},
        {"route GET /x reply\n", "scenario line 1: bad JSON"},
        {"resource /a Sometimes\n", "not a resource event type"},
        {"service-proxy other {}\n", "not uuid, method or async: other"},
        {"on-next-yield\n", "on-next-yield <scenario line>"},
    };
    for (const auto& c : cases) {
        const ScriptRun run = RunScript(c.script);
        EXPECT_EQ(run.status, 2) << c.script;
        EXPECT_THAT(run.err, HasSubstr(c.error)) << c.script;
    }
}

TEST(Scenario, AnErrorInALineRunDuringAYieldIsReportedAfterTheCallback) {
    const ScriptRun run = RunScript(
        "load load_kua_test_plugin\ninit\n"
        "on-next-yield bogus\n"
        "deliver OnKuaTestPluginCommand {\"command\":\"yield\"}\n"
        "note not reached\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr("scenario line 4: on-next-yield bogus: unknown command: bogus"));
    EXPECT_THAT(run.out, HasSubstr("kua-test-plugin: yielded"));
    EXPECT_THAT(run.out, Not(HasSubstr("not reached")));
}

TEST(Scenario, FailuresSeenByTheHostGiveStatusOne) {
    KuaHost::Host host;
    host.Fail("something the plugin did");
    std::istringstream in("note nothing else\n");
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(KuaHost::RunScenario(host, KUA_TEST_PLUGIN_PATH, in, out, err), 1);
    EXPECT_THAT(out.str(), HasSubstr("failures: 1\n"));
}

}  // namespace
