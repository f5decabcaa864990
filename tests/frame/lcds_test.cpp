/*
 * Exercises LCDS calls against a fake host that answers from a queue of prepared replies. A call
 * turns its native arguments into one JSON array, marks registered records with their "__class",
 * and posts destination, method and array to the invoke resource. The reply's type name is then
 * compared with the class registered for the result type before the body is converted; bool and
 * void results skip that comparison. The fixture supplies the type registry and class name table
 * that both directions depend on.
 */
#include "sdk/frame/lcds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "sdk/frame/host_types.h"
#include "tests/frame/fake_host_calls.h"

namespace LcdsTestTypes {

struct MatchMakerParams {
    std::vector<int32_t> queueIds;
    std::string team;
};

struct Notification {
    int32_t queueId = 0;
    std::string reason;
};

// Left out of the fixture's registry on purpose of one test: converting it has to fail before a
// request is made.
struct Unregistered {
    int32_t n = 0;
};

}  // namespace LcdsTestTypes

// The conversion failure expected further down contains this spelling, "struct" included, so the
// two texts have to agree.
KUA_TYPE_SPELLING(LcdsTestTypes::Notification, "struct LcdsTestTypes::Notification");

namespace {

using Drex::Value;
using LcdsTestTypes::MatchMakerParams;
using LcdsTestTypes::Notification;
using TalkTest::FakeHost;
using TalkTest::FakeRestModule;

constexpr const char* kParamsClass = "com.drexgames.platform.matchmaking.MatchMakerParams";
constexpr const char* kNotificationClass = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";

Value Json(const char* text) {
    return Drex::Json::Read(text).value;
}

// A wait of zero seconds polls without blocking. A deferred future would report a different status
// and so count as not ready.
template <class T>
bool Ready(const std::future<T>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Registers two record types and their class names for each test. A result type needs both
// entries: the registry to convert the body, the class name to check the reply.
class LcdsCallTest : public testing::Test {
protected:
    LcdsCallTest() : module_(host_, &registry_) {
        Drex::RegisterHostInterfaceTypes(&registry_);
        registry_
            .RegisterType(sizeof(MatchMakerParams), "MatchmakingLcdsMatchMakerParams",
                          StaticType::Id<MatchMakerParams>(), false)
            .Field<std::vector<int32_t>>("queueIds", offsetof(MatchMakerParams, queueIds))
            .Field<std::string>("team", offsetof(MatchMakerParams, team));
        registry_
            .RegisterType(sizeof(Notification), "MatchmakingLcdsSearchingForMatchNotification",
                          StaticType::Id<Notification>(), false)
            .Field<int32_t>("queueId", offsetof(Notification, queueId))
            .Field<std::string>("reason", offsetof(Notification, reason));
        // The name and type id repeat those given to the registry above, which ties the registered
        // structure to the class name used on the wire.
        classNames_.Add("MatchmakingLcdsMatchMakerParams", StaticType::Id<MatchMakerParams>(), kParamsClass);
        classNames_.Add("MatchmakingLcdsSearchingForMatchNotification", StaticType::Id<Notification>(),
                        kNotificationClass);
    }

    // The invoke resource answers {typeName, body}.
    void Answer(const std::string& typeName, const char* body) {
        Value reply;
        reply["typeName"] = typeName;
        // A null body leaves the key out of the reply entirely, which is different from sending an
        // empty object.
        if (body != nullptr) reply["body"] = Json(body);
        // The reply is captured by value because the handler runs later, during the call, when the
        // local is gone. Several handlers are used up in the order they were queued.
        host_.Then([reply](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
            h.ReplyValue(r, reply);
        });
    }

    // The result type comes first so that callers spell out just that one and the argument types
    // are deduced.
    template <class T, class... A>
    Drex::MaybeType<Drex::Failure, T> Call(const std::string& destination, const std::string& method,
                                           const A&... arguments) {
        auto future = Drex::LcdsCall<T>(module_, &registry_, classNames_, destination, method, arguments...);
        // The fake host answers during the call, so the future is expected to be complete here.
        // This expectation does not stop the test: if it failed, get() would still wait for the
        // result.
        EXPECT_TRUE(Ready(future));
        return future.get();
    }

    // The order of these members matters: module_ is constructed from host_ and the address of
    // registry_, and members are initialized in declaration order and destroyed in reverse.
    Drex::BindingRegistry registry_;
    Drex::LcdsClassNames classNames_;
    FakeHost host_;
    FakeRestModule module_;
};

TEST_F(LcdsCallTest, CallIsOneInvokeWithDestinationMethodAndAnnotatedArguments) {
    Answer(kNotificationClass, R"({"queueId":420})");
    MatchMakerParams params{{420, 440}, "blue"};
    auto result = Call<Notification>("matchmakerService", "attachToQueue", params, std::string("text"), true,
                                     int32_t{-5});
    ASSERT_FALSE(result.IsFailed()) << result.GetFailure().Message();
    EXPECT_EQ(result.GetValue().queueId, 420);

    ASSERT_EQ(host_.requests.size(), 1u);
    const auto& sent = host_.requests[0];
    EXPECT_EQ(sent.method, 6u);
    EXPECT_EQ(sent.url, "/kua-login/v1/session/invoke");
    ASSERT_EQ(sent.parameterCount, 3u);
    // The parameters travel without names, so their order carries the meaning: destination,
    // method, argument array.
    EXPECT_THAT(sent.namesNull, testing::Each(true));
    EXPECT_EQ(Drex::Json::Write(sent.parameters[0]), R"("matchmakerService")");
    EXPECT_EQ(Drex::Json::Write(sent.parameters[1]), R"("attachToQueue")");
    // The record alone gains a "__class" entry; the string, the bool and the number stay plain
    // JSON values in call order.
    EXPECT_EQ(Drex::Json::Write(sent.parameters[2]),
              R"([{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","queueIds":[420,440],)"
              R"("team":"blue"},"text",true,-5])");
    // One call, one response released. A count of zero would mean a leaked host response, two a
    // double release.
    EXPECT_EQ(host_.frees, 1);
}

// One bad argument is enough to stop the call, even though the record before it converts. The
// failure has code 0 because no host status exists for a request that was not sent.
TEST_F(LcdsCallTest, ArgumentThatDoesNotConvertSendsNothing) {
    auto result = Call<Notification>("matchmakerService", "attachToQueue", MatchMakerParams{},
                                     LcdsTestTypes::Unregistered{});
    ASSERT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().Code(), 0);
    EXPECT_STREQ(
        result.GetFailure().Message(),
        "Couldn't convert LCDS call parameters: Couldn't convert native value because it's an unregistered "
        "structure.");
    EXPECT_TRUE(host_.requests.empty());
}

