/*
 * Checks how the query texts, path captures, headers, host values and body of a request become the
 * argument values of a function. The fixture registers one function, F, whose arguments differ in
 * kind and in the location they may come from. BindQuery parses a query, binds it together with
 * captures and headers, and leaves the outcome in values, where Argument finds it by name. Tests
 * that bind host parameters or a body call BindQuery first, because it gives values one slot for
 * each argument.
 */
#include "sdk/frame/request_binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "sdk/frame/host_value.h"
#include "serve_test_support.h"

namespace {

using Drex::ApiCallResult;
using Drex::ApiRegistry;
using Drex::BindingKind;
using Drex::TextMap;
using Drex::Value;

// TypeRef takes its kinds as plain integers. A container names its element kind second: K(Vector),
// K(String) is a list of strings.
constexpr uint32_t K(BindingKind kind) {
    return static_cast<uint32_t>(kind);
}

// Compact text of a value for comparisons; "" for the empty value.
std::string Text(const Value& value) {
    return Drex::Json::Write(value);
}

// Pieces are split at '&' and then at the first '=', so "a=b=c" gives the value "b=c". Names and
// values are both decoded: "y%2Ez" becomes the name "y.z", and '+' becomes a space. A repeated
// name keeps its last value, which is also why "&&" leaves a single entry with an empty name.
TEST(ParseQueryStringTest, Entries) {
    struct Case {
        const char* query;
        TextMap entries;
    };
    const Case cases[] = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"flag", {{"flag", ""}}},
        {"flag=", {{"flag", ""}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"x=%41+b&y%2Ez=%C3%A9", {{"x", "A b"}, {"y.z", "\xC3\xA9"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"=v", {{"", "v"}}},
        // A trailing '&' leaves an entry with an empty name.
        {"a=1&", {{"a", "1"}, {"", ""}}},
        {"&&", {{"", ""}}},
    };
    for (const Case& c : cases) {
        TextMap entries;
        Drex::ParseQueryString(entries, c.query);
        EXPECT_EQ(entries, c.entries) << c.query;
    }
}

// One function with an argument of each kind that matters, and its endpoint record.
class BindingTest : public testing::Test {
protected:
    // Registers the types, then the function with its arguments, then the endpoint record that
    // holds the locations. GoogleTest builds a new fixture for each test, so a test may change
    // these records without affecting another.
    BindingTest() {
        ServeTest::RegisterTestTypes(registry);
        search = registry.FindType(StaticType::Id<ServeTest::Search>());
        struct Argument {
            const char* name;
            Drex::TypeRef type;
            bool optional;
            Drex::ArgumentLocation location;
        };
        // The order is part of the tests: HostParameters binds by position and relies on "name"
        // being 1 and "count" being 2. There are ten entries, so 10 is the first position that
        // does not exist.
        const Argument arguments[] = {
            {"flag", {K(BindingKind::Bool), 0, nullptr}, false, Drex::ArgumentLocation::Any},
            {"name", {K(BindingKind::String), 0, nullptr}, false, Drex::ArgumentLocation::Any},
            {"count", {K(BindingKind::Int32), 0, nullptr}, false, Drex::ArgumentLocation::Query},
            {"search", {K(BindingKind::Struct), 0, search}, false, Drex::ArgumentLocation::Any},
            {"list",
             {K(BindingKind::Vector), K(BindingKind::String), nullptr},
             false,
             Drex::ArgumentLocation::Any},
            {"object", {K(BindingKind::Object), 0, nullptr}, false, Drex::ArgumentLocation::Any},
            {"id", {K(BindingKind::String), 0, nullptr}, false, Drex::ArgumentLocation::Path},
            {"body", {K(BindingKind::Struct), 0, search}, false, Drex::ArgumentLocation::Body},
            {"opt", {K(BindingKind::Bool), 0, nullptr}, true, Drex::ArgumentLocation::Any},
            {"Token", {K(BindingKind::String), 0, nullptr}, false, Drex::ArgumentLocation::Header},
        };
        function = registry.AddFunction("F", 0);
        Drex::FunctionBuilder builder(function, false);
        uint32_t i = 0;
        for (const Argument& a : arguments) {
            builder.AddArgument(a.name);
            // The type is set by index right after the argument is added, so i must advance in
            // step with AddArgument.
            Drex::FunctionInfo::SetArgumentType(function, i++, a.type, a.optional);
        }
        endpoint = registry.AddEndpoint(function);
        // argumentLocations uses the same index as function->arguments, so the count starts again
        // from 0.
        i = 0;
        for (const Argument& a : arguments)
            endpoint->argumentLocations[i++] = static_cast<uint32_t>(a.location);
    }

    uint32_t Index(const std::string& name) const {
        for (uint32_t i = 0; i < function->arguments.size(); ++i) {
            if (function->arguments[i].name == name) return i;
        }
        // ADD_FAILURE does not stop the test. The caller goes on with argument 0, but the test is
        // still reported as failed.
        ADD_FAILURE() << "no argument " << name;
        return 0;
    }

    // Binds a query string (and captures and header arguments) into fresh argument values.
    ApiCallResult BindQuery(const std::string& query, const TextMap& captures = {},
                            const TextMap& headers = {}) {
        TextMap entries;
        Drex::ParseQueryString(entries, query);
        ApiCallResult result;
        // Without this, values bound by an earlier call in the same test could pass for results of
        // this one.
        values.clear();
        Drex::BindTextArguments(result, values, *function, endpoint, entries, captures, headers);
        return result;
    }

    // Needs an earlier BindQuery, since values is empty before it. The reference does not outlive
    // the next BindQuery, which clears the vector.
    const Value& Argument(const std::string& name) const { return values[Index(name)]; }

    // The three pointers below come from this registry, so it has to live as long as they are
    // used.
    ApiRegistry registry;
    const Drex::TypeInfo* search = nullptr;
    Drex::FunctionInfo* function = nullptr;
    Drex::EndpointInfo* endpoint = nullptr;
    // Holds one value per argument, in the order of function->arguments.
    std::vector<Value> values;
};

TEST_F(BindingTest, ArgumentsAreSizedAndRequiredBoolsStartFalse) {
    ApiCallResult result = BindQuery("");
    ASSERT_TRUE(result.IsOk());
    ASSERT_EQ(values.size(), function->arguments.size());
    EXPECT_EQ(Argument("flag").Kind(), Drex::ValueKind::Bool);
    EXPECT_FALSE(Argument("flag").GetBool(true));
    // An optional Bool stays empty, unlike the required "flag", so a function can tell an omitted
    // argument from a false one.
    EXPECT_TRUE(Argument("opt").IsEmpty());
    EXPECT_TRUE(Argument("name").IsEmpty());
}

// Covers the query rules one by one: flags without a value, values that are missing, wrong
// locations, container texts in JSON, YAML or MessagePack, and dotted names with their index
// formats.
TEST_F(BindingTest, QueryTexts) {
    struct Case {
        const char* query;
        const char* argument;  // the argument to look at when the binding succeeds
        const char* value;     // its compact JSON text
        const char* error;     // null: the binding succeeds
    };
    // Texts are not converted to the argument's type here: "count=12" leaves the string "12", and
    // "flag=false" leaves the string "false". Only a top-level text for a container argument is
    // parsed, so name keeps its JSON-like text and object.a.b.c keeps "{}" as a string. Indices
    // follow C notation: 0x2 is 2, and 010 is octal 8, giving eight nulls before "y". 08 fails
    // because 8 is not an octal digit. Skipped positions are filled with null.
    const Case cases[] = {
        {"flag", "flag", "true", nullptr},
        {"flag=", "flag", "true", nullptr},
        {"flag=false", "flag", "\"false\"", nullptr},
        {"name=Lux", "name", "\"Lux\"", nullptr},
        {"name=", nullptr, nullptr, "Expected value for argument 'name'."},
        {"count=", nullptr, nullptr, "Expected value for argument 'count'."},
        {"count=12", "count", "\"12\"", nullptr},
        {"a=1", nullptr, nullptr, "Unknown argument 'a' for 'F'."},
        {"flag&", nullptr, nullptr, "Unknown argument '' for 'F'."},
        {"id=3", nullptr, nullptr, "Argument 'id' for 'F' was specified in an invalid location."},
        {"Token=t", nullptr, nullptr, "Argument 'Token' for 'F' was specified in an invalid location."},
        // Empty texts of container arguments.
        {"search=", "search", "{}", nullptr},
        {"object=", "object", "{}", nullptr},
        {"list=", "list", "[]", nullptr},
        // Sniffing for container arguments only.
        {"search=%7B%22queueId%22%3A5%7D", "search", "{\"queueId\":5}", nullptr},
        {"list=+%5B1,2%5D", "list", "[1,2]", nullptr},
        {"object=---%0Aa:+1", "object", "{\"a\":1}", nullptr},
        {"object=%81%A1a%01", "object", "{\"a\":1}", nullptr},
        {"search=5", "search", "\"5\"", nullptr},
        {"name=%7B%22a%22:1%7D", "name", "\"{\\\"a\\\":1}\"", nullptr},
        {"search=%7Bbad", nullptr, nullptr,
         "Couldn't deserialize JSON value for parameter 'search' of 'F': "},
        {"object=%81", nullptr, nullptr,
         "Couldn't deserialize MessagePack value for parameter 'object' of 'F': "},
        {"object=---%0A%5B", nullptr, nullptr,
         "Couldn't deserialize YAML value for parameter 'object' of 'F': "},
        // Dotted names reach into the argument; texts below the top level stay strings.
        {"search.b=1&search.c.0=x", "search", "{\"b\":\"1\",\"c\":[\"x\"]}", nullptr},
        {"object.a.b.c=%7B%7D", "object", "{\"a\":{\"b\":{\"c\":\"{}\"}}}", nullptr},
        {"list.0x2=y", "list", "[null,null,\"y\"]", nullptr},
        {"list.010=y", "list", "[null,null,null,null,null,null,null,null,\"y\"]", nullptr},
        {"list.1=b&list.0=a", "list", "[\"a\",\"b\"]", nullptr},
        {"list.0=", "list", "[\"\"]", nullptr},
        {"name.x=1", "name", "{\"x\":\"1\"}", nullptr},
        {"list.2z=y", nullptr, nullptr, "Index 2z is in an incorrect format"},
        {"list.08=y", nullptr, nullptr, "Index 08 is in an incorrect format"},
        {"list.0x=y", nullptr, nullptr, "Index 0x is in an incorrect format"},
        {"list.0xg=y", nullptr, nullptr, "Index 0xg is in an incorrect format"},
        {"list.2147483648=y", nullptr, nullptr, "Index 2147483648 is out of range"},
        {"list.99999999999999999999999=y", nullptr, nullptr, "Index 99999999999999999999999 is out of range"},
        // Indices are bounded: no huge collection from one index.
        {"list.2147483647=y", nullptr, nullptr, "Index 2147483647 is out of range"},
        {"list.0x10000=y", nullptr, nullptr, "Index 0x10000 is out of range"},
        {"list.64=y", "list", nullptr, nullptr},
        {"id.x=1", nullptr, nullptr, "Argument 'id' for 'F' was specified in an invalid location."},
        {"nope.x=1", nullptr, nullptr, "Unknown argument 'nope' for 'F'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ApiCallResult result = BindQuery(c.query);
        if (c.error == nullptr) {
            ASSERT_TRUE(result.IsOk()) << result.GetError();
            // A null value in the table means that only the success of the binding is checked, as
            // for "list.64=y".
            if (c.value != nullptr) {
                EXPECT_EQ(Text(Argument(c.argument)), c.value);
            }
        } else {
            EXPECT_FALSE(result.IsOk());
            // Only the beginning is compared, because the parser's own message may follow the
            // fixed text.
            EXPECT_EQ(result.GetError().substr(0, std::string(c.error).size()), c.error) << result.GetError();
        }
    }
}

// Whether an index fits must not depend on the order in which the entries are bound: the bounds are
// absolute, not relative to the elements bound so far.
TEST_F(BindingTest, IndexBoundsDoNotDependOnEntryOrder) {
    std::vector<std::string> keys;
    // Builds 65 keys, "list.0" to "list.64".
    for (int i = 0; i <= 64; ++i) keys.push_back("list." + std::to_string(i));
    for (bool descending : {false, true}) {
        // Empties the list left by the previous direction and gives values its slots again;
        // BindTextArgument is then called directly, so that the test controls the order.
        ASSERT_TRUE(BindQuery("").IsOk());
        // Maps an argument name to its position. It is filled by hand here because
        // BindTextArgument is called without the usual caller.
        Drex::ArgumentIndexMap indices{{"list", Index("list")}};
        ApiCallResult result;
        for (size_t k = 0; k < keys.size(); ++k) {
            const std::string& key = keys[descending ? keys.size() - 1 - k : k];
            // "list." has five characters, so substr(5) leaves the index: the key "list.64" gets
            // the text "x64".
            Drex::BindTextArgument(result, values, indices, *function, endpoint, key, "x" + key.substr(5), 1);
        }
        ASSERT_TRUE(result.IsOk()) << result.GetError();
        // In descending order the first entry already needs all 65 elements, and in ascending
        // order each entry adds one; both must end at the same size.
        ASSERT_EQ(Argument("list").Size(), 65u);
        EXPECT_EQ(Text(Argument("list")[64]), "\"x64\"");
    }
    std::string query;
    // Sends the same indices as one query, "list.0=0&list.1=1" and so on, through the usual path.
    for (const std::string& key : keys) query += (query.empty() ? "" : "&") + key + "=" + key.substr(5);
    ApiCallResult whole = BindQuery(query);
    ASSERT_TRUE(whole.IsOk()) << whole.GetError();
    EXPECT_EQ(Argument("list").Size(), 65u);

    // One collection reaches 65536 elements at most.
    ASSERT_TRUE(BindQuery("list.65535=v").IsOk());
    // The size is the highest index plus one, so 65535 is the last index that fits and 65536 would
    // need one element too many.
    EXPECT_EQ(Argument("list").Size(), 65536u);
    EXPECT_EQ(BindQuery("list.65536=v").GetError(), "Index 65536 is out of range");

    // All indices of one request add at most 2^20 elements: sixteen full nested collections are too many,
    // fifteen are not, whatever the order.
    std::string nested;
    // Each entry makes an inner list of 65536 elements. Fifteen of them need 983040, which is
    // below 2^20 = 1048576. Sixteen reach exactly 2^20, and the elements of the outer list come on
    // top of that.
    for (int i = 0; i < 15; ++i) nested += "&object." + std::to_string(i) + ".65535=v";
    // substr(1) removes the leading '&', which would otherwise add an entry with an empty name and
    // fail as an unknown argument.
    EXPECT_TRUE(BindQuery(nested.substr(1)).IsOk());
    // Compares only the start of the message, so the test does not depend on which index is the
    // one that goes over the total.
    EXPECT_EQ(BindQuery(nested.substr(1) + "&object.15.65535=v").GetError().substr(0, 6), "Index ");
}

TEST_F(BindingTest, DottedPathsAreBoundedInDepth) {
    // A path of 100 levels is well within the limit of 512, so this guards against a bound that is
    // too strict.
    std::string shallow = "object";
    for (int i = 0; i < 100; ++i) shallow += ".0";
    ASSERT_TRUE(BindQuery(shallow + "=x").IsOk());

    std::string deep = "object";
    // Far beyond the limit, so the path must be refused by its depth before it builds a value
    // nested that deeply. The message names only the argument, not the very long path.
    for (int i = 0; i < 100000; ++i) deep += ".a";
    ApiCallResult result = BindQuery(deep + "=x");
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError(), "Argument path for 'object' is nested deeper than 512 levels.");
}

TEST_F(BindingTest, PathCapturesAndHeaders) {
    // The header map is keyed by the argument's declared name, "Token", as BindHeaderArguments
    // would produce it; the lower-case lookup is not part of this step.
    ApiCallResult ok = BindQuery("", {{"id", "a b"}}, {{"Token", "secret"}});
    ASSERT_TRUE(ok.IsOk()) << ok.GetError();
    EXPECT_EQ(Text(Argument("id")), "\"a b\"");
    EXPECT_EQ(Text(Argument("Token")), "\"secret\"");

    // A capture obeys the declared location just as a query entry does: "body" accepts only a body
    // and "count" only a query.
    EXPECT_EQ(BindQuery("", {{"body", "x"}}).GetError(),
              "Argument 'body' for 'F' was specified in an invalid location.");
    EXPECT_EQ(BindQuery("", {{"count", "1"}}).GetError(),
              "Argument 'count' for 'F' was specified in an invalid location.");
    EXPECT_EQ(BindQuery("", {{"zz", "1"}}).GetError(), "Unknown argument 'zz' for 'F'.");
}

TEST_F(BindingTest, FirstFailureStopsEveryLaterGroup) {
    // The header group fails; neither the captures nor the query are bound after it.
    ApiCallResult result = BindQuery("flag&name=x", {{"id", "1"}}, {{"name", ""}});
    EXPECT_EQ(result.GetError(), "Expected value for argument 'name'.");
    // The flag is still the false that every required Bool starts with, not the true that the
    // query would have set.
    EXPECT_FALSE(Argument("flag").GetBool(true));
    EXPECT_TRUE(Argument("id").IsEmpty());
}

// The lookup goes from the function's arguments to the headers, not the other way round. A header
// that matches no argument, such as "other", is therefore skipped without an error.
TEST_F(BindingTest, HeadersAreLookedUpByLowerCaseNames) {
    struct Case {
        TextMap headers;
        TextMap bound;
    };
    // The incoming names must already be in lower case: "token" is found for the argument "Token",
    // while a header stored as "Token" is not. The result uses the declared spelling, ready for
    // BindTextArguments.
    const Case cases[] = {
        {{{"token", "t1"}}, {{"Token", "t1"}}},
        {{{"Token", "t2"}}, {}},
        {{{"name", "n"}, {"flag", "1"}, {"other", "x"}}, {{"name", "n"}, {"flag", "1"}}},
        // A path or body argument is not bound from a header.
        {{{"id", "1"}, {"body", "2"}}, {}},
    };
    for (const Case& c : cases) {
        TextMap bound;
        Drex::BindHeaderArguments(bound, c.headers, *function, endpoint);
        EXPECT_EQ(bound, c.bound);
    }
    // Without an endpoint record every argument may come from a header.
    TextMap bound;
    Drex::BindHeaderArguments(bound, {{"id", "1"}}, *function, nullptr);
    EXPECT_EQ(bound, (TextMap{{"id", "1"}}));
}

// Host parameters are bound by name or, when the name is null, by position. The calls share
// values, so each one sees what the calls before it left there.
TEST_F(BindingTest, HostParameters) {
    ASSERT_TRUE(BindQuery("name=text").IsOk());
    PluginHostValue number{};
    PluginHostValue::SetSigned(&number, 7);
    PluginHostValue bad{};
    // A kind that the conversion does not accept, used to make the assignment itself fail.
    bad.kind = static_cast<PluginHostValueKind>(11);
    const char* nameText = "name";
    const char* unknownText = "zz";
    const PluginHostParameter named[] = {{nameText, number}};
    const PluginHostParameter unnamed[] = {{nullptr, number}, {nullptr, number}};
    // The unknown name comes first, so a binding that carried on after the error would overwrite
    // "name".
    const PluginHostParameter unknown[] = {{unknownText, number}, {nameText, number}};
    const PluginHostParameter failing[] = {{nameText, bad}, {nullptr, number}};

    ApiCallResult result;
    // The last two arguments are the number of parameters and the number of path captures, from
    // which unnamed parameters are counted.
    Drex::BindHostParameters(result, values, *function, named, 1, 0);
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(Text(Argument("name")), "7");  // the host value replaces the text

    // Unnamed parameters count from the number of captures: 0 + 1 and 1 + 1.
    Drex::BindHostParameters(result, values, *function, unnamed, 2, 1);
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(Text(Argument("name")), "7");
    EXPECT_EQ(Text(Argument("count")), "7");

    // With ten captures the first unnamed parameter falls on position 10, past the last argument
    // at 9. The error shows the position in place of a name.
    Drex::BindHostParameters(result, values, *function, unnamed, 1, 10);
    EXPECT_EQ(result.GetError(), "Unknown argument '10' for 'F'.");

    ApiCallResult second;
    // A marker that differs from 7, so that an unwanted write can be seen.
    values[Index("name")] = "before";
    Drex::BindHostParameters(second, values, *function, unknown, 2, 0);
    EXPECT_EQ(second.GetError(), "Unknown argument 'zz' for 'F'.");
    EXPECT_EQ(Text(Argument("name")), "\"before\"");  // nothing after the first failure

    ApiCallResult third;
    Drex::BindHostParameters(third, values, *function, failing, 2, 0);
    EXPECT_EQ(
        third.GetError(),
        "Couldn't assign value to 'name' of type object because the input is of an incompatible type ''.");

    ApiCallResult none;
    // With a null array the count of 5 must be ignored; reading even one parameter would follow a
    // null pointer.
    Drex::BindHostParameters(none, values, *function, nullptr, 5, 0);
    EXPECT_TRUE(none.IsOk());
}

// Runs one body per row through BindBody, with the content type choosing the parser, and compares
// either the bound value or the start of the error.
TEST_F(BindingTest, Bodies) {
    struct Case {
        const char* contentType;  // null: none
        std::string body;
        const char* value;  // compact JSON of the body argument when the read succeeds
        const char* error;
    };
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, "\xA1" and "a" would be read as a single escape.
    const std::string msgpack =
        "\x81\xA1"
        "a\x01";
    // The type is matched without regard to case, and parameters after ';' are ignored. "+json"
    // counts as JSON, but "application/js" does not. Rows with a NUL byte pass an explicit length,
    // since std::string would otherwise stop at the NUL: 7 + 1 + 7 = 15 for the JSON row and 4 + 1
    // + 5 = 10 for the YAML row. MessagePack is binary and goes by length, so bytes left over
    // after the value are an error.
    const Case cases[] = {
        {"application/json", "{\"a\":1}", "{\"a\":1}", nullptr},
        {"application/json; charset=utf-8", "[1]", "[1]", nullptr},
        {"APPLICATION/JSON", "{}", "{}", nullptr},
        {"application/vnd.api+json", "{\"b\":2}", "{\"b\":2}", nullptr},
        {"application/x-msgpack", msgpack, "{\"a\":1}", nullptr},
        {"application/x-msgpack-ext", msgpack, "{\"a\":1}", nullptr},
        {"application/x-msgpack", msgpack + "\x01", nullptr, "Extra MessgePack data found in body"},
        {"application/x-yaml", "a: 1\nb: [x]\n", "{\"a\":1,\"b\":[\"x\"]}", nullptr},
        {"Application/X-Yaml; q=1", "- 1\n", "[1]", nullptr},
        // JSON and YAML bodies are texts: a NUL byte ends them.
        {"application/json", std::string("{\"a\":1}\0garbage", 15), "{\"a\":1}", nullptr},
        {"application/x-yaml", std::string("a: 2\0: : :", 10), "{\"a\":2}", nullptr},
        {"text/x-yaml", "a: 1", nullptr, "Unsupported body content type"},
        {"application/js", "{}", nullptr, "Unsupported body content type"},
        {"", "{}", nullptr, "Unsupported body content type"},
        {nullptr, "{}", nullptr, "Unsupported body content type"},
        {"application/json", "{\"a\":", nullptr, "Error: "},
        {"application/x-msgpack", "\xC1", nullptr, "Invalid MessagePack data"},
        {"application/x-yaml", "a: [", nullptr, "YAML parser error"},
        {"application/json", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.contentType ? c.contentType : "<null>") + " " + c.body);
        // Clears the body bound by the previous row, so that a row cannot pass on an old value.
        ASSERT_TRUE(BindQuery("").IsOk());
        // Exactly the body's bytes, without a NUL after them: reading past the length would be caught.
        std::vector<uint8_t> bytes(c.body.begin(), c.body.end());
        ApiCallResult result;
        // data() of an empty vector may or may not be null, so the null pointer is passed
        // explicitly.
        Drex::BindBody(result, values, *function, endpoint, c.contentType,
                       bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (bytes.empty()) {
            // Without a body pointer there is no body at all.
            EXPECT_TRUE(result.IsOk());
            EXPECT_TRUE(Argument("body").IsEmpty());
            // Skips the table's value and error columns, which do not apply when there is no body.
            continue;
        }
        if (c.error == nullptr) {
            ASSERT_TRUE(result.IsOk()) << result.GetError();
            EXPECT_EQ(Text(Argument("body")), c.value);
        } else {
            EXPECT_FALSE(result.IsOk());
            EXPECT_EQ(result.GetError().substr(0, std::string(c.error).size()), c.error) << result.GetError();
        }
    }
}

// One result is passed through several binding steps, so the message that remains depends on their
// order. A failing body takes the place of a query error, while a good body leaves that error
// standing.
TEST_F(BindingTest, BodyFailureReplacesEarlierErrorAndSuccessKeepsIt) {
    const std::string good = "{}";
    const std::string bad = "{";
    // Starts from a failed result, which BindBody then receives as it is.
    ApiCallResult result = BindQuery("zz=1");
    ASSERT_EQ(result.GetError(), "Unknown argument 'zz' for 'F'.");
    Drex::BindBody(result, values, *function, endpoint, "application/json",
                   reinterpret_cast<const uint8_t*>(good.data()), 2);
    // The body was valid, but success must not turn the failed result back into an OK one.
    EXPECT_EQ(result.GetError(), "Unknown argument 'zz' for 'F'.");
    Drex::BindBody(result, values, *function, endpoint, "application/json",
                   reinterpret_cast<const uint8_t*>(bad.data()), 1);
    EXPECT_EQ(result.GetError().substr(0, 7), "Error: ");
}

TEST_F(BindingTest, BodyWithoutBodyArgumentIsIgnored) {
    // Takes the Body location away from the only argument that has it, so no argument is left to
    // receive the body.
    endpoint->argumentLocations[Index("body")] = 0;
    ASSERT_TRUE(BindQuery("").IsOk());
    const std::string text = "not read";
    ApiCallResult result;
    // Neither the missing content type nor the text, which is not valid JSON, gives an error:
    // without a body argument the body is not looked at. The length 8 is that of "not read".
    Drex::BindBody(result, values, *function, endpoint, nullptr,
                   reinterpret_cast<const uint8_t*>(text.data()), 8);
    EXPECT_TRUE(result.IsOk());
    // Without an endpoint record there are no locations, so again no argument is marked as the
    // body, and the unsupported type goes unreported.
    Drex::BindBody(result, values, *function, nullptr, "text/plain",
                   reinterpret_cast<const uint8_t*>(text.data()), 8);
    EXPECT_TRUE(result.IsOk());
}

}  // namespace
