#include "plugins/matchmaking/matchmaking_plugin.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "plugins/matchmaking/neighbours.h"
#include "sdk/binding/format.h"
#include "sdk/binding/value_number.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/http_error.h"
#include "sdk/frame/logging.h"
#include "sdk/platform/clock.h"

namespace Drex::Client::Matchmaking {

namespace {

namespace N = Neighbours;

constexpr uint32_t kDbg = static_cast<uint32_t>(LogGroup::DBG);

constexpr char kNoSearch[] = "No matchmaking search exists.";
constexpr char kNotAttached[] = "Not attached to a matchmaking queue.";
// StartTimer and StopTimer find the timer by this name, so both must use the same constant.
constexpr char kSearchTimer[] = "kua-matchmaking.tick-search";
constexpr char kDestroySearchTask[] = "kua-matchmaking.destroy-search";
constexpr char kPenaltyExpiredTask[] = "kua-matchmaking.penalty-expired";

// The handlers of the state table are static and receive only the machine; this is how they get
// back to the plugin instance.
MatchmakingPlugin& Owner(const MatchmakingStateMachine& machine) {
    return *machine.GetOwner();
}

// Before the machine has a current state there is none to name, and the log gets an empty text
// instead of a null pointer.
const char* CurrentStateName(const MatchmakingStateMachine& machine) {
    const MatchmakingState* state = machine.GetCurrent();
    return state != nullptr ? state->name.c_str() : "";
}

// Nanoseconds of the steady clock. They serve only to measure distances between two moments and
// say nothing about the time of day.
int64_t Now() {
    return static_cast<int64_t>(Platform::SteadyNanoseconds());
}

}  // namespace

MatchmakingPlugin::MatchmakingPlugin()
    : stateMachine(this, "MatchmakingStateMachine", &States::kMatchmaking, &MatchmakingPlugin::EventToString),
      queueServices(8) {
    queueServices.max_load_factor(1.0f);
}

// Members go in reverse order of declaration: the services first, then the queue map, the lobby
// statuses, the search, the gameflow session and the machine; then the AppModule part.
MatchmakingPlugin::~MatchmakingPlugin() = default;

// Events are plain strings already, so the machine's text for an event is the event itself.
std::string MatchmakingPlugin::EventToString(const std::string& event) {
    return event;
}

// --- Registration

void MatchmakingPlugin::RegisterApiTypes(MatchmakingPlugin& plugin) {
    RegisterApiTypesInto(*plugin.GetApiRegistry(), plugin.GetApiName(), plugin.GetApiTags());
}

void MatchmakingPlugin::RegisterLcdsTypes(MatchmakingPlugin& plugin) {
    RegisterLcdsTypesInto(*plugin.GetApiRegistry(), plugin.GetLcdsClassNames());
}

// The types are registered before the routes whose arguments and results use them.
void MatchmakingPlugin::RegisterApi() {
    RegisterApiTypes(*this);
    RegisterLcdsTypes(*this);

    ApiScope scope{GetApiRegistry(), &GetApiTags()};
    scope.Get(kSearchPath, BindMember(this, &MatchmakingPlugin::GetSearch));
    AddPostRoute(kSearchPath, &MatchmakingPlugin::CreateSearch);
    scope.Delete(kSearchPath, BindMember(this, &MatchmakingPlugin::DeleteSearch));
    scope.Put(kSearchPath, BindMember(this, &MatchmakingPlugin::SetSearch)).AddBodyArgument("search", "");
    scope.Get(kSearchErrorsPath, BindMember(this, &MatchmakingPlugin::GetSearchErrors));
    scope.Get("/kua-matchmaking/v1/search/errors/{id}", BindMember(this, &MatchmakingPlugin::GetSearchError))
        .AddPathArgument("id", "");
    scope.Get(kReadyCheckPath, BindMember(this, &MatchmakingPlugin::GetReadyCheck));
    AddPostRoute("/kua-matchmaking/v1/ready-check/accept", &MatchmakingPlugin::AcceptReadyCheck);
    AddPostRoute("/kua-matchmaking/v1/ready-check/decline", &MatchmakingPlugin::DeclineReadyCheck);
}

// --- Life cycle

bool MatchmakingPlugin::OnStart() {
    const Asking asking = BeginAsking();
    startEpoch = searchEpoch;
    stateMachine.Start();
    teamBuilderService = std::make_shared<TeamBuilderMatchmakingService>(this);
    lcdsService = std::make_shared<LcdsMatchmakingService>(this);
    invalidQueueService = std::make_shared<InvalidQueueMatchmakingService>(this);
    SubscribeToResources();
    // Copies: a first fetch inside a subscription may yield, and nothing may hold the fields meanwhile.
    std::shared_ptr<TeamBuilderMatchmakingService> teamBuilder = teamBuilderService;
    teamBuilder->SubscribeEvents();
    std::shared_ptr<LcdsMatchmakingService> lcds = lcdsService;
    lcds->SubscribeEvents();
    // The team builder's search fetched just now is what a cancel during the fetches' waits was for.
    HonourCancelsSince(asking);
    return true;
}

void MatchmakingPlugin::SubscribeToResources() {
    ObserveResource<Api::LoginSession>(
        N::kLoginSessionPath,
        [this](const TypedResourceEvent<Api::LoginSession>& event) { HandleLoginSession(event); });
    ObserveResource<std::vector<Api::Queue>>(
        N::kGameQueuesPath,
        [this](const TypedResourceEvent<std::vector<Api::Queue>>& event) { HandleQueues(event); });
    ObserveResource<Api::GameflowSession>(
        N::kGameflowSessionPath,
        [this](const TypedResourceEvent<Api::GameflowSession>& event) { HandleGameflowSession(event); });
    ObserveResource<Api::PlayerStatus>(N::kPlayerStatusPath,
                                       [this](const TypedResourceEvent<Api::PlayerStatus>& event) {
                                           HandlePlayerStatus(event, PredatesSearch(event));
                                       });
    SubscribeLcdsEvent<Lcds::GameNotification>(
        N::kGameNotificationClass,
        [this](const Lcds::GameNotification& notification) { HandleGameNotification(notification); });
    SubscribeLcdsEvent<Value>(N::kSimpleDialogMessageClass,
                              [this](const Value& body) { HandleSimpleDialogMessage(body); });
}

void MatchmakingPlugin::Shutdown() {
    // The search is left as it is: no cancel, no resource deleted, no gameflow event.
    stateMachine.Stop();
    AppModule::Shutdown();
}

// Returns the machine's answer, which tells whether the event was taken; DeleteSearch builds its
// "not attached" reply on it. Callers that send events often can leave out the log line.
bool MatchmakingPlugin::HandleEvent(const std::string& event, bool log) {
    if (log) Log(LogLevel::ALWAYS, kDbg, 0, "%s", event.c_str());
    return stateMachine.HandleEvent(event);
}

bool MatchmakingPlugin::Dispatch(const std::string& event) {
    return HandleEvent(event, true);
}

// Whole seconds, rounded down: 1999999999 nanoseconds count as 1. The tick handlers depend on this
// to act once per second however often the timer fires.
int64_t MatchmakingPlugin::SecondsSince(int64_t start) {
    return (Now() - start) / 1000000000;
}

// --- Publishing

void MatchmakingPlugin::PublishSearch(PluginResourceEventType eventType) {
    // Without a search there is nothing to publish and the call does nothing, so callers need not
    // test first.
    if (search) SendJsonApiEvent(eventType, kSearchPath, *search);
}

void MatchmakingPlugin::PublishReadyCheck() {
    if (search) SendJsonApiEvent(PluginResourceEventType::Update, kReadyCheckPath, search->readyCheck);
}

void MatchmakingPlugin::PublishReadyCheck(const Api::MatchmakingReadyCheckResource& readyCheck) {
    // This overload takes the resource as an argument because a dodge warning may have to be shown
    // while no search exists.
    SendJsonApiEvent(PluginResourceEventType::Update, kReadyCheckPath, readyCheck);
}

void MatchmakingPlugin::PublishSearchErrors() {
    if (search) SendJsonApiEvent(PluginResourceEventType::Update, kSearchErrorsPath, search->errors);
}

void MatchmakingPlugin::PublishSearchError(const Api::MatchmakingSearchErrorResource& error) {
    SendJsonApiEvent(PluginResourceEventType::Update, Format(kSearchErrorPathFormat, error.id), error);
}

void MatchmakingPlugin::DeleteResource(const std::string& uri) {
    SendJsonApiDeleteEvent(uri);
}

// --- Queue services

void MatchmakingPlugin::ConfigureQueues(const std::vector<Api::Queue>& queues) {
    // The map is rebuilt from scratch, so queues missing from the new list become unknown. Several
    // queue ids share the same service object.
    queueServices.clear();
    for (const Api::Queue& queue : queues) {
        std::shared_ptr<MatchmakingService> service;
        if (queue.isTeamBuilderManaged) {
            service = teamBuilderService;
        } else {
            service = lcdsService;
        }
        queueServices[queue.id] = std::move(service);
    }
    // Set for an empty list as well: lookups then answer with the invalid-queue service and do not
    // fetch again.
    queuesLoaded = true;
}

std::shared_ptr<MatchmakingService> MatchmakingPlugin::GetQueueService(int32_t queueId) {
    if (!queuesLoaded) {
        // A failed fetch leaves the map unloaded, so the next lookup asks again. A list taken in while the
        // answer was read is newer than the answer, and stays.
        std::optional<std::vector<Api::Queue>> queues =
            FetchResource<std::vector<Api::Queue>>(N::kGameQueuesPath);
        if (queues) ConfigureQueues(*queues);
    }
    auto found = queueServices.find(queueId);
    if (found != queueServices.end()) return found->second;
    return invalidQueueService;
}

// Looks the id up in a fixed table, built once on first use. Queue 32 gives "EASY"; an id in none
// of the rows gives a Failure, which callers read as "no bot queue". No id stands in two rows, so
// the order of the rows does not matter.
MaybeType<Failure, std::string> MatchmakingPlugin::GetBotDifficulty(int32_t queueId) {
    struct Difficulty {
        const char* text;
        std::unordered_set<int32_t> queues;
    };
    static const Difficulty kDifficulties[] = {
        {"INTRO", {31, 34}},
        {"EASY", {13, 23, 24, 25, 32, 35, 50, 51, 52, 67}},
        {"MEDIUM", {33, 36, 83, 84}},
        {"HARD", {90, 91, 92, 93, 94, 95}},
    };
    for (const Difficulty& difficulty : kDifficulties) {
        if (difficulty.queues.count(queueId) != 0) return std::string(difficulty.text);
    }
    return Failure("No bot difficulty for given queue");
}

// --- Followed resources and messages

void MatchmakingPlugin::HandleQueues(const TypedResourceEvent<std::vector<Api::Queue>>& event) {
    // A Delete brings an empty list: every queue is then unknown.
    ConfigureQueues(event.data);
}

// Tracks login and connection. Being logged in takes state SUCCEEDED and both ids non-zero.
// Besides that, the handler watches for one change: the connection returning while the player
// stays logged in and has a lobby, which makes the queue's service check for a dodge missed in
// between.
void MatchmakingPlugin::HandleLoginSession(const TypedResourceEvent<Api::LoginSession>& event) {
    if (event.eventType == PluginResourceEventType::Delete) {
        loggedIn = false;
        connected = false;
        summonerId = 0;
        return;
    }
    const Api::LoginSession& session = event.data;
    const bool loggedInNow = session.state == Api::LoginSessionState::SUCCEEDED && session.accountId != 0 &&
                             session.summonerId != 0;
    // The old values are saved before they are overwritten; both tests below compare old with new.
    const bool wasLoggedIn = loggedIn;
    const bool wasConnected = connected;
    loggedIn = loggedInNow;
    connected = session.connected;
    if (!wasLoggedIn) {
        // The id is taken only on the change to logged in.
        if (loggedInNow) summonerId = static_cast<int64_t>(session.summonerId);
        // A first login ends here even if the session is connected, so it is not mistaken for a
        // reconnect.
        return;
    }
    if (loggedInNow && !wasConnected && connected && currentLobbyStatus) {
        const int32_t queueId = currentLobbyStatus->queueId;
        GetQueueService(queueId)->CheckDodgeAfterReconnect();
    }
}

// Translates a change of gameflow phase into one event for the state machine. An update that
// leaves the phase as it was sends nothing, even if its dodge data differ. A dodge state outranks
// the phase: a move from ReadyCheck to Matchmaking with StrangerDodged sends kStrangerDodge, while
// the same move without a dodge sends nothing.
void MatchmakingPlugin::HandleGameflowSession(const TypedResourceEvent<Api::GameflowSession>& event) {
    // The session fetched at start (a Create) is not taken: the first update is compared with phase None.
    if (event.eventType != PluginResourceEventType::Update) return;
    const Api::GameflowPhase previous = gameflowSession.phase;
    // Stored before the event goes out, because OnReadyCheckDodge and OnDodge read the dodge from
    // this field.
    gameflowSession = event.data;
    if (gameflowSession.phase == previous) return;
    const std::string* chosen = nullptr;
    switch (gameflowSession.gameDodge.state) {
        case Api::MatchmakingDodgeState::Invalid:
            switch (gameflowSession.phase) {
                case Api::GameflowPhase::CheckedIntoTournament:
                    chosen = &Events::kCancelQueue;
                    break;
                case Api::GameflowPhase::ReadyCheck:
                    chosen = &Events::kReadyCheck;
                    break;
                case Api::GameflowPhase::ChampSelect:
                    chosen = &Events::kWaitingForGame;
                    break;
                case Api::GameflowPhase::FailedToLaunch:
                case Api::GameflowPhase::InProgress:
                    chosen = &Events::kGameStarted;
                    break;
                case Api::GameflowPhase::TerminatedInError:
                    chosen = &Events::kTerminatedInError;
                    break;
                default:
                    break;
            }
            break;
        case Api::MatchmakingDodgeState::StrangerDodged:
            chosen = &Events::kStrangerDodge;
            break;
        case Api::MatchmakingDodgeState::TournamentDodged:
            chosen = &Events::kTournamentDodge;
            break;
        // Every dodge state not named above counts as the party's own dodge.
        default:
            chosen = &Events::kPartyDodge;
            break;
    }
    if (chosen != nullptr) Dispatch(*chosen);
}

void MatchmakingPlugin::HandlePlayerStatus(const TypedResourceEvent<Api::PlayerStatus>& event, bool older) {
    if (event.eventType == PluginResourceEventType::Delete) return;
    lastQueuedLobbyStatus = event.data.lastQueuedLobbyStatus;
    const std::optional<Api::LobbyStatus>& incoming = event.data.currentLobbyStatus;
    if (older) {
        // The lobby was this before the search there is now came: it is kept, and the search is left alone.
        currentLobbyStatus = incoming;
        return;
    }
    if (!currentLobbyStatus) {
        if (!incoming) return;
        // Joining a lobby ends whatever search there was. The lobby is kept first: the reset's cancel may
        // yield, and a status delivered meanwhile is newer and must stay.
        currentLobbyStatus = incoming;
        ResetSearch();
        return;
    }
    if (!incoming) {
        currentLobbyStatus.reset();
        if (search && !search->lowPriorityData.wardenedLeaverAccessToken.empty()) AbandonLowPriorityQueue();
        return;
    }
    UpdateSearchFromLobbyStatus(*incoming);
}

void MatchmakingPlugin::UpdateSearchFromLobbyStatus(const Api::LobbyStatus& status) {
    const bool membersChanged = !currentLobbyStatus || currentLobbyStatus->memberSummonerIds.size() !=
                                                           status.memberSummonerIds.size();
    currentLobbyStatus = status;
    if (!search) return;
    if (search->isCurrentlyInQueue && membersChanged && status.isLeader) {
        Log(LogLevel::WARN, kDbg, 0, "Cancelling matchmaking search because player joined or left lobby");
        DeleteSearchOrLog();
        return;
    }
    if (search->searchState != Api::MatchmakingSearchState::Error) return;
    // Errors of players who are no longer in the lobby go.
    const std::vector<uint64_t>& members = currentLobbyStatus->memberSummonerIds;
    std::vector<Api::MatchmakingSearchErrorResource>& errors = search->errors;
    const size_t before = errors.size();
    std::vector<int32_t> removed;
    auto kept =
        std::remove_if(errors.begin(), errors.end(), [&](const Api::MatchmakingSearchErrorResource& error) {
            const bool member =
                std::find(members.begin(), members.end(), error.penalizedSummonerId) != members.end();
            if (!member) removed.push_back(error.id);
            return !member;
        });
    errors.erase(kept, errors.end());
    for (int32_t id : removed) DeleteResource(Format(kSearchErrorPathFormat, id));
    if (search && search->errors.size() != before) {
        PublishSearchErrors();
        PublishSearch();
    }
}

// Of all game notifications only a quitting player matters here, and it ends the queue.
void MatchmakingPlugin::HandleGameNotification(const Lcds::GameNotification& notification) {
    if (notification.type == "PLAYER_QUIT") Dispatch(Events::kCancelQueue);
}

// Two dialog types carry a dodge warning or penalty; all others are ignored. With a search the
// warning is stored in its ready check and published.
void MatchmakingPlugin::HandleSimpleDialogMessage(const Value& body) {
    const std::string type = body["type"].ToString();
    Api::MatchmakingDodgeWarning warning;
    const char* line;
    if (type == "ready_check.penalty.warning") {
        warning = Api::MatchmakingDodgeWarning::Warning;
        line = "Ready Check - Dodge Warning";
    } else if (type == "ready_check.penalty.applied") {
        warning = Api::MatchmakingDodgeWarning::Penalty;
        line = "Ready Check - Dodge Penalty";
    } else {
        return;
    }
    Log(LogLevel::ALWAYS, kDbg, 0, "%s", line);
    if (search) {
        search->readyCheck.dodgeWarning = warning;
        PublishReadyCheck();
        PublishSearch();
        return;
    }
    Log(LogLevel::ALWAYS, kDbg, 0, "No current search, creating ready check resource to notify ux.");
    // This ready check is only published, never stored, so GetReadyCheck goes on answering that
    // nothing is attached.
    Api::MatchmakingReadyCheckResource readyCheck;
    readyCheck.dodgeWarning = warning;
    PublishReadyCheck(readyCheck);
}

// --- The search

void MatchmakingPlugin::HandleSearch(Api::MatchmakingSearchResource incoming,
                                     const MatchmakingService* carrier) {
    const bool special = IsSuppressUxQueue(incoming.queueId);
    // A search of those queues is never replaced while it exists, and it replaces no other search.
    if (search && (special || IsSuppressUxQueue(search->queueId))) return;
    if (!search && !currentLobbyStatus && !special) {
        // Not for a lobby of this player: leave a queue it claims to be in, adopt nothing.
        if (incoming.isCurrentlyInQueue) {
            const int32_t queueId = incoming.queueId;
            std::shared_ptr<MatchmakingService> service = KnownService(carrier, queueId);
            if (!service) service = GetQueueService(queueId);
            service->CancelSearch(queueId);
        }
        return;
    }
    if (pendingDestroyCancels > 0) {
        // A destroyed search's cancel has not reached the machine yet: it goes first, as if its task had
        // run already (the task then finds nothing to do), so that the machine stands where this search
        // expects it. Then everything is decided again.
        pendingDestroyCancels = 0;
        Dispatch(Events::kCancelQueue);
        HandleSearch(std::move(incoming), carrier);
        return;
    }
    float carried = 0.0f;
    if (search && (search->lowPriorityData.penaltyTime > 0.0 ||
                   (search->searchState == Api::MatchmakingSearchState::Searching &&
                    incoming.searchState == Api::MatchmakingSearchState::Searching))) {
        carried = search->timeInQueue;
    }
    // A ready check the plugin is running goes on with the search that replaces its own: it keeps its
    // state, the player's answer and the moment it began.
    const bool readyCheckRuns = search && stateMachine.GetCurrent() == &States::kReadyCheck;
    Api::MatchmakingReadyCheckResource running;
    if (readyCheckRuns) running = search->readyCheck;
    // The service that carries the search being replaced, and its queue.
    const std::shared_ptr<MatchmakingService> replacedService = search ? searchService : nullptr;
    const int32_t replacedQueueId = search ? search->queueId : -1;
    search = std::make_unique<Api::MatchmakingSearchResource>(std::move(incoming));
    ++adoptions;
    ++searchEpoch;
    searchAdoption = adoptions;
    searchAdoptionDepth = HostCallbackDepth();
    searchCancelRequests = cancelRequests;
    if (readyCheckRuns) {
        search->readyCheck = running;
    } else {
        ++readyCheckEpoch;
    }
    search->timeInQueue = carried;
    search->startTime = Now();
    search->lastCountedSecond = 0;
    const int32_t lobbyQueueId = currentLobbyStatus ? currentLobbyStatus->queueId : -1;
    const std::string* event;
    if (search->errors.empty()) {
        search->searchState = Api::MatchmakingSearchState::Searching;
        if (search->isCurrentlyInQueue || special) {
            event = &Events::kAttachedToQueue;
        } else {
            search->queueId = lobbyQueueId;
            search->lowPriorityData.penaltyTimeRemaining = search->lowPriorityData.penaltyTime;
            event = &Events::kLeaverPenaltyBegin;
        }
    } else {
        search->queueId = lobbyQueueId;
        search->searchState = Api::MatchmakingSearchState::Error;
        event = &Events::kJoinQueueFailed;
    }
    searchService = KnownService(carrier, search->queueId);
    // A search of the same queue that nobody vouches for stands where the one it replaces stood: with the
    // service that holds that queue.
    if (!searchService && replacedService && replacedQueueId == search->queueId)
        searchService = replacedService;
    Log(LogLevel::ALWAYS, kDbg, 0, "Creating new matchmaking search.");
    PublishSearch(PluginResourceEventType::Create);
    const uint64_t epoch = searchEpoch;
    Dispatch(*event);
    // Only a search that is still this one gets a tick.
    if (epoch == searchEpoch) StartTimer(kSearchTimer, 0.1, [this] { OnSearchTimer(); });
}

std::shared_ptr<MatchmakingService> MatchmakingPlugin::KnownService(const MatchmakingService* carrier,
                                                                    int32_t queueId) const {
    if (carrier != nullptr && carrier == lcdsService.get()) return lcdsService;
    if (carrier != nullptr && carrier == teamBuilderService.get()) return teamBuilderService;
    if (!queuesLoaded) return nullptr;
    auto found = queueServices.find(queueId);
    return found != queueServices.end() ? found->second : nullptr;
}

std::shared_ptr<MatchmakingService> MatchmakingPlugin::ServiceOfSearch() {
    if (searchService) return searchService;
    // Not known yet (a search put from outside before the queue list came): its queue's service, kept once
    // found, so that a later change of the list cannot hide it.
    const uint64_t epoch = searchEpoch;
    std::shared_ptr<MatchmakingService> service = GetQueueService(search->queueId);
    if (epoch == searchEpoch && search && service != invalidQueueService) searchService = service;
    return service;
}

void MatchmakingPlugin::OnSearchTimer() {
    // Goes straight to the machine and not through Dispatch, which would write a log line on every
    // tick.
    if (search) stateMachine.HandleEvent(Events::kTimerTick);
}

void MatchmakingPlugin::ResetSearch() {
    if (!search) return;
    const uint64_t epoch = searchEpoch;
    const int32_t queueId = search->queueId;
    ServiceOfSearch()->CancelSearch(queueId);
    // A search ended or replaced while the cancel was answered is not this reset's to end.
    if (epoch != searchEpoch) return;
    recreateSearchAfterPenalty = false;
    DestroySearch();
}

void MatchmakingPlugin::DestroySearch() {
    Log(LogLevel::ALWAYS, kDbg, 0, "Destroying current matchmaking search.");
    StopTimer(kSearchTimer);
    search.reset();
    searchService.reset();
    ++searchEpoch;
    ++readyCheckEpoch;
    ++pendingDestroyCancels;
    DeleteResource(kReadyCheckPath);
    DeleteResource(kSearchPath);
    // The machine hears of it from a later host callback, never from inside the code that destroyed it;
    // unless a new search comes first, which delivers it before its own adoption.
    const uint64_t adoption = adoptions;
    ScheduleTask(
        kDestroySearchTask, [this, adoption] { OnDestroySearchTask(adoption); },
        Platform::SteadyNanoseconds());
}

void MatchmakingPlugin::OnDestroySearchTask(uint64_t adoption) {
    if (adoption != adoptions || pendingDestroyCancels == 0) return;
    --pendingDestroyCancels;
    Dispatch(Events::kCancelQueue);
}

void MatchmakingPlugin::NotifyExitedQueue() {
    exitedQueuePending = false;
    Request<void>(HttpMethod::Post, N::kGameflowSessionEventPath, N::kGameflowEventExitedQueue);
}

// Keeps the time spent waiting for a game out of timeInQueue. If 30 seconds were counted and the
// wait lasted until second 90, lastCountedSecond becomes 90, and the tick at 91 adds 1 instead of
// 61.
void MatchmakingPlugin::ExitWaitingForGame() {
    Log(LogLevel::ALWAYS, kDbg, 0, "ExitWaitingForGame()");
    // Later ticks in Searching count only the seconds from here on.
    if (search) search->lastCountedSecond = SecondsSince(search->startTime);
}

void MatchmakingPlugin::BeginReadyCheck() {
    Log(LogLevel::ALWAYS, kDbg, 0, "BeginReadyCheck()");
    if (!search) return;
    Log(LogLevel::ALWAYS, kDbg, 0, "Beginning ready check.");
    ++readyCheckEpoch;
    if (IsSuppressUxQueue(search->queueId)) search->readyCheck.suppressUx = true;
    search->searchState = Api::MatchmakingSearchState::Found;
    search->readyCheck.state = Api::MatchmakingReadyCheckState::InProgress;
    search->readyCheck.timer = 0;
    search->readyCheck.startTime = Now();
    // A dodge warning that came before the ready check stays.
    const bool suppressUx = search->readyCheck.suppressUx;
    PublishReadyCheck();
    PublishSearch();
    if (!suppressUx) Request<void>(HttpMethod::Post, N::kUxShowPath);
}

void MatchmakingPlugin::EndReadyCheck() {
    Log(LogLevel::ALWAYS, kDbg, 0, "EndReadyCheck()");
    if (!search) return;
    Log(LogLevel::ALWAYS, kDbg, 0, "Ending ready check.");
    ++readyCheckEpoch;
    search->readyCheck = Api::MatchmakingReadyCheckResource();
    DeleteResource(kReadyCheckPath);
    PublishSearch();
}

void MatchmakingPlugin::UpdateSearchErrors() {
    if (!search) return;
    const int64_t seconds = SecondsSince(search->startTime);
    if (seconds <= search->lastCountedSecond) return;
    const int64_t delta = seconds - search->lastCountedSecond;
    search->lastCountedSecond = seconds;
    bool changed = false;
    std::vector<Api::MatchmakingSearchErrorResource>& errors = search->errors;
    for (size_t i = 0; i < errors.size();) {
        Api::MatchmakingSearchErrorResource& error = errors[i];
        if (error.penaltyTimeRemaining == 0.0) {
            ++i;
            continue;
        }
        changed = true;
        const double remaining = error.penaltyTimeRemaining - static_cast<double>(delta);
        if (remaining > 0.0) {
            error.penaltyTimeRemaining = remaining;
            ++i;
            continue;
        }
        // Its penalty is over: published once at 0, then gone.
        error.penaltyTimeRemaining = 0.0;
        const Api::MatchmakingSearchErrorResource expired = error;
        errors.erase(errors.begin() + static_cast<std::ptrdiff_t>(i));
        PublishSearchError(expired);
        DeleteResource(Format(kSearchErrorPathFormat, expired.id));
    }
    Api::MatchmakingLowPriorityData& lowPriority = search->lowPriorityData;
    bool penaltyCounted = false;
    if (lowPriority.penalizedSummonerIds.empty()) {
        if (lowPriority.penaltyTime > 0.0) {
            changed = true;
            lowPriority.penaltyTimeRemaining =
                std::max(0.0, lowPriority.penaltyTimeRemaining - static_cast<double>(delta));
            search->timeInQueue += static_cast<float>(delta);
        }
    } else {
        penaltyCounted = true;
        if (lowPriority.penaltyTimeRemaining > 0.0) {
            lowPriority.penaltyTimeRemaining -= static_cast<double>(delta);
        } else {
            lowPriority.penalizedSummonerIds.clear();
            lowPriority.penaltyTimeRemaining = 0.0;
            // The expiry is this search's: it does nothing once the search is gone or replaced.
            const uint64_t epoch = searchEpoch;
            ScheduleTask(
                kPenaltyExpiredTask, [this, epoch] { OnPenaltyExpiredTask(epoch); },
                Platform::SteadyNanoseconds());
        }
        search->timeInQueue += static_cast<float>(delta);
    }
    if (penaltyCounted || changed) {
        PublishSearchErrors();
        PublishSearch();
    }
}

void MatchmakingPlugin::OnPenaltyExpiredTask(uint64_t epoch) {
    if (epoch != searchEpoch) return;
    Dispatch(Events::kLeaverPenaltyExpired);
}

void MatchmakingPlugin::AbandonLowPriorityQueue() {
    lowPriorityQueueAbandonedByUser = true;
    if (search && !search->lowPriorityData.wardenedLeaverAccessToken.empty()) {
        const uint64_t epoch = searchEpoch;
        std::string token = search->lowPriorityData.wardenedLeaverAccessToken;
        ServiceOfSearch()->AbandonLowPriorityQueue(std::move(token));
        // The lookup of the service may have yielded: a newer search is not this abandon's to end.
        if (epoch != searchEpoch) {
            if (search) return;
        } else {
            search->lowPriorityData.wardenedLeaverAccessToken.clear();
        }
    }
    if (!search) {
        // Gone already, ended outside the machine, which now takes its cancel: the one who destroyed it
        // deleted its resources and scheduled that cancel. Only an exit not announced yet is left.
        if (exitedQueuePending) NotifyExitedQueue();
        return;
    }
    DestroySearch();
    NotifyExitedQueue();
}

// --- Routes

HandlerResult<Api::MatchmakingSearchResource> MatchmakingPlugin::GetSearch() {
    if (!search) return NotFound(kNoSearch);
    // Returns a copy, so the answer does not depend on the search living on.
    return Api::MatchmakingSearchResource(*search);
}

ApiCallResult MatchmakingPlugin::CreateSearch() {
    if (!currentLobbyStatus) return NotFound("Not in a lobby!");
    recreateSearchAfterPenalty = currentLobbyStatus->isLeader;
    std::string token = search ? search->lowPriorityData.wardenedLeaverAccessToken : std::string();
    // A copy of the lobby: the service's call may yield, and the stored status may change meanwhile.
    const Api::LobbyStatus lobby = *currentLobbyStatus;
    const Asking asking = BeginAsking();
    ApiCallResult result = GetQueueService(lobby.queueId)->CreateSearch(lobby, std::move(token));
    // A cancel that came while the search was being made (and found none) covers the search made: the
    // player's cancel wins.
    HonourCancelsSince(asking);
    return result;
}

void MatchmakingPlugin::HonourCancelsSince(const Asking& asking) {
    if (search && searchAdoption > asking.adoptions && searchAdoptionDepth == asking.depth &&
        searchCancelRequests != asking.cancels)
        DeleteSearchOrLog();
}

ApiCallResult MatchmakingPlugin::DeleteSearch() {
    ++cancelRequests;
    if (search && search->isCurrentlyInQueue) {
        const uint64_t epoch = searchEpoch;
        const int32_t queueId = search->queueId;
        if (!ServiceOfSearch()->CancelSearch(queueId)) {
            Log(LogLevel::ALWAYS, kDbg, 0, "Failed to cancel matchmaking search on platform.");
            return HttpError(500, "Failed to cancel matchmaking search on platform.");
        }
        if (epoch == searchEpoch) {
            DestroySearch();
        } else if (search) {
            // A newer search came while the platform answered; this cancel was not for it.
            return EmptySuccessResult();
        }
    }
    if (!Dispatch(Events::kCancelQueue)) return NotFound(kNotAttached);
    return EmptySuccessResult();
}

void MatchmakingPlugin::DeleteSearchOrLog() {
    const ApiCallResult result = DeleteSearch();
    if (!result.IsOk()) {
        const std::string text = result.body.value.ToString();
        Log(LogLevel::WARN, kDbg, 0, "Failed to cancel search: %s", text.c_str());
    }
}

ApiCallResult MatchmakingPlugin::SetSearch(Api::MatchmakingSearchResource body) {
    if (body.searchState == Api::MatchmakingSearchState::Canceled) {
        DestroySearch();
        NotifyExitedQueue();
        Dispatch(Events::kCancelPartiesQueue);
        return EmptySuccessResult();
    }
    NumberSearchErrors(body);
    HandleSearch(std::move(body));
    return EmptySuccessResult();
}

HandlerResult<std::vector<Api::MatchmakingSearchErrorResource>> MatchmakingPlugin::GetSearchErrors() {
    if (!search) return NotFound(kNoSearch);
    return std::vector<Api::MatchmakingSearchErrorResource>(search->errors);
}

HandlerResult<Api::MatchmakingSearchErrorResource> MatchmakingPlugin::GetSearchError(int32_t id) {
    if (!search) return NotFound("No matchmaking search.");
    for (const Api::MatchmakingSearchErrorResource& error : search->errors) {
        // Ids are not positions in the list: errors before it may have been removed, so the list
        // is searched.
        if (error.id == id) return Api::MatchmakingSearchErrorResource(error);
    }
    return NotFound("Failed to find matchmaking error with id %1.", id);
}

HandlerResult<Api::MatchmakingReadyCheckResource> MatchmakingPlugin::GetReadyCheck() {
    if (!search) return NotFound(kNotAttached);
    return Api::MatchmakingReadyCheckResource(search->readyCheck);
}

ApiCallResult MatchmakingPlugin::AcceptReadyCheck() {
    return AnswerReadyCheck(true);
}

ApiCallResult MatchmakingPlugin::DeclineReadyCheck() {
    return AnswerReadyCheck(false);
}

ApiCallResult MatchmakingPlugin::AnswerReadyCheck(bool accept) {
    Log(LogLevel::ALWAYS, kDbg, 0,
        accept ? "Ready Check - User attempting to Accept" : "Ready Check - User attempting to Decline");
    if (!search) return NotFound(kNotAttached);
    const uint64_t readyCheck = readyCheckEpoch;
    std::shared_ptr<MatchmakingService> service = ServiceOfSearch();
    ApiCallResult result = accept ? service->AcceptReadyCheck() : service->DeclineReadyCheck();
    // The lookup may have yielded: a search that is gone, or a ready check that ended or began meanwhile,
    // is not published again.
    if (!search || readyCheck != readyCheckEpoch) return result;
    if (result.IsOk()) {
        search->readyCheck.playerResponse = accept ? Api::MatchmakingReadyCheckResponse::Accepted
                                                   : Api::MatchmakingReadyCheckResponse::Declined;
        Log(LogLevel::ALWAYS, kDbg, 0,
            accept ? "Ready Check - Succesfully accepted" : "Ready Check - Succesfully declined");
    } else {
        search->readyCheck.state = Api::MatchmakingReadyCheckState::Error;
        const std::string text = result.body.value.ToString();
        Log(LogLevel::WARN, kDbg, 0,
            accept ? "Ready Check - Failed on accept '%s'" : "Ready Check - Failed on decline '%s'",
            text.c_str());
    }
    PublishReadyCheck();
    PublishSearch();
    return result;
}

// --- Handlers of the state table

void MatchmakingPlugin::LogEnterState(const MatchmakingStateMachine& machine) {
    Log(LogLevel::ALWAYS, kDbg, 0, "Matchmaking: entering state '%s'", CurrentStateName(machine));
}

void MatchmakingPlugin::LogExitState(const MatchmakingStateMachine& machine) {
    Log(LogLevel::ALWAYS, kDbg, 0, "Matchmaking: exiting state '%s'", CurrentStateName(machine));
}

// Entering Available clears away any search still there, including its place in the platform's
// queue.
void MatchmakingPlugin::OnEnterAvailable(const MatchmakingStateMachine& machine) {
    LogEnterState(machine);
    Owner(machine).ResetSearch();
}

void MatchmakingPlugin::OnEnterReadyCheck(const MatchmakingStateMachine& machine) {
    LogEnterState(machine);
    Owner(machine).BeginReadyCheck();
}

void MatchmakingPlugin::OnExitWaitingForGame(const MatchmakingStateMachine& machine) {
    LogExitState(machine);
    Owner(machine).ExitWaitingForGame();
}

void MatchmakingPlugin::OnEnteredQueue(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    plugin.lowPriorityQueueAbandonedByUser = false;
    plugin.exitedQueuePending = true;
    plugin.Request<void>(HttpMethod::Post, N::kGameflowSessionEventPath, N::kGameflowEventEnteredQueue);
}

void MatchmakingPlugin::OnCancelQueue(const MatchmakingStateMachine& machine) {
    // Once per exit: a search ended outside the machine (its low-priority queue abandoned on leaving the
    // lobby) may have announced it before this cancel arrives.
    MatchmakingPlugin& plugin = Owner(machine);
    if (plugin.exitedQueuePending) plugin.NotifyExitedQueue();
}

// Shows the error in the ready check and then in the search before EndReadyCheck resets the
// former. The search is tested again after the first publish.
void MatchmakingPlugin::OnTerminatedInError(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.search) return;
    plugin.search->readyCheck.state = Api::MatchmakingReadyCheckState::Error;
    plugin.PublishReadyCheck();
    if (!plugin.search) return;
    plugin.search->searchState = Api::MatchmakingSearchState::Error;
    plugin.PublishSearch();
    plugin.EndReadyCheck();
}

