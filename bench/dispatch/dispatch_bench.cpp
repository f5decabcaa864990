// The REST boundary and the publication of events, the plugin's hot paths, against calling the bound member
// function directly with arguments that are already converted, and (for the typed GETs) against the direct
// call followed by the answer's host value built straight from the record: the work any design must do to
// answer, since the host reads the answer as a host value tree.
//   get_record     GET /kua-matchmaking/v1/search                 -> HandlerResult<Search>
//   path_argument  GET /kua-matchmaking/v1/search/errors/{id}     -> HandlerResult<SearchError>
//   put_json_2kb   PUT /kua-matchmaking/v1/search, 2 KB JSON body -> ApiCallResult (body converted to Search)
//   get_empty      GET /kua-matchmaking/v1/empty                  -> the empty success result (the dispatcher
//                  alone)
//   publication    a Search record published as a resource change: record -> value tree -> host value -> the
//                  two host events (its path's own and "OnJsonApiEvent")
// the requests with 9 and with 200 routes declared. Every comparison runs paired (bench/paired.h): each
// boundary against its direct call, 200 routes against 9; the parts of a typed GET (record to value tree,
// value tree to host value) are shown against the direct call as well. A table of heap allocations per
// operation follows. Before anything is timed, every request must succeed and the directly built host
// values must equal the GETs' answers (--check runs only that).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "sdk/frame/host_allocator.h"
#include "sdk/binding/conversion.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_types.h"
#include "sdk/frame/host_value.h"
#include "sdk/frame/resource_events.h"

namespace {

// Builds REST modules in process, checks their answers, then times requests through
// Drex::ApiRegistry::HandleEndpoint against plain calls of the same Module functions. An Api owns
// one registry and one Module, and ApiWith keeps one Api per route count until the program ends,
// so the objects that were checked are the ones that are timed. A request goes from Api::Request
// through Serve into the dispatcher, while the reference path calls the Module and fills a host
// value through HostLayout and the BuildHostValue overloads. MakeOperations wraps both paths in
// Loop objects, which main pairs into comparisons. CheckRequests must run before the publication
// loop, because both share one Publisher and the check expects its running count to be exactly
// two.
enum class SearchState : int32_t { Invalid = 0, AbandonedLowPriorityQueue = 1, Canceled = 2, Searching = 3 };

// The field names reappear as strings in RegisterTypes, in the JSON of PutBody and in the
// HostLayout keys of BuildHostValue. A field that is added or renamed has to change in all of
// them, or CheckRequests reports that the answer differs.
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
    // Answers with a copy of the first stored error, or a default one when there is none, and puts
    // the requested id on the copy. The sample record holds one error with id 7, so a request for
    // errors/5 returns that error with id 5 and leaves the stored 7 as it is.
    Drex::HandlerResult<SearchError> GetSearchError(int32_t id) {
        SearchError error = search.errors.empty() ? SearchError{} : search.errors.front();
        error.id = id;
        return error;
    }
    // Stores only the number of errors it was given. CheckRequests reads that number afterwards to
    // see that the JSON body really arrived as a filled Search, which a successful status alone
    // would not show.
    Drex::ApiCallResult PutSearch(const Search& s) {
        received = s.errors.size();
        return Drex::EmptySuccessResult();
    }
    Drex::ApiCallResult Other() { return Drex::EmptySuccessResult(); }
    Drex::ApiCallResult Empty() { return Drex::EmptySuccessResult(); }

    Search search;
    size_t received = 0;
};

