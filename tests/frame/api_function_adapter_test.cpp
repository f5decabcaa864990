/*
 * Checks how a handler turns a list of loosely typed values into a callable's parameters, calls
 * it, and turns the answer into an ApiCallResult. Most tests declare a route through the scope,
 * take the adapter held by the endpoint record and drive it with Run; a few build a
 * TypedApiFunctionAdapter directly or use the function's own handler. The pack returned by
 * ParseArguments carries the converted arguments to Invoke and goes back to FreeArguments even
 * after a failed conversion. The fixture registers the test types before a route is declared,
 * since record conversions depend on them.
 */
#include "sdk/frame/api_function_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/frame/api_scope.h"
#include "serve_test_support.h"

namespace {

using Drex::ApiCallResult;
using Drex::ApiFunctionAdapter;
using Drex::ApiRegistry;
using Drex::HandlerResult;
using Drex::Value;
using ServeTest::QueueKind;
using ServeTest::Search;

class AdapterTest : public testing::Test {
protected:
    AdapterTest() { ServeTest::RegisterTestTypes(registry); }

    // The returned pointer is borrowed. The endpoint record owns the adapter and lives in the
    // registry, so the pointer stays usable after a temporary builder is gone.
    ApiFunctionAdapter* Handler(const Drex::ApiFunctionBuilder& builder) {
        return builder.endpoint->handler.get();
    }

    // ParseArguments, Invoke while ok, FreeArguments: the dispatcher's order.
    ApiCallResult Run(ApiFunctionAdapter* handler, std::vector<Value> arguments) {
        ApiCallResult result;
        void* pack = handler->ParseArguments(result, arguments, 0);
        // A pack is expected even when a conversion failed, so the error cases reach FreeArguments
        // as well.
        EXPECT_NE(pack, nullptr);
        // A failed conversion skips the call, which is why the error cases below can expect zero
        // calls. The context is null, so a handler that reads its request context can't be driven
        // through Run.
        if (result.IsOk()) handler->Invoke(result, nullptr, pack, 0);
        handler->FreeArguments(pack);
        return result;
    }

    ApiRegistry registry;
    // The scope is given the registry's address, so the registry is declared first and destroyed
    // last. The null is the tag list: functions declared here carry no tags.
    Drex::ApiScope scope{&registry, nullptr};
    int calls = 0;
};

TEST_F(AdapterTest, TypedErrorAnswerIsNotConverted) {
    // The value is of an unregistered record: converting it would fail with another message.
    ApiFunctionAdapter* handler = Handler(scope.Get("/x", [this] {
        ++calls;
        HandlerResult<ServeTest::Unregistered> answer =
            Drex::NotFound("Not attached to a matchmaking queue.");
        return answer;
    }));
    ApiCallResult result = Run(handler, {});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError(), "Not attached to a matchmaking queue.");
    // The handler sets no status itself. The 404 comes with NotFound and has to survive the step
    // from the typed answer to the untyped result.
    EXPECT_EQ(result.head.status, 404);
}

// Covers both halves of a successful typed answer: the record becomes a value keyed by field name,
// and the response details next to it are carried over unchanged.
TEST_F(AdapterTest, TypedSuccessGivesTheConvertedRecordAndTheAnswersHead) {
    ApiFunctionAdapter* handler = Handler(scope.Get("/x", [] {
        Search search;
        search.queueId = 420;
        search.state = "Searching";
        search.kind = QueueKind::TeamBuilder;
        search.names = {"a", "b"};
        HandlerResult<Search> answer(search);
        // Head and content fields sit in the answer's error part even on success. Each gets a
        // distinct non-default value, so a field that is dropped or swapped shows up in the checks
        // below.
        answer.error.head.status = 201;
        answer.error.head.statusText = "Created";
        answer.error.head.headers["X-Id"] = "7";
        answer.error.contentFlag = 1;
        answer.error.contentKind = 2;
        return answer;
    }));
    ApiCallResult result = Run(handler, {});
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    EXPECT_EQ(result.body.value["queueId"].GetSigned(), 420);
    EXPECT_EQ(*result.body.value["state"].GetString(), "Searching");
    // The kind is asserted first because the next line dereferences GetEnum. An enum stays an enum
    // in the value, with TeamBuilder carried as the number 2, and isn't flattened to text.
    ASSERT_EQ(result.body.value["kind"].Kind(), Drex::ValueKind::Enum);
    EXPECT_EQ(result.body.value["kind"].GetEnum()->value, 2);
    EXPECT_EQ(result.body.value["names"].Size(), 2u);
    EXPECT_EQ(result.head.status, 201);
    EXPECT_EQ(result.head.statusText, "Created");
    EXPECT_EQ(result.head.headers.at("X-Id"), "7");
    EXPECT_EQ(result.contentFlag, 1);
    EXPECT_EQ(result.contentKind, 2u);
}

