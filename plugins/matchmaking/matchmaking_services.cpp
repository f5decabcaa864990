#include "plugins/matchmaking/matchmaking_services.h"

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

ApiCallResult LcdsMatchmakingService::CreateSearch(const Api::LobbyStatus& lobby,
                                                   std::string /*accessToken*/) {
    // Attaching to a legacy queue comes with the legacy queue service's search; until then the platform
    // is not asked and the answer says so.
    return InternalServerError("Failed to attach to matchmaking queue %1: %2", lobby.queueId,
                               "not supported by this build");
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
    const Lcds::SearchingForMatchNotification& /*notification*/) {
    // Adopting the platform's search comes with the legacy queue service's search.
}

void LcdsMatchmakingService::HandleGameDTO(const Lcds::GameDTO& /*game*/) {
    // Finding dodgers in a terminated game comes with the legacy queue service's dodge handling.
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