// Describes the three types to the registry by name, size and byte offset. An offset carries no
// type, so each Field template argument must match the declared type of its member. The enum names
// must be the texts SearchStateName returns, since the answer check compares them as strings.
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
    // The size is tested before an error is added, so the text ends a little above the limit. The
    // head is 172 bytes, the first error 130, the next nine 131 each and later ones 133. After 13
    // errors the text has 1880 bytes and the loop goes on; after 14 it has 2013 and stops. The
    // closing brackets make it 2015.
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
    // Declares the routes first and creates the dispatch records last, since GetEndpoints can list
    // only what has been declared by then. The routes are bound to the address of module, so an
    // Api must stay where it was built; ApiWith keeps each one on the heap for that reason.
    explicit Api(int routes) {
        RegisterTypes(registry);
        module.search.queueId = 420;
        module.search.searchState = SearchState::Searching;
        module.search.isCurrentlyInQueue = true;
        module.search.timeInQueue = 12.5;
        module.search.estimatedQueueTime = 95.25;
        module.search.lobbyId = "6f1c2b7e-4d0a-4b8e-9a51-3c2f0d9e8b17";
        // One error is enough to give the answer a nested list. The last id is above the 32-bit
        // range, so it exercises the 64-bit field.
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
        // Counting starts at 4 because get, path, put and empty are already declared. A total of 9
        // therefore adds five fillers, 4 to 8, and a total of 200 adds 196. A fifth measured route
        // would have to raise this start, or the totals in the printed labels would be off by one.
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

    // Looks up the dispatch record by function name here, once, so a timed request does not
    // include this search. It works only after the constructor has set the records. The request
    // keeps pointers to its texts, so whatever a caller passes or adds later, such as a body, must
    // outlive the loop that uses it.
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

// Creates the Api for a route count on first use and returns the same one from then on. Loops
// capture references into it, and these stay valid because the map owns each Api through a pointer
// and is static.
Api& ApiWith(int routes) {
    static std::map<int, std::unique_ptr<Api>> apis;
    std::unique_ptr<Api>& api = apis[routes];
    if (!api) api = std::make_unique<Api>(routes);
    return *api;
}

// --- the answer's host value built directly -----------------------------------------------------------

// The field block of one record type as the dispatcher lays it out: the fields in the byte order of their
// keys, the keys behind them in the same block, each field owning its key. The key texts are laid out once;
// each structure then costs one allocation and one copy of them.
class HostLayout {
public:
    // keys: in byte order.
    HostLayout(std::initializer_list<const char*> keys) : count_(static_cast<uint32_t>(keys.size())) {
        for (const char* key : keys) {
            // The offset is taken before the key is appended and the copy includes the NUL, so
            // each key is a complete C string inside the packed text. For the keys of SearchError
            // the offsets are 0, 10, 13, 21 and 41, and the packed text has 62 bytes.
            offsets_.push_back(static_cast<uint32_t>(packed_.size()));
            packed_.append(key, std::strlen(key) + 1);
        }
    }

    // Makes target a structure and returns its fields for the caller to fill by index, where the
    // index is the position of the key in the constructor's list. The new block belongs to target,
    // whose previous content is overwritten without being released. PluginHostValue::Reset on the
    // root value gives the memory back.
    PluginHostField* Fill(PluginHostValue& target) const {
        const uint32_t fieldBytes = count_ * static_cast<uint32_t>(sizeof(PluginHostField));
        auto* fields = static_cast<PluginHostField*>(
            HostAllocator::Allocate(fieldBytes + static_cast<uint32_t>(packed_.size())));
        // Only the field part is cleared, since the key part is overwritten in full just below.
        // The clearing gives every nested value the zero-filled start that BuildHostValue asks of
        // its target.
        std::memset(static_cast<void*>(fields), 0, fieldBytes);
        // The keys begin right after the last field. They are plain characters and need no
        // alignment, so no padding is counted in the allocation.
        char* keys = reinterpret_cast<char*>(fields + count_);
        std::memcpy(keys, packed_.data(), packed_.size());
        for (uint32_t i = 0; i < count_; ++i) {
            fields[i].key = keys + offsets_[i];
            // The flag is set although the key lies inside the field block, because the dispatcher
            // marks its keys the same way and SameHostValue compares the flag.
            fields[i].ownsKey = 1;
        }
        target.kind = PluginHostValueKind::Structure;
        target.structure.fields = fields;
        target.structure.count = count_;
        return fields;
    }

private:
    uint32_t count_;
    std::string packed_;
    // Positions rather than pointers, because Fill copies the packed text into a new block each
    // time and a position holds in every copy.
    std::vector<uint32_t> offsets_;
};

// The value gets its own duplicate of the text, so it does not depend on the record it was built
// from. The kind must be OwnedString, not String: SameHostValue treats the two as different even
// when the texts are equal.
void SetText(PluginHostValue& target, const std::string& text) {
    target.kind = PluginHostValueKind::OwnedString;
    target.string.text = HostAllocator::Duplicate(text.c_str());
    target.string.length = static_cast<uint32_t>(text.size());
}

void SetFloat(PluginHostValue& target, double number) {
    target.kind = PluginHostValueKind::Float;
    target.floatValue = number;
}

void SetSigned(PluginHostValue& target, int64_t number) {
    target.kind = PluginHostValueKind::Signed;
    target.signedValue = number;
}

void SetUnsigned(PluginHostValue& target, uint64_t number) {
    target.kind = PluginHostValueKind::Unsigned;
    target.unsignedValue = number;
}

const char* SearchStateName(SearchState state) {
    switch (state) {
        case SearchState::Invalid:
            return "Invalid";
        case SearchState::AbandonedLowPriorityQueue:
            return "AbandonedLowPriorityQueue";
        case SearchState::Canceled:
            return "Canceled";
        case SearchState::Searching:
            return "Searching";
    }
    return nullptr;
}

// target must be zero-filled.
void BuildHostValue(PluginHostValue& target, const SearchError& error) {
    // Being static, the layout is built on the first call only. CheckRequests makes that call
    // before any timing, so the loops pay for the block and the copy of the keys but not for
    // laying them out.
    static const HostLayout layout{"errorType", "id", "message", "penalizedSummonerId", "penaltyTimeRemaining"};
    // The indices below follow the byte order of the keys, not the order of the struct: f[1] is id
    // although id is declared first. Inserting a key shifts every index after it.
    PluginHostField* f = layout.Fill(target);
    SetText(f[0].value, error.errorType);
    SetSigned(f[1].value, error.id);
    SetText(f[2].value, error.message);
    SetUnsigned(f[3].value, error.penalizedSummonerId);
    SetFloat(f[4].value, error.penaltyTimeRemaining);
}

// Makes four allocations of its own (field block, item array, lobbyId, state name) and three for
// each error (field block, errorType, message). The sample record with its one error therefore
// takes seven.
void BuildHostValue(PluginHostValue& target, const Search& search) {
    static const HostLayout layout{"errors",  "estimatedQueueTime", "isCurrentlyInQueue", "lobbyId",
                                   "queueId", "searchState",        "timeInQueue"};
    PluginHostField* f = layout.Fill(target);
    const auto count = static_cast<uint32_t>(search.errors.size());
    // All errors share one array, and each item then receives a field block of its own from the
    // overload for SearchError. The array is cleared first because that overload requires a
    // zero-filled target.
    auto* items = static_cast<PluginHostValue*>(HostAllocator::Allocate(count * sizeof(PluginHostValue)));
    std::memset(static_cast<void*>(items), 0, count * sizeof(PluginHostValue));
    f[0].value.kind = PluginHostValueKind::Collection;
    f[0].value.collection.items = items;
    f[0].value.collection.count = count;
    for (uint32_t i = 0; i < count; ++i) BuildHostValue(items[i], search.errors[i]);
    SetFloat(f[1].value, search.estimatedQueueTime);
    f[2].value.kind = PluginHostValueKind::Bool;
    f[2].value.boolValue = search.isCurrentlyInQueue ? 1 : 0;
    SetText(f[3].value, search.lobbyId);
    SetSigned(f[4].value, search.queueId);
    SetText(f[5].value, SearchStateName(search.searchState));
    SetFloat(f[6].value, search.timeInQueue);
}

// Whether two host value trees hold the same: kinds, numbers, texts with their length words, bytes, keys
// and key ownership, in order.
bool SameHostValue(const PluginHostValue& a, const PluginHostValue& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case PluginHostValueKind::Null:
            return true;
        case PluginHostValueKind::Bool:
            return a.boolValue == b.boolValue;
        case PluginHostValueKind::Signed:
        case PluginHostValueKind::Unsigned:
        case PluginHostValueKind::Float:
            // Compares the bits of the whole number storage instead of the number. A float 0.0 and
            // -0.0 thus differ, and storage bytes that a setter does not write count too, which is
            // why both sides start from zero-filled values.
            return std::memcmp(a.raw, b.raw, sizeof a.raw) == 0;
        case PluginHostValueKind::String:
        case PluginHostValueKind::OwnedString:
            return a.string.length == b.string.length && std::strcmp(a.string.text, b.string.text) == 0;
        case PluginHostValueKind::Blob:
        case PluginHostValueKind::OwnedBlob:
            return a.blob.count == b.blob.count && std::memcmp(a.blob.data, b.blob.data, a.blob.count) == 0;
        case PluginHostValueKind::Collection:
            if (a.collection.count != b.collection.count) return false;
            for (uint32_t i = 0; i < a.collection.count; ++i) {
                if (!SameHostValue(a.collection.items[i], b.collection.items[i])) return false;
            }
            return true;
        case PluginHostValueKind::Structure:
            if (a.structure.count != b.structure.count) return false;
            for (uint32_t i = 0; i < a.structure.count; ++i) {
                const PluginHostField& x = a.structure.fields[i];
                const PluginHostField& y = b.structure.fields[i];
                if (std::strcmp(x.key, y.key) != 0 || x.ownsKey != y.ownsKey || !SameHostValue(x.value, y.value))
                    return false;
            }
            return true;
    }
    return false;
}

