// The queue service of the legacy platform service: calls through the login plugin's invoke resource, and
// the three legacy messages that tell where the platform's search stands.
#include <algorithm>
#include <utility>

#include "plugins/matchmaking/matchmaking_plugin.h"
#include "plugins/matchmaking/matchmaking_services.h"
#include "plugins/matchmaking/neighbours.h"
#include "sdk/frame/http_error.h"
#include "sdk/frame/logging.h"

namespace Drex::Client::Matchmaking {

namespace {

namespace N = Neighbours;

constexpr uint32_t kDbg = static_cast<uint32_t>(LogGroup::DBG);

// The one join-failure reason that is not an error of the search: the player is under a leaver penalty.
constexpr char kLeaverWardened[] = "LEAVER_WARDENED";

// The text of a string member; any other kind, or none, reads as empty.
std::string TextOf(const Value& member) {
    // A failure record without a readable reason thus gets an empty reason, which never equals
    // kLeaverWardened, so it is reported as an ordinary search error with an empty errorType.
    const std::string* text = member.GetString();
    return text != nullptr ? *text : std::string();
}

}  // namespace

// Attaches the lobby to its queue and hands the reply to the plugin as a new search. Only a failed
// call gives an error result: a reply that holds join failures still returns success, and the
// failures reach the user through the search's errors or its low-priority data. The access token
// is the one a former search kept, or empty when there was none.
ApiCallResult LcdsMatchmakingService::CreateSearch(const Api::LobbyStatus& lobbyStatus,
                                                   std::string accessToken) {
    // A copy: the call below may yield, and the host may replace the plugin's lobby meanwhile.
    const Api::LobbyStatus lobby = lobbyStatus;
    Lcds::MatchMakerParams params;
    params.queueIds.push_back(lobby.queueId);
    // Without a lobby id neither the invitation nor the member list is sent, and the request names
    // the queue alone.
    if (lobby.lobbyId && !lobby.lobbyId->empty()) {
        params.invitationId = lobby.lobbyId;
        params.team = lobby.memberSummonerIds;
    }
    MaybeType<Failure, std::string> difficulty = MatchmakingPlugin::GetBotDifficulty(lobby.queueId);
    // Failure here only means that the queue is in none of the difficulty lists. The text then
    // stays empty and the search goes on. Queue 33, for example, sends "MEDIUM".
    if (!difficulty.IsFailed()) params.botDifficulty = std::move(difficulty.GetValue());

    MaybeType<Failure, Lcds::SearchingForMatchNotification> attached;
    // The token travels in a second argument of its own, and without one the call has a single
    // argument.
    if (accessToken.empty()) {
        attached = plugin_->Await(plugin_->LcdsCall<Lcds::SearchingForMatchNotification>(
            N::kMatchmakerService, N::kAttachToQueue, params));
    } else {
        Lcds::MatchMakerPayload payload;
        payload.QUIT_WARDEN_ACCESS_TOKEN = std::move(accessToken);
        attached = plugin_->Await(plugin_->LcdsCall<Lcds::SearchingForMatchNotification>(
            N::kMatchmakerService, N::kAttachToQueue, params, payload));
    }
    if (attached.IsFailed()) {
        return InternalServerError("Failed to attach to matchmaking queue %1: %2", lobby.queueId,
                                   FailureMessage(attached.GetFailure()));
    }
    // Passing this names the service that carries the search, so later cancels and ready-check
    // answers come back here even if the queue list is not loaded or changes.
    plugin_->HandleSearch(CreateSearchErrors(attached.GetValue()), this);
    return EmptySuccessResult();
}

// True only when the call went through and the platform also answered true. DeleteSearch of the
// plugin keeps its search and reports an error on false, while ResetSearch goes on regardless.
bool LcdsMatchmakingService::CancelSearch(int32_t queueId) {
    MaybeType<Failure, bool> left =
        plugin_->LcdsCallSync<bool>(N::kMatchmakerService, N::kCancelFromQueueIfPossible, queueId);
    return !left.IsFailed() && left.GetValue();
}

// Accepting and declining are one remote call that differs in its flag. On failure the plugin puts
// the ready check into its Error state.
ApiCallResult LcdsMatchmakingService::AcceptReadyCheck() {
    MaybeType<Failure, void> done = plugin_->LcdsCallSync<void>(N::kGameService, N::kAcceptPoppedGame, true);
    if (done.IsFailed()) return InternalServerError("Failed to accept the ready-check");
    return EmptySuccessResult();
}

ApiCallResult LcdsMatchmakingService::DeclineReadyCheck() {
    MaybeType<Failure, void> done = plugin_->LcdsCallSync<void>(N::kGameService, N::kAcceptPoppedGame, false);
    if (done.IsFailed()) return InternalServerError("Failed to decline the ready-check");
    return EmptySuccessResult();
}

// The outcome is dropped, so a failed call does not keep the plugin from ending its search. The
// wait may yield, which is why the plugin compares its search epoch afterwards.
void LcdsMatchmakingService::AbandonLowPriorityQueue(std::string accessToken) {
    plugin_->Await(
        plugin_->LcdsCall<void>(N::kClientFacadeService, N::kAbandonQuitwardenLowPriorityQueue, accessToken));
}

// Run when a logged-in player's connection returns while a lobby is known. If gameflow still
// stands in matchmaking or the ready check, the player's own id is posted as the dodger, and in
// other phases nothing happens.
void LcdsMatchmakingService::CheckDodgeAfterReconnect() {
    const Api::GameflowPhase phase = plugin_->GetGameflowSession().phase;
    if (phase != Api::GameflowPhase::Matchmaking && phase != Api::GameflowPhase::ReadyCheck) return;
    Api::GameflowGameDodge dodge;
    dodge.state = Api::MatchmakingDodgeState::PartyDodged;
    dodge.dodgeIds.push_back(static_cast<uint64_t>(plugin_->GetSummonerId()));
    Log(LogLevel::ALWAYS, kDbg, 0, "Detected %s dodge in legacy matchmaking after reconnect.", "PARTY");
    plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionDodgePath, dodge);
}

