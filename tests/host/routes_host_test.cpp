// The test plugin's REST routes end to end: the host finds the endpoint by method and url, hands the
// request record to the plugin's dispatcher and reads back what it answered. Every case runs against the
// plugin loaded as a shared library and linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

// The cases are tables of requests paired with the answer each should get, and Check compares the
// two field by field. Run sends a row by method and url, so the host picks the endpoint; one case
// hands requests to a chosen endpoint instead. The rows tell apart four ways to fail: the host
// finds no endpoint and calls nothing, the dispatcher refuses the request with 404, binding the
// arguments or the body fails with status 0 and a text, or the route itself returns an error with
// its own status. The rows of a table share one started plugin.
extern "C" void KUA_HOST_CALL load_kua_test_plugin_linked(PluginHostInfo* info);

namespace {

using KuaHost::EndpointRequest;
using KuaHost::EndpointResponse;
using KuaHost::Host;
using KuaHost::Parameter;
using KuaHost::Value;
using testing::IsEmpty;

enum class Form { Library, Linked };

std::string FormName(const testing::TestParamInfo<Form>& info) {
    return info.param == Form::Library ? "Library" : "Linked";
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// Content type and body are optional so that a row can leave one out or send it empty; the body
// table does both. Parameters are values the host passes itself, by name or, without one, by
// position.
EndpointRequest Request(std::string method, std::string url, std::optional<std::string> contentType = {},
                        std::optional<std::string> body = {}, Headers headers = {},
                        std::vector<Parameter> parameters = {}) {
    EndpointRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.contentType = std::move(contentType);
    request.body = std::move(body);
    request.headers = std::move(headers);
    request.parameters = std::move(parameters);
    return request;
}

// What a call should come to. A called case without error answers body (as JSON); one with an error
// answers no value.
struct Expected {
    bool called = true;
    uint32_t status = 0;
    // Its presence, not the status, marks a failure: binding errors come with status 0 just as
    // success does.
    std::optional<std::string> error;
    // Exact JSON text, so field order and spacing count; the resets route, which has no value to
    // give, answers null.
    std::string body;
};

struct RouteCase {
    const char* label;
    EndpointRequest request;
    Expected expected;
};

Expected Ok(std::string body) {
    return Expected{true, 0, std::nullopt, std::move(body)};
}
Expected Fails(uint32_t status, std::string error) {
    return Expected{true, status, std::move(error), ""};
}
Expected NotCalled() {
    return Expected{false, 0, std::nullopt, ""};
}

// Ends in a slash, so an id is appended directly and the bare string is a url whose id segment is
// empty.
const std::string kItems = "/kua-test-plugin/v1/items/";

class RoutesHostTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        const bool loaded = GetParam() == Form::Library
                                ? host_.Load(KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin")
                                : host_.Load(&load_kua_test_plugin_linked);
        ASSERT_TRUE(loaded) << host_.LastError();
        ASSERT_TRUE(host_.Init());
        // A problem in the description could hide a route from the host; stopping here keeps it
        // from showing up later as a row that was not called.
        ASSERT_THAT(host_.Description().problems, IsEmpty());
        host_.ClearRecord();
    }
    void TearDown() override { host_.Shutdown(); }

    static void Check(const EndpointResponse& response, const Expected& expected) {
        EXPECT_EQ(response.called, expected.called);
        // When no endpoint was called there is no answer to compare, so the other fields of
        // Expected go unread.
        if (!expected.called) return;
        EXPECT_EQ(response.status, expected.status);
        EXPECT_EQ(response.error, expected.error);
        EXPECT_EQ(response.statusText, "");
        EXPECT_FALSE(response.streamed);
        if (!expected.error) {
            EXPECT_EQ(response.body.ToJson(), expected.body);
        }
    }

    // Each case through Host::Call; nothing the plugin answered may stay unfreed or look wrong to the host.
    void Run(const std::vector<RouteCase>& cases) {
        for (const RouteCase& c : cases) {
            SCOPED_TRACE(std::string(c.label) + ": " + c.request.method + " " + c.request.url);
            Check(host_.Call(c.request), c.expected);
            EXPECT_THAT(host_.Failures(), IsEmpty()) << host_.RecordText();
            // The host gathers failures; without clearing them, one bad row would fail the rows
            // after it too.
            host_.ClearFailures();
        }
    }

    Host host_;
};

TEST_P(RoutesHostTest, MethodsAndPathsReachTheirRouteOrNone) {
    // A slash at the end or another letter case makes the host find no endpoint, so the plugin is
    // not called. A query part is different: the host still finds the status endpoint, but the
    // dispatcher does not match a url with ?x=1 against the literal route and answers 404. An
    // extra or missing segment, or a method without a route for the path, again ends at the host.
    Run({
        {"literal route", Request("GET", "/kua-test-plugin/v1/status"),
         Ok(R"({"shortName":"kua-test-plugin","starts":1,"timers":[]})")},
        {"literal route with a trailing slash", Request("GET", "/kua-test-plugin/v1/status/"), NotCalled()},
        {"literal route in other letter case", Request("GET", "/KUA-TEST-PLUGIN/v1/status"), NotCalled()},
        {"literal route with a query part", Request("GET", "/kua-test-plugin/v1/status?x=1"),
         Fails(404, "Invalid function")},
        {"literal route with another method", Request("POST", "/kua-test-plugin/v1/status"), NotCalled()},
        {"unknown path", Request("GET", "/kua-test-plugin/v1/nothing"), NotCalled()},
        {"get of a path argument", Request("GET", kItems + "5"), Ok(R"({"id":5,"name":"item 5"})")},
        {"delete of a path argument", Request("DELETE", kItems + "5"), Ok(R"({"id":5,"name":"deleted"})")},
        {"put with a body", Request("PUT", kItems + "5", "application/json", R"({"name":"new"})"),
         Ok(R"({"id":5,"name":"new"})")},
        {"method without a route", Request("PATCH", kItems + "5"), NotCalled()},
        {"post without a route", Request("POST", kItems + "5"), NotCalled()},
        // An empty segment matches the placeholder: the call fails in binding, not in matching.
        {"empty path argument", Request("GET", kItems), Fails(0, "Expected value for argument 'id'.")},
        {"path argument segment missing", Request("GET", "/kua-test-plugin/v1/items"), NotCalled()},
        {"one segment too many", Request("GET", kItems + "5/more"), NotCalled()},
        {"template route with a trailing slash", Request("GET", kItems + "5/"), NotCalled()},
        {"post route declared by the module", Request("POST", "/kua-test-plugin/v1/resets"), Ok("null")},
        {"get of the post route", Request("GET", "/kua-test-plugin/v1/resets"), NotCalled()},
    });
}

// The host may hand an endpoint a request its route does not take: then the dispatcher itself answers.
TEST_P(RoutesHostTest, TheDispatcherRefusesARequestItsRouteDoesNotMatch) {
    // The 1 serves only to find the endpoint, whose path holds a placeholder for the id; the rows
    // below ask it for item 3.
    const KuaHost::ApiEndpoint* status = host_.Description().Find("GET", "/kua-test-plugin/v1/status");
    const KuaHost::ApiEndpoint* item = host_.Description().Find("GET", kItems + "1");
    ASSERT_NE(status, nullptr);
    ASSERT_NE(item, nullptr);
    // Endpoint and request are separate here so that they can disagree, which Run cannot bring
    // about because it lets the host look the endpoint up.
    const struct {
        const KuaHost::ApiEndpoint* endpoint;
        EndpointRequest request;
        Expected expected;
    } cases[] = {
        {status, Request("GET", "/kua-test-plugin/v1/status"),
         Ok(R"({"shortName":"kua-test-plugin","starts":1,"timers":[]})")},
        {status, Request("GET", "/kua-test-plugin/v1/status/"), Fails(404, "Invalid function")},
        {status, Request("GET", "/kua-test-plugin/v1/other"), Fails(404, "Invalid function")},
        {status, Request("PUT", "/kua-test-plugin/v1/status"), Fails(404, "Invalid function")},
        {item, Request("GET", kItems + "3"), Ok(R"({"id":3,"name":"item 3"})")},
        {item, Request("GET", kItems + "3/"), Fails(404, "Invalid function")},
        {item, Request("GET", kItems), Fails(0, "Expected value for argument 'id'.")},
        {item, Request("DELETE", kItems + "3"), Fails(404, "Invalid function")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.method + " " + c.request.url + " to " + c.endpoint->name);
        // This overload takes the endpoint as given and skips the lookup. So the status url with a
        // trailing slash, not called in the table above, now reaches the dispatcher and gets 404.
        // The DELETE row gets it too: the GET endpoint refuses another method even though the path
        // has a DELETE route.
        Check(host_.Call(*c.endpoint, c.request), c.expected);
        EXPECT_THAT(host_.Failures(), IsEmpty()) << host_.RecordText();
        host_.ClearFailures();
    }
}

TEST_P(RoutesHostTest, PathArgumentsAreDecodedAndConverted) {
    // The timer route takes its argument as text, so no number conversion gets in the way, and its
    // 404 message repeats the decoded name, which lets a row check the decoding.
    const std::string timers = "/kua-test-plugin/v1/timers/";
    // Decoding comes before conversion: %34%32 becomes the text 42 and then the number, while %41
    // becomes A and the error quotes that A. Conversion must use up the whole text, so 12ab is a
    // format error and not 12. One more than 2147483647 gets the separate range error. In a text,
    // a plus becomes a space, %C3%A9 becomes the two bytes of one UTF-8 character, and a percent
    // sign with no digits after it is dropped.
    Run({
        {"number", Request("GET", kItems + "42"), Ok(R"({"id":42,"name":"item 42"})")},
        {"negative number", Request("GET", kItems + "-7"), Ok(R"({"id":-7,"name":"item -7"})")},
        {"percent-encoded digits", Request("GET", kItems + "%34%32"), Ok(R"({"id":42,"name":"item 42"})")},
        {"largest int32", Request("GET", kItems + "2147483647"),
         Ok(R"({"id":2147483647,"name":"item 2147483647"})")},
        {"letters", Request("GET", kItems + "abc"),
         Fails(0, "Value abc for 'id' of type int32 is in an incorrect format")},
        {"percent-encoded letter", Request("GET", kItems + "%41"),
         Fails(0, "Value A for 'id' of type int32 is in an incorrect format")},
        {"number and letters", Request("GET", kItems + "12ab"),
         Fails(0, "Value 12ab for 'id' of type int32 is in an incorrect format")},
        {"beyond int32", Request("GET", kItems + "2147483648"),
         Fails(0, "Value 2147483648 for 'id' of type int32 is out of range")},
        {"letters to delete", Request("DELETE", kItems + "x"),
         Fails(0, "Value x for 'id' of type int32 is in an incorrect format")},
        {"percent-encoded space in a text", Request("GET", timers + "a%20b"),
         Fails(404, "No timer named a b.")},
        {"plus in a text", Request("GET", timers + "a+b"), Fails(404, "No timer named a b.")},
        {"UTF-8 escapes in a text", Request("GET", timers + "%C3%A9"),
         Fails(404, "No timer named \xC3\xA9.")},
        {"lone percent in a text", Request("GET", timers + "100%"), Fails(404, "No timer named 100.")},
    });
}

TEST_P(RoutesHostTest, BodiesAreReadByTheirContentType) {
    // The id 7 in the answers comes from the path; the row whose body says 9 shows which of the
    // two is kept.
    const std::string put = kItems + "7";
    // {"name":"mp"} as MessagePack: a map of one pair.
    const std::string messagePack = std::string("\x81\xA4name\xA2mp", 9);
    // The content type is matched without regard to letter case, and a charset after it is
    // accepted. The positions in the error texts can be checked by hand: the malformed JSON has 8
    // characters, so the value is missed at offset 8; the first 5 MessagePack bytes are a map
    // byte, a string byte and "nam", so the string of 4 starting at position 2 is cut short. An
    // empty JSON body counts as no value and gives the same error as no body at all.
    Run({
        {"JSON", Request("PUT", put, "application/json", R"({"name":"j"})"), Ok(R"({"id":7,"name":"j"})")},
        {"JSON with a charset", Request("PUT", put, "application/json; charset=utf-8", R"({"name":"c"})"),
         Ok(R"({"id":7,"name":"c"})")},
        {"JSON in upper case", Request("PUT", put, "APPLICATION/JSON", R"({"name":"u"})"),
         Ok(R"({"id":7,"name":"u"})")},
        {"JSON:API", Request("PUT", put, "application/vnd.api+json", R"({"name":"v"})"),
         Ok(R"({"id":7,"name":"v"})")},
        {"YAML", Request("PUT", put, "application/x-yaml", "name: yml\n"), Ok(R"({"id":7,"name":"yml"})")},
        {"MessagePack", Request("PUT", put, "application/x-msgpack", messagePack),
         Ok(R"({"id":7,"name":"mp"})")},
        {"MessagePack with bytes after the value",
         Request("PUT", put, "application/x-msgpack", messagePack + "\x01"),
         Fails(0, "Extra MessgePack data found in body")},
        {"the path's id wins over the body's",
         Request("PUT", put, "application/json", R"({"id":9,"name":"p"})"), Ok(R"({"id":7,"name":"p"})")},
        {"no content type", Request("PUT", put, std::nullopt, R"({"name":"j"})"),
         Fails(0, "Unsupported body content type")},
        {"unknown content type", Request("PUT", put, "text/plain", R"({"name":"j"})"),
         Fails(0, "Unsupported body content type")},
        {"empty content type", Request("PUT", put, "", R"({"name":"j"})"),
         Fails(0, "Unsupported body content type")},
        {"malformed JSON", Request("PUT", put, "application/json", R"({"name":)"),
         Fails(0, "Error: Invalid value. at offset 8.")},
        {"empty JSON", Request("PUT", put, "application/json", ""),
         Fails(0, "A value for 'item' is required.")},
        {"malformed YAML", Request("PUT", put, "application/x-yaml", "name: [y\n"),
         Fails(0, "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0")},
        {"truncated MessagePack", Request("PUT", put, "application/x-msgpack", messagePack.substr(0, 5)),
         Fails(0, "Invalid MessagePack data. String of size 4 at position 2 is truncated.")},
        {"JSON of the wrong field type", Request("PUT", put, "application/json", R"({"name":[1]})"),
         Fails(0, "Couldn't assign value to 'name' because the input is not a string.")},
        {"JSON that is no record", Request("PUT", put, "application/json", "[1,2]"),
         Fails(0,
               "Couldn't assign value to 'item' of type KuaTestPluginTestItem because the input not a "
               "structure.")},
        {"no body", Request("PUT", put), Fails(0, "A value for 'item' is required.")},
        // A route without a body argument does not read the body, whatever its content type.
        {"body to a route without a body argument", Request("GET", kItems + "1", "text/plain", "whatever"),
         Ok(R"({"id":1,"name":"item 1"})")},
        {"malformed body to the post route",
         Request("POST", "/kua-test-plugin/v1/resets", "application/json", "{"), Ok("null")},
    });
}

TEST_P(RoutesHostTest, ArgumentsComeFromTheQueryTheHostsParametersAndHeaders) {
    // The route takes the query part through a placeholder named query; name and count may then
    // come from it, from the host's parameters or from the headers.
    const std::string search = "/kua-test-plugin/v1/search";
    // Without a question mark the capture is empty and binding stops at query. A bare ? is enough
    // to get past that, so several rows for host parameters and headers send just that. The query
    // is split before it is decoded: in name=a%20b%26c the %26 becomes an ampersand inside the
    // value and does not start a new argument. Host parameters without a name are taken in the
    // order of the arguments, name then count. A name the route does not know is refused, from the
    // query and from the host's parameters alike.
    Run({
        {"query", Request("GET", search + "?name=abc&count=3"), Ok(R"({"id":3,"name":"abc"})")},
        {"query in other order", Request("GET", search + "?count=4&name=x"), Ok(R"({"id":4,"name":"x"})")},
        {"percent-encoded query", Request("GET", search + "?name=a%20b%26c&count=%35"),
         Ok(R"({"id":5,"name":"a b&c"})")},
        {"plus in the query", Request("GET", search + "?name=a+b&count=1"), Ok(R"({"id":1,"name":"a b"})")},
        {"query value not a number", Request("GET", search + "?name=a&count=many"),
         Fails(0, "Value many for 'count' of type int32 is in an incorrect format")},
        {"query argument missing", Request("GET", search + "?name=a"),
         Fails(0, "A value for 'count' is required.")},
        // The placeholder that takes the query part in is a string argument: an empty capture is no value.
        {"no query part", Request("GET", search), Fails(0, "Expected value for argument 'query'.")},
        {"empty query part", Request("GET", search + "?"), Fails(0, "A value for 'name' is required.")},
        {"unknown query argument", Request("GET", search + "?name=a&count=1&other=2"),
         Fails(0, "Unknown argument 'other' for 'GetKuaTestPluginV1SearchByQuery'.")},
        {"named host parameters",
         Request("GET", search + "?", std::nullopt, std::nullopt, {},
                 {Parameter{"name", Value::String("hp")}, Parameter{"count", Value::Signed(8)}}),
         Ok(R"({"id":8,"name":"hp"})")},
        {"positional host parameters",
         Request("GET", search + "?", std::nullopt, std::nullopt, {},
                 {Parameter{std::nullopt, Value::String("pos")}, Parameter{std::nullopt, Value::Signed(2)}}),
         Ok(R"({"id":2,"name":"pos"})")},
        {"unknown host parameter",
         Request("GET", search + "?name=a&count=1", std::nullopt, std::nullopt, {},
                 {Parameter{"other", Value::Signed(1)}}),
         Fails(0, "Unknown argument 'other' for 'GetKuaTestPluginV1SearchByQuery'.")},
        {"host parameter of the wrong type",
         Request("GET", search + "?name=a", std::nullopt, std::nullopt, {},
                 {Parameter{"count", Value::String("x")}}),
         Fails(0, "Value x for 'count' of type int32 is in an incorrect format")},
        {"headers",
         Request("GET", search + "?", std::nullopt, std::nullopt, {{"name", "hd"}, {"count", "6"}}),
         Ok(R"({"id":6,"name":"hd"})")},
        // Header names are compared as sent, with the argument's name in lower case.
        {"headers in other letter case",
         Request("GET", search + "?count=1", std::nullopt, std::nullopt, {{"Name", "hd"}}),
         Fails(0, "A value for 'name' is required.")},
    });
}

TEST_P(RoutesHostTest, ErrorAnswersCarryTheirStatusAndText) {
    // Status and text are the route's own here, unlike the status 0 of a failed binding. The last
    // row follows a failed delete on the same route, so an error must not linger into the next
    // call.
    Run({
        {"error of any status", Request("GET", "/kua-test-plugin/v1/teapot"), Fails(418, "Short and stout.")},
        {"not found", Request("DELETE", kItems + "0"), Fails(404, "No item 0.")},
        {"not found of a text argument", Request("GET", "/kua-test-plugin/v1/timers/none"),
         Fails(404, "No timer named none.")},
        {"the same route answers again", Request("DELETE", kItems + "1"), Ok(R"({"id":1,"name":"deleted"})")},
    });
}

// Both forms run against the same expected texts, so the linked sources and the shared library
// must answer alike.
INSTANTIATE_TEST_SUITE_P(Forms, RoutesHostTest, testing::Values(Form::Library, Form::Linked), FormName);

}  // namespace
