#include "host/describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

using KuaHost::Value;
using testing::HasSubstr;

// The entry of a JSON array whose member key has the text name.
const Value& Named(const Value& array, const std::string& key, const std::string& name) {
    // The first match wins, so the key has to tell the entries apart. A path does not do that
    // where several methods share one url.
    for (const Value& item : array.Items()) {
        if (item[key].Text() == name) return item;
    }
    // A miss does not end the test: the failure is recorded with the whole array as text, and the
    // caller goes on with an empty value.
    ADD_FAILURE() << "no " << key << " " << name << " in " << array.ToJson();
    // Static because the function returns a reference; a plain local would be gone before the
    // caller could read it.
    static const Value none;
    return none;
}

class DescribeTest : public testing::Test {
protected:
    void SetUp() override {
        // ASSERT leaves SetUp at once, so a host without a plugin is never asked for its
        // description, and the host's own error text explains why.
        ASSERT_TRUE(host_.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")) << host_.LastError();
        const std::string json = KuaHost::DescribeJson(host_.Description());
        // The closing newline has to be checked on the raw text, since the parsed value no longer
        // shows it.
        ASSERT_EQ(json.back(), '\n');
        described_ = Value::FromJson(json);
    }

    KuaHost::Host host_;
    Value described_;
};

TEST_F(DescribeTest, EndpointsWithTheirArgumentsAndWhereARequestCarriesThem) {
    const Value& endpoints = described_["endpoints"];
    ASSERT_EQ(endpoints.Items().size(), 9u);
    EXPECT_EQ(
        Named(endpoints, "path", "/kua-test-plugin/v1/status").ToJson(),
        R"({"method":"GET","path":"/kua-test-plugin/v1/status","function":"GetKuaTestPluginV1Status",)"
        R"("nameSpace":"","arguments":[],"result":{"kind":"struct","typeName":"KuaTestPluginTestStatus"},)"
        R"("description":"","help":"","threadSafe":false,"async":"",)"
        R"("tags":["Plugins","Plugin kua-test-plugin"]})");

    const struct {
        const char* method;
        const char* path;
        const char* arguments;
    } cases[] = {
        {"GET", "/kua-test-plugin/v1/timers/{name}",
         R"([{"name":"name","location":"path","kind":"string","optional":false,"description":"The timer's name."}])"},
        {"PUT", "/kua-test-plugin/v1/items/{id}",
         R"([{"name":"id","location":"path","kind":"int32","optional":false,"description":"The item's id."},)"
         R"({"name":"item","location":"body","kind":"struct","typeName":"KuaTestPluginTestItem","optional":false,)"
         R"("description":"The item's new state."}])"},
        {"GET", "/kua-test-plugin/v1/search{+query}",
         R"([{"name":"query","location":"path","kind":"string","optional":false,)"
         R"("description":"The url's query part, which the route must take in to match."},)"
         R"({"name":"name","location":"any","kind":"string","optional":false,"description":"The text to find."},)"
         R"({"name":"count","location":"any","kind":"int32","optional":false,"description":"How many to find."}])"},
        {"POST", "/kua-test-plugin/v1/resets", "[]"},
        {"POST", "/kua-test-plugin/v1/yields", "[]"},
    };
    for (const auto& c : cases) {
        const Value* found = nullptr;
        for (const Value& endpoint : endpoints.Items()) {
            if (endpoint["path"].Text() == c.path && endpoint["method"].Text() == c.method) found = &endpoint;
        }
        ASSERT_NE(found, nullptr) << c.method << " " << c.path;
        EXPECT_EQ((*found)["arguments"].ToJson(), c.arguments) << c.path;
    }
}

TEST_F(DescribeTest, TypesWithTheirFieldsOrEnumeratorsAndEvents) {
    const Value& types = described_["types"];
    // The offsets are those of the plugin's native record: starts takes bytes 0 to 3, shortName
    // begins at 4 and timers at 28, so the string field spans 24 bytes. A change to the record's
    // layout changes this text even when names and kinds stay the same.
    EXPECT_EQ(Named(types, "name", "KuaTestPluginTestStatus")["fields"].ToJson(),
              R"([{"name":"starts","kind":"int32","offset":0,"optional":false,"description":""},)"
              R"({"name":"shortName","kind":"string","offset":4,"optional":false,"description":""},)"
              R"({"name":"timers","kind":"vector","elementKind":"string","offset":28,"optional":false,)"
              R"("description":""}])");
    const Value& eventType = Named(types, "name", "PluginResourceEventType");
    // Find gives null for a member that is absent, so this checks that an enum has no fields
    // member at all, not merely an empty one.
    EXPECT_EQ(eventType.Find("fields"), nullptr);
    // The enumerators stand in order of name, not of value: Create 0, Delete 2, Update 1.
    EXPECT_EQ(eventType["enumerators"].ToJson(),
              R"([{"name":"Create","value":0,"description":""},{"name":"Delete","value":2,"description":""},)"
              R"({"name":"Update","value":1,"description":""}])");

    const Value& events = described_["events"];
    EXPECT_EQ(events.Items().size(), 6u);
    EXPECT_EQ(Named(events, "name", "OnJsonApiEvent")["dataType"].Text(), "PluginResourceEvent");
    // Problems found while reading the plugin's tables do not make the load fail, so the list has
    // to be checked on its own.
    EXPECT_EQ(described_["problems"].ToJson(), "[]");
}

// The product's surface as a host developer reads it. Field offsets and sizes are the native records'
// business and are left out: each field reads "name kind[/element][ type][ optional]".
class DescribeProductTest : public testing::Test {
protected:
    // No export name is passed here, unlike in DescribeTest, so this also covers loading a plugin
    // by its path alone.
    void SetUp() override {
        ASSERT_TRUE(host_.Load(KUA_MATCHMAKING_PLUGIN_PATH)) << host_.LastError();
        described_ = Value::FromJson(KuaHost::DescribeJson(host_.Description()));
    }
    // Flattens a type's fields into short texts, in their order, so that a mismatch is easy to
    // read. A field errors of kind vector with struct elements becomes "errors vector/struct"
    // followed by the type name; a plain int32 field queueId becomes "queueId int32".
    static std::vector<std::string> Fields(const Value& type) {
        std::vector<std::string> out;
        for (const Value& field : type["fields"].Items()) {
            std::string text = field["name"].Text() + " " + field["kind"].Text();
            // elementKind and typeName are present only on the kinds that need them, so both are
            // looked up with Find and left out of the text when absent.
            if (const Value* element = field.Find("elementKind")) text += "/" + element->Text();
            if (const Value* name = field.Find("typeName")) text += " " + name->Text();
            if (field["optional"].AsBool()) text += " optional";
            out.push_back(text);
        }
        return out;
    }

    KuaHost::Host host_;
    Value described_;
};

TEST_F(DescribeProductTest, TheNineRoutesInTheirOrderWithTheirArguments) {
    const Value& endpoints = described_["endpoints"];
    const struct {
        const char* method;
        const char* path;
        const char* function;
        const char* arguments;
    } routes[] = {
        {"GET", "/kua-matchmaking/v1/search", "GetKuaMatchmakingV1Search", "[]"},
        {"POST", "/kua-matchmaking/v1/search", "PostKuaMatchmakingV1Search", "[]"},
        {"DELETE", "/kua-matchmaking/v1/search", "DeleteKuaMatchmakingV1Search", "[]"},
        {"PUT", "/kua-matchmaking/v1/search", "PutKuaMatchmakingV1Search",
         R"([{"name":"search","location":"body","kind":"struct","typeName":"KuaMatchmakingMatchmakingSearchResource",)"
         R"("optional":false,"description":""}])"},
        {"GET", "/kua-matchmaking/v1/search/errors", "GetKuaMatchmakingV1SearchErrors", "[]"},
        {"GET", "/kua-matchmaking/v1/search/errors/{id}", "GetKuaMatchmakingV1SearchErrorsById",
         R"([{"name":"id","location":"path","kind":"int32","optional":false,"description":""}])"},
        {"GET", "/kua-matchmaking/v1/ready-check", "GetKuaMatchmakingV1ReadyCheck", "[]"},
        {"POST", "/kua-matchmaking/v1/ready-check/accept", "PostKuaMatchmakingV1ReadyCheckAccept", "[]"},
        {"POST", "/kua-matchmaking/v1/ready-check/decline", "PostKuaMatchmakingV1ReadyCheckDecline", "[]"},
    };
    // Fatal, because the loop below indexes both lists with the same i and relies on equal
    // lengths.
    ASSERT_EQ(endpoints.Items().size(), std::size(routes));
    for (size_t i = 0; i < std::size(routes); ++i) {
        // Routes are compared position by position, so a reordered table fails even when every
        // route is still there. The C host's test relies on the same order for entries 0 and 8.
        const Value& endpoint = endpoints[i];
        SCOPED_TRACE(routes[i].path);
        EXPECT_EQ(endpoint["method"].Text(), routes[i].method);
        EXPECT_EQ(endpoint["path"].Text(), routes[i].path);
        EXPECT_EQ(endpoint["function"].Text(), routes[i].function);
        EXPECT_EQ(endpoint["arguments"].ToJson(), routes[i].arguments);
        EXPECT_EQ(endpoint["tags"].ToJson(), R"(["Plugins","Plugin kua-matchmaking"])");
    }
    // Entry 0 is the GET of the search and entry 4 the GET of its errors. A vector result carries
    // the kind of its elements as well, and typeName then names the element type.
    EXPECT_EQ(endpoints[0]["result"].ToJson(),
              R"({"kind":"struct","typeName":"KuaMatchmakingMatchmakingSearchResource"})");
    EXPECT_EQ(
        endpoints[4]["result"].ToJson(),
        R"({"kind":"vector","elementKind":"struct","typeName":"KuaMatchmakingMatchmakingSearchErrorResource"})");
}

TEST_F(DescribeProductTest, TypesInRegistrationOrderWithFieldsAndEnumerators) {
    // The host-interface types come first; then the plugin's resource types, under its API name; then the
    // legacy-service records, without it and without tags.
    std::vector<std::string> names;
    for (const Value& type : described_["types"].Items()) names.push_back(type["name"].Text());
    // Everything from this name to the end of the list is compared below; the types ahead of it
    // belong to the host interface and are not pinned one by one.
    const auto first = std::find(names.begin(), names.end(), "KuaMatchmakingMatchmakingSearchState");
    ASSERT_NE(first, names.end());
    // The search covers only the range before first, so a result equal to first means "not found"
    // here, not the end of the whole list.
    EXPECT_NE(std::find(names.begin(), first, "PluginResourceEvent"), first);
    // ElementsAre wants exactly these names in exactly this order, so a type that is added,
    // removed or registered elsewhere in the sequence has to be changed here too.
    EXPECT_THAT(
        std::vector<std::string>(first, names.end()),
        testing::ElementsAre(
            "KuaMatchmakingMatchmakingSearchState", "KuaMatchmakingMatchmakingDodgeState",
            "KuaMatchmakingMatchmakingReadyCheckState", "KuaMatchmakingMatchmakingReadyCheckResponse",
            "KuaMatchmakingMatchmakingDodgeWarning", "KuaMatchmakingMatchmakingReadyCheckResource",
            "KuaMatchmakingMatchmakingSearchErrorResource", "KuaMatchmakingMatchmakingDodgeData",
            "KuaMatchmakingMatchmakingLowPriorityData", "KuaMatchmakingMatchmakingSearchResource",
            "KuaMatchmakingQueueCustomGameSpectatorPolicy", "KuaMatchmakingLobbyStatus",
            "KuaMatchmakingPlayerStatus", "KuaMatchmakingQueue", "KuaMatchmakingGameflowPhase",
            "KuaMatchmakingGameflowGameTypeConfig", "KuaMatchmakingGameflowQueue",
            "KuaMatchmakingGameflowGameData", "KuaMatchmakingGameflowGameDodge",
            "KuaMatchmakingGameflowSession", "KuaMatchmakingLoginSessionState", "KuaMatchmakingLoginSession",
            "MatchmakingLcdsPlayerParticipant", "MatchmakingLcdsGameDTO", "MatchmakingLcdsMatchMakerParams",
            "MatchmakingLcdsMatchMakerPayload", "MatchmakingLcdsQueueInfo", "MatchmakingLcdsSummoner",
            "MatchmakingLcdsFailedJoinPlayer", "MatchmakingLcdsQueueDodger", "MatchmakingLcdsWardenedLeaver",
            "MatchmakingLcdsQueueDisabled", "MatchmakingLcdsQueueRestricted", "MatchmakingLcdsQueueThrottled",
            "MatchmakingLcdsSearchingForMatchNotification", "MatchmakingLcdsGameNotification"));

    const Value& types = described_["types"];
    // Field order is part of the check. A struct or enum field names its type after the kind, and
    // none of these fields is optional.
    EXPECT_THAT(Fields(Named(types, "name", "KuaMatchmakingMatchmakingSearchResource")),
                testing::ElementsAre("queueId int32", "isCurrentlyInQueue bool", "lobbyId string",
                                     "searchState enum KuaMatchmakingMatchmakingSearchState",
                                     "timeInQueue float", "estimatedQueueTime float",
                                     "readyCheck struct KuaMatchmakingMatchmakingReadyCheckResource",
                                     "dodgeData struct KuaMatchmakingMatchmakingDodgeData",
                                     "lowPriorityData struct KuaMatchmakingMatchmakingLowPriorityData",
                                     "errors vector/struct KuaMatchmakingMatchmakingSearchErrorResource"));
    // This record mixes optional and required fields, and vectors of plain numbers, which have an
    // element kind but no type name.
    EXPECT_THAT(Fields(Named(types, "name", "MatchmakingLcdsMatchMakerParams")),
                testing::ElementsAre("queueIds vector/int32", "team vector/uint64",
                                     "invitationId string optional", "lastTessaroMessage string",
                                     "languages string optional", "botDifficulty string", "teamId uint64"));
    EXPECT_EQ(Named(types, "name", "MatchmakingLcdsMatchMakerParams")["tags"].ToJson(), "[]");
    // Character enumerators carry their character codes.
    const Value& response = Named(types, "name", "KuaMatchmakingMatchmakingReadyCheckResponse");
    EXPECT_EQ(response.Find("fields"), nullptr);
    EXPECT_EQ(
        response["enumerators"].ToJson(),
        R"([{"name":"Accepted","value":49,"description":""},{"name":"Declined","value":50,"description":""},)"
        R"({"name":"None","value":48,"description":""}])");

    EXPECT_EQ(described_["events"].Items().size(), 6u);
    EXPECT_EQ(described_["problems"].ToJson(), "[]");
}

// Needs no plugin: the description is filled in by hand with values that a well-formed table would
// not hold, and the writer has to render them without failing.
TEST(Describe, NamesOfKindsMethodsAndLocationsAndTheProblemsFound) {
    KuaHost::ApiDescription description;
    KuaHost::ApiEndpoint any;
    // Two default arguments against a single location make the lists differ in length; the second
    // argument must then come out without a location member.
    any.arguments.resize(2);
    any.locations = {3};  // an unnamed code, and one argument without a location
    KuaHost::ApiEndpoint other;
    // The writer takes the method's text from methodName, so code 8 still reads "BREW", while the
    // endpoint above with no method name gets a null method.
    other.method = 8;
    other.methodName = "BREW";
    // Kind 15 is written as vector and 19 as map. No result type name is set, so the typeName
    // member is missing from the expected text.
    other.resultKind = 15;
    other.resultElementKind = 19;
    description.endpoints = {any, other};
    description.problems = {"type 1: null text for name"};
    const Value described = Value::FromJson(KuaHost::DescribeJson(description));
    EXPECT_TRUE(described["endpoints"][0]["method"].IsNull());
    EXPECT_EQ(described["endpoints"][0]["arguments"].ToJson(),
              R"([{"name":"","location":"3","kind":"","optional":false,"description":""},)"
              R"({"name":"","kind":"","optional":false,"description":""}])");
    EXPECT_EQ(described["endpoints"][1]["method"].Text(), "BREW");
    EXPECT_EQ(described["endpoints"][1]["result"].ToJson(), R"({"kind":"vector","elementKind":"map"})");
    EXPECT_EQ(described["problems"].ToJson(), R"(["type 1: null text for name"])");
    EXPECT_EQ(KuaHost::KindName(1), "bool");
    // A code without a name is given back as its decimal digits, just as location 3 above becomes
    // "3".
    EXPECT_EQ(KuaHost::KindName(20), "20");
}

}  // namespace
