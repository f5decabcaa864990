// The REST boundary: from a packed request to a packed response through ApiRegistry::HandleEndpoint,
// against calling the bound member function directly with arguments that are already converted.
//   get_no_args   GET /kua-matchmaking/v1/search                 -> HandlerResult<Search>
//   path_argument GET /kua-matchmaking/v1/search/errors/{id}     -> HandlerResult<SearchError>
//   put_json_2kb  PUT /kua-matchmaking/v1/search, 2 KB JSON body -> ApiCallResult (body converted to Search)
// each with 9 and with 200 routes declared. Every benchmark reports requests per second; after the runs a
// table gives each boundary time as a ratio to its direct call and compares 200 routes with 9.
// Where the time goes: parts/ measures a GET whose handler returns no record (the dispatcher alone), and
// the two conversions of a typed GET's answer (record to value tree, value tree to host value).
// --keep_page_region holds one value tree for the whole run, so that the process-wide page provider keeps a
// region mapped between requests (as it does while any other tree is alive); without it every request
// maps and unmaps a region of its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "sdk/binding/conversion.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_value.h"

namespace {

enum class SearchState : int32_t { Invalid = 0, AbandonedLowPriorityQueue = 1, Canceled = 2, Searching = 3 };

struct SearchError {
    int32_t id = 0;
    std::string errorType;
    std::string message;
    uint64_t penalizedSummonerId = 0;
    double penaltyTimeRemaining = 0.0;
};

struct Search {
    int32_t queueId = 0;
    SearchState searchState = SearchState::Invalid;
    bool isCurrentlyInQueue = false;
    double timeInQueue = 0.0;
    double estimatedQueueTime = 0.0;
    std::string lobbyId;
    std::vector<SearchError> errors;
};

// The module whose member functions the routes call.
class Module {
public:
    Drex::HandlerResult<Search> GetSearch() { return search; }
    Drex::HandlerResult<SearchError> GetSearchError(int32_t id) {
        SearchError error = search.errors.empty() ? SearchError{} : search.errors.front();
        error.id = id;
        return error;
    }
    Drex::ApiCallResult PutSearch(const Search& s) {
        received = s.errors.size();
        return Drex::EmptySuccessResult();
    }
    Drex::ApiCallResult Other() { return Drex::EmptySuccessResult(); }
    Drex::ApiCallResult Empty() { return Drex::EmptySuccessResult(); }

