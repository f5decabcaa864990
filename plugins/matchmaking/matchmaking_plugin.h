#pragma once
// The matchmaking plugin: the one module of the library that the host loads through load_kua_matchmaking.
//
// It owns the matchmaking state machine (matchmaking_states.h), the current search, what it last heard of
// the lobby and the gameflow, and the three queue services (matchmaking_services.h). Requests, resource
// updates, legacy-service messages and timer ticks turn what they receive into a state-machine event;
// the handlers of the state table change the plugin's fields and announce every change of its resources
// through the publishing operations below.
//
// No lock: the host's calls into the plugin do not overlap, but a request whose answer the plugin reads
// (the queue list it fetches, a legacy call that returns a value, the team builder's new search) may be
// answered in pieces, and between them the host may run any other callback of the plugin; so may it before
// a task of the plugin runs. So nothing here keeps a reference or pointer into the plugin's fields across
// such a call: it gets copies, and the fields are read again afterwards. And one rule keeps what comes
// afterwards right: work that goes on after such a call, and every deferred task, applies its follow-up
// only to the search it began with. searchEpoch names that search (it moves with every adoption and every
// destruction), readyCheckEpoch the ready check. A newer search is never ended by an older search's cancel,
// reset, abandon or task; a destroyed search's CANCEL_QUEUE still pending when a new search comes is
// delivered first, so that the machine stands where the new search expects it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plugins/matchmaking/matchmaking_lcds_types.h"
#include "plugins/matchmaking/matchmaking_services.h"
#include "plugins/matchmaking/matchmaking_states.h"
#include "plugins/matchmaking/matchmaking_types.h"
#include "sdk/binding/failure.h"
#include "sdk/frame/api_function_adapter.h"
#include "sdk/frame/app_module.h"

namespace Drex::Client::Matchmaking {

// The short name; the full name is "dnx-be-kua-matchmaking".
inline constexpr char kShortName[] = "kua-matchmaking";

// The plugin's own resources.
inline constexpr char kSearchPath[] = "/kua-matchmaking/v1/search";
inline constexpr char kSearchErrorsPath[] = "/kua-matchmaking/v1/search/errors";
inline constexpr char kSearchErrorPathFormat[] = "/kua-matchmaking/v1/search/errors/%1";
inline constexpr char kReadyCheckPath[] = "/kua-matchmaking/v1/ready-check";

// Queues whose search is adopted without a lobby, counts as in its queue, is never replaced while it
// exists, and whose ready check does not bring up the client window.
inline constexpr int32_t kSuppressUxQueueIds[] = {700, 701};
inline bool IsSuppressUxQueue(int32_t queueId) {
    for (int32_t id : kSuppressUxQueueIds) {
        if (id == queueId) return true;
    }
    return false;
}

class MatchmakingPlugin : public AppModule {
public:
    MatchmakingPlugin();
    ~MatchmakingPlugin() override;

    void RegisterApi() override;
    bool OnStart() override;
    void Shutdown() override;

    // The plugin's resource records and enumerations, then its legacy-service message records, in the
    // module's API registry.
    static void RegisterApiTypes(MatchmakingPlugin& plugin);
    static void RegisterLcdsTypes(MatchmakingPlugin& plugin);

    // Dispatches event to the state machine, after a log line of its text when log is set.
    bool HandleEvent(const std::string& event, bool log);
    // The machine renders an event as its own text.
    static std::string EventToString(const std::string& event);

    // --- Queue services

    // Rebuilds the queue map from the game-queue list.
    void ConfigureQueues(const std::vector<Api::Queue>& queues);
    // The service of the queue; the invalid-queue service for an id the list does not hold. Fetches the
    // list first while none has arrived. Never empty once the plugin has started.
    std::shared_ptr<MatchmakingService> GetQueueService(int32_t queueId);
    // The legacy service's bot difficulty of a queue; touches no plugin state.
    static MaybeType<Failure, std::string> GetBotDifficulty(int32_t queueId);

    // --- Publishing the plugin's resources (each a resource event of the uri)

    void PublishSearch(PluginResourceEventType eventType = PluginResourceEventType::Update);
    void PublishReadyCheck();
    void PublishReadyCheck(const Api::MatchmakingReadyCheckResource& readyCheck);
    void PublishSearchErrors();
    void PublishSearchError(const Api::MatchmakingSearchErrorResource& error);
    void DeleteResource(const std::string& uri);

