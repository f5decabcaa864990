// The API description as the simulated host reads it: a registry with routes is described, the host's
// independent reader walks every table, finds each endpoint by method and url and sends requests through
// the handler and dispatch record that the endpoint record names; and a plugin with routes, loaded through
// its entry, is called by the host through the description it handed back.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/description.h"
#include "host/host.h"
#include "host/value.h"
#include "sdk/binding/api_call_result.h"
#include "sdk/binding/conversion.h"
#include "sdk/frame/api_description.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/app_module.h"
#include "sdk/frame/host_types.h"
#include "sdk/frame/http_error.h"
#include "sdk/frame/plugin_entry.h"

namespace describehost {

// The record that both the bare registry and the plugin below register, under different type
// names.
struct Item {
    std::string name;
    int32_t id = 0;
};

}  // namespace describehost

KUA_TYPE_SPELLING(describehost::Item, "struct describehost::Item");

namespace {

using describehost::Item;

// The registry, tables and description are members because endpoints are called through them after
// SetUp has returned.
class DescribedRegistry : public ::testing::Test {
protected:
    // Types and routes are registered first, then the description is built from the complete
    // registry, and the host's reader runs last on the finished tables.
    void SetUp() override {
        Drex::RegisterHostInterfaceTypes(&registry_);
        // Fields are registered by offset, so the host can find them in the raw record without
        // knowing the C++ type.
        registry_.RegisterType(sizeof(Item), "DescribeItem", StaticType::Id<Item>(), false)
            .Field<std::string>("name", offsetof(Item, name))
            .Field<int32_t>("id", offsetof(Item, id));

        // The scope is a local helper that points at the registry and tags. The routes it adds
        // stay in the registry after it is gone.
        Drex::ApiScope scope{&registry_, &tags_};
        scope.Get("/describe/v1/items", [this] {
            ++listed_;
            return Drex::ApiCallResult(Drex::EmptySuccessResult());
        });
        // The return type accepts either an error or an item, so both branches can return
        // directly. Id 0 gives the 404 case; another id is echoed, for example 5 as {"item 5", 5}.
        scope
            .Get("/describe/v1/items/{id}",
                 [](int32_t id) -> Drex::HandlerResult<Item> {
                     if (id == 0) return Drex::NotFound("No such item.");
                     return Item{"item " + std::to_string(id), id};
                 })
            .AddPathArgument("id", "The item's id.");
        // Shares its path with the list route, so the method alone separates the two.
        scope.Delete("/describe/v1/items", [this] {
            ++deleted_;
            return Drex::ApiCallResult(Drex::EmptySuccessResult());
        });

        Drex::BuildApiDescription(registry_, tables_, &description_);
        read_ = KuaHost::ReadApiDescription(&description_);
    }

    // Sends a request to the endpoint the way the host does: through the endpoint's handler, with the
    // address at offset 8 of its record in word 16. The response is read, then freed by its own free.
    struct Answer {
        uint32_t status = 0;
        std::string error;
        KuaHost::Value body;
    };
    // The url is passed on as a pointer into the caller's string, which stays alive for the whole
    // call. The status, error and body are copied into the answer before the response is freed.
    Answer Send(const KuaHost::ApiEndpoint& endpoint, uint32_t method, const std::string& url) {
        PluginHostRequest request{};
        request.method = method;
        request.url = url.c_str();
        request.dispatchRecord = endpoint.dispatchRecord;
        request.hostContext = 7;
        PluginHostResponse response{};
        endpoint.handler(&response, &request);
        Answer answer;
        answer.status = response.status;
        // A null error means success and becomes an empty string here, so callers can compare text
        // without a null check.
        answer.error = response.result.error != nullptr ? response.result.error : "";
        answer.body = KuaHost::Value::FromHost(response.result.value);
        // A non-fatal check, because fatal ones need a function that returns void. Execution goes
        // on after a failure, hence the test for null before the call.
        EXPECT_NE(+response.free, nullptr);
        if (response.free != nullptr) response.free(&response);
        return answer;
    }

