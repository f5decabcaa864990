/*
 * Checks what the registry owns and for how long: functions, their endpoint records, the handlers
 * attached to both, and the dispatch records kept by name. Two stub handlers count their own
 * destruction, so a leak or a double delete shows as a wrong number once a registry goes out of
 * scope. The usual order is AddFunction, then AddEndpoint for that function, then attaching a
 * handler. The last test feeds an endpoint record to SelectRoute to show how its method fields
 * decide whether a request is taken.
 */
#include "sdk/frame/api_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/frame/api_function_adapter.h"
#include "sdk/frame/route.h"

namespace {

using Drex::ApiCallContext;
using Drex::ApiCallResult;
using Drex::ApiRegistry;
using Drex::EndpointInfo;
using Drex::FunctionInfo;

// Counts the destruction of route handlers and function handlers.
struct Counts {
    int adapters = 0;
    int functionHandlers = 0;
};

// A route handler that does no work and only reports its destruction. It keeps a reference to the
// counts, so these must be declared outside the registry's block and outlive it.
class CountingAdapter final : public Drex::ApiFunctionAdapter {
public:
    CountingAdapter(EndpointInfo* endpoint, ApiRegistry* registry, Counts& counts)
        : ApiFunctionAdapter(endpoint, registry), counts_(counts) {}
    ~CountingAdapter() override { ++counts_.adapters; }
    void* ParseArguments(ApiCallResult&, std::vector<Drex::Value>&, uint32_t) override { return nullptr; }
    void Invoke(ApiCallResult&, ApiCallContext*, void*, uint32_t) override {}
    void FreeArguments(void*) override {}
    const void* GetCallable() const override { return nullptr; }
    // The void id is what a handler without a request context parameter reports.
    const Drex::TypeId* GetParameterTypeId() const override { return StaticType::Id<void>(); }

private:
    Counts& counts_;
};

// The same kind of stub for the handler attached to the function record, counted separately
// because the two have different owners.
class CountingFunctionHandler final : public Drex::FunctionHandler {
public:
    CountingFunctionHandler(FunctionInfo* function, Drex::BindingRegistry* registry, Counts& counts)
        : FunctionHandler(function, registry), counts_(counts) {}
    ~CountingFunctionHandler() override { ++counts_.functionHandlers; }
    void* ParseArguments(ApiCallResult&, std::vector<Drex::Value>&) override { return nullptr; }
    void Invoke(ApiCallResult&, void*) override {}
    void FreeArguments(void*) override {}
    const void* GetCallable() const override { return nullptr; }

private:
    Counts& counts_;
};

// A new registry already knows some types but has no endpoints. GetEndpoints fills a map supplied
// by the caller.
TEST(ApiRegistryTest, StartsWithTheBuiltInRecords) {
    ApiRegistry registry;
    EXPECT_TRUE(registry.IsInitialized());
    EXPECT_FALSE(registry.GetTypes().empty());
    ApiRegistry::EndpointMap endpoints;
    registry.GetEndpoints(endpoints);
    EXPECT_TRUE(endpoints.empty());
}

TEST(ApiRegistryTest, NewEndpointRecord) {
    ApiRegistry registry;
    FunctionInfo* function = registry.AddFunction("Three", 3);
    // Adding a function doesn't create an endpoint, and the lookup answers null instead of making
    // one.
    EXPECT_EQ(registry.FindEndpoint(function), nullptr);

    EndpointInfo* endpoint = registry.AddEndpoint(function);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->function, function);
    EXPECT_EQ(endpoint->handler, nullptr);
    EXPECT_EQ(endpoint->path, "");
    EXPECT_EQ(endpoint->method, 0u);
    EXPECT_EQ(endpoint->methodName, "");
    EXPECT_EQ(endpoint->flag, 0);
    EXPECT_TRUE(endpoint->argumentNameLists.empty());
    // There is one location for each argument the function was added with, so the count of 3 gives
    // three zeros. Zero is the location of an argument that hasn't been placed in the path or the
    // body.
    EXPECT_EQ(endpoint->argumentLocations, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_EQ(registry.FindEndpoint(function), endpoint);

    ApiRegistry::EndpointMap endpoints;
    registry.GetEndpoints(endpoints);
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints.at(function), endpoint);
}

