/*
 * Answers for a queue id the plugin does not know: starting a search and answering a ready check
 * come back as server errors, leaving succeeds, and the remaining calls do nothing. No method
 * reads its arguments or the plugin pointer, so none depends on the current search.
 */
#include "plugins/matchmaking/matchmaking_services.h"

#include "sdk/frame/http_error.h"

namespace Drex::Client::Matchmaking {

// --- Invalid queue

ApiCallResult InvalidQueueMatchmakingService::CreateSearch(const Api::LobbyStatus& /*lobby*/,
                                                           std::string /*accessToken*/) {
    return InternalServerError("Can't create search for invalid queueId");
}

bool InvalidQueueMatchmakingService::CancelSearch(int32_t /*queueId*/) {
    // True means matchmaking was left; CreateSearch here never starts a search that would have to
    // be ended.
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

}  // namespace Drex::Client::Matchmaking