    Drex::ApiRegistry registry_;
    std::vector<std::string> tags_{"Plugins", "Plugin kua-describe"};
    Drex::PluginApiTables tables_;
    // Starts zeroed, before the builder fills it in.
    PluginApiDescription description_{};
    KuaHost::ApiDescription read_;
    int listed_ = 0;
    int deleted_ = 0;
};

TEST_F(DescribedRegistry, HostReadsEveryTableWithoutAProblem) {
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(read_.problems.empty()) << read_.problems.front();
    ASSERT_EQ(read_.endpoints.size(), 3u);
    EXPECT_EQ(read_.types.size(), 15u + 7u + 1u);  // built-ins, host-interface types, the module's record
    EXPECT_EQ(read_.events.size(), 6u);

    const KuaHost::ApiType* item = read_.FindType("DescribeItem");
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->fields.size(), 2u);
    // Fields keep the order of registration, so the id is at index 1.
    EXPECT_EQ(item->fields[1].name, "id");
    EXPECT_EQ(item->fields[1].kind, 6u);
    EXPECT_EQ(item->fields[1].offset, offsetof(Item, id));
    const KuaHost::ApiType* eventType = read_.FindType("PluginResourceEventType");
    ASSERT_NE(eventType, nullptr);
    ASSERT_EQ(eventType->values.size(), 3u);
    EXPECT_EQ(eventType->values[1].name, "Delete");
    ASSERT_NE(read_.FindEvent("OnServiceProxyAsyncEvent"), nullptr);
    EXPECT_EQ(read_.FindEvent("OnServiceProxyAsyncEvent")->dataType, "PluginServiceProxyResponse");

    // The concrete url is matched against the route's pattern, with 12 filling the placeholder.
    // The endpoint found still reports the pattern as its path.
    const KuaHost::ApiEndpoint* byId = read_.Find("GET", "/describe/v1/items/12");
    ASSERT_NE(byId, nullptr);
    // The name is built from the method and the path: "Get", then the capitalised segments
    // "DescribeV1Items", then "ById" for the placeholder.
    EXPECT_EQ(byId->name, "GetDescribeV1ItemsById");
    EXPECT_EQ(byId->path, "/describe/v1/items/{id}");
    EXPECT_EQ(byId->method, 2u);
    EXPECT_EQ(byId->tags, tags_);
    ASSERT_EQ(byId->arguments.size(), 1u);
    EXPECT_EQ(byId->arguments[0].name, "id");
    EXPECT_EQ(byId->arguments[0].description, "The item's id.");
    // The same kind as the id field of the record above, since both are int32_t.
    EXPECT_EQ(byId->arguments[0].kind, 6u);
    EXPECT_EQ(byId->locations, std::vector<uint32_t>{2});
    EXPECT_EQ(byId->resultKind, 17u);
    EXPECT_EQ(byId->resultTypeName, "DescribeItem");
}

