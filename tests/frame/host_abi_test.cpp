/*
 * Calls each entry of a PluginHostApi through the table and checks that its arguments arrive
 * unchanged. The table holds the local functions below, and each of them appends a Call to the
 * shared gCalls with its own number. The test clears gCalls, makes the calls in table order and
 * then compares the records by index, so call order, entry numbers and the table's initialiser
 * must stay in step.
 */
#include "sdk/frame/host_abi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A host's table filled with ordinary functions: whatever each entry is called with must arrive intact,
// in particular the 64-bit delay between 32-bit words of Schedule.
struct Call {
    // Position in the table counted from 0, so Schedule is 5. The test relies on gCalls[i].entry
    // being i.
    int entry;
    // The table pointer comes first, then the other 32-bit arguments in call order. Strings and
    // the delay are kept apart in text and delay, so they leave no gap here.
    std::vector<uint32_t> words;
    std::string text;
    double delay = 0;
};
std::vector<Call> gCalls;

// Keeps the low 32 bits of an address. Expected pointers go through the same narrowing, so both
// sides compare alike where pointers are wider.
uint32_t Word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t Request(PluginHostApi* api, PluginHostResponse* response, const PluginHostRequest* request) {
    gCalls.push_back({0, {Word(api), Word(response), Word(request)}, {}});
    return 0;
}
// Returns the sum so that the result is checked too: 40 and 2 must come back as 42.
uint32_t Function1(PluginHostApi* api, uint32_t first, uint32_t second) {
    gCalls.push_back({1, {Word(api), first, second}, {}});
    return first + second;
}
uint32_t SendEvent(PluginHostApi* api, const PluginHostEvent* event) {
    gCalls.push_back({2, {Word(api), Word(event)}, {}});
    return 0;
}
uint32_t Subscribe(PluginHostApi* api, const char* name, uint32_t context, PluginHostEventCallback callback,
                   void* userData, uint32_t flag) {
    gCalls.push_back(
        {3, {Word(api), context, Word(reinterpret_cast<void*>(callback)), Word(userData), flag}, name});
    return 0;
}
uint32_t Unsubscribe(PluginHostApi* api, const char* name, uint32_t context) {
    gCalls.push_back({4, {Word(api), context}, name});
    return 0;
}
// Runs the callback before returning instead of waiting for the delay, so the test can check its
// effect right after the call.
uint32_t Schedule(PluginHostApi* api, const char* label, PluginHostTaskCallback callback, void* userData,
                  double delay, uint32_t flag) {
    gCalls.push_back(
        {5, {Word(api), Word(reinterpret_cast<void*>(callback)), Word(userData), flag}, label, delay});
    callback(userData);
    return 0;
}
uint32_t Yield(PluginHostApi* api) {
    gCalls.push_back({6, {Word(api)}, {}});
    return 0;
}
uint32_t BeginWait(PluginHostApi* api, const char* label, uint32_t flag) {
    gCalls.push_back({7, {Word(api), flag}, label});
    return 0;
}
uint32_t EndWait(PluginHostApi* api) {
    gCalls.push_back({8, {Word(api)}, {}});
    return 0;
}
uint32_t Log(PluginHostApi* api, int32_t level, const char* text) {
    gCalls.push_back({9, {Word(api), static_cast<uint32_t>(level)}, text});
    return 0;
}

void OnEvent(const PluginHostEvent*) {}
// Sum of the values the task was handed, not a count of runs: one run with a pointer to 5 gives 5.
int gTaskRuns = 0;
void OnTask(void* userData) {
    gTaskRuns += *static_cast<int*>(userData);
}

TEST(HostAbiTest, EveryEntryReceivesItsArgumentsInOrder) {
    // Filled by position, so this order must match the member order of PluginHostApi.
    PluginHostApi api{Request,  Function1, SendEvent, Subscribe, Unsubscribe,
                      Schedule, Yield,     BeginWait, EndWait,   Log};
    gCalls.clear();
    // These three addresses are made up. That works because Request and SendEvent record the
    // pointers without reading through them.
    auto* response = reinterpret_cast<PluginHostResponse*>(0x1000);
    auto* request = reinterpret_cast<const PluginHostRequest*>(0x2000);
    auto* event = reinterpret_cast<const PluginHostEvent*>(0x3000);
    int increment = 5;

    api.Request(&api, response, request);
    EXPECT_EQ(api.Function1(&api, 40, 2), 42u);
    api.SendEvent(&api, event);
    api.Subscribe(&api, "OnJsonApiEvent", 0xC0FFEE, OnEvent, &api, 1);
    api.Unsubscribe(&api, "OnJsonApiEvent", 0xC0FFEE);
    api.Schedule(&api, "Timer: kua-matchmaking.tick-search", OnTask, &increment, 0.1, 0);
    api.Yield(&api);
    api.BeginWait(&api, "Wait: yield", 0);
    api.EndWait(&api);
    api.Log(&api, 3, "line");

    const uint32_t self = Word(&api);
    // Stops the test here if a call is missing, since the checks below index gCalls directly.
    ASSERT_EQ(gCalls.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(gCalls[i].entry, i);
        EXPECT_EQ(gCalls[i].words.at(0), self) << "entry " << i << " gets the table first";
    }
    EXPECT_EQ(gCalls[0].words, (std::vector<uint32_t>{self, 0x1000, 0x2000}));
    EXPECT_EQ(gCalls[1].words, (std::vector<uint32_t>{self, 40, 2}));
    EXPECT_EQ(gCalls[2].words, (std::vector<uint32_t>{self, 0x3000}));
    EXPECT_EQ(gCalls[3].words,
              (std::vector<uint32_t>{self, 0xC0FFEE, Word(reinterpret_cast<void*>(OnEvent)), self, 1}));
    EXPECT_EQ(gCalls[3].text, "OnJsonApiEvent");
    EXPECT_EQ(gCalls[4].words, (std::vector<uint32_t>{self, 0xC0FFEE}));
    EXPECT_EQ(gCalls[5].words,
              (std::vector<uint32_t>{self, Word(reinterpret_cast<void*>(OnTask)), Word(&increment), 0}));
    EXPECT_EQ(gCalls[5].text, "Timer: kua-matchmaking.tick-search");
    // Exact comparison is fine: the same double is passed along with no arithmetic on it.
    EXPECT_EQ(gCalls[5].delay, 0.1);
    EXPECT_EQ(gTaskRuns, 5);
    EXPECT_EQ(gCalls[7].words, (std::vector<uint32_t>{self, 0}));
    EXPECT_EQ(gCalls[7].text, "Wait: yield");
    EXPECT_EQ(gCalls[9].words, (std::vector<uint32_t>{self, 3}));
    EXPECT_EQ(gCalls[9].text, "line");
}

}  // namespace
