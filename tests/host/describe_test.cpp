#include "host/describe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"

namespace {

using KuaHost::Value;
using testing::HasSubstr;

// The entry of a JSON array whose member key has the text name.
const Value& Named(const Value& array, const std::string& key, const std::string& name) {
    for (const Value& item : array.Items()) {
        if (item[key].Text() == name) return item;
    }
    ADD_FAILURE() << "no " << key << " " << name << " in " << array.ToJson();
    static const Value none;
    return none;
}

class DescribeTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host_.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")) << host_.LastError();
        const std::string json = KuaHost::DescribeJson(host_.Description());
        ASSERT_EQ(json.back(), '\n');
        described_ = Value::FromJson(json);
    }

    KuaHost::Host host_;
    Value described_;
};

TEST_F(DescribeTest, EndpointsWithTheirArgumentsAndWhereARequestCarriesThem) {
    const Value& endpoints = described_["endpoints"];
    ASSERT_EQ(endpoints.Items().size(), 8u);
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
    EXPECT_EQ(Named(types, "name", "KuaTestPluginTestStatus")["fields"].ToJson(),
              R"([{"name":"starts","kind":"int32","offset":0,"optional":false,"description":""},)"
              R"({"name":"shortName","kind":"string","offset":4,"optional":false,"description":""},)"
              R"({"name":"timers","kind":"vector","elementKind":"string","offset":28,"optional":false,)"
              R"("description":""}])");
    const Value& eventType = Named(types, "name", "PluginResourceEventType");
    EXPECT_EQ(eventType.Find("fields"), nullptr);
    EXPECT_EQ(eventType["enumerators"].ToJson(),
              R"([{"name":"Create","value":0,"description":""},{"name":"Delete","value":2,"description":""},)"
              R"({"name":"Update","value":1,"description":""}])");

    const Value& events = described_["events"];
    EXPECT_EQ(events.Items().size(), 6u);
    EXPECT_EQ(Named(events, "name", "OnJsonApiEvent")["dataType"].Text(), "PluginResourceEvent");
    EXPECT_EQ(described_["problems"].ToJson(), "[]");
}

TEST(Describe, NamesOfKindsMethodsAndLocationsAndTheProblemsFound) {
    KuaHost::ApiDescription description;
    KuaHost::ApiEndpoint any;
    any.arguments.resize(2);
    any.locations = {3};  // an unnamed code, and one argument without a location
    KuaHost::ApiEndpoint other;
    other.method = 8;
    other.methodName = "BREW";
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
    EXPECT_EQ(KuaHost::KindName(20), "20");
}

}  // namespace