TEST_F(DescribedRegistry, HostFindsEveryEndpointAndDispatchesThroughItsRecord) {
    struct Case {
        const char* method;
        uint32_t code;
        const char* url;
        const char* function;
    };
    // Each row gives the method as text for finding the endpoint and as a number for the request.
    // The first and last rows differ in method, the first two in path.
    const Case cases[] = {
        {"GET", 2, "/describe/v1/items", "GetDescribeV1Items"},
        {"GET", 2, "/describe/v1/items/5", "GetDescribeV1ItemsById"},
        {"DELETE", 1, "/describe/v1/items", "DeleteDescribeV1Items"},
    };
    std::vector<const void*> records;
    for (const Case& c : cases) {
        const KuaHost::ApiEndpoint* endpoint = read_.Find(c.method, c.url);
        ASSERT_NE(endpoint, nullptr) << c.url;
        EXPECT_EQ(endpoint->name, c.function);
        // The endpoints share one handler function, so the dispatch record is the only thing that
        // leads a request to its route.
        EXPECT_EQ(endpoint->handler, &Drex::ApiRegistry::HandleEndpoint);
        ASSERT_NE(endpoint->dispatchRecord, nullptr);
        records.push_back(endpoint->dispatchRecord);
        const Answer answer = Send(*endpoint, c.code, c.url);
        // A successful handler leaves the status at 0; it is not set to an HTTP success code.
        EXPECT_EQ(answer.status, 0u) << c.url;
        EXPECT_EQ(answer.error, "") << c.url;
    }
    // Routes with the same method but different paths, and with the same path but different
    // methods, must have records of their own.
    EXPECT_NE(records[0], records[1]);
    EXPECT_NE(records[0], records[2]);
    // Three requests were sent, but the one for a single item touches neither counter.
    EXPECT_EQ(listed_, 1);
    EXPECT_EQ(deleted_, 1);

    const KuaHost::ApiEndpoint* byId = read_.Find("GET", "/describe/v1/items/5");
    const Answer found = Send(*byId, 2, "/describe/v1/items/5");
    EXPECT_EQ(found.body["id"].AsSigned(), 5);
    EXPECT_EQ(found.body["name"].Text(), "item 5");
    // The argument is read from the url of this request, not from the one used to find the
    // endpoint, so the same endpoint now sees id 0.
    const Answer missing = Send(*byId, 2, "/describe/v1/items/0");
    EXPECT_EQ(missing.status, 404u);
    EXPECT_EQ(missing.error, "No such item.");

    // The dispatch record decides the endpoint: a url of another route does not fit this one.
    const KuaHost::ApiEndpoint* list = read_.Find("GET", "/describe/v1/items");
    // The list route's record is sent together with an item url. The request is refused instead of
    // being routed again by its url, and the unchanged counter shows that the list handler did not
    // run.
    const Answer wrong = Send(*list, 2, "/describe/v1/items/5");
    EXPECT_EQ(wrong.status, 404u);
    EXPECT_EQ(wrong.error, "Invalid function");
    EXPECT_EQ(listed_, 1);
}

// A plugin with routes, loaded through the host's real entry path: the description it hands back in word
// 6 of PluginHostInfo is what the host reads and dispatches through.
class DescribePlugin : public AppModule {
public:
    // Registers through the module's own registry and tags, in the same way as the fixture does
    // with its members, so the two tests can be compared.
    void RegisterApi() override {
        GetApiRegistry()
            ->RegisterType(sizeof(Item), "KuaDescribeItem", StaticType::Id<Item>(), false)
            .Field<std::string>("name", offsetof(Item, name))
            .Field<int32_t>("id", offsetof(Item, id));
        Drex::ApiScope scope{GetApiRegistry(), &GetApiTags()};
        scope
            .Get("/kua-describe/v1/items/{id}",
                 [](int32_t id) -> Drex::HandlerResult<Item> {
                     if (id == 0) return Drex::NotFound("No such item.");
                     return Item{"item " + std::to_string(id), id};
                 })
            .AddPathArgument("id");
        scope.Post("/kua-describe/v1/items", [this] {
            ++posted;
            return Drex::ApiCallResult(Drex::EmptySuccessResult());
        });
    }

    int posted = 0;
};

}  // namespace

// The anonymous namespace is closed around this line, so the entry function is defined at global
// scope. The name given here comes back in the endpoint tag "Plugin kua-describe".
KUA_DEFINE_PLUGIN_ENTRY(load_kua_describe_plugin_linked, DescribePlugin, "kua-describe")