// What a reply of the invoke resource gives for a record result.
struct ReplyCase {
    // Becomes the suffix of the generated test name, so it must be unique and consist of letters,
    // digits or underscores.
    const char* name;
    const char* typeName;
    const char* body;     // JSON; null for an empty body
    const char* message;  // null: success; "" an empty failure
};

// The fixture already derives from testing::Test, so the parameter interface is added on its own;
// TestWithParam would bring in a second Test base.
class LcdsReplyTest : public LcdsCallTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(LcdsReplyTest, ReplyIsCheckedThenConverted) {
    const ReplyCase& c = GetParam();
    Answer(c.typeName, c.body);
    auto result = Call<Notification>("matchmakerService", "attachToQueue", MatchMakerParams{});
    if (c.message == nullptr) {
        ASSERT_FALSE(result.IsFailed()) << result.GetFailure().Message();
        EXPECT_EQ(result.GetValue().reason, "r");
        return;
    }
    ASSERT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().Code(), 0);
    // An empty failure has a null message, not an empty one. EXPECT_STREQ treats null and "" as
    // different, hence the separate branch.
    if (*c.message == '\0') {
        EXPECT_EQ(result.GetFailure().Message(), nullptr);
    } else {
        EXPECT_STREQ(result.GetFailure().Message(), c.message);
    }
}