// The handlers hold a plain this, so the service must outlive its subscriptions.
void LcdsMatchmakingService::SubscribeEvents() {
    plugin_->SubscribeLcdsEvent<Lcds::SearchingForMatchNotification>(
        N::kSearchingForMatchNotificationClass,
        [this](const Lcds::SearchingForMatchNotification& notification) {
            HandleSearchingForMatchNotification(notification);
        });
    plugin_->SubscribeLcdsEvent<Lcds::GameDTO>(N::kGameDtoClass,
                                               [this](const Lcds::GameDTO& game) { HandleGameDTO(game); });
    plugin_->SubscribeLcdsEvent<Value>(N::kLowPriorityQueueAbandonedClass,
                                       [this](const Value& body) { HandleLowPriorityQueueAbandoned(body); });
}

// Takes the same path as the reply to an attach call. The plugin decides whether the search is
// adopted, ignored or, when the player has no lobby, cancelled again.
void LcdsMatchmakingService::HandleSearchingForMatchNotification(
    const Lcds::SearchingForMatchNotification& notification) {
    plugin_->HandleSearch(CreateSearchErrors(notification), this);
}

void LcdsMatchmakingService::HandleGameDTO(const Lcds::GameDTO& game) {
    // A game that ends while its ready check runs was dodged; only who dodged is to be found out.
    if (plugin_->GetGameflowSession().phase != Api::GameflowPhase::ReadyCheck) return;
    if (game.gameState != "TERMINATED") return;
    std::unordered_set<uint64_t> party;
    // The party is the lobby last queued, not the current one. If there is none the set stays
    // empty, and the dodge counts as a stranger's.
    if (const std::optional<Api::LobbyStatus>& lobby = plugin_->GetLastQueuedLobbyStatus()) {
        party.insert(lobby->memberSummonerIds.begin(), lobby->memberSummonerIds.end());
    }
    Api::GameflowGameDodge dodge;
    dodge.dodgeIds = CollectDodgers(party, game);
    const bool partyDodged = !dodge.dodgeIds.empty();
    dodge.state =
        partyDodged ? Api::MatchmakingDodgeState::PartyDodged : Api::MatchmakingDodgeState::StrangerDodged;
    Log(LogLevel::ALWAYS, kDbg, 0, "Detected %s dodge in legacy matchmaking from DTO.",
        partyDodged ? "PARTY" : "STRANGER");
    plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionDodgePath, dodge);
}

// The flag tested here is set when this player abandons and cleared when the machine next enters a
// queue.
void LcdsMatchmakingService::HandleLowPriorityQueueAbandoned(const Value& /*body*/) {
    // The player's own abandon announces itself: only another player's is news.
    if (plugin_->IsLowPriorityQueueAbandonedByUser()) return;
    Log(LogLevel::ALWAYS, kDbg, 0, "Quit Warden low priority queue was abandoned by another player.");
    plugin_->HandleEvent(Events::kCancelQueue, true);
}

