#pragma once
// The plugin's resource records: the three resources it serves and publishes (the search, its errors, the
// ready check), the resources of other plugins it follows (login session, game queues, gameflow session,
// player status, the team builder's matchmaking state) and the dodge report it posts to the gameflow.
//
// Every record and enumeration is registered under the module's API name followed by its simple name
// ("KuaMatchmakingMatchmakingSearchResource"), so that value trees convert to and from these records field
// by field. Defaults are those of a newly made record: what a conversion keeps for a missing member, what
// a Delete event delivers to an observer, and the plugin's own fresh records. Times are seconds unless a
// field says otherwise.
//
// Fields marked "not registered" are native state only: they are never converted, served or described.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/binding/type_id.h"

namespace Drex {
class BindingRegistry;
}

namespace Drex::Client::Matchmaking::Api {

enum class MatchmakingSearchState : int32_t {
    Invalid = 0,
    AbandonedLowPriorityQueue = 1,
    Canceled = 2,
    Searching = 3,
    Found = 4,
    Error = 5,
    ServiceError = 6,
    ServiceShutdown = 7,
};

// The values are the character codes of '0' to '3'.
enum class MatchmakingDodgeState : int32_t {
    Invalid = '0',
    PartyDodged = '1',
    StrangerDodged = '2',
    TournamentDodged = '3',
};

enum class MatchmakingReadyCheckState : int32_t {
    Invalid = 0,
    InProgress = 1,
    EveryoneReady = 2,
    StrangerNotReady = 3,
    PartyNotReady = 4,
    Error = 5,
};

// One character wide; the values are the character codes of '0' to '2'.
enum class MatchmakingReadyCheckResponse : char {
    None = '0',
    Accepted = '1',
    Declined = '2',
};

enum class MatchmakingDodgeWarning : int32_t {
    None = 0,
    Warning = 1,
    Penalty = 2,
};

enum class QueueCustomGameSpectatorPolicy : int32_t {
    NotAllowed = 0,
    LobbyAllowed = 1,
    FriendsAllowed = 2,
    AllAllowed = 3,
};

enum class GameflowPhase : int32_t {
    None = 0,
    Lobby = 1,
    Matchmaking = 2,
    CheckedIntoTournament = 3,
    ReadyCheck = 4,
    ChampSelect = 5,
    GameStart = 6,
    FailedToLaunch = 7,
    InProgress = 8,
    Reconnect = 9,
    WaitingForStats = 10,
    PreEndOfGame = 11,
    EndOfGame = 12,
    TerminatedInError = 13,
};

// The login plugin's names and values; registered in declaration order, which is not the order of values.
enum class LoginSessionState : int32_t {
    IN_PROGRESS = 0,
    ERROR = 3,
    SUCCEEDED = 1,
    LOGGING_OUT = 2,
};

// The ready check of the current search ("/kua-matchmaking/v1/ready-check").
struct MatchmakingReadyCheckResource {
    MatchmakingReadyCheckState state = MatchmakingReadyCheckState::Invalid;
    MatchmakingReadyCheckResponse playerResponse = MatchmakingReadyCheckResponse::None;
    // Dodge warning or penalty announced by the legacy service.
    MatchmakingDodgeWarning dodgeWarning = MatchmakingDodgeWarning::None;
    // Whole seconds since the ready check began.
    float timer = 0;
    // Summoner ids of the players who declined.
    std::vector<uint64_t> declinerIds;
    // The client window is not to be shown for this ready check.
    bool suppressUx = false;
    // Not registered: steady-clock nanoseconds when the ready check began.
    int64_t startTime = 0;
};

// One search error ("/kua-matchmaking/v1/search/errors/{id}").
struct MatchmakingSearchErrorResource {
    // Unique within the plugin's life.
    int32_t id = 0;
    // The reason, as the legacy service or the team builder names it.
    std::string errorType;
    uint64_t penalizedSummonerId = 0;
    // Seconds of penalty left.
    double penaltyTimeRemaining = 0;
    std::string message;
};

// A dodge detected in champ select, as the team builder reports it.
struct MatchmakingDodgeData {
    MatchmakingDodgeState state = MatchmakingDodgeState::Invalid;
    // The dodging party member.
    uint64_t dodgerId = 0;
};

// The party's leaver penalty and its low-priority queue.
struct MatchmakingLowPriorityData {
    std::vector<uint64_t> penalizedSummonerIds;
    // The longest penalty, in seconds, and what is left of it.
    double penaltyTime = 0;
    double penaltyTimeRemaining = 0;
    // Access token of the low-priority queue: sent with the next attach to a queue and with the abandon
    // of the low-priority queue.
    std::string wardenedLeaverAccessToken;
};

// The search ("/kua-matchmaking/v1/search"); also the team builder's matchmaking state.
struct MatchmakingSearchResource {
    int32_t queueId = -1;
    // The search is attached to its queue.
    bool isCurrentlyInQueue = false;
    std::string lobbyId;
    MatchmakingSearchState searchState = MatchmakingSearchState::Invalid;
    // Whole seconds spent in the queue.
    float timeInQueue = 0;
    // Expected waiting time in seconds.
    float estimatedQueueTime = 0;
    MatchmakingReadyCheckResource readyCheck;
    MatchmakingDodgeData dodgeData;
    MatchmakingLowPriorityData lowPriorityData;
    std::vector<MatchmakingSearchErrorResource> errors;
    // Not registered: steady-clock nanoseconds when the search was adopted.
    int64_t startTime = 0;
    // Not registered: whole seconds since startTime already added to timeInQueue.
    int64_t lastCountedSecond = 0;
};

// A lobby as the player status describes it.
struct LobbyStatus {
    int32_t queueId = -1;
    bool isCustom = false;
    bool isLeader = false;
    bool isSpectator = false;
    bool allowedPlayAgain = false;
    std::vector<uint64_t> memberSummonerIds;
    std::optional<std::string> lobbyId;
    QueueCustomGameSpectatorPolicy customSpectatorPolicy = QueueCustomGameSpectatorPolicy::NotAllowed;
};

// "/kua-gameflow/v1/gameflow-metadata/player-status".
struct PlayerStatus {
    std::optional<LobbyStatus> currentLobbyStatus;
    // The lobby as it last queued.
    std::optional<LobbyStatus> lastQueuedLobbyStatus;
};

// One element of "/kua-game-queues/v1/queues".
struct Queue {
    int32_t id = -1;
    // The team-builder plugin runs this queue's matchmaking.
    bool isTeamBuilderManaged = false;
};

// The next three carry only what the plugin keeps of the gameflow session's game data; nothing reads
// reroll.
struct GameflowGameTypeConfig {
    bool reroll = false;
};

struct GameflowQueue {
    GameflowGameTypeConfig gameTypeConfig;
};

struct GameflowGameData {
    GameflowQueue queue;
};

// The gameflow session's dodge state; also the parameter of POST "/kua-gameflow/v1/session/dodge".
struct GameflowGameDodge {
    MatchmakingDodgeState state = MatchmakingDodgeState::Invalid;
    // The dodgers' summoner ids.
    std::vector<uint64_t> dodgeIds;
};

// "/kua-gameflow/v1/session".
struct GameflowSession {
    GameflowPhase phase = GameflowPhase::None;
    GameflowGameData gameData;
    GameflowGameDodge gameDodge;
};

// "/kua-login/v1/session".
struct LoginSession {
    LoginSessionState state = LoginSessionState::IN_PROGRESS;
    uint64_t summonerId = 0;
    uint64_t accountId = 0;
    bool connected = false;
};

}  // namespace Drex::Client::Matchmaking::Api

