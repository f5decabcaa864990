/*
 * Checks how resource events travel between a host and a module: paths become event names,
 * payloads become typed records, and handlers are picked by uri, pattern or message class. The
 * tests run against a fake host and a fake module. Answers are queued on the host first, because
 * observing a path fetches it within the same call, and events are then delivered under their
 * names. Handlers write into a local log that is compared at the end. The later tests change
 * handlers and registrations while a handler runs, and the last group covers messages that are put
 * off to tasks.
 */
#include "sdk/frame/resource_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "sdk/frame/host_types.h"
#include "tests/frame/fake_host_calls.h"

namespace {

// Empty segments are skipped, so repeated, leading and closing slashes change nothing. A first
// segment of exactly kua-platform-config raises the limit to five: of its six segments the last,
// c, is dropped. The same word with a suffix or in second place keeps the limit of three.
TEST(JsonApiEventNameTest, KeepsTheFirstThreeSegments) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/kua-gameflow/v1/session", "OnJsonApiEvent_kua-gameflow_v1_session"},
        {"/kua-gameflow/v1/gameflow-metadata/player-status",
         "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata"},
        {"/kua-matchmaking/v1/search/errors/7", "OnJsonApiEvent_kua-matchmaking_v1_search"},
        {"kua-login/v1/session", "OnJsonApiEvent_kua-login_v1_session"},
        {"//kua-login///v1//session//", "OnJsonApiEvent_kua-login_v1_session"},
        {"/a/b", "OnJsonApiEvent_a_b"},
        {"/kua-platform-config/v1/namespaces/a/b/c", "OnJsonApiEvent_kua-platform-config_v1_namespaces_a_b"},
        {"/kua-platform-config-x/v1/namespaces/a/b", "OnJsonApiEvent_kua-platform-config-x_v1_namespaces"},
        {"/x/kua-platform-config/v1/a/b", "OnJsonApiEvent_x_kua-platform-config_v1"},
        {"", "OnJsonApiEvent"},
        {"/", "OnJsonApiEvent"},
    };
    for (const auto& c : cases) EXPECT_EQ(Drex::JsonApiEventName(c.path), c.name) << c.path;
}

TEST(ResourcePatternTest, StarStandsForARunWithoutSlash) {
    const struct {
        const char* pattern;
        const char* uri;
        bool matches;
    } cases[] = {
        {"/a/*/c", "/a/b/c", true},
        {"/a/*/c", "/a//c", true},
        {"/a/*/c", "/a/b/x/c", false},
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/", false},
        {"/a/*", "/a/bcd", true},
        {"/a/*", "/a/b/", false},
        {"/a/*/*", "/a/b/c", true},
        {"/a/*x", "/a/bx", false},
        {"/a/b", "/a/b", true},
        {"/a/b", "/a/bc", false},
        {"*", "", false},
        {"", "", true},
        {"/*/v1/*", "/kua/v1/s", true},
        {"/a/*/c", "/a/bbbbbbb/c", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Drex::ResourcePatternMatches(c.pattern, c.uri), c.matches) << c.pattern << " " << c.uri;
    }
    // Linear, whatever the input.
    const std::string longUri = "/a/" + std::string(1 << 20, 'b') + "/c";
    EXPECT_TRUE(Drex::ResourcePatternMatches("/a/*/c", longUri));
}

}  // namespace

namespace {

using Drex::TypedResourceEvent;
using Drex::Value;
using TalkTest::FakeEventModule;
using TalkTest::FakeHost;

// The record most handlers here receive. Fields missing from the data keep these defaults, so "{}"
// converts to an empty phase and 0.
struct Session {
    std::string phase;
    int32_t gameId = 0;
};

// Takes the value and ignores whether reading succeeded, so the text passed in must be valid JSON.
Value Json(const char* text) {
    return Drex::Json::Read(text).value;
}

// Builds the payload as the host would send it. The event type is free text so that unknown ones
// can be tried, and a null data leaves the member out altogether, which is not the same as a JSON
// null.
Value ResourcePayload(const std::string& uri, const char* type, const char* data) {
    Value payload;
    payload["uri"] = uri;
    payload["eventType"] = type;
    if (data != nullptr) payload["data"] = Json(data);
    return payload;
}

// Gives each test a fresh registry, host and module, so counts of requests and subscriptions start
// from zero.
class HostEventsTest : public testing::Test {
protected:
    HostEventsTest() : module_(host_, &registry_) {
        // The event records themselves are converted through the registry, so their types have to
        // be known before the first event is sent or delivered.
        Drex::RegisterHostInterfaceTypes(&registry_);
        // Conversion finds the type by its id and its members by name and offset. A member not
        // listed here would be neither read nor written.
        registry_.RegisterType(sizeof(Session), "TestSession", StaticType::Id<Session>(), false)
            .Field<std::string>("phase", offsetof(Session, phase))
            .Field<int32_t>("gameId", offsetof(Session, gameId));
    }

