/*
 * Checks how a route declaration becomes registry records. A scope call derives a function name
 * from the HTTP method and the path, reads result and argument types from the callable, and stores
 * the function, its endpoint and a handler for each. The builder it returns then names the
 * arguments one after another and records where each is found in the request. The tests also cover
 * a repeated declaration, which leaves the first in place, a scope without a registry, and the
 * release of the stored callables.
 */
#include "sdk/frame/api_scope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serve_test_support.h"

namespace {

using Drex::ApiCallResult;
using Drex::ApiRegistry;
using Drex::ApiScope;
using Drex::BindingKind;
using Drex::EndpointInfo;
using Drex::FunctionInfo;
using Drex::HandlerResult;
using ServeTest::Search;

// Type references store the binding kind as a plain uint32_t, so the scoped enum needs a cast
// before it can be compared with them.
constexpr uint32_t Kind(BindingKind kind) {
    return static_cast<uint32_t>(kind);
}

// --- Names ------------------------------------------------------------------------------------------------

TEST(MakeApiNameTest, PrefixesAndSeparators) {
    struct Case {
        const char* prefix;
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"", "kua-matchmaking", "KuaMatchmaking"},
        {"GET", "/kua-matchmaking/v1/search/errors/{id}", "GetKuaMatchmakingV1SearchErrorsById"},
        {"DELETE", "/kua-matchmaking/v1/search", "DeleteKuaMatchmakingV1Search"},
        {"POST", "/kua-matchmaking/v1/ready-check/accept", "PostKuaMatchmakingV1ReadyCheckAccept"},
        // Every separator drops out and capitalises what follows.
        {"", "a!b+c-d.e/f_g", "ABCDEFG"},
        // '+' after '{' is a separator too; '#' is an ordinary byte and clears the flag.
        {"", "/a/{+rest}", "AByRest"},
        {"", "/a/{#frag}", "ABy#frag"},
        // '}' leaves the flag alone.
        {"", "/a}b", "Ab"},
        {"", "/{}x", "ByX"},
        // A digit clears the flag, so the letter after it stays lower case.
        {"", "/2fa", "2fa"},
        {"", "/v1", "V1"},
        {"", "already Spaced", "Already Spaced"},
        // Only the prefix's first byte keeps its case.
        {"pOsT", "/x", "PostX"},
        {"X", "", "X"},
        {"X", "/y", "XY"},
        {"", "", ""},
        {nullptr, "/n", "N"},
        {"GET", nullptr, "Get"},
    };
    for (const Case& c : cases) {
        // A null prefix or text counts as empty. The failure message replaces null pointers
        // itself, because streaming a null char pointer is undefined.
        EXPECT_EQ(Drex::MakeApiName(c.prefix, c.text), c.name)
            << (c.prefix ? c.prefix : "<null>") << " " << (c.text ? c.text : "<null>");
    }
}

// The codes used are 2 for GET, 7 for PUT and 5 for PATCH. Without a method word, codes 8 and 0
// give the same name for the same path, so such routes would collide.
TEST(MakeApiNameTest, EndpointFunctionNameUsesTheMethodWord) {
    EXPECT_EQ(Drex::EndpointFunctionName(2, "/kua-matchmaking/v1/search"), "GetKuaMatchmakingV1Search");
    EXPECT_EQ(Drex::EndpointFunctionName(7, "/a"), "PutA");
    EXPECT_EQ(Drex::EndpointFunctionName(5, "/a"), "PatchA");
    // Other and unknown codes have no method word.
    EXPECT_EQ(Drex::EndpointFunctionName(8, "/a"), "A");
    EXPECT_EQ(Drex::EndpointFunctionName(0, "/a"), "A");
}

// --- Registration -----------------------------------------------------------------------------------------

class Module {
public:
    // Returning the plain record works because HandlerResult converts from it implicitly. The
    // methods of this class vary in result, parameters and constness so that BindMember meets each
    // form.
    HandlerResult<Search> GetSearch() { return search; }
    HandlerResult<Search> GetError(int32_t id) {
        Search s;
        s.queueId = id;
        return s;
    }
    HandlerResult<std::vector<Search>> GetErrors() { return std::vector<Search>{search}; }
    ApiCallResult DeleteSearch() { return Drex::EmptySuccessResult(); }
    ApiCallResult Accept() { return Drex::EmptySuccessResult(); }
    // The parameter is a const reference, yet the declared argument type is expected to be the
    // plain record.
    ApiCallResult PutSearch(const Search& s) {
        search = s;
        return Drex::EmptySuccessResult();
    }
    HandlerResult<Search> Peek() const { return search; }