TEST(ApiRegistryTest, AddingAnEndpointTwiceKeepsOneRecordAndLeaksNothing) {
    Counts counts;
    {
        ApiRegistry registry;
        FunctionInfo* function = registry.AddFunction("F", 0);
        EndpointInfo* first = registry.AddEndpoint(function);
        first->handler = std::make_unique<CountingAdapter>(first, &registry, counts);
        // The second AddEndpoint replaces the record, so the pointer in first may dangle from here
        // on and isn't used again.
        EndpointInfo* second = registry.AddEndpoint(function);
        second->handler = std::make_unique<CountingAdapter>(second, &registry, counts);
        // The earlier record and its handler are gone; the new one is the record of the function.
        EXPECT_EQ(counts.adapters, 1);
        EXPECT_EQ(registry.FindEndpoint(function), second);
        ApiRegistry::EndpointMap endpoints;
        registry.GetEndpoints(endpoints);
        EXPECT_EQ(endpoints.size(), 1u);
    }
    // One adapter went with the replaced record and the other with the registry. A leak would
    // leave 1, a double delete would give 3.
    EXPECT_EQ(counts.adapters, 2);
}

TEST(ApiRegistryTest, DestructionDeletesEachHandlerAndFunctionOnce) {
    Counts counts;
    {
        ApiRegistry registry;
        for (const char* name : {"A", "B", "C"}) {
            FunctionInfo* function = registry.AddFunction(name, 1);
            function->handler = std::make_unique<CountingFunctionHandler>(function, &registry, counts);
            EndpointInfo* endpoint = registry.AddEndpoint(function);
            endpoint->handler = std::make_unique<CountingAdapter>(endpoint, &registry, counts);
        }
        // A function without an endpoint is left to the base registry.
        FunctionInfo* plain = registry.AddFunction("Plain", 0);
        plain->handler = std::make_unique<CountingFunctionHandler>(plain, &registry, counts);
    }
    // Three functions have endpoints, hence three adapters. The function handlers add up to four
    // because Plain has one too, although it has no endpoint.
    EXPECT_EQ(counts.adapters, 3);
    EXPECT_EQ(counts.functionHandlers, 4);
}

TEST(ApiRegistryTest, DispatchRecordsAreKeptByFunctionName) {
    ApiRegistry registry;
    FunctionInfo* function = registry.AddFunction("F", 0);
    EndpointInfo* endpoint = registry.AddEndpoint(function);
    EXPECT_EQ(registry.FindDispatchRecord("F"), nullptr);

    // Room is reserved for 4 records while the test stores 51, F and fifty others, so the table
    // has to hold far more than was reserved.
    registry.ReserveDispatchRecords(4);
    Drex::ApiDispatchRecord* record = registry.SetDispatchRecord("F", endpoint);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->registry, &registry);
    EXPECT_EQ(record->endpoint, endpoint);
    // A rebuild reuses the record under the same name.
    for (int i = 0; i < 50; ++i) registry.SetDispatchRecord("G" + std::to_string(i), nullptr);
    EXPECT_EQ(registry.SetDispatchRecord("F", endpoint), record);
    EXPECT_EQ(registry.FindDispatchRecord("F"), record);
    // The record is exactly two pointers, the registry and the endpoint. Adding a field to it
    // stops this test from compiling.
    static_assert(sizeof(Drex::ApiDispatchRecord) == 2 * sizeof(void*));
}

// The route selection reads the method of the endpoint record.
TEST(ApiRegistryTest, RoutesAnswerTheEndpointsMethod) {
    ApiRegistry registry;
    FunctionInfo* function = registry.AddFunction("F", 0);
    EndpointInfo* endpoint = registry.AddEndpoint(function);
    std::vector<Drex::Route> routes;
    // The route is built once, before the loop changes the endpoint. The new method still takes
    // effect because the route refers to the endpoint record instead of holding a copy of its
    // method.
    routes.emplace_back(function, endpoint, "/a");

    struct Case {
        uint32_t endpointMethod;
        const char* endpointName;
        uint32_t requestMethod;
        const char* requestName;
        bool accepted;
    };
    // An endpoint method of 0 takes both requests tried, 2 and the named 8. Otherwise the codes
    // must agree, so 6 refuses 2. With code 8 the names are compared as well, with case: PURGE
    // refuses both purge and an empty name, while two empty names match.
    const Case cases[] = {
        {6, "", 6, "", true},       {6, "", 2, "", false},          {0, "", 2, "", true},
        {0, "", 8, "PURGE", true},  {8, "PURGE", 8, "PURGE", true}, {8, "PURGE", 8, "purge", false},
        {8, "PURGE", 8, "", false}, {8, "", 8, "", true},
    };
    for (const Case& c : cases) {
        endpoint->method = c.endpointMethod;
        endpoint->methodName = c.endpointName;
        // SelectRoute writes the chosen endpoint into the match, so each case starts with a new
        // one and can't pass on an earlier result.
        Drex::RouteMatch match;
        match.path = "/a";
        match.method = c.requestMethod;
        match.methodName = c.requestName;
        EXPECT_EQ(Drex::SelectRoute(match, routes), c.accepted)
            << c.endpointMethod << c.endpointName << " " << c.requestMethod << c.requestName;
        if (c.accepted) {
            EXPECT_EQ(match.endpoint, endpoint);
        }
    }
}

}  // namespace