    // Answers the next GET with body (JSON) or an error.
    void FetchGives(const char* body) {
        // Queues one answer; several calls answer several requests in order. The lambda keeps the
        // pointer and not the text, so the body must live until the request is made, as a literal
        // does.
        host_.Then([body](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
            if (body == nullptr) {
                h.ReplyError(r, 404, "not found");
            } else {
                h.ReplyValue(r, Json(body));
            }
        });
    }

    // Observes path, recording each delivery as "<eventType> <uri> <phase>".
    void Observe(const std::string& path, std::vector<std::string>* log, const char* tag = "") {
        // The handler holds the bare pointers to the log and the tag. Both must outlive the last
        // delivery that can reach it.
        module_.ObserveResource<Session>(path, [log, tag](const TypedResourceEvent<Session>& event) {
            log->push_back(std::string(tag) + std::to_string(static_cast<int>(event.eventType)) + " " +
                           event.uri + " " + event.data.phase);
        });
    }

    // The order of these members matters: the module is built from the other two, so it comes last
    // and is destroyed first.
    Drex::BindingRegistry registry_;
    FakeHost host_;
    FakeEventModule module_;
};

TEST_F(HostEventsTest, ObservingFetchesOnceAndDeliversTheAnswerAsCreate) {
    FetchGives(R"({"phase":"Lobby"})");
    std::vector<std::string> log;
    Observe("/kua-gameflow/v1/session", &log);
    // One call has fetched the path, delivered the answer and subscribed the name. The answer
    // counts as a Create, written as 0 in the log.
    ASSERT_EQ(host_.requests.size(), 1u);
    EXPECT_EQ(host_.requests[0].method, 2u);
    EXPECT_EQ(host_.requests[0].url, "/kua-gameflow/v1/session");
    EXPECT_THAT(log, testing::ElementsAre("0 /kua-gameflow/v1/session Lobby"));
    ASSERT_EQ(module_.subscribes.size(), 1u);
    EXPECT_EQ(module_.subscribes[0].name, "OnJsonApiEvent_kua-gameflow_v1_session");
    EXPECT_EQ(module_.subscribes[0].flag, 0u);
    // The host is given a static function and finds the module through the user data, so this one
    // callback serves the names subscribed here.
    EXPECT_EQ(module_.subscribes[0].callback, &Drex::HostEvents::EventTrampoline);
    // The response has to be given back to the host exactly once after it was read.
    EXPECT_EQ(host_.frees, 1);

    module_.Deliver("OnJsonApiEvent_kua-gameflow_v1_session",
                    ResourcePayload("/kua-gameflow/v1/session", "Update", R"({"phase":"Matchmaking"})"));
    EXPECT_THAT(log, testing::ElementsAre("0 /kua-gameflow/v1/session Lobby",
                                          "1 /kua-gameflow/v1/session Matchmaking"));
}

TEST_F(HostEventsTest, FailedOrUnconvertibleFetchReachesNoHandler) {
    // The first answer is an error and the second has text where a number belongs. Neither reaches
    // a handler, yet both names stay subscribed, so later events can still arrive.
    FetchGives(nullptr);
    FetchGives(R"({"gameId":"many"})");
    std::vector<std::string> log;
    Observe("/kua-gameflow/v1/session", &log);
    Observe("/kua-login/v1/session", &log);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(host_.requests.size(), 2u);
    EXPECT_EQ(module_.subscribes.size(), 2u);
}

TEST_F(HostEventsTest, OnePathNameIsSubscribedOnceAndEachUriReachesItsOwnHandler) {
    FetchGives("{}");
    FetchGives("{}");
    std::vector<std::string> log;
    // The fourth segment is not part of the name, so both paths share one. The host sees one
    // subscription while the module counts two.
    Observe("/kua-gameflow/v1/session", &log, "a");
    Observe("/kua-gameflow/v1/session/x", &log, "b");
    // Drops the two fetched answers, so that the list below holds the delivered events alone.
    log.clear();
    const std::string name = "OnJsonApiEvent_kua-gameflow_v1_session";
    EXPECT_EQ(module_.subscribes.size(), 1u);
    EXPECT_EQ(module_.SubscriptionCount(name), 2);
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session/x", "Update", R"({"phase":"x"})"));
    // A uri without its leading slash still finds the handler of the path with it. The handler
    // gets the uri as it was sent, not in a corrected form.
    module_.Deliver(name, ResourcePayload("kua-gameflow/v1/session", "Update", R"({"phase":"y"})"));
    EXPECT_THAT(log, testing::ElementsAre("b1 /kua-gameflow/v1/session/x x", "a1 kua-gameflow/v1/session y"));
}

TEST_F(HostEventsTest, ObservingAgainReplacesTheHandlerAndFetchesAgain) {
    FetchGives(R"({"phase":"one"})");
    FetchGives(R"({"phase":"two"})");
    std::vector<std::string> first;
    std::vector<std::string> second;
    Observe("/kua-login/v1/session", &first);
    Observe("/kua-login/v1/session", &second);
    EXPECT_THAT(first, testing::ElementsAre("0 /kua-login/v1/session one"));
    EXPECT_THAT(second, testing::ElementsAre("0 /kua-login/v1/session two"));
    EXPECT_EQ(module_.subscribes.size(), 1u);
    // Replacing the handler still adds to the count, so it takes two calls of UnsubscribePath to
    // end the subscription.
    EXPECT_EQ(module_.SubscriptionCount("OnJsonApiEvent_kua-login_v1_session"), 2);
    EXPECT_EQ(host_.requests.size(), 2u);
    module_.Deliver("OnJsonApiEvent_kua-login_v1_session",
                    ResourcePayload("/kua-login/v1/session", "Update", R"({"phase":"three"})"));
    // The first log stays at its one fetched line: the replaced handler gets nothing more.
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 2u);
}