    // --- The search

    // Adopts a search that a queue service or a PUT produced (taken over, not copied): publishes it as
    // created, dispatches the event it stands for and (re)starts its tick. carrier: the service that made
    // it, which then cancels, abandons and answers for it; none for a search put from outside.
    void HandleSearch(Api::MatchmakingSearchResource incoming, const MatchmakingService* carrier = nullptr);

    // Whether a state of a followed resource is older than the search there is now: the state its first
    // fetch brought at Init, when a search was adopted or ended while Init waited. Init's fetches go on as
    // if the callbacks the host ran during its waits came after it, so such a state does not act on the
    // search, which came after it.
    template <class T>
    bool PredatesSearch(const TypedResourceEvent<T>& event) const {
        return event.fetched && startEpoch != searchEpoch;
    }

    // --- What the queue services read and write of the plugin

    const Api::GameflowSession& GetGameflowSession() const { return gameflowSession; }
    int64_t GetSummonerId() const { return summonerId; }
    const std::optional<Api::LobbyStatus>& GetLastQueuedLobbyStatus() const { return lastQueuedLobbyStatus; }
    bool IsLowPriorityQueueAbandonedByUser() const { return lowPriorityQueueAbandonedByUser; }
    // Takes the next search error id; ids stay unique for the plugin's life (for 2^32 of them).
    int32_t TakeSearchErrorId() {
        const int32_t id = nextSearchErrorId;
        nextSearchErrorId = NextSearchErrorId(id);
        return id;
    }
    // Gives each of the search's errors, in list order, the next search error id: whatever ids a search
    // brings from outside, the plugin's stay unique.
    void NumberSearchErrors(Api::MatchmakingSearchResource& numbered) {
        for (Api::MatchmakingSearchErrorResource& error : numbered.errors) error.id = TakeSearchErrorId();
    }
    // The id after id; after the largest comes the smallest, never an overflow.
    static int32_t NextSearchErrorId(int32_t id) {
        return static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
    }

    // --- Handlers of the state table: plain functions that reach the plugin through the machine

    static void LogEnterState(const MatchmakingStateMachine& machine);
    static void LogExitState(const MatchmakingStateMachine& machine);
    static void OnEnterAvailable(const MatchmakingStateMachine& machine);
    static void OnEnterReadyCheck(const MatchmakingStateMachine& machine);
    static void OnExitWaitingForGame(const MatchmakingStateMachine& machine);
    static void OnEnteredQueue(const MatchmakingStateMachine& machine);
    static void OnCancelQueue(const MatchmakingStateMachine& machine);
    static void OnTerminatedInError(const MatchmakingStateMachine& machine);
    static void OnReadyCheckComplete(const MatchmakingStateMachine& machine);
    static void OnReadyCheckDodge(const MatchmakingStateMachine& machine);
    static void OnDodge(const MatchmakingStateMachine& machine);
    static void OnPenaltyExpired(const MatchmakingStateMachine& machine);
    static void OnPenalizedCancel(const MatchmakingStateMachine& machine);
    static void OnTickAvailable(const MatchmakingStateMachine& machine);
    static void OnTickSearching(const MatchmakingStateMachine& machine);
    static void OnTickReadyCheck(const MatchmakingStateMachine& machine);

private:
    // --- Start
    void SubscribeToResources();
    void HandleLoginSession(const TypedResourceEvent<Api::LoginSession>& event);
    void HandleQueues(const TypedResourceEvent<std::vector<Api::Queue>>& event);
    void HandleGameflowSession(const TypedResourceEvent<Api::GameflowSession>& event);
    // older: the status predates the search there is now (PredatesSearch).
    void HandlePlayerStatus(const TypedResourceEvent<Api::PlayerStatus>& event, bool older);
    void HandleGameNotification(const Lcds::GameNotification& notification);
    void HandleSimpleDialogMessage(const Value& body);

    // Logs the event's text and runs the machine on it.
    bool Dispatch(const std::string& event);

