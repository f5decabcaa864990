#include "plugins/matchmaking/matchmaking_services.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "plugins/matchmaking/matchmaking_plugin.h"
#include "plugins/matchmaking/neighbours.h"
#include "sdk/frame/http_error.h"
#include "sdk/frame/logging.h"

namespace Drex::Client::Matchmaking {

namespace {

namespace N = Neighbours;

constexpr uint32_t kDbg = static_cast<uint32_t>(LogGroup::DBG);

const char* MessageOf(const Failure& failure) {
    const char* message = failure.Message();
    return message != nullptr ? message : "";
}

}  // namespace

// --- Invalid queue

ApiCallResult InvalidQueueMatchmakingService::CreateSearch(const Api::LobbyStatus& /*lobby*/,
                                                           std::string /*accessToken*/) {
    return InternalServerError("Can't create search for invalid queueId");
}

bool InvalidQueueMatchmakingService::CancelSearch(int32_t /*queueId*/) {
    return true;
}

ApiCallResult InvalidQueueMatchmakingService::AcceptReadyCheck() {
    return HttpError(500, "Can't accept ready check for invalid queueId");
}

ApiCallResult InvalidQueueMatchmakingService::DeclineReadyCheck() {
    return HttpError(500, "Can't decline ready check for invalid queueId");
}

void InvalidQueueMatchmakingService::AbandonLowPriorityQueue(std::string /*accessToken*/) {}

void InvalidQueueMatchmakingService::CheckDodgeAfterReconnect() {}

void InvalidQueueMatchmakingService::SubscribeEvents() {}

// --- Legacy platform service

ApiCallResult LcdsMatchmakingService::CreateSearch(const Api::LobbyStatus& lobby, std::string accessToken) {
    Lcds::MatchMakerParams params;
    params.queueIds.push_back(lobby.queueId);
    if (lobby.lobbyId && !lobby.lobbyId->empty()) {
        params.invitationId = *lobby.lobbyId;
        params.team = lobby.memberSummonerIds;
    }
    MaybeType<Failure, std::string> difficulty = MatchmakingPlugin::GetBotDifficulty(lobby.queueId);
    if (!difficulty.IsFailed()) params.botDifficulty = std::move(difficulty.GetValue());
    const int32_t queueId = lobby.queueId;
    MaybeType<Failure, Lcds::SearchingForMatchNotification> attached;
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
        return InternalServerError("Failed to attach to matchmaking queue %1: %2", queueId,
                                   MessageOf(attached.GetFailure()));
    }
    plugin_->HandleSearch(CreateSearchErrors(attached.GetValue()));
    return EmptySuccessResult();
}

bool LcdsMatchmakingService::CancelSearch(int32_t queueId) {
    MaybeType<Failure, bool> left =
        plugin_->LcdsCallSync<bool>(N::kMatchmakerService, N::kCancelFromQueueIfPossible, queueId);
    return !left.IsFailed() && left.GetValue();
}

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

void LcdsMatchmakingService::AbandonLowPriorityQueue(std::string accessToken) {
    plugin_->Await(
        plugin_->LcdsCall<void>(N::kClientFacadeService, N::kAbandonQuitwardenLowPriorityQueue, accessToken));
}

void LcdsMatchmakingService::CheckDodgeAfterReconnect() {
    const Api::GameflowPhase phase = plugin_->GetGameflowSession().phase;
    if (phase != Api::GameflowPhase::Matchmaking && phase != Api::GameflowPhase::ReadyCheck) return;
    Api::GameflowGameDodge dodge;
    dodge.state = Api::MatchmakingDodgeState::PartyDodged;
    dodge.dodgeIds.push_back(static_cast<uint64_t>(plugin_->GetSummonerId()));
    Log(LogLevel::ALWAYS, kDbg, 0, "Detected %s dodge in legacy matchmaking after reconnect.", "PARTY");
    plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionDodgePath, dodge);
}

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

void LcdsMatchmakingService::HandleSearchingForMatchNotification(
    const Lcds::SearchingForMatchNotification& notification) {
    plugin_->HandleSearch(CreateSearchErrors(notification));
}

