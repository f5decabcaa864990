/*
 * Checks that a telemetry event becomes one host request and that its outcome is already in the
 * future when Send returns. The fake host answers from a reply queued with Then, which therefore
 * has to come before Send.
 */
#include "sdk/frame/telemetry.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sdk/binding/json.h"
#include "tests/frame/fake_host_calls.h"

namespace {

using TalkTest::FakeHost;
using TalkTest::FakeRestModule;

// A zero wait polls without blocking. A deferred future would report a different status and count
// as not ready.
bool Ready(const std::future<Drex::MaybeType<Drex::Failure, void>>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(RestTelemetrySenderTest, SendIsOnePostAndAReadyFuture) {
    FakeHost host;
    FakeRestModule module(host);
    host.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyValue(r, Drex::Value()); });
    Drex::RestTelemetrySender sender(&module);
    auto future = sender.Send("dnx-be-kua-matchmaking.dodged", {{"queueId", "420"}});
    ASSERT_TRUE(Ready(future));
    EXPECT_FALSE(future.get().IsFailed());
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].method, 6u);
    EXPECT_EQ(host.requests[0].url, "/telemetry/v1/events/dnx-be-kua-matchmaking.dodged");
    ASSERT_EQ(host.requests[0].parameterCount, 1u);
    EXPECT_EQ(Drex::Json::Write(host.requests[0].parameters[0]), R"({"queueId":"420"})");
    // The reply is given back exactly once, after its value has been read.
    EXPECT_EQ(host.frees, 1);
}

TEST(RestTelemetrySenderTest, EmptyFieldsStillSendAStructureAndFailuresStayInTheFuture) {
    FakeHost host;
    FakeRestModule module(host);
    host.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyError(r, 503, "busy"); });
    Drex::RestTelemetrySender sender(&module);
    // No fields still means one parameter, an empty structure, and not a request without
    // parameters.
    auto future = sender.Send("e", {});
    ASSERT_TRUE(Ready(future));
    auto result = future.get();
    ASSERT_TRUE(result.IsFailed());
    // The host's code passes through unchanged, while its text "busy" is put behind the method and
    // url of the request.
    EXPECT_EQ(result.GetFailure().Code(), 503);
    EXPECT_STREQ(result.GetFailure().Message(), "Error response for POST /telemetry/v1/events/e: busy");
    ASSERT_EQ(host.requests.size(), 1u);
    ASSERT_EQ(host.requests[0].parameterCount, 1u);
    EXPECT_EQ(host.requests[0].kinds[0], 10u);
    EXPECT_EQ(host.requests[0].parameters[0].Size(), 0u);
}

}  // namespace