// One request and its response, freed as the host would.
bool Serve(const PluginHostRequest& request) {
    PluginHostResponse response{};
    Drex::ApiRegistry::HandleEndpoint(&response, &request);
    const bool ok = response.result.error == nullptr;
    response.free(&response);
    return ok;
}

// A module that publishes its resources to a host that only counts the events.
class Publisher : public Drex::HostEvents {
public:
    explicit Publisher(const Drex::BindingRegistry* registry) : registry_(registry) {}
    // Counts events that carry data and is never set back to zero, so it keeps growing through the
    // timed publication loop.
    uint64_t events = 0;

protected:
    uint32_t RestHostRequest(PluginHostResponse*, const PluginHostRequest*) override { return 1; }
    bool RestYield() override { return true; }
    const Drex::BindingRegistry* RestRegistry() const override { return registry_; }
    uint32_t RestHostContext() const override { return 1; }
    void ObserveSubscribe(const std::string&) override {}
    uint32_t EventsHostSubscribe(const char*, PluginHostEventCallback, void*, uint32_t) override { return 0; }
    uint32_t EventsHostUnsubscribe(const char*) override { return 0; }
    uint32_t EventsHostSendEvent(const PluginHostEvent* event) override {
        events += event->data.kind != PluginHostValueKind::Null ? 1 : 0;
        return 0;
    }
    void EventsScheduleTask(const std::string&, std::function<void()>) override {}

private:
    const Drex::BindingRegistry* registry_;
};