// The rows pin the order of the checks. "wrong.Class" without a body gives the empty failure and
// not a class mismatch, so the body is looked at first. The class comparison is case sensitive:
// one lower-case "s" is rejected. In the last row "x" is no int32, and the quoted body lists "b"
// before "queueId" although it was sent the other way round.
INSTANTIATE_TEST_SUITE_P(
    Replies, LcdsReplyTest,
    testing::Values(
        ReplyCase{"Converts", kNotificationClass, R"({"reason":"r"})", nullptr},
        ReplyCase{"EmptyBodyIsAnEmptyFailureWhateverTheClass", "wrong.Class", nullptr, ""},
        ReplyCase{"ClassDiffersInCase", "com.drexgames.platform.matchmaking.searchingForMatchNotification",
                  R"({"reason":"r"})",
                  "Expected 'com.drexgames.platform.matchmaking.SearchingForMatchNotification' as LCDS "
                  "response for "
                  "matchmakerService.attachToQueue, but got "
                  "'com.drexgames.platform.matchmaking.searchingForMatchNotification'"},
        ReplyCase{"BodyDoesNotConvert", kNotificationClass, R"({"queueId":"x","b":[1,true]})",
                  "Couldn't convert LCDS DTO const char *__cdecl StaticType::Name<struct "
                  "LcdsTestTypes::Notification>(void) to C++ from {\"b\":[1,true],\"queueId\":\"x\"}"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

// Two failures that arise before the LCDS checks: a host error, which keeps its code 503, and a
// reply that is an array where a structure is needed. Both messages name the request and gain no
// LCDS text.
TEST_F(LcdsCallTest, FailedInvokeIsPassedOnUnchanged) {
    host_.Then([](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyError(r, 503, "session not ready");
    });
    host_.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyValue(r, Json("[1]")); });
    auto failed = Call<Notification>("matchmakerService", "attachToQueue", MatchMakerParams{});
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.GetFailure().Code(), 503);
    EXPECT_STREQ(failed.GetFailure().Message(),
                 "Error response for POST /kua-login/v1/session/invoke: session not ready");
    auto notReply = Call<Notification>("matchmakerService", "attachToQueue", MatchMakerParams{});
    ASSERT_TRUE(notReply.IsFailed());
    EXPECT_STREQ(notReply.GetFailure().Message(),
                 "Error converting response for POST /kua-login/v1/session/invoke: Couldn't assign value to "
                 "'<result>' of type PluginLcdsResponse because the input not a structure.");
}

// The type name "anything" matches no registered class and is still accepted. The bodies are JSON
// text, so the first is the string "true" and the second a real false; both convert, while an
// object does not.
TEST_F(LcdsCallTest, BoolResultHasNoClassCheckAndUsesTheBoolConversion) {
    Answer("anything", R"("true")");
    Answer("anything", "false");
    Answer("anything", R"({"a":1})");
    auto text = Call<bool>("matchmakerService", "cancelFromQueueIfPossible", int32_t{420});
    ASSERT_FALSE(text.IsFailed()) << text.GetFailure().Message();
    EXPECT_TRUE(text.GetValue());
    auto plain = Call<bool>("matchmakerService", "cancelFromQueueIfPossible", int32_t{420});
    ASSERT_FALSE(plain.IsFailed());
    EXPECT_FALSE(plain.GetValue());
    auto structure = Call<bool>("matchmakerService", "cancelFromQueueIfPossible", int32_t{420});
    ASSERT_TRUE(structure.IsFailed());
    EXPECT_STREQ(
        structure.GetFailure().Message(),
        "Couldn't convert LCDS DTO const char *__cdecl StaticType::Name<bool>(void) to C++ from {\"a\":1}");
    // The call that failed counts too, since its request had gone out before the reply could be
    // converted.
    ASSERT_EQ(host_.requests.size(), 3u);
    EXPECT_EQ(Drex::Json::Write(host_.requests[0].parameters[2]), "[420]");
    EXPECT_EQ(host_.requests[0].kinds[2], 9u);
}