// Zero means that the handler chose no status. The adapter leaves it so and doesn't put in 200 by
// itself.
TEST_F(AdapterTest, FreshAnswerHeadLeavesStatusZero) {
    ApiFunctionAdapter* handler = Handler(scope.Get("/x", [] { return HandlerResult<Search>(Search{}); }));
    ApiCallResult result = Run(handler, {});
    ASSERT_TRUE(result.IsOk());
    EXPECT_EQ(result.head.status, 0);
    EXPECT_TRUE(result.head.statusText.empty());
    EXPECT_TRUE(result.head.headers.empty());
}

TEST_F(AdapterTest, VectorResult) {
    ApiFunctionAdapter* handler = Handler(scope.Get("/x", [] {
        std::vector<Search> list(3);
        // Just the last of the three elements is marked, so finding 9 at index 2 checks the order
        // of the elements as well as their number.
        list[2].queueId = 9;
        return HandlerResult<std::vector<Search>>(list);
    }));
    ApiCallResult result = Run(handler, {});
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    ASSERT_EQ(result.body.value.Kind(), Drex::ValueKind::Collection);
    ASSERT_EQ(result.body.value.Size(), 3u);
    EXPECT_EQ(result.body.value[2]["queueId"].GetSigned(), 9);
}

// Runs one int32 path argument through missing, textual and numeric input. The declared name "id"
// appears in each error text, so renaming the argument changes the expected messages.
TEST_F(AdapterTest, Int32ArgumentConversion) {
    int32_t seen = 0;
    ApiFunctionAdapter* handler = Handler(scope
                                              .Get("/e/{id}",
                                                   [&](int32_t id) {
                                                       ++calls;
                                                       seen = id;
                                                       return HandlerResult<Search>(Search{});
                                                   })
                                              .AddPathArgument("id"));
    struct Case {
        Value input;
        const char* error;  // null: converts
        int32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({Value(), "A value for 'id' is required.", 0});
    Value text;
    text = "5";
    cases.push_back({text, nullptr, 5});
    // The lowest int32 still converts, while 2147483648 below is one above the highest,
    // 2147483647, and has to be reported as out of range instead of wrapping to a negative number.
    text = "-2147483648";
    cases.push_back({text, nullptr, INT32_MIN});
    text = "2147483648";
    cases.push_back({text, "Value 2147483648 for 'id' of type int32 is out of range", 0});
    text = "abc";
    cases.push_back({text, "Value abc for 'id' of type int32 is in an incorrect format", 0});
    Value number;
    // A 64-bit number is accepted for the 32-bit parameter as long as its value fits, as 77 does.
    number = int64_t{77};
    cases.push_back({number, nullptr, 77});
    for (const Case& c : cases) {
        // The handler and its captured variables are shared by the cases, so both are reset;
        // otherwise a call from an earlier case could hide a missing one.
        calls = 0;
        seen = 0;
        ApiCallResult result = Run(handler, {c.input});
        if (c.error == nullptr) {
            EXPECT_TRUE(result.IsOk()) << result.GetError();
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(seen, c.expected);
        } else {
            EXPECT_EQ(result.GetError(), c.error);
            EXPECT_EQ(calls, 0);
        }
    }
    // No value at all (fewer values than arguments) is a missing value.
    calls = 0;
    ApiCallResult result = Run(handler, {});
    EXPECT_EQ(result.GetError(), "A value for 'id' is required.");
    EXPECT_EQ(calls, 0);
}

// Converts a structured value into a Search and then tries three inputs that must fail: an empty
// value, a plain text and a record with a bad enum.
TEST_F(AdapterTest, RecordArgumentConversion) {
    Search received;
    ApiFunctionAdapter* handler = Handler(scope
                                              .Put("/s",
                                                   [&](const Search& search) {
                                                       received = search;
                                                       return Drex::EmptySuccessResult();
                                                   })
                                              .AddBodyArgument("search"));
    Value body;
    // The state field is left out and the conversion still succeeds, so a record may arrive with
    // some of its fields. The enum is given by name, and Append turns the empty value into a
    // collection.
    body["queueId"] = int64_t{450};
    body["kind"] = "Lcds";
    body["names"].Append() = "x";
    ApiCallResult ok = Run(handler, {body});
    ASSERT_TRUE(ok.IsOk()) << ok.GetError();
    EXPECT_EQ(received.queueId, 450);
    EXPECT_EQ(received.kind, QueueKind::Lcds);
    EXPECT_EQ(received.names, std::vector<std::string>{"x"});
    EXPECT_TRUE(ok.body.value.IsEmpty());

    EXPECT_EQ(Run(handler, {Value()}).GetError(), "A value for 'search' is required.");
    Value text;
    text = "5";
    // The message calls the record TestSearch, not by its C++ name Search, and a text in place of
    // a structure isn't parsed.
    EXPECT_EQ(Run(handler, {text}).GetError(),
              "Couldn't assign value to 'search' of type TestSearch because the input not a structure.");
    Value badKind;
    badKind["kind"] = "Ranked";
    // One field that can't be converted fails the whole record. The exact message isn't pinned
    // here.
    EXPECT_FALSE(Run(handler, {badKind}).IsOk());
}

// A callable that returns ApiCallResult needs no conversion: its result, error and status
// included, becomes the result of the call.
TEST_F(AdapterTest, UntypedAnswerReplacesTheResult) {
    ApiFunctionAdapter* handler = Handler(scope.Post("/p", [] {
        ApiCallResult answer(Drex::HttpError(500, "Can't accept ready check for invalid queueId"));
        return answer;
    }));
    ApiCallResult result = Run(handler, {});
    EXPECT_EQ(result.GetError(), "Can't accept ready check for invalid queueId");
    EXPECT_EQ(result.head.status, 500);
}

TEST_F(AdapterTest, HandlerWithoutEndpointRecordLooksTypesUp) {
    Search received;
    // With a null endpoint the adapter has no declared argument or result types to read, so it
    // depends on the registry passed here to find Search when the call is made.
    Drex::TypedApiFunctionAdapter<ApiCallResult(const Search&)> handler(nullptr, &registry,
                                                                        [&](const Search& s) {
                                                                            received = s;
                                                                            return Drex::EmptySuccessResult();
                                                                        });
    // A missing name is an empty string, not null, while the missing types are null pointers.
    EXPECT_STREQ(handler.GetArgumentName(0), "");
    EXPECT_EQ(handler.GetArgumentType(0), nullptr);
    EXPECT_EQ(handler.GetResultTypeId(), nullptr);
    Value body;
    body["state"] = "Found";
    ApiCallResult result = Run(&handler, {body});
    ASSERT_TRUE(result.IsOk()) << result.GetError();
    EXPECT_EQ(received.state, "Found");

    Drex::TypedApiFunctionAdapter<HandlerResult<Search>()> typed(nullptr, &registry, [] {
        Search s;
        s.queueId = 3;
        return HandlerResult<Search>(s);
    });
    ApiCallResult typedResult = Run(&typed, {});
    ASSERT_TRUE(typedResult.IsOk()) << typedResult.GetError();
    EXPECT_EQ(typedResult.body.value["queueId"].GetSigned(), 3);
}

// Goes through the three steps by hand because Run passes a null context and this handler reads
// one.
TEST_F(AdapterTest, ContextHandlerReceivesTheContext) {
    std::string url;
    Drex::TypedApiFunctionAdapter<ApiCallResult(Drex::ApiCallContext&, int32_t)> handler(
        nullptr, &registry, [&](Drex::ApiCallContext& context, int32_t n) {
            url = context.url + "#" + std::to_string(n);
            return Drex::EmptySuccessResult();
        });
    EXPECT_EQ(handler.GetParameterTypeId(), Drex::RequestContextTypeId());
    Value n;
    n = int64_t{4};
    // One value is enough for two parameters: the context takes no slot in the list, so the first
    // value goes to n. The context itself is given to Invoke, not to ParseArguments.
    std::vector<Value> arguments{n};
    ApiCallResult result;
    void* pack = handler.ParseArguments(result, arguments, 0);
    Drex::ApiCallContext context;
    context.url = "/u";
    handler.Invoke(result, &context, pack, 0);
    handler.FreeArguments(pack);
    EXPECT_EQ(url, "/u#4");
}

// The function's own handler has a smaller interface, without a context or the trailing number,
// but must run the same code as the route handler.
TEST_F(AdapterTest, FunctionHandlerCallsTheSameCallable) {
    Drex::ApiFunctionBuilder builder = scope.Get("/e/{id}", [&](int32_t id) {
        // Adding id instead of counting checks two things at once: the text "21" arrived as 21,
        // and the call happened once. The doubled answer is then 42.
        calls += id;
        return HandlerResult<int32_t>(id * 2);
    });
    builder.AddPathArgument("id");
    Drex::FunctionHandler* handler = builder.function->handler.get();
    ASSERT_NE(handler, nullptr);
    Value id;
    id = "21";
    std::vector<Value> arguments{id};
    ApiCallResult result;
    void* pack = handler->ParseArguments(result, arguments);
    ASSERT_TRUE(result.IsOk());
    handler->Invoke(result, pack);
    handler->FreeArguments(pack);
    EXPECT_EQ(calls, 21);
    EXPECT_EQ(result.body.value.GetSigned(), 42);
}

}  // namespace