// The publisher is bound to the registry of the Api passed on the first call, and an Api passed
// later is ignored. Both callers pass the one with 9 routes. The host interface types are
// registered in the same step, so that happens once per program.
Publisher& PublisherOf(Api& api) {
    static std::unique_ptr<Publisher> publisher;
    if (!publisher) {
        Drex::RegisterHostInterfaceTypes(&api.registry);
        publisher = std::make_unique<Publisher>(&api.registry);
    }
    return *publisher;
}

using KuaBench::Aim;
using KuaBench::Comparison;
using KuaBench::Loop;
using KuaBench::Repeat;

// Captures the request by value, so the loop can outlive the caller's variable. What the request
// points to is not copied and must live as long as the loop.
Loop Boundary(const PluginHostRequest& request) {
    return Repeat([request] { KuaBench::DoNotOptimize(Serve(request)); });
}

// The direct call, then its answer's host value built and released as the host releases it.
template <class Call>
Loop DirectWithHostValue(Call call) {
    return Repeat([call] {
        auto result = call();
        PluginHostValue host{};
        BuildHostValue(host, result.value);
        KuaBench::DoNotOptimize(host.kind);
        PluginHostValue::Reset(&host);
    });
}

struct Operations {
    Loop get[2], path[2], put[2];  // 9 and 200 routes
    Loop getEmpty, publication;
    Loop directGet, directPath, directPut, directEmpty;
    Loop directGetHost, directPathHost;  // the direct call, then its answer's host value built and freed
    Loop structToValue, toHostValue;
};

