/*
 * Serves a tiny matchmaking search whose whole state sits in one plugin object, and bends its
 * behaviour wherever a named fault is switched on. The routes lead to CreateSearch and
 * DeleteSearch, which finish in Adopt and Destroy when nothing has overtaken them. Both make a
 * call that may yield, so they copy a counter before it and compare afterwards to learn whether
 * the other handler ran in between. Fault names collect in one set, filled at start and by an
 * event, and are looked up at the step they change.
 */
#include "tests/host/faulty_plugin/faulty_plugin.h"

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "sdk/binding/api_call_result.h"
#include "sdk/binding/conversion.h"
#include "sdk/frame/api_function_adapter.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/http_error.h"
#include "sdk/platform/clock.h"

namespace KuaTest {

namespace {

constexpr const char* kSearchPath = "/kua-matchmaking/v1/search";
constexpr const char* kTick = "kua-matchmaking.tick-search";

// The user data is the host's function table itself, so this callback uses no member of the
// plugin.
void KUA_HOST_CALL LogLate(void* userData) {
    PluginHostApi* api = static_cast<PluginHostApi*>(userData);
    api->Log(api, 3, "kua-faulty-plugin: a task left behind at Shutdown");
}

}  // namespace

void FaultyPlugin::RegisterApi() {
    Drex::ApiRegistry* registry = GetApiRegistry();
    // Fields are described by type, name and offset. The offset is a plain number, so a member
    // that changes its type in the header must be changed here by hand too.
    registry
        ->RegisterType(sizeof(FaultySearch), (GetApiName() + "FaultySearch").c_str(),
                       StaticType::Id<FaultySearch>(), false)
        .Field<int32_t>("queueId", offsetof(FaultySearch, queueId))
        .Field<bool>("isCurrentlyInQueue", offsetof(FaultySearch, isCurrentlyInQueue))
        .Field<std::string>("searchState", offsetof(FaultySearch, searchState));
    registry
        ->RegisterType(sizeof(FaultyQueue), (GetApiName() + "FaultyQueue").c_str(),
                       StaticType::Id<FaultyQueue>(), false)
        .Field<int32_t>("id", offsetof(FaultyQueue, id));
    registry
        ->RegisterType(sizeof(FaultyCommand), (GetApiName() + "FaultyCommand").c_str(),
                       StaticType::Id<FaultyCommand>(), false)
        .Field<std::string>("fault", offsetof(FaultyCommand, fault));

    Drex::ApiScope scope{registry, &GetApiTags()};
    // hasSearch_ decides, not the contents of search_: Destroy leaves the old fields in place.
    scope.Get(kSearchPath, [this]() -> Drex::HandlerResult<FaultySearch> {
        if (!hasSearch_) return Drex::NotFound("No search.");
        return search_;
    });
    AddPostRoute(kSearchPath, &FaultyPlugin::CreateSearch);
    scope.Delete(kSearchPath, [this]() -> Drex::ApiCallResult { return DeleteSearch(); });
    scope.Get("/kua-matchmaking/v1/ready-check",
              []() -> Drex::HandlerResult<FaultySearch> { return Drex::NotFound("No ready check."); });
    scope.Get("/kua-matchmaking/v1/search/errors", [this]() -> Drex::HandlerResult<FaultySearch> {
        if (Has("abort")) std::abort();
        return Drex::NotFound("No errors.");
    });
}

bool FaultyPlugin::OnStart() {
    if (const char* named = std::getenv(kFaultsVariable)) {
        std::string all = named;
        size_t at = 0;
        // With "a,,b" the turns start at 0, 2 and 3 and give "a", an empty name that is skipped,
        // and "b". The bound is <= because a trailing comma leaves at equal to the size, where
        // substr still gives an empty string.
        while (at <= all.size()) {
            const size_t comma = all.find(',', at);
            const std::string fault =
                all.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            if (!fault.empty()) faults_.insert(fault);
            if (comma == std::string::npos) break;
            at = comma + 1;
        }
    }
    // Names are added and not taken out again. As they are looked up at the moment of use, one
    // that arrives during a handler's read already counts for the rest of that handler.
    RegisterEventHandler<FaultyCommand>(
        kFaultyCommandEvent, [this](const FaultyCommand& command) { faults_.insert(command.fault); }, 0);
    return true;
}

void FaultyPlugin::Shutdown() {
    if (Has("log-after-shutdown")) {
        PluginHostApi* api = GetHostHandle()->api;
        api->Schedule(api, "kua-faulty.late-log", &LogLate, api, 0.0, 0);
    }
    AppModule::Shutdown();
}

Drex::ApiCallResult FaultyPlugin::CreateSearch() {
    // Must be copied before the read. If it is 3 here and a DELETE during the read makes it 4, the
    // comparison below ends the POST without a search.
    const uint64_t cancels = cancels_;
    Drex::MaybeType<Drex::Failure, std::vector<FaultyQueue>> queues =
        Request<std::vector<FaultyQueue>>(Drex::HttpMethod::Get, "/kua-game-queues/v1/queues");
    // The read may yield, so the closed state is asked after it and before the host handle is
    // used.
    if (IsClosed()) return Drex::EmptySuccessResult();
    PluginHostApi* api = GetHostHandle()->api;
    if (Has("open-wait")) api->BeginWait(api, "left open", 0);
    if (Has("keep-response")) {
        static PluginHostResponse kept;
        PluginHostRequest request{};
        request.method = static_cast<uint32_t>(Drex::HttpMethod::Get);
        request.url = "/kua-game-queues/v1/queues";
        request.hostContext = GetHostHandle()->hostContext;
        api->Request(api, &kept, &request);
    }
    // Rules out the empty list before front() is called on it below, which would be undefined.
    if (queues.IsFailed() || queues.GetValue().empty()) return Drex::InternalServerError("No queue.");
    // The player's cancel during the read wins.
    if (cancels_ != cancels && !Has("cancel-lost")) return Drex::EmptySuccessResult();
    Adopt(queues.GetValue().front().id);
    return Drex::EmptySuccessResult();
}

Drex::ApiCallResult FaultyPlugin::DeleteSearch() {
    // Counted before the early return, so a DELETE that finds no search yet still stops a POST
    // that is in the middle of its read.
    ++cancels_;
    if (!hasSearch_) return Drex::EmptySuccessResult();
    // Both values are copied before the call, since search_ may hold another search afterwards.
    // From generation 5, a POST that adopts meanwhile makes it 6, and the newer search stays.
    const uint64_t generation = generation_;
    const int32_t queueId = search_.queueId;
    Drex::MaybeType<Drex::Failure, bool> left =
        LcdsCallSync<bool>("matchmakerService", "cancelFromQueueIfPossible", queueId);
    if (IsClosed()) return Drex::EmptySuccessResult();
    // An answer of false counts as a failure as well; the search is then kept and can be cancelled
    // again.
    if (left.IsFailed() || !left.GetValue()) return Drex::InternalServerError("Cancel failed.");
    // A search adopted during the cancel is not the one cancelled.
    if (generation_ != generation && !Has("stale-continuation")) return Drex::EmptySuccessResult();
    Destroy();
    return Drex::EmptySuccessResult();
}

void FaultyPlugin::Adopt(int32_t queueId) {
    // Raised on every adoption, so two searches of the same queue can still be told apart although
    // their fields are equal.
    ++generation_;
    hasSearch_ = true;
    search_ = FaultySearch{queueId, true, "Searching"};
    if (!Has("forget-publish")) SendJsonApiEvent(PluginResourceEventType::Create, kSearchPath, search_);
    if (!Has("no-tick")) StartTimer(kTick, 0.1, [] {});
}

void FaultyPlugin::Destroy() {
    StopTimer(kTick);
    hasSearch_ = false;
    SendJsonApiDeleteEvent(kSearchPath);
    if (Has("update-after-delete")) SendJsonApiEvent(PluginResourceEventType::Update, kSearchPath, search_);
    // Destroy itself does not raise the generation. If it is still the same when the task runs, no
    // search was adopted since and hasSearch_ is false; if a search exists, its generation is
    // higher. Either way the task returns early unless told otherwise.
    const uint64_t generation = generation_;
    ScheduleTask(
        "kua-matchmaking.destroy-search",
        [this, generation] {
            // Sound: the task belongs to the search that was destroyed, and a newer one stays.
            if (!hasSearch_ || (generation_ != generation && !Has("stale-task"))) return;
            Destroy();
        },
        Platform::SteadyNanoseconds());
}

}  // namespace KuaTest

KUA_DEFINE_PLUGIN_ENTRY(KUA_PLUGIN_ENTRY_NAME, KuaTest::FaultyPlugin, "kua-faulty-plugin")