void MatchmakingPlugin::OnReadyCheckComplete(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.search) return;
    // Published for a moment as the final state; EndReadyCheck replaces it with defaults right
    // after.
    plugin.search->readyCheck.state = Api::MatchmakingReadyCheckState::EveryoneReady;
    plugin.PublishReadyCheck();
    plugin.EndReadyCheck();
}

// Ends the ready check after a dodge and first shows whose it was. For a stranger the search goes
// back to Searching; otherwise the ready check lists the dodgers as decliners and the search state
// is left as it is.
void MatchmakingPlugin::OnReadyCheckDodge(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.search) return;
    Api::MatchmakingSearchResource& search = *plugin.search;
    if (plugin.gameflowSession.gameDodge.state == Api::MatchmakingDodgeState::StrangerDodged) {
        search.readyCheck.state = Api::MatchmakingReadyCheckState::StrangerNotReady;
        search.searchState = Api::MatchmakingSearchState::Searching;
    } else {
        search.readyCheck.state = Api::MatchmakingReadyCheckState::PartyNotReady;
        search.readyCheck.declinerIds = plugin.gameflowSession.gameDodge.dodgeIds;
    }
    plugin.PublishReadyCheck();
    plugin.EndReadyCheck();
}

// Decides what a dodge does to the search. A stranger's keeps it, any other ends it: the dodge
// data are filled in, published once and the search is destroyed. Which case applies is read from
// the stored gameflow session, not from the event.
void MatchmakingPlugin::OnDodge(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.search) return;
    Api::MatchmakingSearchResource& search = *plugin.search;
    const Api::GameflowGameDodge& dodge = plugin.gameflowSession.gameDodge;
    if (dodge.state == Api::MatchmakingDodgeState::StrangerDodged) {
        // A stranger's dodge sends the party back to its queue: the search stays.
        search.dodgeData.state = Api::MatchmakingDodgeState::StrangerDodged;
        search.searchState = Api::MatchmakingSearchState::Searching;
        plugin.PublishSearch();
        return;
    }
    if (dodge.state == Api::MatchmakingDodgeState::TournamentDodged) {
        search.dodgeData.state = Api::MatchmakingDodgeState::TournamentDodged;
        search.searchState = Api::MatchmakingSearchState::Canceled;
    } else if (!dodge.dodgeIds.empty()) {
        search.dodgeData.state = Api::MatchmakingDodgeState::PartyDodged;
        // The resource has room for one dodger, so the first id is taken even if several are
        // listed.
        search.dodgeData.dodgerId = dodge.dodgeIds.front();
        const uint64_t self = static_cast<uint64_t>(plugin.summonerId);
        // Telemetry is sent only when this player is among the dodgers, with -1 as queue id if the
        // lobby is already gone.
        if (std::find(dodge.dodgeIds.begin(), dodge.dodgeIds.end(), self) != dodge.dodgeIds.end()) {
            const int32_t queueId = plugin.currentLobbyStatus ? plugin.currentLobbyStatus->queueId : -1;
            if (TelemetrySender* telemetry = plugin.GetTelemetry()) {
                telemetry->Send(N::kTelemetryDodgedEvent,
                                {{N::kTelemetryQueueIdField, std::to_string(queueId)}});
            }
        }
    }
    // Published before the destroy, which is the last chance for clients to see why the search
    // ended.
    plugin.PublishSearch();
    plugin.DestroySearch();
}

