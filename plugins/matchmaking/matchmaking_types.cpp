/*
 * Describes the plugin's enumerations and records to the binding registry, so that value trees can
 * be converted to and from them. RegisterApiTypesInto goes through the types one after another,
 * and the ApiTypes helper gives each the name prefix and the tags. A record is a list of field
 * names, each with a C++ type and an offset into the struct from the header. The order matters,
 * since a field needs its own type to be registered first. A member that is not listed here stays
 * native and is never converted.
 */
#include "plugins/matchmaking/matchmaking_types.h"

#include <cstddef>
#include <initializer_list>
#include <utility>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"

namespace Drex::Client::Matchmaking {

namespace {

using namespace Api;

// Registers types under the module's API name and tags. Every builder it hands out does nothing when its
// name was registered already, so a second run adds nothing.
class ApiTypes {
public:
    // Keeps references to all three arguments and copies none, so they must outlive the helper.
    // RegisterApiTypesInto meets this by using it as a local.
    ApiTypes(BindingRegistry& registry, const std::string& apiName, const std::vector<std::string>& tags)
        : registry_(registry), apiName_(apiName), tags_(tags) {}

    // Callers have to name E, because the nested braces of the list give the compiler nothing to
    // deduce it from.
    template <class E>
    void Enum(const char* simpleName, std::initializer_list<std::pair<const char*, E>> enumerators) {
        TypeBuilder builder = Begin<E>(simpleName, true);
        for (const auto& [name, value] : enumerators) {
            // The enumerator's own value is passed on, not its place in the list, so the lists may
            // be in another order than the values.
            builder.AddEnumValue(name, ConversionDetail::EnumNumber(value));
        }
    }

    // The record's builder; its fields follow through Field<T>.
    template <class T>
    TypeBuilder Record(const char* simpleName) {
        // The builder is returned by value, so the calls to Field can be chained straight onto it.
        return Begin<T>(simpleName, false);
    }

private:
    // The common start of Enum and Record, so both kinds get their name, size, type id and tags in
    // the same way.
    template <class T>
    TypeBuilder Begin(const char* simpleName, bool isEnum) {
        // Joined without a separator: "KuaMatchmaking" and "LobbyStatus" give
        // "KuaMatchmakingLobbyStatus". Types whose simple name starts with Matchmaking therefore
        // carry the word twice.
        const std::string name = apiName_ + simpleName;
        // The type id ties the name to the C++ type. Each type registered below also has a
        // KUA_TYPE_SPELLING line at the end of the header; a new type should get one too.
        TypeBuilder builder = registry_.RegisterType(sizeof(T), name.c_str(), StaticType::Id<T>(), isEnum);
        builder.Tags(tags_);
        return builder;
    }