// The handler tells the first fetch's answer from events, Creates included.
TEST_F(HostEventsTest, TheFirstFetchIsToldApartFromEvents) {
    FetchGives(R"({"phase":"Lobby"})");
    std::vector<std::string> log;
    module_.ObserveResource<Session>("/kua-gameflow/v1/session",
                                     [&log](const TypedResourceEvent<Session>& e) {
                                         log.push_back(std::to_string(static_cast<int>(e.eventType)) +
                                                       (e.fetched ? " fetched " : " event ") + e.data.phase);
                                     });
    const std::string name = "OnJsonApiEvent_kua-gameflow_v1_session";
    // Has the same event type as the fetched answer, so the fetched mark is all that tells them
    // apart.
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session", "Create", R"({"phase":"again"})"));
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session", "Update", R"({"phase":"on"})"));
    EXPECT_THAT(log, testing::ElementsAre("0 fetched Lobby", "0 event again", "1 event on"));
}

// The first fetch's answer is read in two pieces, with a turn for the host in between. What the module
// takes in of the path during that turn is newer than the answer, which is then dropped; anything else
// leaves it to be delivered.
TEST_F(HostEventsTest, AFetchedAnswerOlderThanWhatCameMeanwhileIsDropped) {
    const std::string path = "/kua-gameflow/v1/session";
    const std::string name = "OnJsonApiEvent_kua-gameflow_v1_session";
    struct Case {
        const char* name;
        std::function<void(std::vector<std::string>* log)> meanwhile;
        std::vector<std::string> log;
    };
    // An update that the handler cannot take still makes the fetched answer stale, so nothing is
    // logged. The star does not cross a slash, so session/x misses the pattern and other hits it.
    // When the path is observed again and that fetch fails, the old answer is still delivered, and
    // to the handler that asked for it: the line lacks the "again" tag.
    const Case cases[] = {
        {"nothing", [](std::vector<std::string>*) {}, {"0 /kua-gameflow/v1/session old"}},
        {"an update of the path, spelt without its '/'",
         [&](std::vector<std::string>*) {
             module_.Deliver(name,
                             ResourcePayload("kua-gameflow/v1/session", "Update", R"({"phase":"new"})"));
         },
         {"1 kua-gameflow/v1/session new"}},
        {"a delete of the path",
         [&](std::vector<std::string>*) { module_.Deliver(name, ResourcePayload(path, "Delete", nullptr)); },
         {"2 /kua-gameflow/v1/session "}},
        {"an update whose data the handler cannot take",
         [&](std::vector<std::string>*) {
             module_.Deliver(name, ResourcePayload(path, "Update", R"({"gameId":[]})"));
         },
         {}},
        {"events of other uris, one of them a pattern's",
         [&](std::vector<std::string>* log) {
             Observe("/kua-gameflow/v1/*", log, "p");
             module_.Deliver(name,
                             ResourcePayload("/kua-gameflow/v1/session/x", "Update", R"({"phase":"x"})"));
             module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/other", "Update", R"({"phase":"y"})"));
         },
         {"p1 /kua-gameflow/v1/other y", "0 /kua-gameflow/v1/session old"}},
        {"the path observed again, its own fetch answered at once",
         [&](std::vector<std::string>* log) {
             FetchGives(R"({"phase":"newer"})");
             Observe(path, log, "again");
         },
         {"again0 /kua-gameflow/v1/session newer"}},
        {"the path observed again, its own fetch failed",
         [&](std::vector<std::string>* log) {
             FetchGives(nullptr);
             Observe(path, log, "again");
         },
         {"0 /kua-gameflow/v1/session old"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TalkTest::FakeStream stream;
        // The flag says whether more follows. The two pieces join to {"phase":"old"}, and the turn
        // for the host falls between them.
        stream.reads = {{R"({"phase":)", true}, {R"("old"})", false}};
        host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
            h.ReplyStream(r, &stream);
        });
        std::vector<std::string> log;
        // Set before observing, because the turn happens inside that call.
        module_.onYield = [&] { c.meanwhile(&log); };
        Observe(path, &log);
        // The stream is released once in each case, whether its answer is delivered or dropped.
        EXPECT_EQ(stream.releases, 1);
        EXPECT_THAT(log, testing::ElementsAreArray(c.log));
        // The handlers point at this round's log, which is about to go out of scope, and a pattern
        // left over would also answer in the next case.
        module_.ClearResourceHandlers();
    }
}

