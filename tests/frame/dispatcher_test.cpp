/*
 * Registers small routes with an ApiRegistry, sends them hand-built host requests and checks the
 * status, error text, body and headers that come back. The fixture owns one registry and a Module
 * whose fields the bound handlers read and write, so a test changes a handler's answer through
 * that state and reads back what the handler stored. Most requests go through Send. The tests on
 * null input and reused responses call HandleEndpoint directly with packed structs. The handler
 * call count separates requests refused in routing or argument binding, which leave it at 0, from
 * those that ran a handler.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdk/binding/json.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "serve_test_support.h"

namespace {

using Drex::ApiCallResult;
using Drex::ApiRegistry;
using Drex::EndpointInfo;
using Drex::HandlerResult;
using ServeTest::QueueKind;
using ServeTest::Request;
using ServeTest::Response;
using ServeTest::Search;

// Gives bodies one text form to compare. An answer without a body is expected to come out as an
// empty string, as the path cases show.
std::string Text(const Drex::Value& value) {
    return Drex::Json::Write(value);
}

// A streamed body handed out in pieces of at most the reader's capacity.
class TextStream final : public Drex::ResponseStream {
public:
    // The counter is held by reference and raised in the destructor, so it must outlive the
    // stream. It lets a test see that the stream is destroyed exactly once.
    TextStream(std::string text, int& destroyed) : text_(std::move(text)), destroyed_(destroyed) {}
    ~TextStream() override { ++destroyed_; }
    // length goes in as the buffer's capacity and comes out as the bytes written. With "streamed
    // body" (13 bytes) and a capacity of 5, three reads give 5, 5 and 3 bytes, and more is true,
    // true, false.
    bool Read(uint8_t* buffer, uint32_t* length, bool* more) override {
        // Limits the copy to both the buffer and the text that is left. A read after the end
        // copies 0 bytes and sets more to false.
        const size_t n = std::min<size_t>(*length, text_.size() - position_);
        std::memcpy(buffer, text_.data() + position_, n);
        position_ += n;
        *length = static_cast<uint32_t>(n);
        *more = position_ < text_.size();
        return true;
    }
    // Reports the full length of the text however much has been read, so it does not shrink with
    // position_.
    uint32_t Size() override { return static_cast<uint32_t>(text_.size()); }

private:
    std::string text_;
    size_t position_ = 0;
    int& destroyed_;
};

// A module with the routes of a small plugin and a few for the dispatcher's corners.
class Module {
public:
    // The call is counted before the attached check, so an answer of "not attached" still counts
    // as a handler run.
    HandlerResult<Search> GetSearch() {
        ++calls;
        if (!attached) return Drex::NotFound("Not attached to a matchmaking queue.");
        return search;
    }
    // Puts the converted id into queueId, so the body shows what the path text became. The other
    // fields keep their defaults, which the expected JSON spells out as "Invalid", [] and "".
    HandlerResult<Search> GetError(int32_t id) {
        ++calls;
        Search error;
        error.queueId = id;
        return error;
    }
    // Keeps the bound body so that a test can compare it after the call; the answer itself carries
    // no body.
    ApiCallResult PutSearch(const Search& s) {
        ++calls;
        search = s;
        return Drex::EmptySuccessResult();
    }
    ApiCallResult DeleteSearch() {
        ++calls;
        return Drex::EmptySuccessResult();
    }

    // Setting this to false makes GetSearch answer with its own NotFound error.
    bool attached = true;
    // Raised by each handler above. Tests that loop over cases set it back to 0 first, so the
    // expected count is per request.
    int calls = 0;
    Search search;
};

// gtest builds a new fixture object for each test, so routes, module state and call counts do not
// carry over from one test to the next.
class DispatcherTest : public testing::Test {
protected:
    // The values given to module.search are the ones that the expected JSON in PathsAndMethods
    // repeats, so the two must be changed together.
    DispatcherTest() {
        ServeTest::RegisterTestTypes(registry);
        module.search.queueId = 420;
        module.search.state = "Searching";
        module.search.kind = QueueKind::TeamBuilder;
        getSearch =
            scope.Get("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::GetSearch)).endpoint;
        getError =
            scope.Get("/kua-matchmaking/v1/search/errors/{id}", Drex::BindMember(&module, &Module::GetError))
                .AddPathArgument("id")
                .endpoint;
        putSearch = scope.Put("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::PutSearch))
                        .AddBodyArgument("search")
                        .endpoint;
        deleteSearch =
            scope.Delete("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::DeleteSearch))
                .endpoint;
    }

    Response Send(EndpointInfo* endpoint, Request request) {
        return ServeTest::Call(registry, endpoint, request);
    }
    // Sets only the method and url. Headers, body and host parameters stay at the defaults of
    // Request.
    Response Send(EndpointInfo* endpoint, uint32_t method, std::string url) {
        Request request;
        request.method = method;
        request.url = std::move(url);
        return Send(endpoint, request);
    }

    // Declared before scope because scope is built from its address; members are constructed in
    // this order and destroyed in reverse.
    ApiRegistry registry;
    Drex::ApiScope scope{&registry, nullptr};
    Module module;
    EndpointInfo* getSearch = nullptr;
    EndpointInfo* getError = nullptr;
    EndpointInfo* putSearch = nullptr;
    EndpointInfo* deleteSearch = nullptr;
};

TEST_F(DispatcherTest, PathsAndMethods) {
    struct Case {
        EndpointInfo* endpoint;
        uint32_t method;
        const char* url;
        uint32_t status;
        const char* error;  // null: no error text
        const char* body;   // compact JSON of the body
        // Handler runs expected for this one request: 1 when it is answered by the handler, 0 when
        // it is refused earlier.
        int calls;
    };
    // Compared as plain text, so the order of the keys matters: they are alphabetical, and the
    // enum is written by name.
    const char* search = "{\"kind\":\"TeamBuilder\",\"names\":[],\"queueId\":420,\"state\":\"Searching\"}";
    // Method numbers as used in these tests: 1 is Delete, 2 is Get, 6 is Post and 7 is Put. There
    // are two kinds of refusal: a url or method that does not match gives 404 with "Invalid
    // function", while a matched route whose arguments cannot be bound gives an error text with
    // status 0. The %35 case shows that the capture is percent-decoded before conversion, as it
    // arrives as 5.
    const Case cases[] = {
        {getSearch, 2, "/kua-matchmaking/v1/search", 0, nullptr, search, 1},
        {getError, 2, "/kua-matchmaking/v1/search/errors/5", 0, nullptr,
         "{\"kind\":\"Invalid\",\"names\":[],\"queueId\":5,\"state\":\"\"}", 1},
        {deleteSearch, 1, "/kua-matchmaking/v1/search", 0, nullptr, "", 1},
        // The method must be the endpoint's.
        {getSearch, 6, "/kua-matchmaking/v1/search", 404, "Invalid function", "", 0},
        {getSearch, 0, "/kua-matchmaking/v1/search", 404, "Invalid function", "", 0},
        {getSearch, 99, "/kua-matchmaking/v1/search", 404, "Invalid function", "", 0},
        // A literal route equals the whole url: no query part, no trailing '/', no other case.
        {getSearch, 2, "/kua-matchmaking/v1/search?x=1", 404, "Invalid function", "", 0},
        {getSearch, 2, "/kua-matchmaking/v1/search/", 404, "Invalid function", "", 0},
        {getSearch, 2, "/KUA-matchmaking/v1/search", 404, "Invalid function", "", 0},
        {getError, 2, "/kua-matchmaking/v1/search/errors/5/6", 404, "Invalid function", "", 0},
        // The path text reaches the int32 conversion.
        {getError, 2, "/kua-matchmaking/v1/search/errors/x", 0,
         "Value x for 'id' of type int32 is in an incorrect format", "", 0},
        {getError, 2, "/kua-matchmaking/v1/search/errors/", 0, "Expected value for argument 'id'.", "", 0},
        {getError, 2, "/kua-matchmaking/v1/search/errors/%35", 0, nullptr,
         "{\"kind\":\"Invalid\",\"names\":[],\"queueId\":5,\"state\":\"\"}", 1},
        // The placeholder takes the query part too, and the query is bound as well.
        {getError, 2, "/kua-matchmaking/v1/search/errors/5?x=1", 0,
         "Unknown argument 'x' for 'GetKuaMatchmakingV1SearchErrorsById'.", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        module.calls = 0;
        Response response = Send(c.endpoint, c.method, c.url);
        EXPECT_EQ(response.status, c.status);
        if (c.error == nullptr) {
            // The streamed message is evaluated only when the check fails, which is when error
            // holds a value, so the dereference is valid.
            EXPECT_FALSE(response.error.has_value()) << *response.error;
        } else {
            // An empty optional is unequal to any text, so a missing error fails the check without
            // being dereferenced.
            EXPECT_EQ(response.error, c.error);
        }
        EXPECT_EQ(Text(response.body), c.body);
        EXPECT_EQ(module.calls, c.calls);
        EXPECT_EQ(response.statusText, "");
        // Outside the branches on purpose: refused requests must meet the same release checks as
        // answered ones.
        EXPECT_TRUE(response.freeSet);
        EXPECT_TRUE(response.zeroAfterFree);
    }
}

TEST_F(DispatcherTest, HandlerErrorAnswer) {
    // The route matches and the handler runs, so the 404 comes with the handler's own text and not
    // with "Invalid function".
    module.attached = false;
    Response response = Send(getSearch, 2, "/kua-matchmaking/v1/search");
    EXPECT_EQ(response.error, "Not attached to a matchmaking queue.");
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.statusText, "");
    EXPECT_TRUE(response.body.IsEmpty());
}

TEST_F(DispatcherTest, QueryArgumentsOfAReservedPlaceholderRoute) {
    int32_t seen = 0;
    Drex::ApiFunctionBuilder builder = scope.Get("/r{+rest}", [&](std::string rest, int32_t n) {
        ++module.calls;
        seen = n;
        return HandlerResult<std::string>(rest);
    });
    // Names are given in the order of the lambda's parameters after the path is registered. For
    // "/r?n=12" the placeholder captures "?n=12" as rest, and the same query is also parsed and
    // binds 12 to n.
    builder.AddArgument("rest").AddArgument("n");
    Response ok = Send(builder.endpoint, 2, "/r?n=12");
    EXPECT_FALSE(ok.error.has_value()) << *ok.error;
    EXPECT_EQ(Text(ok.body), "\"?n=12\"");
    EXPECT_EQ(seen, 12);

    // A query argument that names no argument: no call, status 0, no body.
    module.calls = 0;
    Response unknown = Send(builder.endpoint, 2, "/r?m=1");
    // The function name in the message is built from the method and the path: Get, R, then ByRest
    // for the placeholder.
    EXPECT_EQ(unknown.error, "Unknown argument 'm' for 'GetRByRest'.");
    EXPECT_EQ(unknown.status, 0u);
    EXPECT_TRUE(unknown.body.IsEmpty());
    EXPECT_EQ(module.calls, 0);
    // A huge index does not make a huge collection.
    Response index = Send(builder.endpoint, 2, "/r?n.2147483647=1");
    // The part after the dot in "n.2147483647" is taken as an index, here the largest int32, and
    // is refused with an error.
    EXPECT_EQ(index.error, "Index 2147483647 is out of range");
}

TEST_F(DispatcherTest, Bodies) {
    struct Case {
        const char* contentType;  // null: none
        std::string body;
        const char* error;  // null: succeeds
        // Checked only for the cases that succeed; the failing cases leave it at 0.
        int32_t queueId;
    };
    // The content type is matched without regard to letter case or a charset parameter, but
    // "text/x-yaml" is not taken for "application/x-yaml". In the case with trailing data the
    // length 11 is given explicitly, since a string built from a bare literal would stop at the
    // zero byte and lose it. An empty JSON body is reported as a missing argument, not as a parse
    // error.
    const Case cases[] = {
        {"application/json", "{\"queueId\":450,\"kind\":\"Lcds\"}", nullptr, 450},
        {"application/json; charset=utf-8", "{\"queueId\":1}", nullptr, 1},
        {"APPLICATION/JSON", "{\"queueId\":2}", nullptr, 2},
        {"application/x-msgpack", "\x81\xA7queueId\x03", nullptr, 3},
        {"application/x-msgpack", std::string("\x81\xA7queueId\x03\x00", 11),
         "Extra MessgePack data found in body", 0},
        {"application/x-yaml", "queueId: 4\n", nullptr, 4},
        {"text/x-yaml", "queueId: 4\n", "Unsupported body content type", 0},
        {nullptr, "{}", "Unsupported body content type", 0},
        {"application/json", "{\"queueId\":\"x\"}",
         "Value x for 'queueId' of type int32 is in an incorrect format", 0},
        {"application/json", "", "A value for 'search' is required.", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        module.calls = 0;
        // Clears what the previous case stored; otherwise an old queueId could pass for the value
        // bound in this case.
        module.search = Search{};
        Request request;
        request.method = 7;
        request.url = "/kua-matchmaking/v1/search";
        request.body = std::vector<uint8_t>(c.body.begin(), c.body.end());
        if (c.contentType != nullptr) request.contentType = c.contentType;
        Response response = Send(putSearch, request);
        // Binding errors set only the error text, so the status is 0 for success and failure
        // alike.
        EXPECT_EQ(response.status, 0u);
        if (c.error == nullptr) {
            EXPECT_FALSE(response.error.has_value()) << *response.error;
            EXPECT_EQ(module.calls, 1);
            EXPECT_EQ(module.search.queueId, c.queueId);
        } else {
            EXPECT_EQ(response.error, c.error);
            EXPECT_EQ(module.calls, 0);
        }
        EXPECT_TRUE(response.body.IsEmpty());
    }
}

TEST_F(DispatcherTest, BodyForAFunctionWithoutBodyArgumentIsIgnored) {
    Request request;
    request.method = 1;
    request.url = "/kua-matchmaking/v1/search";
    // Bodies shows this content type being refused for putSearch. Here no argument takes the body,
    // so its type is not held against the request.
    request.Body("text/x-yaml", "anything");
    Response response = Send(deleteSearch, request);
    EXPECT_FALSE(response.error.has_value());
    EXPECT_EQ(module.calls, 1);
}

TEST_F(DispatcherTest, HostParameters) {
    PluginHostValue five{};
    PluginHostValue::SetSigned(&five, 5);

    // An unnamed parameter counts from the number of captures: position 0 with one capture is argument 1.
    int32_t seenA = 0;
    int32_t seenB = 0;
    Drex::ApiFunctionBuilder builder = scope.Get("/p/{a}", [&](int32_t a, int32_t b) {
        seenA = a;
        seenB = b;
        return Drex::EmptySuccessResult();
    });
    builder.AddPathArgument("a").AddArgument("b");
    Request request;
    // The method is left at the default of Request, which RequestContext observes as 2, the number
    // for Get.
    request.url = "/p/1";
    request.Parameter("", five);
    Response response = Send(builder.endpoint, request);
    EXPECT_FALSE(response.error.has_value()) << *response.error;
    EXPECT_EQ(seenA, 1);
    EXPECT_EQ(seenB, 5);

    // A named parameter replaces the text bound from the path.
    Request named;
    named.url = "/p/1";
    named.Parameter("a", five);
    named.Parameter("b", five);
    EXPECT_FALSE(Send(builder.endpoint, named).error.has_value());
    // The path still says 1, so seeing 5 proves that the host's value won over the captured text.
    EXPECT_EQ(seenA, 5);

    Request unknown;
    unknown.url = "/p/1";
    unknown.Parameter("", five);
    unknown.Parameter("", five);
    // With one capture the two unnamed parameters become arguments 1 and 2. Argument 1 is b, but
    // the handler has no argument 2, so the error names that position.
    EXPECT_EQ(Send(builder.endpoint, unknown).error, "Unknown argument '2' for 'GetPByA'.");
}

TEST_F(DispatcherTest, ResponseHeadAndContentKind) {
    struct Case {
        uint32_t kind;
        uint32_t written;
    };
    // Kinds 0 to 3 are passed on unchanged; 4 and the largest uint32 stand for values outside that
    // range and are written as 0.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 0}, Case{0xFFFFFFFF, 0}}) {
        // A new registry for each round lets "/h" be registered again with a handler that refers
        // to the current case.
        ApiRegistry local;
        Drex::ApiScope localScope{&local, nullptr};
        EndpointInfo* endpoint = localScope
                                     .Post("/h",
                                           [&] {
                                               ApiCallResult result;
                                               result.contentFlag = 9;
                                               result.contentKind = c.kind;
                                               result.head.status = 201;
                                               result.head.statusText = "Created";
                                               result.head.headers = {{"A", "1"}, {"B", "2"}};
                                               return result;
                                           })
                                     .endpoint;
        Request request;
        request.method = 6;
        request.url = "/h";
        Response response = ServeTest::Call(local, endpoint, request);
        EXPECT_EQ(response.contentKind, c.written);
        EXPECT_EQ(response.contentFlag, 9);
        EXPECT_EQ(response.status, 201u);
        EXPECT_EQ(response.statusText, "Created");
        // Sorting makes the comparison independent of the order in which the headers are written.
        std::sort(response.headers.begin(), response.headers.end());
        EXPECT_EQ(response.headers,
                  (std::vector<std::pair<std::string, std::string>>{{"A", "1"}, {"B", "2"}}));
        EXPECT_TRUE(response.zeroAfterFree);
    }
}

TEST_F(DispatcherTest, StreamedBody) {
    // Must stay in scope until Send has returned, because the stream's destructor writes to it.
    int destroyed = 0;
    EndpointInfo* endpoint = scope
                                 .Get("/stream",
                                      [&] {
                                          ApiCallResult result;
                                          result.Stream() =
                                              std::make_unique<TextStream>("streamed body", destroyed);
                                          return result;
                                      })
                                 .endpoint;
    Response response = Send(endpoint, 2, "/stream");
    EXPECT_TRUE(response.streamed);
    // The size is the whole text: 8 letters, a space and 4 letters make 13.
    EXPECT_EQ(response.streamSize, 13u);
    EXPECT_EQ(response.streamText, "streamed body");
    // The stream must be gone once Send returns, and a count of 2 would mean that a second object
    // was made or destroyed.
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(Drex::StreamRead(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DispatcherTest, OtherMethodsCarryTheirName) {
    // For method 8 the number alone does not select the endpoint. The request must also carry the
    // same method name, so another name or none at all gives 404.
    EndpointInfo* endpoint = scope.Register(8, "/purge", [] { return Drex::EmptySuccessResult(); }).endpoint;
    endpoint->methodName = "PURGE";
    Request request;
    request.method = 8;
    request.url = "/purge";
    request.methodName = "PURGE";
    EXPECT_FALSE(Send(endpoint, request).error.has_value());
    request.methodName = "FETCH";
    EXPECT_EQ(Send(endpoint, request).status, 404u);
    request.methodName.reset();
    EXPECT_EQ(Send(endpoint, request).status, 404u);
}

TEST_F(DispatcherTest, RequestContext) {
    // Filled field by field inside the handler, so that the context can be examined after the call
    // has ended.
    Drex::ApiCallContext seen;
    EndpointInfo* endpoint =
        scope
            .Get("/ctx/{n}",
                 [&](Drex::ApiCallContext& context, int32_t n) {
                     seen.hostContext = context.hostContext;
                     seen.registry = context.registry;
                     seen.requestTime = context.requestTime;
                     seen.method = context.method;
                     seen.url = context.url;
                     seen.headers = context.headers;
                     seen.version = context.version;
                     // Adds the argument count to n so that one number proves both: 3 from the
                     // path plus 1 argument gives 4. The context parameter is not counted as an
                     // argument.
                     return HandlerResult<int32_t>(n + static_cast<int32_t>(context.arguments.size()));
                 })
            .AddPathArgument("n")
            .endpoint;
    Request request;
    request.url = "/ctx/3";
    request.hostContext = 77;
    request.headers = {{"h", "1"}, {"h", "2"}, {"Other", "x"}};
    Response response = Send(endpoint, request);
    EXPECT_FALSE(response.error.has_value()) << *response.error;
    EXPECT_EQ(Text(response.body), "4");
    EXPECT_EQ(seen.hostContext, 77u);
    EXPECT_EQ(seen.registry, &registry);
    EXPECT_GT(seen.requestTime, int64_t{16000000000000000});  // after 2020
    EXPECT_EQ(seen.method, 2u);
    EXPECT_EQ(seen.url, "/ctx/3");
    // The request sends "h" twice and the context keeps one entry for it, with the later value
    // "2".
    EXPECT_EQ(seen.headers, (std::unordered_map<std::string, std::string>{{"h", "2"}, {"Other", "x"}}));
    EXPECT_EQ(seen.version, 1u);
}

TEST_F(DispatcherTest, HostInputThatLeadsNowhere) {
    // Starts out value-initialised because HandleEndpoint releases an answer that the struct
    // already holds, so its members must not be indeterminate.
    PluginHostResponse response{};
    Drex::ApiRegistry::HandleEndpoint(&response, nullptr);
    Response none = ServeTest::Read(response);
    EXPECT_EQ(none.error, "Invalid function");
    EXPECT_EQ(none.status, 404u);

    Request request;
    request.url = "/kua-matchmaking/v1/search";
    PluginHostRequest packed = request.Pack(nullptr);
    Drex::ApiRegistry::HandleEndpoint(&response, &packed);
    EXPECT_EQ(ServeTest::Read(response).error, "Invalid function");

    // A record that names the registry but has null as its other member is answered like a request
    // without a record.
    Drex::ApiDispatchRecord empty{&registry, nullptr};
    packed = request.Pack(&empty);
    Drex::ApiRegistry::HandleEndpoint(&response, &packed);
    EXPECT_EQ(ServeTest::Read(response).error, "Invalid function");

    // A null url and null header and parameter arrays with counts.
    Drex::ApiDispatchRecord* record = registry.SetDispatchRecord(getSearch->function->name, getSearch);
    packed = request.Pack(record);
    packed.url = nullptr;
    packed.headerCount = 3;
    packed.parameterCount = 3;
    Drex::ApiRegistry::HandleEndpoint(&response, &packed);
    EXPECT_EQ(ServeTest::Read(response).status, 404u);
    // There is nowhere to write an answer, so the check is simply that the call returns.
    Drex::ApiRegistry::HandleEndpoint(nullptr, &packed);
}

TEST_F(DispatcherTest, ResponseHeldBeforeIsReleased) {
    // The same record answered twice without the host freeing it in between: the first answer is
    // released by the second call (the sanitizer build reports a leak otherwise).
    Drex::ApiDispatchRecord* record = registry.SetDispatchRecord(getSearch->function->name, getSearch);
    Request request;
    request.url = "/kua-matchmaking/v1/search";
    PluginHostRequest packed = request.Pack(record);
    PluginHostResponse response{};
    Drex::ApiRegistry::HandleEndpoint(&response, &packed);
    // Makes the second answer differ from the first: the first has a body and no error, the second
    // an error and no body. Anything left over from the first would show in the checks below.
    module.attached = false;
    Drex::ApiRegistry::HandleEndpoint(&response, &packed);
    Response second = ServeTest::Read(response);
    EXPECT_EQ(second.error, "Not attached to a matchmaking queue.");
    EXPECT_TRUE(second.body.IsEmpty());
}

TEST_F(DispatcherTest, EmptyPathRoutesByFunctionName) {
    EndpointInfo* endpoint = scope.Get("", [] { return Drex::EmptySuccessResult(); }).endpoint;
    // An assertion that ends the test, because the next lines use this name as the url. With an
    // empty path the name comes from the method alone.
    ASSERT_EQ(endpoint->function->name, "Get");
    EXPECT_FALSE(Send(endpoint, 2, "Get").error.has_value());
    EXPECT_EQ(Send(endpoint, 2, "/").status, 404u);
}

TEST_F(DispatcherTest, HandlerExceptionBecomesAnErrorAnswer) {
    // The lambda states its return type because a body that only throws would otherwise be deduced
    // to return void. The exception's own text, "boom", does not reach the host; the answer has a
    // fixed message and status 500.
    EndpointInfo* endpoint =
        scope.Get("/throw", []() -> ApiCallResult { throw std::runtime_error("boom"); }).endpoint;
    Response response = Send(endpoint, 2, "/throw");
    EXPECT_EQ(response.error, "Internal server error");
    EXPECT_EQ(response.status, 500u);
    EXPECT_TRUE(response.zeroAfterFree);
}

TEST_F(DispatcherTest, MegabytePathAnswersNormally) {
    EndpointInfo* endpoint =
        scope.Get("/a/{+rest}", [](std::string rest) { return HandlerResult<uint32_t>(rest.size()); })
            .AddPathArgument("rest")
            .endpoint;
    // The capture is what follows "/a/", so rest has 1 << 20 = 1048576 characters and the handler
    // returns that number as the body.
    std::string url = "/a/" + std::string(1 << 20, 'x');
    Response response = Send(endpoint, 2, url);
    EXPECT_FALSE(response.error.has_value());
    EXPECT_EQ(Text(response.body), std::to_string(1 << 20));
    // {id} does not match across '/', so a long run of slashes must end as an ordinary 404.
    EXPECT_EQ(Send(getError, 2, "/kua-matchmaking/v1/search/errors/" + std::string(1 << 20, '/')).status,
              404u);
}

}  // namespace
