#pragma once
// What the matchmaking plugin exchanges with the neighbouring plugins of the
// host and with the legacy platform service: the resources it follows, the
// requests it sends, the legacy-service calls it makes and the legacy message
// classes it subscribes. The texts are part of the contract with those
// components and must stay byte-for-byte as they are.
//
// Character arrays, so that each text serves as a const char* (format
// arguments, text parameters), a std::string and a std::string_view alike.

namespace Drex::Client::Matchmaking::Neighbours {

// --- Followed resources (observed; each update carries the named record) ---

// Login plugin: Api::LoginSession.
inline constexpr char kLoginSessionPath[] = "/kua-login/v1/session";
// Game-queues plugin: list of Api::Queue; also fetched by GET while the queue map is not loaded.
inline constexpr char kGameQueuesPath[] = "/kua-game-queues/v1/queues";
// Gameflow plugin: Api::GameflowSession.
inline constexpr char kGameflowSessionPath[] = "/kua-gameflow/v1/session";
// Gameflow plugin: Api::PlayerStatus.
inline constexpr char kPlayerStatusPath[] = "/kua-gameflow/v1/gameflow-metadata/player-status";
// Lobby team builder: Api::MatchmakingSearchResource.
inline constexpr char kTeamBuilderMatchmakingPath[] = "/kua-lobby-team-builder/v1/matchmaking";

// --- Requests to the gameflow plugin ---

// POST with one text parameter, one of the gameflow events below.
inline constexpr char kGameflowSessionEventPath[] = "/kua-gameflow/v1/session/event";
inline constexpr char kGameflowEventEnteredQueue[] = "GAMEFLOW_EVENT.ENTERED_QUEUE";
inline constexpr char kGameflowEventExitedQueue[] = "GAMEFLOW_EVENT.EXITED_QUEUE";
inline constexpr char kGameflowEventEnteredReadyCheck[] = "GAMEFLOW_EVENT.ENTERED_READY_CHECK";
// POST with one Api::GameflowGameDodge parameter.
inline constexpr char kGameflowSessionDodgePath[] = "/kua-gameflow/v1/session/dodge";

// --- Request to the client window ---

// POST without parameters: bring up the client window when a ready check begins.
inline constexpr char kUxShowPath[] = "/drexclient/ux-show";

// --- Telemetry ---

// The frame's telemetry sender posts to this prefix followed by the event name.
inline constexpr char kTelemetryEventsPath[] = "/telemetry/v1/events/";
// The dodge event and its one field (the queue id as decimal text).
inline constexpr char kTelemetryDodgedEvent[] = "dnx-be-kua-matchmaking.dodged";
inline constexpr char kTelemetryQueueIdField[] = "queueId";

// --- Requests to the lobby team builder ---

// POST (one text parameter, the low-priority access token; answers an
// Api::MatchmakingSearchResource) and DELETE (no parameters).
inline constexpr char kTeamBuilderSearchPath[] = "/kua-lobby-team-builder/v1/matchmaking/search";
// POST without parameters.
inline constexpr char kTeamBuilderReadyCheckAcceptPath[] = "/kua-lobby-team-builder/v1/ready-check/accept";
inline constexpr char kTeamBuilderReadyCheckDeclinePath[] = "/kua-lobby-team-builder/v1/ready-check/decline";
// POST with one text parameter, the low-priority access token.
inline constexpr char kTeamBuilderAbandonLowPriorityQueuePath[] =
    "/kua-lobby-team-builder/v1/matchmaking/low-priority-queue/abandon";

// --- Legacy platform service ---

// Every legacy call is a POST of the login plugin's invoke resource with the
// destination, the method and the argument list.
inline constexpr char kLcdsInvokePath[] = "/kua-login/v1/session/invoke";

// Destinations.
inline constexpr char kMatchmakerService[] = "matchmakerService";
inline constexpr char kGameService[] = "gameService";
inline constexpr char kClientFacadeService[] = "clientFacadeService";

// Methods. matchmakerService: attachToQueue (Lcds::MatchMakerParams, and
// Lcds::MatchMakerPayload with an access token; answers a
// Lcds::SearchingForMatchNotification), cancelFromQueueIfPossible (int32 queue
// id; answers a bool). gameService: acceptPoppedGame (bool: true accepts,
// false declines). clientFacadeService: abandonQuitwardenLowPriorityQueue (the
// access token text).
inline constexpr char kAttachToQueue[] = "attachToQueue";
inline constexpr char kCancelFromQueueIfPossible[] = "cancelFromQueueIfPossible";
inline constexpr char kAcceptPoppedGame[] = "acceptPoppedGame";
inline constexpr char kAbandonQuitwardenLowPriorityQueue[] = "abandonQuitwardenLowPriorityQueue";

// Message classes subscribed. The first three by the legacy-service queue
// service, the last two by the plugin itself.
inline constexpr char kSearchingForMatchNotificationClass[] =
    "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
inline constexpr char kGameDtoClass[] = "com.drexgames.platform.game.GameDTO";
inline constexpr char kLowPriorityQueueAbandonedClass[] =
    "com.drexgames.platform.quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned";
// Subscribed under this class; the record itself is registered under another
// class name, "com.drexgames.platform.matchmaking.GameNotification".
inline constexpr char kGameNotificationClass[] = "com.drexgames.platform.game.message.GameNotification";
inline constexpr char kSimpleDialogMessageClass[] =
    "com.drexgames.platform.messaging.persistence.SimpleDialogMessage";

}  // namespace Drex::Client::Matchmaking::Neighbours