namespace {

TEST(DescribedPlugin, HostReadsTheDescriptionAndCallsEveryEndpoint) {
    KuaHost::Host host;
    // Loading, initialising and reading the description follow in this order. The first two are
    // fatal checks, since the rest depends on a running plugin.
    ASSERT_TRUE(host.Load(&load_kua_describe_plugin_linked)) << host.LastError();
    ASSERT_TRUE(host.Init());
    const KuaHost::ApiDescription& description = host.Description();
    EXPECT_TRUE(description.problems.empty()) << description.problems.front();
    // Just the two routes of the plugin: the module adds types and events of its own, but no
    // endpoints.
    ASSERT_EQ(description.endpoints.size(), 2u);
    EXPECT_NE(description.FindType("KuaDescribeItem"), nullptr);
    // The plugin does not register this type or the event below itself; they come with the module.
    EXPECT_NE(description.FindType("PluginServiceProxyResponse"), nullptr);
    EXPECT_NE(description.FindEvent("OnServiceProxyUuidEvent"), nullptr);
    for (const KuaHost::ApiEndpoint& endpoint : description.endpoints) {
        EXPECT_EQ(endpoint.tags, (std::vector<std::string>{"Plugins", "Plugin kua-describe"}))
            << endpoint.name;
        EXPECT_NE(endpoint.dispatchRecord, nullptr) << endpoint.name;
    }

    // Unlike Send above, this goes the host's whole way: it finds the endpoint by method and url
    // and then calls it.
    const KuaHost::EndpointResponse item = host.Call("GET", "/kua-describe/v1/items/9");
    ASSERT_TRUE(item.called);
    EXPECT_EQ(item.status, 0u);
    EXPECT_EQ(item.body["id"].AsSigned(), 9);
    EXPECT_EQ(item.body["name"].Text(), "item 9");
    const KuaHost::EndpointResponse missing = host.Call("GET", "/kua-describe/v1/items/0");
    EXPECT_EQ(missing.status, 404u);
    // The error is optional, so this requires it to be present as well as to have this text.
    EXPECT_EQ(missing.error, std::optional<std::string>("No such item."));
    const KuaHost::EndpointResponse posted = host.Call("POST", "/kua-describe/v1/items");
    ASSERT_TRUE(posted.called);
    EXPECT_EQ(posted.status, 0u);
    EXPECT_TRUE(host.Failures().empty());
    host.Shutdown();
}

// The test plugin as a real shared library: whatever routes it declares, the host finds each endpoint by
// its own route and reaches it through the record at offset 8.
TEST(DescribedPlugin, HostCallsEveryEndpointOfTheTestPluginLibrary) {
    KuaHost::Host host;
    ASSERT_TRUE(host.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")) << host.LastError();
    ASSERT_TRUE(host.Init());
    const KuaHost::ApiDescription& description = host.Description();
    EXPECT_TRUE(description.problems.empty()) << description.problems.front();
    // The counts in the plugin's raw description must equal what the reader produced, which shows
    // that no entry was dropped on the way.
    EXPECT_EQ(host.Info().description->endpointCount, description.endpoints.size());
    EXPECT_EQ(host.Info().description->typeCount, description.types.size());
    EXPECT_EQ(host.Info().description->eventCount, description.events.size());
    EXPECT_NE(description.FindType("PluginServiceProxyResponse"), nullptr);
    EXPECT_NE(description.FindEvent("OnCallback"), nullptr);
    // Without at least one endpoint the loop below would pass without testing anything.
    ASSERT_FALSE(description.endpoints.empty()) << "the test plugin declares routes";

    for (const KuaHost::ApiEndpoint& endpoint : description.endpoints) {
        // A url of the endpoint's own route: every placeholder filled with one segment.
        std::string url;
        bool inPlaceholder = false;
        // Copies the path and puts "probe" in place of each placeholder, skipping its name:
        // "/a/{id}/b" becomes "/a/probe/b".
        for (char c : endpoint.path) {
            if (c == '{') {
                inPlaceholder = true;
                url += "probe";
            } else if (c == '}') {
                inPlaceholder = false;
            } else if (!inPlaceholder) {
                url += c;
            }
        }
        const char* method = KuaHost::MethodText(endpoint.method);
        // Compares addresses, so the loop has to hold the endpoint by reference; a copy would not
        // match. It also shows that no other route takes this url.
        ASSERT_EQ(description.Find(method, url), &endpoint) << endpoint.name << " " << url;
        const KuaHost::EndpointResponse response = host.Call(method, url);
        EXPECT_TRUE(response.called) << endpoint.name;
        // The status is not checked, because "probe" may be a bad value for a typed argument. What
        // counts is that the request was not refused as belonging to another route; a response
        // without an error passes too.
        EXPECT_NE(response.error, std::optional<std::string>("Invalid function")) << endpoint.name;
    }
    EXPECT_TRUE(host.Failures().empty()) << host.RecordText();
}

}  // namespace