    // --- The search
    // Where the plugin stood when a callback that waits asked for a search (POST's create, the states
    // fetched at Init): the cancels so far, the adoptions so far and the callback's depth.
    struct Asking {
        uint64_t cancels = 0;
        uint64_t adoptions = 0;
        uint32_t depth = 0;
    };
    Asking BeginAsking() const { return {cancelRequests, adoptions, HostCallbackDepth()}; }
    // A cancel the player asked for while the callback waited (it found no search of this callback's to
    // end) covers the search the callback adopted itself, at its own depth after its waits: that search is
    // cancelled on its service and not kept. A search that came from elsewhere meanwhile is not its own.
    void HonourCancelsSince(const Asking& asking);
    // The service that carries the search (which must exist): the one that made it, else the one of its
    // queue, kept from the first lookup that finds a service.
    std::shared_ptr<MatchmakingService> ServiceOfSearch();
    // The service known to carry a search of queueId made by carrier, without a fetch; none when unknown.
    std::shared_ptr<MatchmakingService> KnownService(const MatchmakingService* carrier,
                                                     int32_t queueId) const;
    void ResetSearch();
    void OnSearchTimer();
    void DestroySearch();
    // adoption: the count of adoptions when the search was destroyed.
    void OnDestroySearchTask(uint64_t adoption);
    void NotifyExitedQueue();
    void ExitWaitingForGame();
    void BeginReadyCheck();
    void EndReadyCheck();
    void UpdateSearchErrors();
    // epoch: the search whose penalty ran out.
    void OnPenaltyExpiredTask(uint64_t epoch);
    void AbandonLowPriorityQueue();
    void UpdateSearchFromLobbyStatus(const Api::LobbyStatus& status);

    // --- Routes
    HandlerResult<Api::MatchmakingSearchResource> GetSearch();
    ApiCallResult CreateSearch();
    ApiCallResult DeleteSearch();
    // The body of DELETE for the plugin's own reasons: a failure is logged, there is nobody to answer.
    void DeleteSearchOrLog();
    ApiCallResult SetSearch(Api::MatchmakingSearchResource body);
    HandlerResult<std::vector<Api::MatchmakingSearchErrorResource>> GetSearchErrors();
    HandlerResult<Api::MatchmakingSearchErrorResource> GetSearchError(int32_t id);
    HandlerResult<Api::MatchmakingReadyCheckResource> GetReadyCheck();
    ApiCallResult AcceptReadyCheck();
    ApiCallResult DeclineReadyCheck();
    // The common steps of accept and decline.
    ApiCallResult AnswerReadyCheck(bool accept);

    // Whole seconds of the steady clock since start (nanoseconds), truncated.
    static int64_t SecondsSince(int64_t start);

    MatchmakingStateMachine stateMachine;
    int64_t summonerId = 0;
    Api::GameflowSession gameflowSession;
    int32_t nextSearchErrorId = 0;
    std::unique_ptr<Api::MatchmakingSearchResource> search;
    std::optional<Api::LobbyStatus> currentLobbyStatus;
    std::optional<Api::LobbyStatus> lastQueuedLobbyStatus;
    std::unordered_map<int32_t, std::shared_ptr<MatchmakingService>> queueServices;
    std::shared_ptr<TeamBuilderMatchmakingService> teamBuilderService;
    std::shared_ptr<LcdsMatchmakingService> lcdsService;
    std::shared_ptr<InvalidQueueMatchmakingService> invalidQueueService;
    bool queuesLoaded = false;
    bool recreateSearchAfterPenalty = false;
    bool loggedIn = false;
    bool connected = false;
    bool lowPriorityQueueAbandonedByUser = false;

    // The search's identity and its service (see the head of this file).
    uint64_t searchEpoch = 0;
    uint64_t startEpoch = 0;  // searchEpoch when Init began
    uint64_t readyCheckEpoch = 0;
    uint64_t adoptions = 0;
    uint64_t searchAdoption = 0;       // the count of adoptions when the current search was adopted
    uint32_t searchAdoptionDepth = 0;  // the host callback depth it was adopted at
    std::shared_ptr<MatchmakingService> searchService;
    // Destroyed searches whose CANCEL_QUEUE has not reached the machine yet.
    uint32_t pendingDestroyCancels = 0;
    // DELETEs so far, and their count when the current search was adopted.
    uint64_t cancelRequests = 0;
    uint64_t searchCancelRequests = 0;
    // ENTERED_QUEUE was posted and no EXITED_QUEUE since.
    bool exitedQueuePending = false;
};

}  // namespace Drex::Client::Matchmaking