TEST_F(HostEventsTest, DeleteGivesADefaultRecordAndBadPayloadsAreDropped) {
    // A failed fetch adds no line, so the log holds just what the events below cause.
    FetchGives(nullptr);
    std::vector<std::string> log;
    Observe("/kua-gameflow/v1/session", &log);
    const std::string name = "OnJsonApiEvent_kua-gameflow_v1_session";
    // The data sent with a delete is ignored and the handler gets a record with its defaults. The
    // type may also come as the text "2", which the next line uses.
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session", "Delete", R"({"phase":"gone"})"));
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session", "2", R"({"phase":"gone"})"));
    // Not an event, an unknown event type, data that is no session, a payload kind the frame cannot read.
    module_.Deliver(name, Json(R"([1,2])"));
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session", "Moved", "{}"));
    module_.Deliver(name, ResourcePayload("/kua-gameflow/v1/session", "Update", R"({"gameId":[]})"));
    PluginHostValue bad{};
    bad.kind = static_cast<PluginHostValueKind>(42);
    // Goes around the conversion from Value, which could not produce a kind of 42.
    module_.DeliverRaw(name, bad);
    // Each line ends in a blank because the phase after it is empty. The four bad payloads left no
    // trace.
    EXPECT_THAT(log, testing::ElementsAre("2 /kua-gameflow/v1/session ", "2 /kua-gameflow/v1/session "));
}

TEST_F(HostEventsTest, PatternHandlersFollowTheExactOne) {
    std::vector<std::string> log;
    Observe("/a/*/c", &log, "p");
    Observe("/a/*", &log, "q");
    EXPECT_TRUE(host_.requests.empty());  // patterns are not fetched
    FetchGives(nullptr);
    Observe("/a/b/c", &log, "e");
    const std::string name = "OnJsonApiEvent_a";
    ASSERT_EQ(Drex::JsonApiEventName("/a/b/c"), "OnJsonApiEvent_a_b_c");
    // Called directly, since these uris belong to different event names and the choice of handler
    // is what is tested. No host subscription takes part.
    module_.OnJsonApiEvent({"/a/b/c", PluginResourceEventType::Update, Json(R"({"phase":"1"})")});
    module_.OnJsonApiEvent({"/a//c", PluginResourceEventType::Update, Json(R"({"phase":"2"})")});
    module_.OnJsonApiEvent({"/a/b/x/c", PluginResourceEventType::Update, Json(R"({"phase":"3"})")});
    module_.OnJsonApiEvent({"/a/b", PluginResourceEventType::Update, Json(R"({"phase":"4"})")});
    module_.OnJsonApiEvent({"/a/", PluginResourceEventType::Update, Json(R"({"phase":"5"})")});
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "e1 /a/b/c 1");
    EXPECT_EQ(log[1], "p1 /a/b/c 1");
    EXPECT_EQ(log[2], "p1 /a//c 2");
    EXPECT_EQ(log[3], "q1 /a/b 4");
}