namespace Drex::Client::Matchmaking {

// Registers the eight enumerations and fourteen records above into registry, each under apiName followed
// by its simple name and with tags as its tags, in an order where every type comes before the first field
// that refers to it (a field takes the record its type has when the field is added). Idempotent: a name
// registered already is left as it is. The plugin passes its own API registry, API name and API tags.
void RegisterApiTypesInto(BindingRegistry& registry, const std::string& apiName,
                          const std::vector<std::string>& tags);

}  // namespace Drex::Client::Matchmaking

KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingSearchState,
                  "enum Drex::Client::Matchmaking::Api::MatchmakingSearchState");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingDodgeState,
                  "enum Drex::Client::Matchmaking::Api::MatchmakingDodgeState");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingReadyCheckState,
                  "enum Drex::Client::Matchmaking::Api::MatchmakingReadyCheckState");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingReadyCheckResponse,
                  "enum Drex::Client::Matchmaking::Api::MatchmakingReadyCheckResponse");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingDodgeWarning,
                  "enum Drex::Client::Matchmaking::Api::MatchmakingDodgeWarning");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::QueueCustomGameSpectatorPolicy,
                  "enum Drex::Client::Matchmaking::Api::QueueCustomGameSpectatorPolicy");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::GameflowPhase,
                  "enum Drex::Client::Matchmaking::Api::GameflowPhase");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::LoginSessionState,
                  "enum Drex::Client::Matchmaking::Api::LoginSessionState");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingReadyCheckResource,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingReadyCheckResource");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingSearchErrorResource");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingDodgeData,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingDodgeData");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingLowPriorityData,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingLowPriorityData");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::MatchmakingSearchResource,
                  "struct Drex::Client::Matchmaking::Api::MatchmakingSearchResource");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::LobbyStatus,
                  "struct Drex::Client::Matchmaking::Api::LobbyStatus");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::PlayerStatus,
                  "struct Drex::Client::Matchmaking::Api::PlayerStatus");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::Queue, "struct Drex::Client::Matchmaking::Api::Queue");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::GameflowGameTypeConfig,
                  "struct Drex::Client::Matchmaking::Api::GameflowGameTypeConfig");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::GameflowQueue,
                  "struct Drex::Client::Matchmaking::Api::GameflowQueue");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::GameflowGameData,
                  "struct Drex::Client::Matchmaking::Api::GameflowGameData");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::GameflowGameDodge,
                  "struct Drex::Client::Matchmaking::Api::GameflowGameDodge");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::GameflowSession,
                  "struct Drex::Client::Matchmaking::Api::GameflowSession");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Api::LoginSession,
                  "struct Drex::Client::Matchmaking::Api::LoginSession");
