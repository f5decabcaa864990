#include "plugins/matchmaking/hsm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct Recorder;
using Machine = Drex::Hsm::StateMachine<Recorder, std::string>;
using State = Drex::Hsm::State<Recorder, std::string>;

// The owner of the test machine: records every handler in a trace and keeps,
// per state, how often it was entered minus how often it was left.
struct Recorder {
    Machine* machine = nullptr;
    std::vector<std::string> trace;
    std::map<std::string, int> activeCount;
    // When the trace line `trigger` is recorded, `nestedEvent` is dispatched
    // from inside that handler (once).
    std::string trigger;
    std::string nestedEvent;
};

std::string CurrentName(const Machine& machine) {
    return machine.GetCurrent() != nullptr ? machine.GetCurrent()->name : "<none>";
}

void Record(const Machine& machine, const std::string& line) {
    Recorder& recorder = *machine.GetOwner();
    recorder.trace.push_back(line);
    if (!recorder.trigger.empty() && line == recorder.trigger) {
        recorder.trigger.clear();
        const std::string event = recorder.nestedEvent;
        const bool handled = recorder.machine->HandleEvent(event);
        recorder.trace.push_back("nested " + event + (handled ? " handled" : " ignored"));
    }
}

void Enter(const Machine& machine) {
    ++machine.GetOwner()->activeCount[CurrentName(machine)];
    Record(machine, "enter " + CurrentName(machine));
}

void Exit(const Machine& machine) {
    --machine.GetOwner()->activeCount[CurrentName(machine)];
    Record(machine, "exit " + CurrentName(machine));
}

template <std::size_t N>
struct Label {
    char text[N];
    constexpr Label(const char (&label)[N]) { std::copy_n(label, N, text); }
};

// An action records its label and the state that is current while it runs.
template <Label L>
void Act(const Machine& machine) {
    Record(machine, std::string("action ") + L.text + " @" + CurrentName(machine));
}

// Root
// +-- A (initial A1)
// |   +-- A1 (initial A11)
// |   |   +-- A11
// |   +-- A2
// +-- B
// |   +-- B1 (initial A: not below B1, ignored)
// +-- C (initial C1)
//     +-- C1 (initial C11)
//         +-- C11
// Stray: the root of a second tree.
extern const State kRoot, kA, kA1, kA11, kA2, kB, kB1, kC, kC1, kC11, kStray;

const State kRoot{"Root",
                  nullptr,
                  Enter,
                  Exit,
                  {"", &kA, Act<"init-root">},
                  {{"TO_B1", &kB1, Act<"root-to-b1">},
                   {"ROOT_INTERNAL", nullptr, Act<"root-internal">},
                   {"SHADOWED", &kC, Act<"root-shadowed">},
                   {"INTERNAL_QUIET", nullptr, Act<"root-quiet">}}};
const State kA{"A",
               &kRoot,
               Enter,
               Exit,
               {"", &kA1, Act<"init-a">},
               {{"INHERITED", &kB, Act<"a-inherited">}, {"SHADOWED", &kA2, Act<"a-shadowed">}}};
const State kA1{"A1", &kA, Enter, Exit, {"", &kA11, nullptr}, {}};
const State kA11{"A11",
                 &kA1,
                 Enter,
                 Exit,
                 {},
                 {{"SHADOWED", &kB, Act<"a11-shadowed">},
                  {"SELF", &kA11, Act<"self">},
                  {"UP", &kA, Act<"up">},
                  {"DUP", &kB, Act<"dup-first">},
                  {"DUP", &kC, Act<"dup-second">},
                  {"INTERNAL_QUIET", nullptr, nullptr},
                  {"TO_C", &kC, Act<"to-c">},
                  {"TO_A2", &kA2, Act<"to-a2">},
                  {"OTHER_TREE", &kStray, Act<"stray">}}};
const State kA2{"A2", &kA, Enter, Exit, {}, {{"BACK", &kA11, Act<"back">}}};
const State kB{"B", &kRoot, Enter, Exit, {}, {{"DOWN", &kB1, Act<"down">}, {"TO_A", &kA, Act<"b-to-a">}}};
const State kB1{"B1", &kB, Enter, Exit, {"", &kA, Act<"init-b1">}, {}};
const State kC{"C", &kRoot, Enter, Exit, {"", &kC1, Act<"init-c">}, {}};
const State kC1{"C1", &kC, Enter, Exit, {"", &kC11, Act<"init-c1">}, {}};
const State kC11{"C11", &kC1, Enter, Exit, {}, {}};
const State kStray{"Stray", nullptr, Enter, Exit, {}, {}};