TEST_F(HostEventsTest, UnsubscribingCountsDownAndNeverBelowZero) {
    FetchGives(nullptr);
    FetchGives(nullptr);
    std::vector<std::string> log;
    Observe("/kua-gameflow/v1/session", &log);
    Observe("/kua-gameflow/v1/session", &log);
    const std::string name = "OnJsonApiEvent_kua-gameflow_v1_session";
    // The count goes from 2 to 1, so the host is not told yet.
    module_.UnsubscribePath("/kua-gameflow/v1/session");
    EXPECT_TRUE(module_.unsubscribes.empty());
    // Counts are kept by event name. This deeper path has the same first three segments, so it
    // takes the count to 0, and now the host is told.
    module_.UnsubscribePath("/kua-gameflow/v1/session/deeper");
    EXPECT_THAT(module_.unsubscribes, testing::ElementsAre(name));
    EXPECT_FALSE(module_.IsRegistered(name));
    EXPECT_EQ(module_.SubscriptionCount(name), 0);

    // Names never subscribed, or already down to 0, stay at 0, so the next subscription reaches the host.
    module_.UnsubscribePath("/kua-gameflow/v1/session");
    module_.UnsubscribePath("/never/subscribed/path");
    EXPECT_EQ(module_.SubscriptionCount(name), 0);
    EXPECT_EQ(module_.SubscriptionCount("OnJsonApiEvent_never_subscribed_path"), 0);
    EXPECT_EQ(module_.unsubscribes.size(), 1u);
    module_.SubscribePath("/never/subscribed/path");
    module_.SubscribePath("/kua-gameflow/v1/session");
    // One subscription comes from the first Observe and two from the calls just above; the second
    // Observe added to the count only.
    ASSERT_EQ(module_.subscribes.size(), 3u);
    EXPECT_EQ(module_.subscribes[1].name, "OnJsonApiEvent_never_subscribed_path");
    EXPECT_EQ(module_.subscribes[2].name, name);
}

TEST_F(HostEventsTest, ShutdownUnsubscribesEachNameOnceAndKeepsTheCounts) {
    FetchGives(nullptr);
    FetchGives(nullptr);
    std::vector<std::string> log;
    Observe("/kua-gameflow/v1/session", &log);
    Observe("/kua-gameflow/v1/session", &log);
    // The class name becomes an event name by turning its dots into underscores behind the prefix.
    module_.SubscribeLcdsEvent<Value>("com.drexgames.platform.game.GameDTO", [](const Value&) {});
    // Ends the subscriptions at the host in one call per name, even where the count is 2. The
    // resource handlers are not touched by it and need the second call.
    module_.UnsubscribeHostEvents();
    module_.ClearResourceHandlers();
    // The order is left open, as it depends on how the module walks its table.
    EXPECT_THAT(module_.unsubscribes,
                testing::UnorderedElementsAre("OnJsonApiEvent_kua-gameflow_v1_session",
                                              "OnLcdsEvent_com_drexgames_platform_game_GameDTO"));
    EXPECT_EQ(module_.SubscriptionCount("OnJsonApiEvent_kua-gameflow_v1_session"), 2);
    // Delivered straight to the module, past the ended subscription, so the empty log shows that
    // the handler itself is gone.
    module_.OnJsonApiEvent({"/kua-gameflow/v1/session", PluginResourceEventType::Update, Json("{}")});
    EXPECT_TRUE(log.empty());
}

