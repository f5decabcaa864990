/*
 * Describes the legacy service's records to the binding registry, field by field, and notes the
 * legacy class name that belongs to each. Every record goes through Record, which writes the
 * class-name tables first and then opens the type; the failure records pass through FailureRecord
 * for their common fields, and three of those through QueueFailureRecord as well. The work has an
 * order: a record used as a field of another is registered before it. Nothing is kept here between
 * runs; all results land in the registry and the tables passed in.
 */
#include "plugins/matchmaking/matchmaking_lcds_types.h"

#include <cstddef>

#include "plugins/matchmaking/neighbours.h"
#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/frame/lcds.h"

namespace Drex::Client::Matchmaking {

namespace {

using namespace Lcds;

// Notes the record's legacy class name in both tables, then registers it under its plain name; the
// builder does nothing when the name was registered already.
template <class T>
TypeBuilder Record(BindingRegistry& registry, LcdsClassNames& classNames, const char* simpleName,
                   const char* className) {
    // The simple name "GameDTO" becomes "MatchmakingLcdsGameDTO". The same text serves as key in
    // the class-name table and as registered type name, so the two must not drift apart.
    const std::string name = std::string(kLcdsTypeNamePrefix) + simpleName;
    // Noted before the registration and on every run, so the tables passed in are filled even when
    // the registry knows the type already.
    classNames.Add(name, StaticType::Id<T>(), className);
    return registry.RegisterType(sizeof(T), name.c_str(), StaticType::Id<T>(), false);
}

// The failure records all begin with the same two fields.
template <class T>
TypeBuilder FailureRecord(BindingRegistry& registry, LcdsClassNames& classNames, const char* simpleName,
                          const char* className) {
    // The offsets are taken from T itself, so the failure structs need no common base; each only
    // has to have members named summoner and reasonFailed of these types.
    TypeBuilder builder = Record<T>(registry, classNames, simpleName, className);
    builder.template Field<Summoner>("summoner", offsetof(T, summoner))
        .template Field<std::string>("reasonFailed", offsetof(T, reasonFailed));
    // Handing back the builder lets the caller chain the fields that only its own record has.
    return builder;
}

// QueueDisabled, QueueRestricted and QueueThrottled.
template <class T>
void QueueFailureRecord(BindingRegistry& registry, LcdsClassNames& classNames, const char* simpleName,
                        const char* className) {
    // Usable only for structs that have both queueId and message; offsetof stops the build for any
    // other.
    FailureRecord<T>(registry, classNames, simpleName, className)
        .template Field<int32_t>("queueId", offsetof(T, queueId))
        .template Field<std::string>("message", offsetof(T, message));
}

}  // namespace

// In each row the text is the member's name in the legacy object and offsetof finds its place in
// the struct. The offset carries no type, so the type given to Field has to be kept equal to the
// declared type of the member; change a struct and its rows together.
void RegisterLcdsTypesInto(BindingRegistry& registry, LcdsClassNames& classNames) {
    // PlayerParticipant, QueueInfo and Summoner go before the records whose fields refer to them.
    Record<PlayerParticipant>(registry, classNames, "PlayerParticipant",
                              "com.drexgames.platform.game.PlayerParticipant")
        .Field<uint64_t>("summonerId", offsetof(PlayerParticipant, summonerId));
    // The class name is the constant that SubscribeEvents also uses for its GameDTO subscription,
    // so table and subscription name the same class.
    Record<GameDTO>(registry, classNames, "GameDTO", Neighbours::kGameDtoClass)
        .Field<std::string>("gameState", offsetof(GameDTO, gameState))
        .Field<std::string>("statusOfParticipants", offsetof(GameDTO, statusOfParticipants))
        .Field<std::string>("terminatedCondition", offsetof(GameDTO, terminatedCondition))
        .Field<std::vector<PlayerParticipant>>("teamOne", offsetof(GameDTO, teamOne))
        .Field<std::vector<PlayerParticipant>>("teamTwo", offsetof(GameDTO, teamTwo));
    // The legacy queue service fills only queueIds, team, invitationId and botDifficulty; the
    // other fields keep their defaults.
    Record<MatchMakerParams>(registry, classNames, "MatchMakerParams",
                             "com.drexgames.platform.matchmaking.MatchMakerParams")
        .Field<std::vector<int32_t>>("queueIds", offsetof(MatchMakerParams, queueIds))
        .Field<std::vector<uint64_t>>("team", offsetof(MatchMakerParams, team))
        .Field<std::optional<std::string>>("invitationId", offsetof(MatchMakerParams, invitationId))
        .Field<std::string>("lastTessaroMessage", offsetof(MatchMakerParams, lastTessaroMessage))
        .Field<std::optional<std::string>>("languages", offsetof(MatchMakerParams, languages))
        .Field<std::string>("botDifficulty", offsetof(MatchMakerParams, botDifficulty))
        .Field<uint64_t>("teamId", offsetof(MatchMakerParams, teamId));
    // The payload has no legacy class: it is noted with the empty text.
    Record<MatchMakerPayload>(registry, classNames, "MatchMakerPayload", "")
        .Field<std::string>("QUIT_WARDEN_ACCESS_TOKEN",
                            offsetof(MatchMakerPayload, QUIT_WARDEN_ACCESS_TOKEN));
    // waitTime is registered as it arrives, in milliseconds; CreateSearchErrors does the
    // conversion to seconds.
    Record<QueueInfo>(registry, classNames, "QueueInfo", "com.drexgames.platform.matchmaking.QueueInfo")
        .Field<int32_t>("queueId", offsetof(QueueInfo, queueId))
        .Field<uint64_t>("waitTime", offsetof(QueueInfo, waitTime));
    Record<Summoner>(registry, classNames, "Summoner", "com.drexgames.platform.summoner.Summoner")
        .Field<uint64_t>("sumId", offsetof(Summoner, sumId))
        .Field<std::string>("name", offsetof(Summoner, name));

    // Has nothing beyond the two common fields, so the returned builder is dropped.
    FailureRecord<FailedJoinPlayer>(registry, classNames, "FailedJoinPlayer",
                                    "com.drexgames.platform.game.FailedJoinPlayer");
    FailureRecord<QueueDodger>(registry, classNames, "QueueDodger",
                               "com.drexgames.platform.matchmaking.QueueDodger")
        .Field<uint64_t>("dodgePenaltyRemainingTime", offsetof(QueueDodger, dodgePenaltyRemainingTime));
    // CreateSearchErrors reads accessToken and leaverPenaltyMillisRemaining from the value tree by
    // these same names, not through this struct. Renaming a row here does not change what it looks
    // for there.
    FailureRecord<WardenedLeaver>(registry, classNames, "WardenedLeaver",
                                  "com.drexgames.platform.matchmaking.WardenedLeaver")
        .Field<std::string>("accessToken", offsetof(WardenedLeaver, accessToken))
        .Field<uint64_t>("leaverPenaltyMillisRemaining",
                         offsetof(WardenedLeaver, leaverPenaltyMillisRemaining));
    // This record and the two after it have the same fields and differ only in their class names.
    QueueFailureRecord<QueueDisabled>(registry, classNames, "QueueDisabled",
                                      "com.drexgames.platform.matchmaking.QueueDisabled");
    QueueFailureRecord<QueueRestricted>(registry, classNames, "QueueRestricted",
                                        "com.drexgames.platform.matchmaking.QueueRestricted");
    QueueFailureRecord<QueueThrottled>(registry, classNames, "QueueThrottled",
                                       "com.drexgames.platform.matchmaking.QueueThrottled");

    using Notification = SearchingForMatchNotification;
    // playerJoinFailures stays a list of plain values because one list may mix different failure
    // records; converting to a single struct would lose the members only some of them have, such
    // as accessToken.
    Record<Notification>(registry, classNames, "SearchingForMatchNotification",
                         Neighbours::kSearchingForMatchNotificationClass)
        .Field<std::vector<QueueInfo>>("joinedQueues", offsetof(Notification, joinedQueues))
        .Field<std::vector<Drex::Value>>("playerJoinFailures", offsetof(Notification, playerJoinFailures));
    // The message itself is subscribed under another class name (Neighbours::kGameNotificationClass).
    Record<GameNotification>(registry, classNames, "GameNotification",
                             "com.drexgames.platform.matchmaking.GameNotification")
        .Field<std::string>("type", offsetof(GameNotification, type))
        .Field<std::string>("messageCode", offsetof(GameNotification, messageCode))
        .Field<std::string>("messageArgument", offsetof(GameNotification, messageArgument));
}

}  // namespace Drex::Client::Matchmaking