Api::MatchmakingSearchResource LcdsMatchmakingService::CreateSearchErrors(
    const Lcds::SearchingForMatchNotification& notification) {
    Api::MatchmakingSearchResource search;
    if (!notification.joinedQueues.empty()) {
        // Only the first joined queue counts; failures beside it are not looked at.
        const Lcds::QueueInfo& joined = notification.joinedQueues.front();
        search.queueId = joined.queueId;
        search.isCurrentlyInQueue = true;
        search.estimatedQueueTime = static_cast<float>(static_cast<double>(joined.waitTime)) * 0.001f;
        return search;
    }
    if (notification.playerJoinFailures.empty()) return search;
    search.errors.reserve(notification.playerJoinFailures.size());
    auto text = [](const Value& value) {
        const std::string* string = value.GetString();
        return string != nullptr ? *string : std::string();
    };
    for (const Value& failure : notification.playerJoinFailures) {
        const std::string reason = text(failure["reasonFailed"]);
        const uint64_t summoner = static_cast<uint64_t>(failure["summoner"]["sumId"].ToInt64(0));
        if (reason == "LEAVER_WARDENED") {
            search.lowPriorityData.penalizedSummonerIds.push_back(summoner);
            const double penalty = failure["leaverPenaltyMillisRemaining"].ToDouble(0.0) * 0.001;
            search.lowPriorityData.penaltyTime = std::max(search.lowPriorityData.penaltyTime, penalty);
        } else {
            Api::MatchmakingSearchErrorResource error;
            error.id = plugin_->TakeSearchErrorId();
            error.errorType = reason;
            error.penalizedSummonerId = summoner;
            error.penaltyTimeRemaining = failure["dodgePenaltyRemainingTime"].ToDouble(0.0) * 0.001;
            error.message = text(failure["message"]);
            search.errors.push_back(std::move(error));
        }
        // The last failure with a token wins.
        std::string token = text(failure["accessToken"]);
        if (!token.empty()) search.lowPriorityData.wardenedLeaverAccessToken = std::move(token);
    }
    return search;
}

std::vector<uint64_t> LcdsMatchmakingService::CollectDodgers(const std::unordered_set<uint64_t>& party,
                                                             const Lcds::GameDTO& game) {
    std::vector<uint64_t> dodgers;
    if (party.empty()) return dodgers;
    size_t position = 0;
    for (const std::vector<Lcds::PlayerParticipant>* team : {&game.teamOne, &game.teamTwo}) {
        for (const Lcds::PlayerParticipant& participant : *team) {
            const size_t at = position++;
            if (at >= game.statusOfParticipants.size()) continue;
            const char status = game.statusOfParticipants[at];
            if ((status == '0' || status == '2') && party.count(participant.summonerId) != 0) {
                dodgers.push_back(participant.summonerId);
            }
        }
    }
    return dodgers;
}

void LcdsMatchmakingService::HandleGameDTO(const Lcds::GameDTO& game) {
    if (plugin_->GetGameflowSession().phase != Api::GameflowPhase::ReadyCheck ||
        game.gameState != "TERMINATED") {
        return;
    }
    std::unordered_set<uint64_t> party;
    if (const std::optional<Api::LobbyStatus>& lobby = plugin_->GetLastQueuedLobbyStatus()) {
        party.insert(lobby->memberSummonerIds.begin(), lobby->memberSummonerIds.end());
    }
    Api::GameflowGameDodge dodge;
    dodge.dodgeIds = CollectDodgers(party, game);
    const bool stranger = dodge.dodgeIds.empty();
    dodge.state =
        stranger ? Api::MatchmakingDodgeState::StrangerDodged : Api::MatchmakingDodgeState::PartyDodged;
    Log(LogLevel::ALWAYS, kDbg, 0, "Detected %s dodge in legacy matchmaking from DTO.",
        stranger ? "STRANGER" : "PARTY");
    plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionDodgePath, dodge);
}

void LcdsMatchmakingService::HandleLowPriorityQueueAbandoned(const Value& /*body*/) {
    // The player's own abandon announces itself: only another player's is news.
    if (plugin_->IsLowPriorityQueueAbandonedByUser()) return;
    Log(LogLevel::ALWAYS, kDbg, 0, "Quit Warden low priority queue was abandoned by another player.");
    plugin_->HandleEvent(Events::kCancelQueue, true);
}

// --- Lobby team builder

ApiCallResult TeamBuilderMatchmakingService::CreateSearch(const Api::LobbyStatus& /*lobby*/,
                                                          std::string accessToken) {
    MaybeType<Failure, Api::MatchmakingSearchResource> created =
        plugin_->Request<Api::MatchmakingSearchResource>(HttpMethod::Post, N::kTeamBuilderSearchPath,
                                                         accessToken);
    if (created.IsFailed()) {
        return InternalServerError("Entering matchmaking for teambuilder failed: %s",
                                   MessageOf(created.GetFailure()));
    }
    // The errors keep the team builder's ids here; only its resource updates are renumbered.
    plugin_->HandleSearch(std::move(created.GetValue()));
    return EmptySuccessResult();
}

bool TeamBuilderMatchmakingService::CancelSearch(int32_t /*queueId*/) {
    MaybeType<Failure, void> done = plugin_->Request<void>(HttpMethod::Delete, N::kTeamBuilderSearchPath);
    if (done.IsFailed()) {
        Log(LogLevel::ALWAYS, kDbg, 0, "Failed to cancel team builder matchmaking: %s",
            MessageOf(done.GetFailure()));
        return false;
    }
    return true;
}