// The loops run after this function has returned. They may therefore capture references only to
// objects with static lifetime, such as the Api, its module and the publisher; anything created
// locally is captured by value or through a shared_ptr.
Operations MakeOperations() {
    Operations o;
    // Static because the PUT requests keep a raw pointer to these bytes, and the loops still read
    // them after this function returns.
    static const std::string body = PutBody();
    const int routeCounts[2] = {9, 200};
    for (int i = 0; i < 2; ++i) {
        Api& api = ApiWith(routeCounts[i]);
        o.get[i] = Boundary(api.Request(api.get, 2, "/kua-matchmaking/v1/search"));
        o.path[i] = Boundary(api.Request(api.path, 2, "/kua-matchmaking/v1/search/errors/5"));
        PluginHostRequest put = api.Request(api.put, 7, "/kua-matchmaking/v1/search");
        put.contentType = "application/json";
        put.body = reinterpret_cast<const uint8_t*>(body.data());
        put.bodyLength = static_cast<uint32_t>(body.size());
        o.put[i] = Boundary(put);
    }
    Api& api = ApiWith(9);
    o.getEmpty = Boundary(api.Request(api.empty, 2, "/kua-matchmaking/v1/empty"));
    Module& module = api.module;
    Publisher& publisher = PublisherOf(api);
    o.publication = Repeat([&publisher, &module] {
        publisher.SendJsonApiEvent(PluginResourceEventType::Update, "/kua-matchmaking/v1/search", module.search);
    });
    o.directGet = Repeat([&module] {
        Drex::HandlerResult<Search> result = module.GetSearch();
        KuaBench::DoNotOptimize(result.value.queueId);
    });
    o.directGetHost = DirectWithHostValue([&module] { return module.GetSearch(); });
    o.directPathHost = DirectWithHostValue([&module] {
        // The id passes through DoNotOptimize before the call, so the direct call is measured with
        // an argument and not with a constant folded into it. It is 5, the same id the URL of the
        // dispatched request carries.
        int32_t id = 5;
        KuaBench::DoNotOptimize(id);
        return module.GetSearchError(id);
    });
    o.directPath = Repeat([&module] {
        int32_t id = 5;
        KuaBench::DoNotOptimize(id);
        Drex::HandlerResult<SearchError> result = module.GetSearchError(id);
        KuaBench::DoNotOptimize(result.value.id);
    });
    auto search = std::make_shared<Search>();
    // 14 is the number of errors PutBody generates, so both sides of the PUT comparison hand over
    // a list of the same length. The errors here are default ones, which makes no difference
    // because PutSearch reads only the size.
    search->errors.resize(14);
    o.directPut = Repeat([&module, search] {
        KuaBench::DoNotOptimize(search.get());
        Drex::ApiCallResult result = module.PutSearch(*search);
        KuaBench::DoNotOptimize(result.body.ok);
    });
    o.directEmpty = Repeat([&module] {
        Drex::ApiCallResult result = module.Empty();
        KuaBench::DoNotOptimize(result.body.ok);
    });
    // Looked up once outside the loop, so the timing of the conversion does not contain the type
    // search.
    const Drex::TypeInfo* type = api.registry.FindType(StaticType::Id<Search>());
    o.structToValue = Repeat([&api, type] {
        Drex::ValueResult result;
        Drex::StructToValue(&result, &api.module.search, type, &api.registry);
        KuaBench::DoNotOptimize(result.ok);
    });
    // The value tree is built once here and reused, so the loop below measures only the step to
    // the host value and its release. The shared_ptr in the capture keeps the tree alive after
    // this function returns.
    auto value = std::make_shared<Drex::ValueResult>();
    Drex::StructToValue(value.get(), &api.module.search, type, &api.registry);
    o.toHostValue = Repeat([&api, value] {
        PluginHostValue host{};
        PluginHostResult status{};
        Drex::ToHostValue(&status, &host, &value->value, &api.registry);
        KuaBench::DoNotOptimize(host.kind);
        PluginHostValue::Reset(&host);
    });
    return o;
}

// Every request must succeed, or its times say nothing.
bool CheckRequests() {
    static const std::string body = PutBody();
    for (int routes : {9, 200}) {
        Api& api = ApiWith(routes);
        PluginHostRequest put = api.Request(api.put, 7, "/kua-matchmaking/v1/search");
        put.contentType = "application/json";
        put.body = reinterpret_cast<const uint8_t*>(body.data());
        put.bodyLength = static_cast<uint32_t>(body.size());
        // The PUT must come before the test of received, and the left-to-right evaluation ensures
        // it. The count starts at 0 in each Api, so it reaches 10 only if this body was converted;
        // the 14 errors of the body leave some room for changes to its size.
        if (!Serve(api.Request(api.get, 2, "/kua-matchmaking/v1/search")) ||
            !Serve(api.Request(api.path, 2, "/kua-matchmaking/v1/search/errors/5")) ||
            !Serve(api.Request(api.empty, 2, "/kua-matchmaking/v1/empty")) || !Serve(put) ||
            api.module.received < 10) {
            std::printf("a request failed with %d routes\n", routes);
            return false;
        }
    }
    Api& api = ApiWith(9);
    // The directly built host values must be the answers the GETs give.
    const struct {
        const char* name;
        PluginHostRequest request;
        std::function<void(PluginHostValue&)> build;
    } answers[] = {
        {"GET, record answer", api.Request(api.get, 2, "/kua-matchmaking/v1/search"),
         [&api](PluginHostValue& host) { BuildHostValue(host, api.module.GetSearch().value); }},
        {"GET, path argument", api.Request(api.path, 2, "/kua-matchmaking/v1/search/errors/5"),
         [&api](PluginHostValue& host) { BuildHostValue(host, api.module.GetSearchError(5).value); }},
    };
    for (const auto& answer : answers) {
        PluginHostResponse response{};
        Drex::ApiRegistry::HandleEndpoint(&response, &answer.request);
        PluginHostValue direct{};
        answer.build(direct);
        // The comparison has to come before both releases, since it walks the two trees. Keeping
        // its result in a variable lets both be freed on the failing path too.
        const bool same = SameHostValue(response.result.value, direct);
        PluginHostValue::Reset(&direct);
        response.free(&response);
        if (!same) {
            std::printf("%s: the directly built host value differs from the answer\n", answer.name);
            return false;
        }
    }
    Publisher& publisher = PublisherOf(api);
    publisher.SendJsonApiEvent(PluginResourceEventType::Update, "/kua-matchmaking/v1/search", api.module.search);
    // One publication sends two events with data, and the count is cumulative. The exact test
    // therefore holds only while this is the first publication of the program; calling
    // CheckRequests again would find 4.
    if (publisher.events != 2) {
        std::printf("the publication sent %llu events with data, not 2\n",
                    static_cast<unsigned long long>(publisher.events));
        return false;
    }
    return true;
}

}  // namespace