std::string FormatEvent(const std::string& event) {
    return "<" + event + ">";
}

class HsmTest : public ::testing::Test {
protected:
    HsmTest() { recorder.machine = &machine; }

    // Starts the machine (it stands in A11 afterwards), runs the setup events
    // and forgets what they recorded.
    void StartAt(const std::vector<std::string>& setup = {}) {
        machine.Start();
        for (const std::string& event : setup) ASSERT_TRUE(machine.HandleEvent(event)) << event;
        recorder.trace.clear();
    }

    // Every state entered and not yet left must be the current state or one
    // of its ancestors, each exactly once, and no state may be left more often
    // than it was entered.
    void ExpectBalanced() const {
        std::set<std::string> active;
        for (const auto& [name, count] : recorder.activeCount) {
            EXPECT_TRUE(count == 0 || count == 1) << name << " has active count " << count;
            if (count != 0) active.insert(name);
        }
        std::set<std::string> chain;
        for (const State* state = machine.GetCurrent(); state != nullptr; state = state->parent) {
            chain.insert(state->name);
        }
        EXPECT_EQ(active, chain);
    }

    Recorder recorder;
    Machine machine{&recorder, "TestMachine", &kRoot, FormatEvent};
};

TEST_F(HsmTest, ConstructionStoresItsPartsAndRunsNoHandler) {
    EXPECT_EQ(machine.GetOwner(), &recorder);
    EXPECT_EQ(machine.GetName(), "TestMachine");
    EXPECT_EQ(machine.GetCurrent(), &kRoot);
    EXPECT_EQ(machine.FormatEvent("X"), "<X>");
    EXPECT_THAT(recorder.trace, IsEmpty());
}

TEST_F(HsmTest, StartEntersTheRootAndFollowsChainedInitialTransitions) {
    machine.Start();
    EXPECT_THAT(recorder.trace, ElementsAre("enter Root", "action init-root @Root", "enter A",
                                            "action init-a @A", "enter A1", "enter A11"));
    EXPECT_EQ(machine.GetCurrent(), &kA11);
    ExpectBalanced();
}

struct TransitionCase {
    const char* label;
    std::vector<std::string> setup;  // dispatched after Start, before the event
    std::string event;
    bool handled;
    std::vector<std::string> trace;
    const State* current;
};

void PrintTo(const TransitionCase& c, std::ostream* os) {
    *os << c.label;
}

class HsmTransitionTest : public HsmTest, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(HsmTransitionTest, RunsExitsActionAndEntriesInOrder) {
    const TransitionCase& c = GetParam();
    StartAt(c.setup);
    EXPECT_EQ(machine.HandleEvent(c.event), c.handled);
    EXPECT_THAT(recorder.trace, ElementsAreArray(c.trace));
    EXPECT_EQ(machine.GetCurrent(), c.current) << CurrentName(machine);
    ExpectBalanced();
}