    Search search;
};

// The constructor registers the test types first, so that a declaration using Search can refer to
// its type record.
class RouteDeclarationTest : public testing::Test {
protected:
    RouteDeclarationTest() { ServeTest::RegisterTestTypes(registry); }

    FunctionInfo* Function(const char* name) { return registry.FindFunction(name); }

    ApiRegistry registry;
    std::vector<std::string> tags{"Plugins", "Plugin kua-matchmaking"};
    // The scope gets pointers to both the registry and the tags, so these are declared before it
    // and outlive it.
    ApiScope scope{&registry, &tags};
    Module module;
};

// Declares six routes and then compares the function and endpoint records with a table. Result and
// argument types come from the member function signatures, while argument names and locations come
// from the builder calls.
TEST_F(RouteDeclarationTest, RegistersFunctionsWithTheirTypesAndEndpoints) {
    const Drex::TypeInfo* search = registry.FindType(StaticType::Id<Search>());
    ASSERT_NE(search, nullptr);

    scope.Get("/kua-matchmaking/v1/ready-check", Drex::BindMember(&module, &Module::GetSearch));
    scope.Get("/kua-matchmaking/v1/search/errors/{id}", Drex::BindMember(&module, &Module::GetError))
        .AddPathArgument("id");
    scope.Get("/kua-matchmaking/v1/search/errors", Drex::BindMember(&module, &Module::GetErrors));
    scope.Delete("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::DeleteSearch));
    scope.Post("/kua-matchmaking/v1/ready-check/accept", Drex::BindMember(&module, &Module::Accept));
    scope.Put("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::PutSearch))
        .AddBodyArgument("search");

    struct Expected {
        const char* name;
        uint32_t method;
        const char* path;
        Drex::TypeRef result;
        std::vector<Drex::TypeRef> arguments;
        std::vector<uint32_t> locations;
    };
    // A handler that returns ApiCallResult says nothing about its body, so its result is a bare
    // Object without a type record.
    const Drex::TypeRef object{Kind(BindingKind::Object), 0, nullptr};
    const Drex::TypeRef record{Kind(BindingKind::Struct), 0, search};
    // The three parts of a type reference are the kind, the element kind and the type record. A
    // vector of Search is therefore Vector, Struct and the Search record, while a single Search
    // has 0 in the middle. Location 2 stands for the path and 5 for the body.
    const Expected expected[] = {
        {"GetKuaMatchmakingV1ReadyCheck", 2, "/kua-matchmaking/v1/ready-check", record, {}, {}},
        {"GetKuaMatchmakingV1SearchErrorsById",
         2,
         "/kua-matchmaking/v1/search/errors/{id}",
         record,
         {{Kind(BindingKind::Int32), 0, nullptr}},
         {2}},
        {"GetKuaMatchmakingV1SearchErrors",
         2,
         "/kua-matchmaking/v1/search/errors",
         {Kind(BindingKind::Vector), Kind(BindingKind::Struct), search},
         {},
         {}},
        {"DeleteKuaMatchmakingV1Search", 1, "/kua-matchmaking/v1/search", object, {}, {}},
        {"PostKuaMatchmakingV1ReadyCheckAccept", 6, "/kua-matchmaking/v1/ready-check/accept", object, {}, {}},
        {"PutKuaMatchmakingV1Search", 7, "/kua-matchmaking/v1/search", object, {record}, {5}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        FunctionInfo* function = Function(e.name);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->result, e.result);
        // Asserted, not just expected, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(function->arguments.size(), e.arguments.size());
        for (size_t i = 0; i < e.arguments.size(); ++i) {
            EXPECT_EQ(function->arguments[i].type, e.arguments[i]);
            EXPECT_FALSE(function->arguments[i].optional);
        }
        EXPECT_EQ(function->tags, tags);
        EXPECT_NE(function->handler, nullptr);

        EndpointInfo* endpoint = registry.FindEndpoint(function);
        ASSERT_NE(endpoint, nullptr);
        EXPECT_EQ(endpoint->function, function);
        EXPECT_EQ(endpoint->method, e.method);
        EXPECT_EQ(endpoint->path, e.path);
        EXPECT_EQ(endpoint->methodName, "");
        EXPECT_EQ(endpoint->argumentLocations, e.locations);
        ASSERT_NE(endpoint->handler, nullptr);
        EXPECT_EQ(endpoint->handler->GetEndpoint(), endpoint);
        EXPECT_EQ(endpoint->handler->GetRegistry(), &registry);
        // None of these handlers takes a request context, which shows as the void id.
        EXPECT_EQ(endpoint->handler->GetParameterTypeId(), StaticType::Id<void>());
        EXPECT_NE(endpoint->handler->GetCallable(), nullptr);
        // The function's handler and the route handler hold two copies of the callable.
        EXPECT_NE(endpoint->handler->GetCallable(), function->handler->GetCallable());
    }
    EXPECT_EQ(Function("GetKuaMatchmakingV1SearchErrorsById")->arguments[0].name, "id");
    EXPECT_EQ(Function("PutKuaMatchmakingV1Search")->arguments[0].name, "search");
}

// One slash at most is removed from the end, so "/a//" keeps one and becomes "/a/". A path that is
// just "/" stays, as it would otherwise become empty.
TEST_F(RouteDeclarationTest, SetPathDropsOneTrailingSlash) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/", "/a"}, {"/", "/"}, {"/a//", "/a/"}, {"", ""}, {"/a/{id}/", "/a/{id}"}};
    for (const auto& [path, stored] : cases) {
        // One registry per path: "/a/" and "/a//" make the same function name.
        ApiRegistry local;
        ApiScope localScope{&local, nullptr};
        Drex::ApiFunctionBuilder builder =
            localScope.Get(path, Drex::BindMember(&module, &Module::GetSearch));
        EXPECT_EQ(builder.endpoint->path, stored) << path;
    }
}

// The same method and path give the same function name, so the second declaration finds the first.
// It must then leave the handlers, path, method, arguments and tags as they were, even though a
// different callable, other tags and further builder calls are supplied.
TEST_F(RouteDeclarationTest, SecondDeclarationChangesNothing) {
    scope.Get("/a/{id}", Drex::BindMember(&module, &Module::GetError)).AddPathArgument("id", "first");
    FunctionInfo* function = Function("GetAById");
    ASSERT_NE(function, nullptr);
    EndpointInfo* endpoint = registry.FindEndpoint(function);
    // The raw pointers are kept to show later that neither handler was replaced by an equivalent
    // new one.
    Drex::ApiFunctionAdapter* handler = endpoint->handler.get();
    Drex::FunctionHandler* functionHandler = function->handler.get();

    std::vector<std::string> otherTags{"Other"};
    ApiScope other{&registry, &otherTags};
    Drex::ApiFunctionBuilder second =
        other.Get("/a/{id}", [](int32_t) { return HandlerResult<Search>(Drex::NotFound("")); });
    // The builder of a repeated declaration still accepts chained calls but ignores them.
    // Otherwise this line would turn GET "/a/{id}" into POST "/b" and add a body argument.
    second.AddBodyArgument("body", "second").SetMethod(Drex::HttpMethod::Post).SetPath("/b");
    EXPECT_TRUE(second.existed);

    EXPECT_EQ(Function("GetAById"), function);
    EXPECT_EQ(registry.FindEndpoint(function), endpoint);
    EXPECT_EQ(endpoint->handler.get(), handler);
    EXPECT_EQ(function->handler.get(), functionHandler);
    EXPECT_EQ(endpoint->path, "/a/{id}");
    EXPECT_EQ(endpoint->method, 2u);
    EXPECT_EQ(endpoint->argumentLocations, std::vector<uint32_t>{2});
    ASSERT_EQ(function->arguments.size(), 1u);
    EXPECT_EQ(function->arguments[0].name, "id");
    EXPECT_EQ(function->arguments[0].description, "first");
    EXPECT_EQ(function->tags, tags);
    Drex::ApiRegistry::EndpointMap endpoints;
    registry.GetEndpoints(endpoints);
    EXPECT_EQ(endpoints.size(), 1u);
}

TEST_F(RouteDeclarationTest, ArgumentLocationsGrowWithTheDeclaredArguments) {
    // A callable without parameters declared with more arguments than it takes: the slots and their
    // locations grow, Any filling the gaps.
    Drex::ApiFunctionBuilder builder = scope.Post("/x", Drex::BindMember(&module, &Module::Accept));
    builder.AddArgument("query").AddBodyArgument("body").AddArgument("other").AddPathArgument("p");
    // The index counts the arguments declared so far and so is the slot of the next one. Plain
    // AddArgument leaves location 0, AddBodyArgument stores 5 and AddPathArgument 2, which gives
    // 0, 5, 0, 2 in the order of the calls.
    EXPECT_EQ(builder.index, 4u);
    EXPECT_EQ(builder.endpoint->argumentLocations, (std::vector<uint32_t>{0, 5, 0, 2}));
    FunctionInfo* function = Function("PostX");
    ASSERT_EQ(function->arguments.size(), 4u);
    EXPECT_EQ(function->arguments[1].name, "body");
    EXPECT_EQ(function->arguments[3].name, "p");
}

TEST_F(RouteDeclarationTest, ScopeWithoutTagsAndOtherCallables) {
    ApiScope bare{&registry, nullptr};
    // The cast makes BindMember take a pointer to a const object together with a const member
    // function.
    bare.Get("/const", Drex::BindMember(static_cast<const Module*>(&module), &Module::Peek));
    bare.Get("/optional", [](std::optional<int32_t> n) { return HandlerResult<int32_t>(n.value_or(-1)); });
    bare.Get("/context", [](const Drex::ApiCallContext&, int32_t) { return Drex::EmptySuccessResult(); });

    FunctionInfo* constant = Function("GetConst");
    ASSERT_NE(constant, nullptr);
    EXPECT_TRUE(constant->tags.empty());

    FunctionInfo* optional = Function("GetOptional");
    ASSERT_NE(optional, nullptr);
    EXPECT_EQ(optional->result, (Drex::TypeRef{Kind(BindingKind::Int32), 0, nullptr}));
    ASSERT_EQ(optional->arguments.size(), 1u);
    // An optional parameter is stored as its inner type with a flag beside it, so the kind stays
    // Int32.
    EXPECT_TRUE(optional->arguments[0].optional);
    EXPECT_EQ(optional->arguments[0].type.kind, Kind(BindingKind::Int32));

    // The request context is no argument of the function.
    FunctionInfo* context = Function("GetContext");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->arguments.size(), 1u);
    const Drex::TypeId* parameter = registry.FindEndpoint(context)->handler->GetParameterTypeId();
    // The dispatcher can tell from this id that the handler wants a context. The void id and a
    // null id both count as no context.
    EXPECT_TRUE(Drex::IsRequestContextType(parameter));
    EXPECT_FALSE(Drex::IsRequestContextType(StaticType::Id<void>()));
    EXPECT_FALSE(Drex::IsRequestContextType(nullptr));
}

