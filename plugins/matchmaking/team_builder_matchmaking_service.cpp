// The queue service of the lobby's team builder, which runs matchmaking for its queues itself: requests to
// its REST resources, and its matchmaking resource, whose every update carries a whole search.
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

}  // namespace

ApiCallResult TeamBuilderMatchmakingService::CreateSearch(const Api::LobbyStatus& /*lobby*/,
                                                          std::string accessToken) {
    MaybeType<Failure, Api::MatchmakingSearchResource> created =
        plugin_->Request<Api::MatchmakingSearchResource>(HttpMethod::Post, N::kTeamBuilderSearchPath,
                                                         accessToken);
    if (created.IsFailed()) {
        return InternalServerError("Entering matchmaking for teambuilder failed: %s",
                                   FailureMessage(created.GetFailure()));
    }
    // The team builder's error ids are its own and may be ones the plugin gave already: numbered from the
    // plugin's counter like every other search error, so that no two errors ever share a uri.
    Api::MatchmakingSearchResource search = std::move(created.GetValue());
    plugin_->NumberSearchErrors(search);
    plugin_->HandleSearch(std::move(search), this);
    return EmptySuccessResult();
}

// The queue id is ignored because the DELETE takes no parameters. True means only that the request
// succeeded; the plugin's cancel event is raised in HandleSearchResource, when an update reports
// the Canceled state.
bool TeamBuilderMatchmakingService::CancelSearch(int32_t /*queueId*/) {
    MaybeType<Failure, void> done = plugin_->Request<void>(HttpMethod::Delete, N::kTeamBuilderSearchPath);
    if (done.IsFailed()) {
        Log(LogLevel::ALWAYS, kDbg, 0, "Failed to cancel team builder matchmaking: %s",
            FailureMessage(done.GetFailure()));
        return false;
    }
    return true;
}

// Success means that the request went through. Nothing about the ready check is changed here; its
// new state is read from the resource updates.
ApiCallResult TeamBuilderMatchmakingService::AcceptReadyCheck() {
    MaybeType<Failure, void> done =
        plugin_->Request<void>(HttpMethod::Post, N::kTeamBuilderReadyCheckAcceptPath);
    if (done.IsFailed()) {
        return InternalServerError("Failed to accept team builder ready check: %s",
                                   FailureMessage(done.GetFailure()));
    }
    return EmptySuccessResult();
}

ApiCallResult TeamBuilderMatchmakingService::DeclineReadyCheck() {
    MaybeType<Failure, void> done =
        plugin_->Request<void>(HttpMethod::Post, N::kTeamBuilderReadyCheckDeclinePath);
    if (done.IsFailed()) {
        return InternalServerError("Failed to decline team builder ready check: %s",
                                   FailureMessage(done.GetFailure()));
    }
    return EmptySuccessResult();
}

// The caller gets no result. The plugin's cancel event follows from an update with the
// AbandonedLowPriorityQueue state, handled in HandleSearchResource.
void TeamBuilderMatchmakingService::AbandonLowPriorityQueue(std::string accessToken) {
    plugin_->Request<void>(HttpMethod::Post, N::kTeamBuilderAbandonLowPriorityQueuePath, accessToken);
}

// Nothing to do here: this service finds dodges in its resource updates, through
// HandleSearchResource.
void TeamBuilderMatchmakingService::CheckDodgeAfterReconnect() {}

void TeamBuilderMatchmakingService::SubscribeEvents() {
    // Every state it tells is about a search: one older than the plugin's search is nothing to act on.
    plugin_->ObserveResource<Api::MatchmakingSearchResource>(
        N::kTeamBuilderMatchmakingPath,
        [this](const TypedResourceEvent<Api::MatchmakingSearchResource>& event) {
            if (plugin_->PredatesSearch(event)) return;
            HandleSearchResource(event);
        });
}

// Party dodges come with ids, the decliners in a ready check or the single dodger in champ select;
// stranger and tournament dodges pass an empty list.
void TeamBuilderMatchmakingService::PostDodge(Api::MatchmakingDodgeState state, std::vector<uint64_t> ids,
                                              const char* line) {
    Api::GameflowGameDodge dodge;
    dodge.state = state;
    dodge.dodgeIds = std::move(ids);
    // The text is passed as an argument to "%s", so a percent sign in it would not be read as a
    // format.
    Log(LogLevel::ALWAYS, kDbg, 0, "%s", line);
    plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionDodgePath, dodge);
}

void TeamBuilderMatchmakingService::HandleSearchResource(
    const TypedResourceEvent<Api::MatchmakingSearchResource>& event) {
    if (event.eventType == PluginResourceEventType::Delete) return;
    Api::MatchmakingSearchResource search = event.data;
    bool dodged = false;

    // A dodge in the ready check, then one in champ select: one update may report both.
    switch (search.readyCheck.state) {
        case Api::MatchmakingReadyCheckState::InProgress:
            plugin_->Request<void>(HttpMethod::Post, N::kGameflowSessionEventPath,
                                   N::kGameflowEventEnteredReadyCheck);
            break;
        case Api::MatchmakingReadyCheckState::PartyNotReady:
            PostDodge(Api::MatchmakingDodgeState::PartyDodged, search.readyCheck.declinerIds,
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
    switch (search.dodgeData.state) {
        case Api::MatchmakingDodgeState::PartyDodged:
            PostDodge(Api::MatchmakingDodgeState::PartyDodged, {search.dodgeData.dodgerId},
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

    // The team builder's error ids are its own; the plugin's stay unique across all producers.
    plugin_->NumberSearchErrors(search);
    // A dodge ends this match; the search that follows comes with a later update.
    if (dodged) return;

    const Api::MatchmakingSearchState state = search.searchState;
    if (state == Api::MatchmakingSearchState::Searching ||
        (state == Api::MatchmakingSearchState::Found && IsSuppressUxQueue(search.queueId)) ||
        !search.errors.empty() || !search.lowPriorityData.wardenedLeaverAccessToken.empty()) {
        plugin_->HandleSearch(std::move(search), this);
    } else if (state == Api::MatchmakingSearchState::AbandonedLowPriorityQueue ||
               state == Api::MatchmakingSearchState::Canceled) {
        plugin_->HandleEvent(Events::kCancelQueue, true);
    } else if (state == Api::MatchmakingSearchState::ServiceError ||
               state == Api::MatchmakingSearchState::ServiceShutdown) {
        plugin_->HandleEvent(Events::kTerminatedInError, true);
    }
}

}  // namespace Drex::Client::Matchmaking