INSTANTIATE_TEST_SUITE_P(
    Table, HsmTransitionTest,
    ::testing::Values(
        TransitionCase{"InheritedFromParent",
                       {},
                       "INHERITED",
                       true,
                       {"exit A11", "exit A1", "exit A", "action a-inherited @Root", "enter B"},
                       &kB},
        TransitionCase{"InheritedFromRootIntoNestedTarget",
                       {},
                       "TO_B1",
                       true,
                       // B1's initial transition points above B1 and is ignored.
                       {"exit A11", "exit A1", "exit A", "action root-to-b1 @Root", "enter B", "enter B1"},
                       &kB1},
        TransitionCase{"StateShadowsItsAncestors",
                       {},
                       "SHADOWED",
                       true,
                       {"exit A11", "exit A1", "exit A", "action a11-shadowed @Root", "enter B"},
                       &kB},
        TransitionCase{"FirstOfTwoEqualEventsWins",
                       {},
                       "DUP",
                       true,
                       {"exit A11", "exit A1", "exit A", "action dup-first @Root", "enter B"},
                       &kB},
        TransitionCase{"ToSelfRunsOnlyTheAction", {}, "SELF", true, {"action self @A11"}, &kA11},
        TransitionCase{"InternalInheritedRunsOnlyTheAction",
                       {},
                       "ROOT_INTERNAL",
                       true,
                       {"action root-internal @A11"},
                       &kA11},
        // The state's own internal transition without action consumes the
        // event: the root's transition for it is not consulted.
        TransitionCase{"InternalWithoutActionConsumesTheEvent", {}, "INTERNAL_QUIET", true, {}, &kA11},
        // The ancestor is neither left nor re-entered, and its initial
        // transition (to A1) is not followed.
        TransitionCase{"ToAncestor", {}, "UP", true, {"exit A11", "exit A1", "action up @A"}, &kA},
        TransitionCase{
            "ToDescendantRunsNoExit", {"INHERITED"}, "DOWN", true, {"action down @B", "enter B1"}, &kB1},
        TransitionCase{"ToCousinUnderTheCommonAncestor",
                       {},
                       "TO_A2",
                       true,
                       {"exit A11", "exit A1", "action to-a2 @A", "enter A2"},
                       &kA2},
        TransitionCase{"FromCousinBackDownIntoANestedState",
                       {"TO_A2"},
                       "BACK",
                       true,
                       {"exit A2", "action back @A", "enter A1", "enter A11"},
                       &kA11},
        TransitionCase{"ToSiblingSubtreeFollowsChainedInitialTransitions",
                       {},
                       "TO_C",
                       true,
                       {"exit A11", "exit A1", "exit A", "action to-c @Root", "enter C", "action init-c @C",
                        "enter C1", "action init-c1 @C1", "enter C11"},
                       &kC11},
        TransitionCase{
            "IntoAStateWithInitialTransitions",
            {"INHERITED"},
            "TO_A",
            true,
            {"exit B", "action b-to-a @Root", "enter A", "action init-a @A", "enter A1", "enter A11"},
            &kA11},
        TransitionCase{"UnknownEventIsIgnored", {}, "NO_SUCH_EVENT", false, {}, &kA11},
        TransitionCase{"EventsCompareByEveryByte", {}, std::string("SELF\0", 5), false, {}, &kA11},
        TransitionCase{"TargetInAnotherTreeIsRefused", {}, "OTHER_TREE", false, {}, &kA11}),
    [](const ::testing::TestParamInfo<TransitionCase>& info) { return std::string(info.param.label); });

TEST_F(HsmTest, StopLeavesEveryActiveStateInnermostFirst) {
    StartAt({"TO_C"});
    machine.Stop();
    EXPECT_THAT(recorder.trace, ElementsAre("exit C11", "exit C1", "exit C", "exit Root"));
    EXPECT_EQ(machine.GetCurrent(), nullptr);
    ExpectBalanced();
}

TEST_F(HsmTest, StoppedMachineIgnoresEverything) {
    StartAt();
    machine.Stop();
    recorder.trace.clear();

    for (const char* event : {"SELF", "ROOT_INTERNAL", "INTERNAL_QUIET", "TO_C", "NO_SUCH_EVENT"}) {
        EXPECT_FALSE(machine.HandleEvent(event)) << event;
    }
    machine.Stop();
    machine.Start();
    EXPECT_THAT(recorder.trace, IsEmpty());
    EXPECT_EQ(machine.GetCurrent(), nullptr);
}

TEST_F(HsmTest, StopBeforeStartLeavesOnlyTheRoot) {
    machine.Stop();
    EXPECT_THAT(recorder.trace, ElementsAre("exit Root"));
    EXPECT_EQ(machine.GetCurrent(), nullptr);
}

TEST_F(HsmTest, DoTransitionBetweenTreesRunsNothing) {
    StartAt();
    const Drex::Hsm::Transition<Recorder, std::string> transition{"", &kStray, Act<"stray">};
    EXPECT_FALSE(machine.DoTransition(transition));
    EXPECT_THAT(recorder.trace, IsEmpty());
    EXPECT_EQ(machine.GetCurrent(), &kA11);
}

TEST_F(HsmTest, InitialTransitionNotBelowItsStateIsIgnored) {
    StartAt({"TO_B1"});
    machine.DoInitialTransition();
    EXPECT_THAT(recorder.trace, IsEmpty());
    EXPECT_EQ(machine.GetCurrent(), &kB1);
}

// A nested dispatch that leaves the machine where the outer transition had
// brought it: the outer transition then finishes its remaining entries.
TEST_F(HsmTest, NestedInternalDispatchFromEntryLetsTheOuterTransitionFinish) {
    StartAt();
    recorder.trigger = "enter B";
    recorder.nestedEvent = "ROOT_INTERNAL";
    EXPECT_TRUE(machine.HandleEvent("TO_B1"));
    EXPECT_THAT(recorder.trace,
                ElementsAre("exit A11", "exit A1", "exit A", "action root-to-b1 @Root", "enter B",
                            "action root-internal @B", "nested ROOT_INTERNAL handled", "enter B1"));
    EXPECT_EQ(machine.GetCurrent(), &kB1);
    ExpectBalanced();
}

