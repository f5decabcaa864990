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
                                                          std::string /*accessToken*/) {
    // Entering team-builder matchmaking comes with the team-builder queue service's search.
    return InternalServerError("Entering matchmaking for teambuilder failed: %s",
                               "not supported by this build");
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

void TeamBuilderMatchmakingService::HandleSearchResource(
    const TypedResourceEvent<Api::MatchmakingSearchResource>& /*event*/) {
    // Following the team builder's matchmaking comes with the team-builder queue service's search.
}

}  // namespace Drex::Client::Matchmaking