TEST_F(HostEventsTest, PublishingSendsThePathNameFirstThenTheGeneralOne) {
    // Six sends are expected: two for this event, one each for "/" and the empty path, whose own
    // name is already the general one, and two for the delete.
    module_.SendJsonApiEvent(PluginResourceEventType::Update, "/kua-matchmaking/v1/search/errors/7",
                             Session{"Searching", 3});
    module_.SendJsonApiEvent(PluginResourceEventType::Create, "/", Session{"x", 0});
    module_.SendJsonApiEvent(PluginResourceEventType::Update, "", std::vector<Session>{{"a", 1}});
    module_.SendJsonApiDeleteEvent("/kua-matchmaking/v1/ready-check");
    ASSERT_EQ(module_.sent.size(), 6u);
    // Members are written in alphabetical order at both levels, which lets the payload be compared
    // as plain text.
    const char* search =
        R"({"data":{"gameId":3,"phase":"Searching"},"eventType":"Update","uri":"/kua-matchmaking/v1/search/errors/7"})";
    EXPECT_EQ(module_.sent[0].name, "OnJsonApiEvent_kua-matchmaking_v1_search");
    EXPECT_EQ(module_.sent[0].payload, search);
    EXPECT_EQ(module_.sent[1].name, "OnJsonApiEvent");
    EXPECT_EQ(module_.sent[1].payload, search);
    EXPECT_EQ(module_.sent[2].name, "OnJsonApiEvent");
    EXPECT_EQ(module_.sent[2].payload, R"({"data":{"gameId":0,"phase":"x"},"eventType":"Create","uri":"/"})");
    EXPECT_EQ(module_.sent[3].name, "OnJsonApiEvent");
    EXPECT_EQ(module_.sent[3].payload,
              R"({"data":[{"gameId":1,"phase":"a"}],"eventType":"Update","uri":""})");
    EXPECT_EQ(module_.sent[4].name, "OnJsonApiEvent_kua-matchmaking_v1_ready-check");
    EXPECT_EQ(module_.sent[4].payload,
              R"({"data":null,"eventType":"Delete","uri":"/kua-matchmaking/v1/ready-check"})");
    EXPECT_EQ(module_.sent[5].name, "OnJsonApiEvent");
    EXPECT_EQ(module_.sent[5].payload, module_.sent[4].payload);
    for (const auto& sent : module_.sent) {
        EXPECT_EQ(sent.flag, 0u);
        EXPECT_TRUE(sent.userDataNull);
    }
}

TEST_F(HostEventsTest, UnconvertibleRecordIsNotPublished) {
    // A local type that was never registered, so converting it fails and neither of the two names
    // is sent.
    struct Unregistered {
        int32_t n = 0;
    };
    module_.SendJsonApiEvent(PluginResourceEventType::Update, "/x/y/z", Unregistered{});
    EXPECT_TRUE(module_.sent.empty());
    // With nothing registered, not even the event record can be converted. SendEvent reports this
    // in its result, and nothing reaches the host.
    Drex::BindingRegistry empty;
    FakeEventModule bare(host_, &empty);
    auto result = bare.SendEvent("OnJsonApiEvent", {"/x", PluginResourceEventType::Update, Value()}, 0);
    ASSERT_TRUE(result.IsFailed());
    EXPECT_STREQ(result.GetFailure().Message(),
                 "Couldn't convert native value because it's an unregistered structure.");
    EXPECT_TRUE(bare.sent.empty());
}

TEST_F(HostEventsTest, RegisteringANameAgainReplacesTheHandlerAndSubscribesAgain) {
    std::vector<int> calls;
    module_.RegisterEventHandler<PluginResourceEvent>(
        "Custom", [&](const PluginResourceEvent&) { calls.push_back(1); }, 0);
    // Registering is not counted as subscribing a path is: the name goes to the host again, this
    // time with the new flag.
    module_.RegisterEventHandler<PluginResourceEvent>(
        "Custom", [&](const PluginResourceEvent&) { calls.push_back(2); }, 1);
    ASSERT_EQ(module_.subscribes.size(), 2u);
    EXPECT_EQ(module_.subscribes[1].flag, 1u);
    module_.Deliver("Custom", ResourcePayload("/x", "Update", "{}"));
    EXPECT_THAT(calls, testing::ElementsAre(2));

    // A delivery whose name has no registration, or without the module as user data, does nothing.
    Value payload = ResourcePayload("/x", "Update", "{}");
    PluginHostValue value{};
    Drex::ToHostValue(nullptr, &value, &payload, &registry_);
    PluginHostEvent event{};
    event.name = "Unknown";
    event.data = value;
    // Borrows the user data of a real subscription, which leads the static callback to the module;
    // the unknown name is then the sole reason for doing nothing.
    event.userData = module_.subscribes[0].userData;
    Drex::HostEvents::EventTrampoline(&event);
    event.name = "Custom";
    event.userData = nullptr;
    Drex::HostEvents::EventTrampoline(&event);
    Drex::HostEvents::EventTrampoline(nullptr);
    // The value was made here by ToHostValue, so it is released here, after the last delivery that
    // reads it.
    PluginHostValue::Reset(&value);
    EXPECT_THAT(calls, testing::ElementsAre(2));
}

// Handlers that change the tables while they run.