TEST_F(HsmTest, NestedInternalDispatchFromActionLetsTheOuterTransitionFinish) {
    StartAt();
    recorder.trigger = "action to-c @Root";
    recorder.nestedEvent = "ROOT_INTERNAL";
    EXPECT_TRUE(machine.HandleEvent("TO_C"));
    EXPECT_THAT(recorder.trace,
                ElementsAre("exit A11", "exit A1", "exit A", "action to-c @Root",
                            "action root-internal @Root", "nested ROOT_INTERNAL handled", "enter C",
                            "action init-c @C", "enter C1", "action init-c1 @C1", "enter C11"));
    EXPECT_EQ(machine.GetCurrent(), &kC11);
    ExpectBalanced();
}

TEST_F(HsmTest, NestedIgnoredDispatchChangesNothing) {
    StartAt();
    recorder.trigger = "action to-a2 @A";
    recorder.nestedEvent = "BACK";  // listed only by A2, which is not active yet
    EXPECT_TRUE(machine.HandleEvent("TO_A2"));
    EXPECT_THAT(recorder.trace,
                ElementsAre("exit A11", "exit A1", "action to-a2 @A", "nested BACK ignored", "enter A2"));
    EXPECT_EQ(machine.GetCurrent(), &kA2);
    ExpectBalanced();
}

// The shape the plugin relies on: an action of a transition to an ancestor
// creates something whose outcome is dispatched at once. The nested
// transition starts from the ancestor and its result stands.
TEST_F(HsmTest, NestedMovingDispatchFromActionOfTransitionToAncestor) {
    StartAt();
    recorder.trigger = "action up @A";
    recorder.nestedEvent = "SHADOWED";  // A's own: to A2
    EXPECT_TRUE(machine.HandleEvent("UP"));
    EXPECT_THAT(recorder.trace, ElementsAre("exit A11", "exit A1", "action up @A", "action a-shadowed @A",
                                            "enter A2", "nested SHADOWED handled"));
    EXPECT_EQ(machine.GetCurrent(), &kA2);
    ExpectBalanced();
}

// A nested transition that moves the machine while the outer transition still
// has states to enter: those states lie under a state that the nested
// transition has left, so the outer transition ends where the nested one did
// instead of entering them on top of it.
TEST_F(HsmTest, NestedMovingDispatchFromEntrySupersedesRemainingEntries) {
    StartAt();
    recorder.trigger = "enter B";
    recorder.nestedEvent = "TO_A";
    EXPECT_TRUE(machine.HandleEvent("TO_B1"));
    EXPECT_THAT(recorder.trace,
                ElementsAre("exit A11", "exit A1", "exit A", "action root-to-b1 @Root", "enter B", "exit B",
                            "action b-to-a @Root", "enter A", "action init-a @A", "enter A1", "enter A11",
                            "nested TO_A handled"));
    EXPECT_EQ(machine.GetCurrent(), &kA11);
    ExpectBalanced();

    recorder.trace.clear();
    machine.Stop();
    EXPECT_THAT(recorder.trace, ElementsAre("exit A11", "exit A1", "exit A", "exit Root"));
    ExpectBalanced();
}

TEST_F(HsmTest, NestedMovingDispatchFromActionSupersedesAllEntries) {
    StartAt();
    recorder.trigger = "action root-to-b1 @Root";
    recorder.nestedEvent = "SHADOWED";  // the root's: to C
    EXPECT_TRUE(machine.HandleEvent("TO_B1"));
    EXPECT_THAT(recorder.trace,
                ElementsAre("exit A11", "exit A1", "exit A", "action root-to-b1 @Root",
                            "action root-shadowed @Root", "enter C", "action init-c @C", "enter C1",
                            "action init-c1 @C1", "enter C11", "nested SHADOWED handled"));
    EXPECT_EQ(machine.GetCurrent(), &kC11);
    ExpectBalanced();
}

// A nested transition inside an initial descent supersedes the rest of it too.
TEST_F(HsmTest, NestedMovingDispatchDuringInitialDescent) {
    StartAt();
    recorder.trigger = "enter C1";
    recorder.nestedEvent = "SHADOWED";  // not listed below the root: the root's, to C
    EXPECT_TRUE(machine.HandleEvent("TO_C"));
    EXPECT_THAT(recorder.trace, ElementsAre("exit A11", "exit A1", "exit A", "action to-c @Root", "enter C",
                                            "action init-c @C", "enter C1", "exit C1",
                                            "action root-shadowed @C", "nested SHADOWED handled"));
    // The nested transition went from C1 to its ancestor C, which is neither
    // re-entered nor descended from; the outer descent to C11 is dropped.
    EXPECT_EQ(machine.GetCurrent(), &kC);
    ExpectBalanced();
}

}  // namespace