// A class nobody registered and a bare 7, which is not even a reply structure, both count as
// success. A typed result would fail on either.
TEST_F(LcdsCallTest, VoidCallIgnoresTheReply) {
    Answer("some.other.Class", R"({"x":1})");
    host_.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyValue(r, Json("7")); });
    auto accepted = Call<void>("gameService", "acceptPoppedGame", true);
    EXPECT_FALSE(accepted.IsFailed());
    auto abandoned =
        Call<void>("clientFacadeService", "abandonQuitwardenLowPriorityQueue", std::string("token"));
    EXPECT_FALSE(abandoned.IsFailed());
    ASSERT_EQ(host_.requests.size(), 2u);
    EXPECT_EQ(Drex::Json::Write(host_.requests[0].parameters[2]), "[true]");
    EXPECT_EQ(Drex::Json::Write(host_.requests[1].parameters[2]), R"(["token"])");
    // Ignored replies still have to be released, one for each call.
    EXPECT_EQ(host_.frees, 2);
}

TEST_F(LcdsCallTest, ModuleCallsWithItsOwnRegistryAndClassNames) {
    TalkTest::FakeEventModule module(host_, &registry_);
    // The module looks class names up in its own table, so the fixture's entries have no effect
    // here and are added again.
    module.GetLcdsClassNames().Add("MatchmakingLcdsMatchMakerParams", StaticType::Id<MatchMakerParams>(),
                                   kParamsClass);
    module.GetLcdsClassNames().Add("MatchmakingLcdsSearchingForMatchNotification",
                                   StaticType::Id<Notification>(), kNotificationClass);
    // An empty object is still a body: the call gets as far as the class check instead of ending
    // in the empty failure.
    Answer("other.Class", "{}");
    auto future =
        module.LcdsCall<Notification>("matchmakerService", "attachToQueue", MatchMakerParams{{1}, "t"});
    ASSERT_TRUE(Ready(future));
    auto result = future.get();
    ASSERT_TRUE(result.IsFailed());
    EXPECT_STREQ(
        result.GetFailure().Message(),
        "Expected 'com.drexgames.platform.matchmaking.SearchingForMatchNotification' as LCDS response for "
        "matchmakerService.attachToQueue, but got 'other.Class'");
    ASSERT_EQ(host_.requests.size(), 1u);
    EXPECT_EQ(
        Drex::Json::Write(host_.requests[0].parameters[2]),
        R"([{"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","queueIds":[1],"team":"t"}])");

    Value value = Json(R"({"team":"x"})");
    // The value is changed in place; the type reference tells which class name belongs to it.
    module.AddLcdsClassNames(value, Drex::GetTypeRef(StaticType::Id<MatchMakerParams>(), &registry_));
    EXPECT_EQ(Drex::Json::Write(value),
              R"({"__class":"com.drexgames.platform.matchmaking.MatchMakerParams","team":"x"})");
}

// An entry with an empty class name is still an entry: the lookup by type gives a pointer to ""
// for it, and null for a type that was not added. Callers have to keep the two cases apart.
TEST(LcdsClassNamesTableTest, ClassNamesByNameAndByType) {
    Drex::LcdsClassNames names;
    names.Add("MatchmakingLcdsMatchMakerPayload", StaticType::Id<MatchMakerParams>(), "");
    names.Add("MatchmakingLcdsGameDTO", StaticType::Id<Notification>(),
              "com.drexgames.platform.game.GameDTO");
    ASSERT_NE(names.FindByType(StaticType::Id<Notification>()), nullptr);
    EXPECT_EQ(*names.FindByType(StaticType::Id<Notification>()), "com.drexgames.platform.game.GameDTO");
    ASSERT_NE(names.FindByType(StaticType::Id<MatchMakerParams>()), nullptr);
    EXPECT_EQ(*names.FindByType(StaticType::Id<MatchMakerParams>()), "");
    EXPECT_EQ(names.FindByType(StaticType::Id<bool>()), nullptr);
    EXPECT_EQ(names.ByName().at("MatchmakingLcdsGameDTO"), "com.drexgames.platform.game.GameDTO");
}

}  // namespace