    Search search;
    size_t received = 0;
};

void RegisterTypes(Drex::BindingRegistry& registry) {
    registry.RegisterType(sizeof(SearchState), "BenchSearchState", StaticType::Id<SearchState>(), true)
        .AddEnumValue("Invalid", 0)
        .AddEnumValue("AbandonedLowPriorityQueue", 1)
        .AddEnumValue("Canceled", 2)
        .AddEnumValue("Searching", 3);
    registry.RegisterType(sizeof(SearchError), "BenchSearchError", StaticType::Id<SearchError>(), false)
        .Field<int32_t>("id", offsetof(SearchError, id))
        .Field<std::string>("errorType", offsetof(SearchError, errorType))
        .Field<std::string>("message", offsetof(SearchError, message))
        .Field<uint64_t>("penalizedSummonerId", offsetof(SearchError, penalizedSummonerId))
        .Field<double>("penaltyTimeRemaining", offsetof(SearchError, penaltyTimeRemaining));
    registry.RegisterType(sizeof(Search), "BenchSearch", StaticType::Id<Search>(), false)
        .Field<int32_t>("queueId", offsetof(Search, queueId))
        .Field<SearchState>("searchState", offsetof(Search, searchState))
        .Field<bool>("isCurrentlyInQueue", offsetof(Search, isCurrentlyInQueue))
        .Field<double>("timeInQueue", offsetof(Search, timeInQueue))
        .Field<double>("estimatedQueueTime", offsetof(Search, estimatedQueueTime))
        .Field<std::string>("lobbyId", offsetof(Search, lobbyId))
        .Field<std::vector<SearchError>>("errors", offsetof(Search, errors));
}

// The body of the PUT: a search with enough errors to make about 2 KB of JSON.
std::string PutBody() {
    std::string body =
        "{\"queueId\":420,\"searchState\":\"Searching\",\"isCurrentlyInQueue\":true,\"timeInQueue\":12.5,"
        "\"estimatedQueueTime\":95.25,\"lobbyId\":\"6f1c2b7e-4d0a-4b8e-9a51-3c2f0d9e8b17\",\"errors\":[";
    for (int i = 0; body.size() < 1950; ++i) {
        if (i > 0) body += ",";
        body += "{\"id\":" + std::to_string(i) +
                ",\"errorType\":\"LEAVER_BUSTED\",\"message\":\"Queue dodge penalty\","
                "\"penalizedSummonerId\":2345678901" +
                std::to_string(i) + ",\"penaltyTimeRemaining\":" + std::to_string(30 + i) + ".5}";
    }
    body += "]}";
    return body;
}

// One module with its registry, the three measured routes and filler routes up to a total count.
struct Api {
    explicit Api(int routes) {
        RegisterTypes(registry);
        module.search.queueId = 420;
        module.search.searchState = SearchState::Searching;
        module.search.isCurrentlyInQueue = true;
        module.search.timeInQueue = 12.5;
        module.search.estimatedQueueTime = 95.25;
        module.search.lobbyId = "6f1c2b7e-4d0a-4b8e-9a51-3c2f0d9e8b17";
        module.search.errors.push_back({7, "LEAVER_BUSTED", "Queue dodge penalty", 23456789012, 30.5});

        std::vector<std::string> tags{"Plugins", "Plugin kua-matchmaking"};
        Drex::ApiScope scope{&registry, &tags};
        get = scope.Get("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::GetSearch)).endpoint;
        path = scope
                   .Get("/kua-matchmaking/v1/search/errors/{id}",
                        Drex::BindMember(&module, &Module::GetSearchError))
                   .AddPathArgument("id")
                   .endpoint;
        put = scope.Put("/kua-matchmaking/v1/search", Drex::BindMember(&module, &Module::PutSearch))
                  .AddBodyArgument("search")
                  .endpoint;
        empty = scope.Get("/kua-matchmaking/v1/empty", Drex::BindMember(&module, &Module::Empty)).endpoint;
        for (int i = 4; i < routes; ++i) {
            scope.Post(("/kua-matchmaking/v1/filler/" + std::to_string(i) + "/{x}").c_str(),
                       Drex::BindMember(&module, &Module::Other));
        }
        // What the API description does for the host: one dispatch record per endpoint.
        Drex::ApiRegistry::EndpointMap endpoints;
        registry.GetEndpoints(endpoints);
        registry.ReserveDispatchRecords(endpoints.size());
        for (const auto& [function, endpoint] : endpoints)
            registry.SetDispatchRecord(function->name, endpoint);
    }

    PluginHostRequest Request(Drex::EndpointInfo* endpoint, uint32_t method, const char* url) {
        PluginHostRequest request{};
        request.method = method;
        request.url = url;
        request.dispatchRecord = registry.FindDispatchRecord(endpoint->function->name);
        return request;
    }

    Drex::ApiRegistry registry;
    Module module;
    Drex::EndpointInfo* get = nullptr;
    Drex::EndpointInfo* path = nullptr;
    Drex::EndpointInfo* put = nullptr;
    Drex::EndpointInfo* empty = nullptr;
};

Api& ApiWith(int routes) {
    static std::map<int, std::unique_ptr<Api>> apis;
    std::unique_ptr<Api>& api = apis[routes];
    if (!api) api = std::make_unique<Api>(routes);
    return *api;
}

// One request and its response, freed as the host would.
bool Serve(const PluginHostRequest& request) {
    PluginHostResponse response{};
    Drex::ApiRegistry::HandleEndpoint(&response, &request);
    const bool ok = response.result.error == nullptr;
    response.free(&response);
    return ok;
}

void Finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BoundaryGet(benchmark::State& state) {
    Api& api = ApiWith(static_cast<int>(state.range(0)));
    const PluginHostRequest request = api.Request(api.get, 2, "/kua-matchmaking/v1/search");
    if (!Serve(request)) state.SkipWithError("the request failed");
    for (auto _ : state) benchmark::DoNotOptimize(Serve(request));
    Finish(state);
}

void BoundaryPath(benchmark::State& state) {
    Api& api = ApiWith(static_cast<int>(state.range(0)));
    const PluginHostRequest request = api.Request(api.path, 2, "/kua-matchmaking/v1/search/errors/5");
    if (!Serve(request)) state.SkipWithError("the request failed");
    for (auto _ : state) benchmark::DoNotOptimize(Serve(request));
    Finish(state);
}

void BoundaryPut(benchmark::State& state) {
    Api& api = ApiWith(static_cast<int>(state.range(0)));
    static const std::string body = PutBody();
    PluginHostRequest request = api.Request(api.put, 7, "/kua-matchmaking/v1/search");
    request.contentType = "application/json";
    request.body = reinterpret_cast<const uint8_t*>(body.data());
    request.bodyLength = static_cast<uint32_t>(body.size());
    if (!Serve(request) || api.module.received < 10) state.SkipWithError("the request failed");
    for (auto _ : state) benchmark::DoNotOptimize(Serve(request));
    Finish(state);
    state.SetLabel(std::to_string(body.size()) + " B body");
}

// The member functions called directly; the PUT's record is converted once, before the loop.
void DirectGet(benchmark::State& state) {
    Module& module = ApiWith(9).module;
    for (auto _ : state) {
        Drex::HandlerResult<Search> result = module.GetSearch();
        benchmark::DoNotOptimize(result.value.queueId);
    }
    Finish(state);
}

void DirectPath(benchmark::State& state) {
    Module& module = ApiWith(9).module;
    int32_t id = 5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(id);
        Drex::HandlerResult<SearchError> result = module.GetSearchError(id);
        benchmark::DoNotOptimize(result.value.id);
    }
    Finish(state);
}

void DirectPut(benchmark::State& state) {
    Api& api = ApiWith(9);
    Search search;
    search.errors.resize(14);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&search);
        Drex::ApiCallResult result = api.module.PutSearch(search);
        benchmark::DoNotOptimize(result.body.ok);
    }
    Finish(state);
}