TEST_F(HostEventsTest, HandlerThatReplacesItselfFinishesItsRun) {
    // Both fetches fail, the one of the outer Observe and the one made inside the handler, so the
    // log shows handler runs on events alone.
    FetchGives(nullptr);
    FetchGives(nullptr);
    std::vector<std::string> log;
    const std::string path = "/kua-gameflow/v1/session";
    auto big = std::make_shared<std::string>(1000, 'z');  // state the first handler still reads afterwards
    // Holds its own share of the string, while the log and path are references.
    module_.ObserveResource<Session>(path, [&, big](const TypedResourceEvent<Session>& event) {
        // This replaces the handler that is running. The count is now 2, so the two calls that
        // follow bring it to 0 and end the registration.
        Observe(path, &log, "new");
        module_.UnsubscribePath(path);
        module_.UnsubscribePath(path);  // the registration of the name goes too
        log.push_back("old " + event.data.phase + " " + std::to_string(big->size()));
    });
    // Leaves the handler's copy as the last owner. If the handler were destroyed during its run,
    // reading the size afterwards would touch freed memory.
    big.reset();
    module_.Deliver("OnJsonApiEvent_kua-gameflow_v1_session",
                    ResourcePayload(path, "Update", R"({"phase":"p"})"));
    // The new handler does not see the event that was already being delivered.
    EXPECT_THAT(log, testing::ElementsAre("old p 1000"));
    EXPECT_FALSE(module_.IsRegistered("OnJsonApiEvent_kua-gameflow_v1_session"));
}

TEST_F(HostEventsTest, PatternWalkSurvivesHandlersThatChangeThePatterns) {
    std::vector<std::string> log;
    // Patterns are not fetched, so no answer has to be queued here.
    module_.ObserveResource<Session>("/p/*", [&](const TypedResourceEvent<Session>&) {
        log.push_back("star");
        // Adds patterns and replaces the one running, which rehashes the table under the walk.
        for (int j = 0; j < 64; ++j) Observe("/p/*/" + std::to_string(j), &log);
        // The replacement has the same pattern and would match the current uri, yet it must not
        // run in this walk. The 64 added patterns need one more segment and do not match it.
        Observe("/p/*", &log, "replaced");
    });
    module_.OnJsonApiEvent({"/p/q", PluginResourceEventType::Update, Json("{}")});
    EXPECT_THAT(log, testing::ElementsAre("star"));
    log.clear();
    // The next event finds the replacement. One line means that the old handler is gone and that
    // nothing was entered twice.
    module_.OnJsonApiEvent({"/p/q", PluginResourceEventType::Update, Json(R"({"phase":"again"})")});
    EXPECT_THAT(log, testing::ElementsAre("replaced1 /p/q again"));
}

TEST_F(HostEventsTest, NestedDeliveryDuringAHandlerCannotPullItAway) {
    // While a handler runs (for instance while it waits and the host delivers more), a nested delivery
    // replaces every registration and handler of the name.
    FetchGives(nullptr);
    const std::string path = "/kua-gameflow/v1/session";
    const std::string name = "OnJsonApiEvent_kua-gameflow_v1_session";
    std::vector<std::string> log;
    // Guards against endless nesting in case the inner delivery came back to this handler.
    int depth = 0;
    module_.ObserveResource<Session>(path, [&](const TypedResourceEvent<Session>& event) {
        ++depth;
        if (depth == 1) {
            // Replaces the registration through which the outer delivery arrived. The nested event
            // therefore goes to the new function and not to this handler.
            module_.RegisterEventHandler<PluginResourceEvent>(
                name, [&](const PluginResourceEvent& e) { log.push_back("registration " + e.uri); }, 0);
            module_.Deliver(name, ResourcePayload(path, "Update", "{}"));
            // Removes the entry of the handler that is running. Both the function and the event it
            // was given have to stay valid for the line that follows.
            module_.ClearResourceHandlers();
        }
        log.push_back("handler " + event.data.phase);
    });
    module_.Deliver(name, ResourcePayload(path, "Update", R"({"phase":"outer"})"));
    // The inner delivery finishes first. The outer handler still reads its own phase afterwards,
    // which shows that its data was not replaced.
    EXPECT_THAT(log, testing::ElementsAre("registration /kua-gameflow/v1/session", "handler outer"));
}

// Legacy-service messages

struct SearchNotification {
    int32_t queueId = 0;
};

// Builds on the resource fixture and registers one more type. The base constructor runs first, so
// the registry is ready.
class LcdsEventsTest : public HostEventsTest {
protected:
    LcdsEventsTest() {
        registry_
            .RegisterType(sizeof(SearchNotification), "TestSearchNotification",
                          StaticType::Id<SearchNotification>(), false)
            .Field<int32_t>("queueId", offsetof(SearchNotification, queueId));
    }

