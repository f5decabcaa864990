#pragma once
// The legacy-service records of the plugin: the messages and call results it handles and the arguments it
// sends. The legacy service speaks in objects of named classes; each record is registered under a plain
// name ("MatchmakingLcds" followed by its simple name, no API name in front, no tags) and its legacy class
// name is noted in the module's two class-name tables: by registered name (read to put "__class" into call
// arguments) and by type id (read to check the class of a call's reply).
//
// All fields are registered. Defaults are zero, empty texts and lists, no value. Times in milliseconds
// say so; the plugin turns them into seconds by multiplying with 0.001.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sdk/binding/type_id.h"
#include "sdk/binding/value.h"

namespace Drex {
class BindingRegistry;
class LcdsClassNames;
}  // namespace Drex

namespace Drex::Client::Matchmaking::Lcds {

// One player of a game's team.
struct PlayerParticipant {
    uint64_t summonerId = 0;
};

// The game record the service sends as a message.
struct GameDTO {
    std::string gameState;  // e.g. "TERMINATED"
    // One character per participant of teamOne followed by teamTwo.
    std::string statusOfParticipants;
    std::string terminatedCondition;
    std::vector<PlayerParticipant> teamOne;
    std::vector<PlayerParticipant> teamTwo;
};

// The argument of "matchmakerService" "attachToQueue".
struct MatchMakerParams {
    std::vector<int32_t> queueIds;
    std::vector<uint64_t> team;  // summoner ids
    std::optional<std::string> invitationId;
    std::string lastTessaroMessage;
    std::optional<std::string> languages;
    std::string botDifficulty;
    uint64_t teamId = 0;
};

// The second argument of "attachToQueue" when the party holds a low-priority access token. It has no
// legacy class name of its own.
struct MatchMakerPayload {
    std::string QUIT_WARDEN_ACCESS_TOKEN;
};

// A queue that a search joined.
struct QueueInfo {
    int32_t queueId = 0;
    uint64_t waitTime = 0;  // expected waiting time, milliseconds
};

struct Summoner {
    uint64_t sumId = 0;
    std::string name;
};

// The failure records: a player who failed to join the queue, and its variants, each beginning with the
// same two fields. They are registered so that their classes are known; the plugin reads them member by
// member from the value trees of SearchingForMatchNotification::playerJoinFailures.
struct FailedJoinPlayer {
    Summoner summoner;
    std::string reasonFailed;
};

struct QueueDodger {
    Summoner summoner;
    std::string reasonFailed;
    uint64_t dodgePenaltyRemainingTime = 0;  // milliseconds
};

struct WardenedLeaver {
    Summoner summoner;
    std::string reasonFailed;
    std::string accessToken;
    uint64_t leaverPenaltyMillisRemaining = 0;  // milliseconds
};

struct QueueDisabled {
    Summoner summoner;
    std::string reasonFailed;
    int32_t queueId = 0;
    std::string message;
};

struct QueueRestricted {
    Summoner summoner;
    std::string reasonFailed;
    int32_t queueId = 0;
    std::string message;
};

struct QueueThrottled {
    Summoner summoner;
    std::string reasonFailed;
    int32_t queueId = 0;
    std::string message;
};

// The result of "attachToQueue" and the message of the same class.
struct SearchingForMatchNotification {
    std::vector<QueueInfo> joinedQueues;
    // One value tree per failed player, holding one of the failure records above; kept unconverted.
    std::vector<Drex::Value> playerJoinFailures;
};

// The game notification message.
struct GameNotification {
    std::string type;  // e.g. "PLAYER_QUIT"
    std::string messageCode;
    std::string messageArgument;
};

}  // namespace Drex::Client::Matchmaking::Lcds

namespace Drex::Client::Matchmaking {

// The prefix of every registered name of a legacy-service record.
inline constexpr char kLcdsTypeNamePrefix[] = "MatchmakingLcds";

// Registers the fourteen records above into registry under their plain names, without tags, and notes
// each one's legacy class name in classNames (by registered name and by type id); PlayerParticipant,
// QueueInfo and Summoner go before the records whose fields refer to them. Idempotent: a second run
// writes the same class names again and registers nothing new. The plugin passes its own API registry
// and its module's class-name tables.
void RegisterLcdsTypesInto(BindingRegistry& registry, LcdsClassNames& classNames);

}  // namespace Drex::Client::Matchmaking

KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::PlayerParticipant,
                  "struct Drex::Client::Matchmaking::Lcds::PlayerParticipant");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::GameDTO,
                  "struct Drex::Client::Matchmaking::Lcds::GameDTO");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::MatchMakerParams,
                  "struct Drex::Client::Matchmaking::Lcds::MatchMakerParams");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::MatchMakerPayload,
                  "struct Drex::Client::Matchmaking::Lcds::MatchMakerPayload");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::QueueInfo,
                  "struct Drex::Client::Matchmaking::Lcds::QueueInfo");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::Summoner,
                  "struct Drex::Client::Matchmaking::Lcds::Summoner");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::FailedJoinPlayer,
                  "struct Drex::Client::Matchmaking::Lcds::FailedJoinPlayer");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::QueueDodger,
                  "struct Drex::Client::Matchmaking::Lcds::QueueDodger");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::WardenedLeaver,
                  "struct Drex::Client::Matchmaking::Lcds::WardenedLeaver");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::QueueDisabled,
                  "struct Drex::Client::Matchmaking::Lcds::QueueDisabled");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::QueueRestricted,
                  "struct Drex::Client::Matchmaking::Lcds::QueueRestricted");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::QueueThrottled,
                  "struct Drex::Client::Matchmaking::Lcds::QueueThrottled");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification,
                  "struct Drex::Client::Matchmaking::Lcds::SearchingForMatchNotification");
KUA_TYPE_SPELLING(Drex::Client::Matchmaking::Lcds::GameNotification,
                  "struct Drex::Client::Matchmaking::Lcds::GameNotification");