// Returns 2 for arguments that do not parse and 1 when a check fails. Missed aims are only printed
// and still end with 0, so a script that wants to act on them has to read the output.
int main(int argc, char** argv) {
    KuaBench::UseRuntimeHeap();
    KuaBench::Settings settings;
    if (!settings.Parse(argc, argv)) return 2;
    if (!CheckRequests()) return 1;
    if (settings.checkOnly) {
        std::printf("checks passed\n");
        return 0;
    }
    const Operations o = MakeOperations();
    // In each row the first loop is divided by the second, as the labels say. Four rows set a
    // limit: 3.0 for the record answer against the direct call with its host value, and 1.2 for
    // each of the three comparisons of 200 routes with 9.
    const std::vector<Comparison> comparisons{
        {"GET, record answer / (direct call + host value)", "9 routes", o.get[0], o.directGetHost,
         Aim::Below(3.0)},
        {"GET, path argument / (direct call + host value)", "9 routes", o.path[0], o.directPathHost, Aim{}},
        {"GET, record answer / direct call", "9 routes", o.get[0], o.directGet, Aim{}},
        {"GET, path argument / direct call", "9 routes", o.path[0], o.directPath, Aim{}},
        {"PUT, 2 KB JSON body / direct call", "9 routes", o.put[0], o.directPut, Aim{}},
        {"GET, empty answer / direct call", "9 routes", o.getEmpty, o.directEmpty, Aim{}},
        {"GET, record answer: 200 routes / 9 routes", "", o.get[1], o.get[0], Aim::Below(1.2)},
        {"GET, path argument: 200 routes / 9 routes", "", o.path[1], o.path[0], Aim::Below(1.2)},
        {"PUT, 2 KB JSON body: 200 routes / 9 routes", "", o.put[1], o.put[0], Aim::Below(1.2)},
        {"event publication / direct call of the GET", "", o.publication, o.directGet, Aim{}},
        {"  record to value tree / direct call", "", o.structToValue, o.directGet, Aim{}},
        {"  value tree to host value / direct call", "", o.toHostValue, o.directGet, Aim{}},
    };
    const int missed = KuaBench::RunAndPrint(comparisons, settings);
    std::printf("%d aim(s) missed\n", missed);

    const struct {
        const char* name;
        // A reference into o, not a copy, so o must stay alive until the table has been printed.
        const Loop& loop;
    } counted[] = {
        {"GET, record answer", o.get[0]},
        {"GET, path argument", o.path[0]},
        {"PUT, 2 KB JSON body", o.put[0]},
        {"GET, empty answer", o.getEmpty},
        {"event publication", o.publication},
        {"  record to value tree", o.structToValue},
        {"  value tree to host value and its release", o.toHostValue},
        {"direct call of the GET", o.directGet},
        {"direct call of the GET + host value", o.directGetHost},
    };
    std::printf("\nHeap allocations per operation:\n");
    for (const auto& c : counted) {
        std::printf("  %-46s %6llu\n", c.name,
                    static_cast<unsigned long long>(KuaBench::AllocationsOf(c.loop)));
    }
    return 0;
}