    // typeName decides which handler a message is meant for, and the body holds its record. The
    // other two members are filler.
    static Value Message(const std::string& typeName, const char* body) {
        Value payload;
        payload["clientId"] = "c";
        payload["subtopic"] = "s";
        payload["typeName"] = typeName;
        payload["body"] = Json(body);
        return payload;
    }

    const std::string class_ = "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
    const std::string event_ = "OnLcdsEvent_com_drexgames_platform_matchmaking_SearchingForMatchNotification";
};

TEST_F(LcdsEventsTest, MessagesRunFromTasksAfterTheEventCallback) {
    std::vector<int32_t> queues;
    // Subscribing a message class fetches nothing, so no answer is queued.
    module_.SubscribeLcdsEvent<SearchNotification>(
        class_, [&](const SearchNotification& n) { queues.push_back(n.queueId); });
    ASSERT_EQ(module_.subscribes.size(), 1u);
    EXPECT_EQ(module_.subscribes[0].name, event_);
    // These subscriptions carry flag 1, where resource paths use 0.
    EXPECT_EQ(module_.subscribes[0].flag, 1u);

    module_.Deliver(event_, Message(class_, R"({"queueId":420})"));
    module_.Deliver(event_, Message(class_, R"({"queueId":440})"));
    // The event callback has only queued the messages. A handler called directly from it would
    // already have left its number here.
    EXPECT_TRUE(queues.empty());
    EXPECT_THAT(module_.scheduled, testing::ElementsAre("Event: OnLcdsEvent (" + class_ + ")",
                                                        "Event: OnLcdsEvent (" + class_ + ")"));
    // Each call runs one task, in the order the messages came in.
    EXPECT_TRUE(module_.RunTask());
    EXPECT_TRUE(module_.RunTask());
    EXPECT_THAT(queues, testing::ElementsAre(420, 440));
}

TEST_F(LcdsEventsTest, OnlyClassesWithAHandlerAreScheduledAndBadBodiesAreDropped) {
    std::vector<int32_t> queues;
    module_.SubscribeLcdsEvent<SearchNotification>(
        class_, [&](const SearchNotification& n) { queues.push_back(n.queueId); });
    // The handler is chosen by the typeName in the payload and not by the event name, so this
    // message finds none and no task is made for it.
    module_.Deliver(event_, Message("com.drexgames.platform.game.GameDTO", "{}"));
    module_.Deliver(event_, Json(R"({"typeName":[]})"));
    EXPECT_TRUE(module_.scheduled.empty());
    // The body is not converted until the task runs. The message is therefore scheduled like a
    // good one, and the text in place of a number stops it there.
    module_.Deliver(event_, Message(class_, R"({"queueId":"x"})"));
    EXPECT_EQ(module_.scheduled.size(), 1u);
    EXPECT_TRUE(module_.RunTask());
    EXPECT_TRUE(queues.empty());
}

TEST_F(LcdsEventsTest, SubscribingAgainReplacesTheHandlerAndTheTaskUsesTheHandlerOfItsRun) {
    std::vector<std::string> log;
    module_.SubscribeLcdsEvent<SearchNotification>(
        class_, [&](const SearchNotification&) { log.push_back("first"); });
    // Leaves a task waiting while the first handler is still in place.
    module_.Deliver(event_, Message(class_, "{}"));
    // Changes the record type too. A Value takes any JSON, so the body is converted to suit the
    // handler found when the task runs.
    module_.SubscribeLcdsEvent<Value>(class_,
                                      [&](const Value& body) { log.push_back(Drex::Json::Write(body)); });
    EXPECT_EQ(module_.subscribes.size(), 2u);
    module_.Deliver(event_, Message(class_, R"({"any":[1]})"));
    // RunTask returns false once the queue is empty.
    while (module_.RunTask()) {
    }
    // Both messages end at the second handler, including the one that was scheduled before it was
    // set.
    EXPECT_THAT(log, testing::ElementsAre("{}", R"({"any":[1]})"));

    // After shutdown a deferred message finds no handler.
    module_.Deliver(event_, Message(class_, "{}"));
    // Falls between the delivery and the run, which is the order a shutdown with waiting tasks
    // would have. The task still runs, and simply calls nobody.
    module_.UnsubscribeHostEvents();
    EXPECT_TRUE(module_.RunTask());
    EXPECT_EQ(log.size(), 2u);
}

}  // namespace
