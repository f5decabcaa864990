// What the host hands to the module's event and request paths is outside input: event payloads of any
// shape under any subscribed name, uris against exact and pattern handlers, legacy-service messages (the
// matchmaking plugin's own records among them, read on by its legacy queue service), and streamed response
// bodies whose reader reports any lengths. The first byte picks the path:
//   0  the rest is JSON, delivered as a payload under each subscribed name, and as the body of a message
//      of each legacy class subscribed;
//   1  the rest is a streamed body read by the REST client: each piece is a control byte (bit 0 more,
//      bit 1 read failure, bit 2 report 64 KB as the length), a length byte, then that many body bytes;
//   2  the rest is a pattern and a uri separated by the first NUL, matched and named.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "plugins/matchmaking/matchmaking_lcds_types.h"
#include "plugins/matchmaking/matchmaking_services.h"
#include "plugins/matchmaking/neighbours.h"

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"
#include "sdk/frame/host_types.h"
#include "sdk/frame/host_value.h"
#include "sdk/frame/resource_events.h"

namespace {

namespace Lcds = Drex::Client::Matchmaking::Lcds;
namespace Neighbours = Drex::Client::Matchmaking::Neighbours;
using Drex::Client::Matchmaking::LcdsMatchmakingService;

struct Resource {
    std::string phase;
    int32_t id = 0;
    std::vector<std::string> tags;
};

struct Piece {
    bool more = false;
    bool fail = false;
    bool overReport = false;
    std::string bytes;
};

class FuzzModule : public Drex::HostEvents {
public:
    explicit FuzzModule(const Drex::BindingRegistry* registry) : registry_(registry) {}

    std::vector<std::string> names;
    std::deque<std::function<void()>> tasks;
    std::deque<Piece> pieces;
    bool streamResponse = false;
    size_t handled = 0;