    BindingRegistry& registry_;
    const std::string& apiName_;
    const std::vector<std::string>& tags_;
};

}  // namespace

void RegisterApiTypesInto(BindingRegistry& registry, const std::string& apiName,
                          const std::vector<std::string>& tags) {
    // Lives only for this call; what remains afterwards is in the registry.
    ApiTypes types(registry, apiName, tags);

    // Each enumeration and record goes before the first field that refers to it.
    using SearchState = MatchmakingSearchState;
    types.Enum<SearchState>("MatchmakingSearchState",
                            {{"Invalid", SearchState::Invalid},
                             {"AbandonedLowPriorityQueue", SearchState::AbandonedLowPriorityQueue},
                             {"Canceled", SearchState::Canceled},
                             {"Searching", SearchState::Searching},
                             {"Found", SearchState::Found},
                             {"Error", SearchState::Error},
                             {"ServiceError", SearchState::ServiceError},
                             {"ServiceShutdown", SearchState::ServiceShutdown}});
    using DodgeState = MatchmakingDodgeState;
    // The values are character codes: PartyDodged is '1', which is 49 in ASCII, not 1.
    // MatchmakingDodgeData and GameflowGameDodge both use this enumeration, so it comes before
    // either.
    types.Enum<DodgeState>("MatchmakingDodgeState", {{"Invalid", DodgeState::Invalid},
                                                     {"PartyDodged", DodgeState::PartyDodged},
                                                     {"StrangerDodged", DodgeState::StrangerDodged},
                                                     {"TournamentDodged", DodgeState::TournamentDodged}});
    using ReadyCheckState = MatchmakingReadyCheckState;
    types.Enum<ReadyCheckState>("MatchmakingReadyCheckState",
                                {{"Invalid", ReadyCheckState::Invalid},
                                 {"InProgress", ReadyCheckState::InProgress},
                                 {"EveryoneReady", ReadyCheckState::EveryoneReady},
                                 {"StrangerNotReady", ReadyCheckState::StrangerNotReady},
                                 {"PartyNotReady", ReadyCheckState::PartyNotReady},
                                 {"Error", ReadyCheckState::Error}});
    using Response = MatchmakingReadyCheckResponse;
    // The only enumeration here that is one char wide, so the size registered for it is 1. Its
    // values are character codes too: Accepted is '1', or 49 in ASCII.
    types.Enum<Response>(
        "MatchmakingReadyCheckResponse",
        {{"None", Response::None}, {"Accepted", Response::Accepted}, {"Declined", Response::Declined}});
    using DodgeWarning = MatchmakingDodgeWarning;
    types.Enum<DodgeWarning>("MatchmakingDodgeWarning", {{"None", DodgeWarning::None},
                                                         {"Warning", DodgeWarning::Warning},
                                                         {"Penalty", DodgeWarning::Penalty}});

    using ReadyCheck = MatchmakingReadyCheckResource;
    // The type given to Field must be that of the member: offsetof yields a bare number, so the
    // compiler does not notice a mismatch. Change both together when a member changes its type.
    // startTime is left out, being a steady-clock value that means nothing outside this process.
    types.Record<ReadyCheck>("MatchmakingReadyCheckResource")
        .Field<ReadyCheckState>("state", offsetof(ReadyCheck, state))
        .Field<Response>("playerResponse", offsetof(ReadyCheck, playerResponse))
        .Field<DodgeWarning>("dodgeWarning", offsetof(ReadyCheck, dodgeWarning))
        .Field<float>("timer", offsetof(ReadyCheck, timer))
        .Field<std::vector<uint64_t>>("declinerIds", offsetof(ReadyCheck, declinerIds))
        .Field<bool>("suppressUx", offsetof(ReadyCheck, suppressUx));
    using SearchError = MatchmakingSearchErrorResource;
    // Has to precede the search record, whose errors field is a list of these.
    types.Record<SearchError>("MatchmakingSearchErrorResource")
        .Field<int32_t>("id", offsetof(SearchError, id))
        .Field<std::string>("errorType", offsetof(SearchError, errorType))
        .Field<uint64_t>("penalizedSummonerId", offsetof(SearchError, penalizedSummonerId))
        .Field<double>("penaltyTimeRemaining", offsetof(SearchError, penaltyTimeRemaining))
        .Field<std::string>("message", offsetof(SearchError, message));
    // Holds a single dodger, unlike GameflowGameDodge further down, which carries a list of ids
    // with the same state enumeration.
    types.Record<MatchmakingDodgeData>("MatchmakingDodgeData")
        .Field<DodgeState>("state", offsetof(MatchmakingDodgeData, state))
        .Field<uint64_t>("dodgerId", offsetof(MatchmakingDodgeData, dodgerId));
    using LowPriority = MatchmakingLowPriorityData;
    // The access token is an ordinary field here, so it is converted along with the penalty times
    // whenever the record is.
    types.Record<LowPriority>("MatchmakingLowPriorityData")
        .Field<std::vector<uint64_t>>("penalizedSummonerIds", offsetof(LowPriority, penalizedSummonerIds))
        .Field<double>("penaltyTime", offsetof(LowPriority, penaltyTime))
        .Field<double>("penaltyTimeRemaining", offsetof(LowPriority, penaltyTimeRemaining))
        .Field<std::string>("wardenedLeaverAccessToken", offsetof(LowPriority, wardenedLeaverAccessToken));
    using Search = MatchmakingSearchResource;
    // Comes after the ready check, error, dodge and low-priority records because it contains all
    // four. startTime and lastCountedSecond are left out, so a search converted into a new record
    // has both at 0 and native code must set them before counting time from them.
    types.Record<Search>("MatchmakingSearchResource")
        .Field<int32_t>("queueId", offsetof(Search, queueId))
        .Field<bool>("isCurrentlyInQueue", offsetof(Search, isCurrentlyInQueue))
        .Field<std::string>("lobbyId", offsetof(Search, lobbyId))
        .Field<SearchState>("searchState", offsetof(Search, searchState))
        .Field<float>("timeInQueue", offsetof(Search, timeInQueue))
        .Field<float>("estimatedQueueTime", offsetof(Search, estimatedQueueTime))
        .Field<ReadyCheck>("readyCheck", offsetof(Search, readyCheck))
        .Field<MatchmakingDodgeData>("dodgeData", offsetof(Search, dodgeData))
        .Field<LowPriority>("lowPriorityData", offsetof(Search, lowPriorityData))
        .Field<std::vector<SearchError>>("errors", offsetof(Search, errors));

    using SpectatorPolicy = QueueCustomGameSpectatorPolicy;
    types.Enum<SpectatorPolicy>("QueueCustomGameSpectatorPolicy",
                                {{"NotAllowed", SpectatorPolicy::NotAllowed},
                                 {"LobbyAllowed", SpectatorPolicy::LobbyAllowed},
                                 {"FriendsAllowed", SpectatorPolicy::FriendsAllowed},
                                 {"AllAllowed", SpectatorPolicy::AllAllowed}});
    // lobbyId is optional here, so a lobby without an id can be told from one with an empty id;
    // the search record has a plain string and cannot make that difference.
    types.Record<LobbyStatus>("LobbyStatus")
        .Field<int32_t>("queueId", offsetof(LobbyStatus, queueId))
        .Field<bool>("isCustom", offsetof(LobbyStatus, isCustom))
        .Field<bool>("isLeader", offsetof(LobbyStatus, isLeader))
        .Field<bool>("isSpectator", offsetof(LobbyStatus, isSpectator))
        .Field<bool>("allowedPlayAgain", offsetof(LobbyStatus, allowedPlayAgain))
        .Field<std::vector<uint64_t>>("memberSummonerIds", offsetof(LobbyStatus, memberSummonerIds))
        .Field<std::optional<std::string>>("lobbyId", offsetof(LobbyStatus, lobbyId))
        .Field<SpectatorPolicy>("customSpectatorPolicy", offsetof(LobbyStatus, customSpectatorPolicy));
    // Uses the lobby record twice, so LobbyStatus must be registered before it. Both are optional,
    // and a lobby that is missing stays without a value instead of becoming a default lobby with
    // queue -1.
    types.Record<PlayerStatus>("PlayerStatus")
        .Field<std::optional<LobbyStatus>>("currentLobbyStatus", offsetof(PlayerStatus, currentLobbyStatus))
        .Field<std::optional<LobbyStatus>>("lastQueuedLobbyStatus",
                                           offsetof(PlayerStatus, lastQueuedLobbyStatus));
    // A queue converted without an id keeps -1, and one without the flag counts as not managed by
    // the team builder.
    types.Record<Queue>("Queue")
        .Field<int32_t>("id", offsetof(Queue, id))
        .Field<bool>("isTeamBuilderManaged", offsetof(Queue, isTeamBuilderManaged));

    // In this list the order does match the values, from None as 0 to TerminatedInError as 13.
    types.Enum<GameflowPhase>("GameflowPhase",
                              {{"None", GameflowPhase::None},
                               {"Lobby", GameflowPhase::Lobby},
                               {"Matchmaking", GameflowPhase::Matchmaking},
                               {"CheckedIntoTournament", GameflowPhase::CheckedIntoTournament},
                               {"ReadyCheck", GameflowPhase::ReadyCheck},
                               {"ChampSelect", GameflowPhase::ChampSelect},
                               {"GameStart", GameflowPhase::GameStart},
                               {"FailedToLaunch", GameflowPhase::FailedToLaunch},
                               {"InProgress", GameflowPhase::InProgress},
                               {"Reconnect", GameflowPhase::Reconnect},
                               {"WaitingForStats", GameflowPhase::WaitingForStats},
                               {"PreEndOfGame", GameflowPhase::PreEndOfGame},
                               {"EndOfGame", GameflowPhase::EndOfGame},
                               {"TerminatedInError", GameflowPhase::TerminatedInError}});
    // The game data is registered from the inside out: this record, then the queue that holds it,
    // then the game data that holds the queue. The flag is thus found at
    // gameData.queue.gameTypeConfig.reroll in a session.
    types.Record<GameflowGameTypeConfig>("GameflowGameTypeConfig")
        .Field<bool>("reroll", offsetof(GameflowGameTypeConfig, reroll));
    types.Record<GameflowQueue>("GameflowQueue")
        .Field<GameflowGameTypeConfig>("gameTypeConfig", offsetof(GameflowQueue, gameTypeConfig));
    types.Record<GameflowGameData>("GameflowGameData")
        .Field<GameflowQueue>("queue", offsetof(GameflowGameData, queue));
    // Takes the dodge state registered near the top; dodgeIds may name several players for one
    // state.
    types.Record<GameflowGameDodge>("GameflowGameDodge")
        .Field<DodgeState>("state", offsetof(GameflowGameDodge, state))
        .Field<std::vector<uint64_t>>("dodgeIds", offsetof(GameflowGameDodge, dodgeIds));
    // Last of the gameflow records, since it holds the phase, the game data and the dodge by
    // value.
    types.Record<GameflowSession>("GameflowSession")
        .Field<GameflowPhase>("phase", offsetof(GameflowSession, phase))
        .Field<GameflowGameData>("gameData", offsetof(GameflowSession, gameData))
        .Field<GameflowGameDodge>("gameDodge", offsetof(GameflowSession, gameDodge));

    // Registered in this order, not by value.
    types.Enum<LoginSessionState>("LoginSessionState", {{"IN_PROGRESS", LoginSessionState::IN_PROGRESS},
                                                        {"ERROR", LoginSessionState::ERROR},
                                                        {"SUCCEEDED", LoginSessionState::SUCCEEDED},
                                                        {"LOGGING_OUT", LoginSessionState::LOGGING_OUT}});
    // A session converted without a state reads as IN_PROGRESS, the default of the struct, and one
    // without the connected flag as not connected.
    types.Record<LoginSession>("LoginSession")
        .Field<LoginSessionState>("state", offsetof(LoginSession, state))
        .Field<uint64_t>("summonerId", offsetof(LoginSession, summonerId))
        .Field<uint64_t>("accountId", offsetof(LoginSession, accountId))
        .Field<bool>("connected", offsetof(LoginSession, connected));
}

}  // namespace Drex::Client::Matchmaking