// An empty scope has null pointers for both registry and tags. The declaration must still return a
// builder whose calls can be chained, with each of them leaving the null records alone.
TEST(RouteDeclarationWithoutRegistryTest, BuilderDoesNothing) {
    ApiScope scope{};
    Drex::ApiFunctionBuilder builder = scope.Get("/x", [] { return Drex::EmptySuccessResult(); });
    builder.SetPath("/y").AddPathArgument("p").AddBodyArgument("b").SetMethod(1);
    EXPECT_EQ(builder.function, nullptr);
    EXPECT_EQ(builder.endpoint, nullptr);
}

// Uses the reference count of a shared pointer to count the living copies of a callable, since
// each lambda captures the token by value.
TEST_F(RouteDeclarationTest, RegistryReleasesEveryCopyOfTheCallable) {
    auto token = std::make_shared<int>(0);
    {
        ApiRegistry local;
        ApiScope localScope{&local, nullptr};
        localScope.Get("/held", [token] { return Drex::EmptySuccessResult(); });
        // Repeats the route on purpose. The copies made for this second lambda have to be dropped
        // again, or the count below would be higher than 3.
        localScope.Get("/held", [token] { return Drex::EmptySuccessResult(); });
        EXPECT_EQ(token.use_count(), 3);  // the test, the function's handler, the route handler
    }
    // Back to the test's own reference: destroying the registry destroyed both handlers and the
    // callables inside them.
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