// Returns the party members whose status character is '0' or '2', in team order. With status
// "1021", teamOne {A, B}, teamTwo {C, D} and party {B, D}, the result is {B}: C has a matching
// character but is outside the party, and D has '1'.
std::vector<uint64_t> LcdsMatchmakingService::CollectDodgers(const std::unordered_set<uint64_t>& party,
                                                             const Lcds::GameDTO& game) {
    std::vector<uint64_t> dodgers;
    if (party.empty()) return dodgers;
    const std::string& status = game.statusOfParticipants;
    // One position over both teams: the status text has one character per participant of either.
    size_t position = 0;
    for (const std::vector<Lcds::PlayerParticipant>* team : {&game.teamOne, &game.teamTwo}) {
        for (const Lcds::PlayerParticipant& participant : *team) {
            // A status text shorter than the teams ends the whole scan; the participants left over
            // are not taken for dodgers.
            if (position >= status.size()) return dodgers;
            // The position must advance for strangers too, or the characters after them would be
            // matched to the wrong players.
            const char state = status[position++];
            if ((state == '0' || state == '2') && party.count(participant.summonerId) != 0) {
                dodgers.push_back(participant.summonerId);
            }
        }
    }
    return dodgers;
}

// Supplies the plugin's own error numbers to the overload below, which does the conversion and
// needs no other plugin state.
Api::MatchmakingSearchResource LcdsMatchmakingService::CreateSearchErrors(
    const Lcds::SearchingForMatchNotification& notification) {
    MatchmakingPlugin* plugin = plugin_;
    return CreateSearchErrors(notification, [plugin] { return plugin->TakeSearchErrorId(); });
}

Api::MatchmakingSearchResource LcdsMatchmakingService::CreateSearchErrors(
    const Lcds::SearchingForMatchNotification& notification, const std::function<int32_t()>& takeErrorId) {
    Api::MatchmakingSearchResource search;
    if (!notification.joinedQueues.empty()) {
        // Only the first queue counts, and join failures beside it are not looked at.
        const Lcds::QueueInfo& queue = notification.joinedQueues.front();
        search.queueId = queue.queueId;
        search.isCurrentlyInQueue = true;
        // Milliseconds become seconds: a waitTime of 90000 gives about 90.
        search.estimatedQueueTime = static_cast<float>(static_cast<double>(queue.waitTime)) * 0.001f;
        return search;
    }
    const std::vector<Value>& failures = notification.playerJoinFailures;
    if (failures.empty()) return search;
    search.errors.reserve(failures.size());
    Api::MatchmakingLowPriorityData& lowPriority = search.lowPriorityData;
    for (const Value& failure : failures) {
        std::string reason = TextOf(failure["reasonFailed"]);
        const uint64_t summonerId = static_cast<uint64_t>(failure["summoner"]["sumId"].ToInt64(0));
        // A leaver penalty stays out of the errors on purpose of the flow in HandleSearch: with no
        // errors and no joined queue it begins the penalty wait, whereas a single error makes the
        // whole join count as failed.
        if (reason == kLeaverWardened) {
            lowPriority.penalizedSummonerIds.push_back(summonerId);
            // Two leavers with 120000 and 30000 milliseconds left give a penaltyTime of about 120
            // seconds, in whichever order they come.
            const double penalty = failure["leaverPenaltyMillisRemaining"].ToDouble(0.0) * 0.001;
            // The party waits for its longest penalty.
            lowPriority.penaltyTime = std::max(lowPriority.penaltyTime, penalty);
        } else {
            Api::MatchmakingSearchErrorResource error;
            // A number is taken only for real errors. It becomes part of the error's resource
            // path, so it must be unique among the search's errors.
            error.id = takeErrorId();
            error.errorType = std::move(reason);
            // Compared later with the lobby's members: the error is removed once this player is no
            // longer among them.
            error.penalizedSummonerId = summonerId;
            // Only some failure records have this member. An error left at 0 is not counted down
            // and does not expire by itself.
            error.penaltyTimeRemaining = failure["dodgePenaltyRemainingTime"].ToDouble(0.0) * 0.001;
            error.message = TextOf(failure["message"]);
            search.errors.push_back(std::move(error));
        }
        // Looked for in every failure, whatever its reason. The last non-empty token wins, and an
        // empty one does not wipe an earlier one. The plugin sends it with its next attach or
        // abandon call.
        const std::string* token = failure["accessToken"].GetString();
        if (token != nullptr && !token->empty()) lowPriority.wardenedLeaverAccessToken = *token;
    }
    return search;
}

}  // namespace Drex::Client::Matchmaking