ApiCallResult TeamBuilderMatchmakingService::AcceptReadyCheck() {
    MaybeType<Failure, void> done =
        plugin_->Request<void>(HttpMethod::Post, N::kTeamBuilderReadyCheckAcceptPath);
    if (done.IsFailed()) {
        return InternalServerError("Failed to accept team builder ready check: %s",
                                   MessageOf(done.GetFailure()));
    }
    return EmptySuccessResult();
}

ApiCallResult TeamBuilderMatchmakingService::DeclineReadyCheck() {
    MaybeType<Failure, void> done =
        plugin_->Request<void>(HttpMethod::Post, N::kTeamBuilderReadyCheckDeclinePath);
    if (done.IsFailed()) {
        return InternalServerError("Failed to decline team builder ready check: %s",
                                   MessageOf(done.GetFailure()));
    }
    return EmptySuccessResult();
}

void TeamBuilderMatchmakingService::AbandonLowPriorityQueue(std::string accessToken) {
    plugin_->Request<void>(HttpMethod::Post, N::kTeamBuilderAbandonLowPriorityQueuePath, accessToken);
}

void TeamBuilderMatchmakingService::CheckDodgeAfterReconnect() {}

void TeamBuilderMatchmakingService::SubscribeEvents() {
    plugin_->ObserveResource<Api::MatchmakingSearchResource>(
        N::kTeamBuilderMatchmakingPath,
        [this](const TypedResourceEvent<Api::MatchmakingSearchResource>& event) {
            HandleSearchResource(event);
        });
}

void TeamBuilderMatchmakingService::PostDodge(Api::MatchmakingDodgeState state, std::vector<uint64_t> ids,
                                              const char* line) {
    Api::GameflowGameDodge dodge;
    dodge.state = state;
    dodge.dodgeIds = std::move(ids);
    Log(LogLevel::ALWAYS, kDbg, 0, "%s", line);
    plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionDodgePath, dodge);
}

void TeamBuilderMatchmakingService::HandleSearchResource(
    const TypedResourceEvent<Api::MatchmakingSearchResource>& event) {
    if (event.eventType == PluginResourceEventType::Delete) return;
    Api::MatchmakingSearchResource record = event.data;
    bool dodged = false;
    switch (record.readyCheck.state) {
        case Api::MatchmakingReadyCheckState::InProgress:
            plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionEventPath,
                                   N::kGameflowEventEnteredReadyCheck);
            break;
        case Api::MatchmakingReadyCheckState::PartyNotReady:
            PostDodge(Api::MatchmakingDodgeState::PartyDodged, record.readyCheck.declinerIds,
                      "Detected PARTY dodge in team-builder matchmaking.");
            dodged = true;
            break;
        case Api::MatchmakingReadyCheckState::StrangerNotReady:
            PostDodge(Api::MatchmakingDodgeState::StrangerDodged, {},
                      "Detected STRANGER dodge in team-builder matchmaking.");
            dodged = true;
            break;
        default:
            break;
    }
    switch (record.dodgeData.state) {
        case Api::MatchmakingDodgeState::PartyDodged:
            PostDodge(Api::MatchmakingDodgeState::PartyDodged, {record.dodgeData.dodgerId},
                      "Detected PARTY dodge in team-builder champ select.");
            dodged = true;
            break;
        case Api::MatchmakingDodgeState::StrangerDodged:
            PostDodge(Api::MatchmakingDodgeState::StrangerDodged, {},
                      "Detected STRANGER dodge in team-builder champ select.");
            dodged = true;
            break;
        case Api::MatchmakingDodgeState::TournamentDodged:
            PostDodge(Api::MatchmakingDodgeState::TournamentDodged, {},
                      "Detected TOURNAMENT (skirv) dodge in team-builder champ select.");
            dodged = true;
            break;
        default:
            break;
    }
    // The plugin numbers every error itself, whatever id the team builder gave it.
    for (Api::MatchmakingSearchErrorResource& error : record.errors) error.id = plugin_->TakeSearchErrorId();
    if (dodged) return;
    const Api::MatchmakingSearchState state = record.searchState;
    if (state == Api::MatchmakingSearchState::Searching ||
        (state == Api::MatchmakingSearchState::Found && IsSuppressUxQueue(record.queueId))) {
        plugin_->HandleSearch(std::move(record));
    } else if (!record.errors.empty() || !record.lowPriorityData.wardenedLeaverAccessToken.empty()) {
        plugin_->HandleSearch(std::move(record));
    } else if (state == Api::MatchmakingSearchState::AbandonedLowPriorityQueue ||
               state == Api::MatchmakingSearchState::Canceled) {
        plugin_->HandleEvent(Events::kCancelQueue, true);
    } else if (state == Api::MatchmakingSearchState::ServiceError ||
               state == Api::MatchmakingSearchState::ServiceShutdown) {
        plugin_->HandleEvent(Events::kTerminatedInError, true);
    }
}

}  // namespace Drex::Client::Matchmaking