void MatchmakingPlugin::OnPenaltyExpired(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.recreateSearchAfterPenalty) return;
    const uint64_t epoch = plugin.searchEpoch;
    const ApiCallResult result = plugin.CreateSearch();
    // The creation may have yielded: a search ended or replaced meanwhile is not destroyed here.
    if (!result.IsOk() && epoch == plugin.searchEpoch) plugin.DestroySearch();
}

void MatchmakingPlugin::OnPenalizedCancel(const MatchmakingStateMachine& machine) {
    Owner(machine).AbandonLowPriorityQueue();
}

void MatchmakingPlugin::OnTickAvailable(const MatchmakingStateMachine& machine) {
    Owner(machine).UpdateSearchErrors();
}

// Adds the seconds since the last counted one. Counted up to 4 and now 6.2 seconds after the
// start, it adds 2 and notes 6; further ticks within that second change and publish nothing.
void MatchmakingPlugin::OnTickSearching(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.search) return;
    Api::MatchmakingSearchResource& search = *plugin.search;
    const int64_t seconds = SecondsSince(search.startTime);
    if (seconds <= search.lastCountedSecond) return;
    search.timeInQueue += static_cast<float>(seconds - search.lastCountedSecond);
    search.lastCountedSecond = seconds;
    plugin.PublishSearch();
}

void MatchmakingPlugin::OnTickReadyCheck(const MatchmakingStateMachine& machine) {
    MatchmakingPlugin& plugin = Owner(machine);
    if (!plugin.search) return;
    Api::MatchmakingReadyCheckResource& readyCheck = plugin.search->readyCheck;
    const int64_t seconds = SecondsSince(readyCheck.startTime);
    // A timer that no count of seconds can be (NaN, infinite, beyond 64 bits) is replaced by the count.
    int64_t counted = 0;
    if (FloatToInt64(readyCheck.timer, counted) && seconds <= counted) return;
    readyCheck.timer = static_cast<float>(seconds);
    plugin.PublishReadyCheck();
}

}  // namespace Drex::Client::Matchmaking