void PartsEmptyGet(benchmark::State& state) {
    Api& api = ApiWith(9);
    const PluginHostRequest request = api.Request(api.empty, 2, "/kua-matchmaking/v1/empty");
    if (!Serve(request)) state.SkipWithError("the request failed");
    for (auto _ : state) benchmark::DoNotOptimize(Serve(request));
    Finish(state);
}

void PartsDirectEmpty(benchmark::State& state) {
    Module& module = ApiWith(9).module;
    for (auto _ : state) {
        Drex::ApiCallResult result = module.Empty();
        benchmark::DoNotOptimize(result.body.ok);
    }
    Finish(state);
}

void PartsStructToValue(benchmark::State& state) {
    Api& api = ApiWith(9);
    const Drex::TypeInfo* type = api.registry.FindType(StaticType::Id<Search>());
    for (auto _ : state) {
        Drex::ValueResult result;
        Drex::StructToValue(&result, &api.module.search, type, &api.registry);
        benchmark::DoNotOptimize(result.ok);
    }
    Finish(state);
}

void PartsToHostValue(benchmark::State& state) {
    Api& api = ApiWith(9);
    Drex::ValueResult value;
    Drex::StructToValue(&value, &api.module.search, api.registry.FindType(StaticType::Id<Search>()),
                        &api.registry);
    for (auto _ : state) {
        PluginHostValue host{};
        PluginHostResult status{};
        Drex::ToHostValue(&status, &host, &value.value, &api.registry);
        PluginHostValue::Reset(&host);
    }
    Finish(state);
}