    static bool KUA_HOST_CALL Read(void* stream, uint8_t* buffer, uint32_t* length, bool* more) {
        auto* self = static_cast<FuzzModule*>(stream);
        if (self->pieces.empty()) {
            *length = 0;
            *more = false;
            return true;
        }
        Piece piece = std::move(self->pieces.front());
        self->pieces.pop_front();
        if (piece.fail) return false;
        const size_t n = piece.bytes.size() < *length ? piece.bytes.size() : *length;
        std::memcpy(buffer, piece.bytes.data(), n);
        *length = piece.overReport ? 65536 : static_cast<uint32_t>(n);
        *more = piece.more;
        return true;
    }
    static void KUA_HOST_CALL Release(void*) {}

protected:
    uint32_t RestHostRequest(PluginHostResponse* response, const PluginHostRequest*) override {
        if (streamResponse) {
            response->readStream = &FuzzModule::Read;
            response->releaseStream = &FuzzModule::Release;
            response->stream = this;
            response->streamSize = UINT64_MAX;
        }
        return 0;
    }
    bool RestYield() override {
        // The host may deliver more while the module yields.
        while (!tasks.empty()) RunTask();
        return true;
    }
    const Drex::BindingRegistry* RestRegistry() const override { return registry_; }
    uint32_t RestHostContext() const override { return 1; }
    void ObserveSubscribe(const std::string& path) override { SubscribePath(path); }
    uint32_t EventsHostSubscribe(const char* name, PluginHostEventCallback, void*, uint32_t) override {
        names.emplace_back(name);
        return 0;
    }
    uint32_t EventsHostUnsubscribe(const char*) override { return 0; }
    uint32_t EventsHostSendEvent(const PluginHostEvent*) override { return 0; }
    void EventsScheduleTask(const std::string&, std::function<void()> task) override {
        if (tasks.size() < 64) tasks.push_back(std::move(task));
    }

public:
    void RunTask() {
        std::function<void()> task = std::move(tasks.front());
        tasks.pop_front();
        task();
    }

private:
    const Drex::BindingRegistry* registry_;
};

const Drex::BindingRegistry& Registry() {
    static Drex::BindingRegistry* registry = [] {
        auto* r = new Drex::BindingRegistry();
        Drex::RegisterHostInterfaceTypes(r);
        r->RegisterType(sizeof(Resource), "FuzzResource", StaticType::Id<Resource>(), false)
            .Field<std::string>("phase", offsetof(Resource, phase))
            .Field<int32_t>("id", offsetof(Resource, id))
            .Field<std::vector<std::string>>("tags", offsetof(Resource, tags));
        static Drex::LcdsClassNames classNames;
        Drex::Client::Matchmaking::RegisterLcdsTypesInto(*r, classNames);
        return r;
    }();
    return *registry;
}

void Observe(FuzzModule& module, const std::string& path) {
    module.ObserveResource<Resource>(path, [&module, path](const Drex::TypedResourceEvent<Resource>& event) {
        module.handled += event.uri.size() + event.data.tags.size();
        // Handlers that change the tables while they run.
        if (event.data.id == 1) module.UnsubscribePath(path);
        if (event.data.id == 2) Observe(module, path + "/*");
        if (event.data.id == 3) module.ClearResourceHandlers();
    });
}

void DeliverPayload(FuzzModule& module, const uint8_t* data, size_t size) {
    Drex::ValueResult parsed = Drex::Json::Read(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok) return;
    for (const char* path : {"/a/b/c", "/a/*", "/*/b/*", "/kua-platform-config/v1/x/y/z"})
        Observe(module, path);
    module.SubscribeLcdsEvent<Resource>("com.drexgames.Fuzz",
                                        [&module](const Resource& r) { module.handled += r.id; });
    module.SubscribeLcdsEvent<Drex::Value>("com.drexgames.Any",
                                           [&module](const Drex::Value& v) { module.handled += v.Size(); });
    // The matchmaking plugin's legacy messages, read on as its legacy queue service reads them.
    const char* const lcdsClasses[] = {Neighbours::kGameDtoClass, Neighbours::kSearchingForMatchNotificationClass,
                                       Neighbours::kGameNotificationClass};
    module.SubscribeLcdsEvent<Lcds::GameDTO>(lcdsClasses[0], [&module](const Lcds::GameDTO& game) {
        // The second team stands for the party, so that members are found.
        std::unordered_set<uint64_t> party;
        for (const Lcds::PlayerParticipant& participant : game.teamTwo) party.insert(participant.summonerId);
        module.handled += LcdsMatchmakingService::CollectDodgers(party, game).size();
    });
    module.SubscribeLcdsEvent<Lcds::SearchingForMatchNotification>(
        lcdsClasses[1], [&module](const Lcds::SearchingForMatchNotification& notification) {
            int32_t nextId = 0;
            const auto search = LcdsMatchmakingService::CreateSearchErrors(notification, [&nextId] { return nextId++; });
            module.handled += search.errors.size() + search.lowPriorityData.penalizedSummonerIds.size();
        });
    module.SubscribeLcdsEvent<Lcds::GameNotification>(
        lcdsClasses[2], [&module](const Lcds::GameNotification& n) { module.handled += n.type.size(); });

    PluginHostValue payload{};
    Drex::ToHostValue(nullptr, &payload, &parsed.value, &Registry());
    const std::vector<std::string> names = module.names;
    for (const std::string& name : names) {
        PluginHostEvent event{};
        event.name = name.c_str();
        event.data = payload;
        event.userData = &module;
        Drex::HostEvents::EventTrampoline(&event);
    }
    PluginHostValue::Reset(&payload);
    for (const char* className : lcdsClasses) module.OnLcdsEvent({"", "", className, parsed.value});
    // Also straight into the dispatch, with the value as the resource's data under each uri text.
    if (parsed.value.Kind() == Drex::ValueKind::String) {
        module.OnJsonApiEvent({*parsed.value.GetString(), PluginResourceEventType::Update, parsed.value});
    }
    while (!module.tasks.empty()) module.RunTask();
    module.UnsubscribeHostEvents();
}

void ReadStream(FuzzModule& module, const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at + 2 <= size && module.pieces.size() < 1024) {
        Piece piece;
        piece.more = (data[at] & 1) != 0;
        piece.fail = (data[at] & 2) != 0;
        piece.overReport = (data[at] & 4) != 0;
        const size_t length = data[at + 1];
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        piece.bytes.assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
        module.pieces.push_back(std::move(piece));
    }
    module.streamResponse = true;
    std::deque<Piece> again = module.pieces;
    (void)module.Request<Drex::Value>(Drex::HttpMethod::Get, "/fuzz");
    module.pieces = std::move(again);
    (void)module.Request<std::vector<Resource>>(Drex::HttpMethod::Get, "/fuzz");
}

void MatchPattern(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t cut = text.find('\0');
    const std::string_view pattern = text.substr(0, cut);
    const std::string_view uri = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    (void)Drex::ResourcePatternMatches(pattern, uri);
    (void)Drex::JsonApiEventName(std::string(uri));
    (void)Drex::LcdsEventName(std::string(pattern));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzModule module(&Registry());
    switch (data[0] % 3) {
        case 0:
            DeliverPayload(module, data + 1, size - 1);
            break;
        case 1:
            ReadStream(module, data + 1, size - 1);
            break;
        default:
            MatchPattern(data + 1, size - 1);
            break;
    }
    return 0;
}
