// Service-proxy events of the test plugin through the real boundary: the three subscriptions made at
// Init, the ERROR line of an async message without a handler, answers kept silently, payloads that do not
// convert dropped, and the subscriptions given back at Shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"

// Entry of the plugin form that is linked into the test. It is passed to Load by address, while
// the library form is found by its name in the file at KUA_TEST_PLUGIN_PATH.
extern "C" void KUA_HOST_CALL load_kua_test_plugin_linked(PluginHostInfo* info);

namespace {

using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::ServiceProxyEvent;
using KuaHost::Value;
using testing::ElementsAre;
using testing::IsEmpty;

enum class Form { Library, Linked };

// Gives the instances readable names, such as one ending in "/Library" instead of "/0".
std::string FormName(const testing::TestParamInfo<Form>& info) {
    return info.param == Form::Library ? "Library" : "Linked";
}

// Keeps record order and skips the plugin's other subscriptions. Flags are appended in step with
// the names, so flags[i] belongs to names[i]; pass null when they do not matter.
std::vector<std::string> ServiceProxyNames(const std::vector<Entry>& entries, std::vector<uint32_t>* flags) {
    std::vector<std::string> names;
    for (const Entry& entry : entries) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (entry.name.rfind("OnServiceProxy", 0) != 0) continue;
        names.push_back(entry.name);
        if (flags != nullptr) flags->push_back(entry.flag);
    }
    return names;
}

class ServiceProxyHostTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        const bool loaded = GetParam() == Form::Library
                                ? host_.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")
                                : host_.Load(&load_kua_test_plugin_linked);
        ASSERT_TRUE(loaded) << host_.LastError();
        ASSERT_TRUE(host_.Init());
    }
    // Runs after each test in both forms, so anything the host counted as a failure fails the test
    // even if its own checks passed.
    void TearDown() override { EXPECT_THAT(host_.Failures(), IsEmpty()) << host_.RecordText(); }

    // Picks the log entries of level 2, the level at which the message about a missing handler is
    // expected.
    std::vector<Entry> ErrorLines() const {
        std::vector<Entry> lines;
        for (const Entry& entry : host_.Entries(EntryKind::Log)) {
            if (entry.level == 2) lines.push_back(entry);
        }
        return lines;
    }

    Host host_;
};

TEST_P(ServiceProxyHostTest, InitSubscribesTheThreeEventsWithFlagOne) {
    std::vector<uint32_t> flags;
    EXPECT_THAT(
        ServiceProxyNames(host_.Entries(EntryKind::Subscribe), &flags),
        ElementsAre("OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"));
    EXPECT_THAT(flags, ElementsAre(1u, 1u, 1u));

    // Unsubscribing is checked without regard to order, unlike the subscriptions above.
    host_.Shutdown();
    EXPECT_THAT(ServiceProxyNames(host_.Entries(EntryKind::Unsubscribe), nullptr),
                testing::UnorderedElementsAre("OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent",
                                              "OnServiceProxyAsyncEvent"));
}

TEST_P(ServiceProxyHostTest, AsyncMessageWithoutHandlerLogsOneErrorLine) {
    host_.ClearRecord();
    host_.DeliverServiceProxy(
        ServiceProxyEvent::Async,
        Value::FromJson(R"({"serviceName":"chat","methodName":"message","payload":"{}"})"));
    const std::vector<Entry> lines = ErrorLines();
    // Has to stop the test on a mismatch, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << host_.RecordText();
    EXPECT_EQ(
        lines[0].name,
        "kua-test-plugin: Could not find registered handler for async service proxy event chat.message");

    // Answers are kept without a word; a payload that is no PluginServiceProxyResponse is dropped.
    host_.ClearRecord();
    host_.DeliverServiceProxy(ServiceProxyEvent::Uuid, Value::FromJson(R"({"uuid":"u-1","payload":"a"})"));
    host_.DeliverServiceProxy(ServiceProxyEvent::Method,
                              Value::FromJson(R"({"serviceName":"chat","methodName":"get","payload":"b"})"));
    // Neither payload fits the response type: the first is a number instead of an object, and the
    // second has an object where serviceName is a text.
    host_.Deliver("OnServiceProxyAsyncEvent", Value::Signed(5));
    host_.Deliver("OnServiceProxyAsyncEvent", Value::FromJson(R"({"serviceName":{"nested":true}})"));
    EXPECT_THAT(host_.Entries(EntryKind::Log), IsEmpty()) << host_.RecordText();
    // Shows that the empty log is the plugin's silence: all four events were really delivered.
    EXPECT_EQ(host_.Entries(EntryKind::Deliver).size(), 4u);
}

// Runs each test twice, once for each way of loading, so both forms have to behave alike.
INSTANTIATE_TEST_SUITE_P(Forms, ServiceProxyHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