using KuaBench::RatioReporter;

void PrintTable(const RatioReporter& reporter) {
    struct Row {
        const char* name;
        const char* boundary;
        const char* direct;
    };
    const Row rows[] = {
        {"get_no_args", "boundary/get_no_args", "direct/get_no_args"},
        {"path_argument", "boundary/path_argument", "direct/path_argument"},
        {"put_json_2kb", "boundary/put_json_2kb", "direct/put_json_2kb"},
    };
    std::printf("\n%-14s %7s %12s %14s %12s %10s\n", "request", "routes", "ns/request", "requests/s",
                "direct ns", "ratio");
    for (const Row& row : rows) {
        const double direct = reporter.Time(row.direct);
        for (int routes : {9, 200}) {
            const double time = reporter.Time(std::string(row.boundary) + "/" + std::to_string(routes));
            if (time <= 0.0) continue;
            std::printf("%-14s %7d %12.1f %14.0f %12.1f %9.2fx\n", row.name, routes, time, 1e9 / time, direct,
                        direct > 0.0 ? time / direct : 0.0);
        }
    }
    const struct {
        const char* name;
        const char* benchmark;
    } parts[] = {
        {"dispatcher alone (GET answering no record)", "parts/get_empty"},
        {"  its direct call", "parts/direct_empty"},
        {"record to value tree (StructToValue)", "parts/struct_to_value"},
        {"value tree to host value and back (ToHostValue, Reset)", "parts/to_host_value"},
    };
    std::printf("\nParts of a typed GET (ns):\n");
    for (const auto& part : parts) std::printf("  %-56s %10.1f\n", part.name, reporter.Time(part.benchmark));
    std::printf("\nTargets:\n");
    const double get9 = reporter.Time("boundary/get_no_args/9");
    const double direct = reporter.Time("direct/get_no_args");
    if (get9 > 0.0 && direct > 0.0) {
        const double ratio = get9 / direct;
        std::printf("  GET without arguments below 5x its direct call: %.2f  %s\n", ratio,
                    ratio < 5.0 ? "met" : "MISSED");
    }
    for (const Row& row : rows) {
        const double nine = reporter.Time(std::string(row.boundary) + "/9");
        const double many = reporter.Time(std::string(row.boundary) + "/200");
        if (nine <= 0.0 || many <= 0.0) continue;
        const double ratio = many / nine;
        std::printf("  %-14s 200 routes no more than 20%% slower than 9: %.2f  %s\n", row.name, ratio,
                    ratio <= 1.2 ? "met" : "MISSED");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Our own flag goes before the library sees the arguments.
    static Drex::Value keeper;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--keep_page_region") continue;
        // Enough members to take pages beyond the tree's inline chunks.
        for (int m = 0; m < 300; ++m) keeper["member" + std::to_string(m)] = "text " + std::to_string(m);
        for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
        --argc;
        std::printf("keeping a page region mapped for the run\n");
        break;
    }
    for (int routes : {9, 200}) {
        benchmark::RegisterBenchmark("boundary/get_no_args", BoundaryGet)->Arg(routes);
        benchmark::RegisterBenchmark("boundary/path_argument", BoundaryPath)->Arg(routes);
        benchmark::RegisterBenchmark("boundary/put_json_2kb", BoundaryPut)->Arg(routes);
    }
    benchmark::RegisterBenchmark("direct/get_no_args", DirectGet);
    benchmark::RegisterBenchmark("direct/path_argument", DirectPath);
    benchmark::RegisterBenchmark("direct/put_json_2kb", DirectPut);
    benchmark::RegisterBenchmark("parts/get_empty", PartsEmptyGet);
    benchmark::RegisterBenchmark("parts/direct_empty", PartsDirectEmpty);
    benchmark::RegisterBenchmark("parts/struct_to_value", PartsStructToValue);
    benchmark::RegisterBenchmark("parts/to_host_value", PartsToHostValue);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(reporter);
    benchmark::Shutdown();
    return 0;
}
