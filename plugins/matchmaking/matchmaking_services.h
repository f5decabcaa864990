#pragma once
// Queue services: who carries out matchmaking for a queue.
//
// The plugin picks a service by the queue's id (MatchmakingPlugin::GetQueueService): queues that the lobby's
// team-builder plugin manages go to TeamBuilderMatchmakingService, every other queue of the game-queue
// list to the legacy platform service through LcdsMatchmakingService, and an id missing from the list to
// InvalidQueueMatchmakingService, which refuses everything but leaving.
//
// A service holds nothing but a plain pointer back to its plugin, which owns it (shared with the plugin's
// queue map). Services are made with shared ownership and destroyed through it, as their concrete type.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "plugins/matchmaking/matchmaking_lcds_types.h"
#include "plugins/matchmaking/matchmaking_types.h"
#include "sdk/binding/api_call_result.h"
#include "sdk/binding/failure.h"
#include "sdk/frame/resource_events.h"

namespace Drex::Client::Matchmaking {

class MatchmakingPlugin;

// The message of a failure for a log line or an answer; "" for a failure without one.
inline const char* FailureMessage(const Failure& failure) {
    const char* message = failure.Message();
    return message != nullptr ? message : "";
}

class MatchmakingService {
public:
    // accessToken: the low-priority access token of the current search, empty when there is none.
    virtual ApiCallResult CreateSearch(const Api::LobbyStatus& lobby, std::string accessToken) = 0;
    // True when matchmaking was left.
    virtual bool CancelSearch(int32_t queueId) = 0;
    virtual ApiCallResult AcceptReadyCheck() = 0;
    virtual ApiCallResult DeclineReadyCheck() = 0;
    virtual void AbandonLowPriorityQueue(std::string accessToken) = 0;
    virtual void CheckDodgeAfterReconnect() = 0;
    // The service's own subscriptions; called once when the plugin starts.
    virtual void SubscribeEvents() = 0;
    // Kept empty in every service: nothing calls it.
    virtual void Reserved() {}

protected:
    explicit MatchmakingService(MatchmakingPlugin* plugin) : plugin_(plugin) {}
    // Not virtual: the shared owner destroys each service as its concrete type.
    ~MatchmakingService() = default;
    MatchmakingService(const MatchmakingService&) = delete;
    MatchmakingService& operator=(const MatchmakingService&) = delete;

    MatchmakingPlugin* plugin_;  // the owner; not owned
};

// The service of a queue id that the game-queue list does not know.
class InvalidQueueMatchmakingService final : public MatchmakingService {
public:
    explicit InvalidQueueMatchmakingService(MatchmakingPlugin* plugin) : MatchmakingService(plugin) {}

    ApiCallResult CreateSearch(const Api::LobbyStatus& lobby, std::string accessToken) override;
    // Leaving an unknown queue never fails.
    bool CancelSearch(int32_t queueId) override;
    ApiCallResult AcceptReadyCheck() override;
    ApiCallResult DeclineReadyCheck() override;
    void AbandonLowPriorityQueue(std::string accessToken) override;
    void CheckDodgeAfterReconnect() override;
    void SubscribeEvents() override;
};

// The service of the queues that the legacy platform service runs; it talks to it through the login
// plugin's invoke resource and follows three of its message classes.
class LcdsMatchmakingService final : public MatchmakingService {
public:
    explicit LcdsMatchmakingService(MatchmakingPlugin* plugin) : MatchmakingService(plugin) {}

    ApiCallResult CreateSearch(const Api::LobbyStatus& lobby, std::string accessToken) override;
    bool CancelSearch(int32_t queueId) override;
    ApiCallResult AcceptReadyCheck() override;
    ApiCallResult DeclineReadyCheck() override;
    void AbandonLowPriorityQueue(std::string accessToken) override;
    // Reports the player himself as a party dodger when a reconnect finds him in matchmaking or in a ready
    // check: the legacy service tells nothing of what happened while he was away.
    void CheckDodgeAfterReconnect() override;
    void SubscribeEvents() override;

    void HandleSearchingForMatchNotification(const Lcds::SearchingForMatchNotification& notification);
    void HandleGameDTO(const Lcds::GameDTO& game);
    void HandleLowPriorityQueueAbandoned(const Value& body);

    // The search record of an attach answer or a search notification: the first joined queue, or the
    // join failures as search errors (numbered from the plugin's counter) and the leaver penalty.
    Api::MatchmakingSearchResource CreateSearchErrors(
        const Lcds::SearchingForMatchNotification& notification);
    // The same with the error ids taken from takeErrorId, one call per new error. Members of a failure
    // that are missing or of another kind read as empty text or zero.
    static Api::MatchmakingSearchResource CreateSearchErrors(
        const Lcds::SearchingForMatchNotification& notification, const std::function<int32_t()>& takeErrorId);

    // The party members who did not accept a terminated game: participants of teamOne and then teamTwo,
    // counted by one position into statusOfParticipants, whose character there is '0' or '2'. A
    // participant beyond the end of the text is not counted.
    static std::vector<uint64_t> CollectDodgers(const std::unordered_set<uint64_t>& party,
                                                const Lcds::GameDTO& game);
};

// The service of the queues that the lobby's team-builder plugin runs; it forwards to that plugin's REST
// resources and follows its matchmaking resource.
class TeamBuilderMatchmakingService final : public MatchmakingService {
public:
    explicit TeamBuilderMatchmakingService(MatchmakingPlugin* plugin) : MatchmakingService(plugin) {}

    ApiCallResult CreateSearch(const Api::LobbyStatus& lobby, std::string accessToken) override;
    bool CancelSearch(int32_t queueId) override;
    ApiCallResult AcceptReadyCheck() override;
    ApiCallResult DeclineReadyCheck() override;
    void AbandonLowPriorityQueue(std::string accessToken) override;
    void CheckDodgeAfterReconnect() override;
    void SubscribeEvents() override;

    void HandleSearchResource(const TypedResourceEvent<Api::MatchmakingSearchResource>& event);

private:
    // Reports a dodge to the gameflow plugin after the log line; the outcome is not looked at.
    void PostDodge(Api::MatchmakingDodgeState state, std::vector<uint64_t> ids, const char* line);
};

}  // namespace Drex::Client::Matchmaking
