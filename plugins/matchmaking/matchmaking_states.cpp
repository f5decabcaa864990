/*
 * Builds the event texts and the table that drives matchmaking. Each state names its parent, its
 * enter and exit handlers, its initial transition and the events it reacts to; the handlers are
 * methods of the plugin, which does the work while the table decides when. An event is looked up
 * in the current state and then upwards, so a row in a child hides the parent's row for the same
 * event. A normal run goes from Available through Searching, ReadyCheck and WaitingForGame back to
 * Available.
 */
#include "plugins/matchmaking/matchmaking_states.h"

#include "plugins/matchmaking/matchmaking_plugin.h"

namespace Drex::Client::Matchmaking {

// The texts come first: the transition lists below copy them.
namespace Events {

// Penalized has no row for ticks and so gets Available's handler; WaitingForGame lists the tick
// without a handler and drops it.
const std::string kTimerTick = "MATCHMAKING_EVENT.TIMER_TICK";
// Listed by Available alone, so a penalty can begin there or, by inheritance, in Penalized, but
// not once the search is in its queue.
const std::string kLeaverPenaltyBegin = "MATCHMAKING_EVENT.LEAVER_PENALTY_BEGIN";
const std::string kLeaverPenaltyExpired = "MATCHMAKING_EVENT.LEAVER_PENALTY_EXPIRED";
const std::string kAttachedToQueue = "MATCHMAKING_EVENT.ATTACHED_TO_QUEUE";
const std::string kJoinQueueFailed = "MATCHMAKING_EVENT.JOIN_QUEUE_FAILED";
const std::string kCancelQueue = "MATCHMAKING_EVENT.CANCEL_QUEUE";
// No row gives this event a handler: it only changes the state, whereas kCancelQueue runs a
// handler wherever it causes a move.
const std::string kCancelPartiesQueue = "MATCHMAKING_EVENT.CANCEL_PARTIES_QUEUE";
// A state in States has the same name; the tables write E:: for the event and the bare name for
// the state.
const std::string kReadyCheck = "MATCHMAKING_EVENT.READY_CHECK";
const std::string kWaitingForGame = "MATCHMAKING_EVENT.WAITING_FOR_GAME";
const std::string kPartyDodge = "MATCHMAKING_EVENT.PARTY_DODGE";
const std::string kTournamentDodge = "MATCHMAKING_EVENT.TOURNAMENT_DODGE";
// The one dodge that leads back to Searching; party and tournament dodges end in Available.
const std::string kStrangerDodge = "MATCHMAKING_EVENT.STRANGER_DODGE";
// Only the root lists it, so it leads to Available from whichever state is current. A row for it
// in a child would hide that.
const std::string kTerminatedInError = "MATCHMAKING_EVENT.TERMINATED_IN_ERROR";
const std::string kGameStarted = "MATCHMAKING_EVENT.GAME_STARTED";

}  // namespace Events

namespace States {

using P = MatchmakingPlugin;
namespace E = Events;

namespace {

// An initial transition: no event, no action; a state that has none has no target.
MatchmakingTransition Initial(const MatchmakingState* target) {
    MatchmakingTransition transition;
    // Only the address is stored, so a state defined further down, such as kAvailable for the
    // root, can be named before it is built.
    transition.target = target;
    return transition;
}

}  // namespace

// Transitions without a target are internal: the action runs and no state is left or entered. The first
// transition of a state that lists an event wins; a state without one passes the event to its parent.
const MatchmakingState kMatchmaking{"Matchmaking",
                                    nullptr,
                                    &P::LogEnterState,
                                    &P::LogExitState,
                                    Initial(&kAvailable),
                                    {
                                        {E::kTerminatedInError, &kAvailable, &P::OnTerminatedInError},
                                    }};

// The rows with neither target nor handler swallow their event here, so that late or repeated news
// such as a cancel without a search changes nothing. Penalized inherits these rows as well, unless
// it lists the event itself.
const MatchmakingState kAvailable{"Available",
                                  &kMatchmaking,
                                  &P::OnEnterAvailable,
                                  &P::LogExitState,
                                  Initial(nullptr),
                                  {
                                      {E::kAttachedToQueue, &kSearching, &P::OnEnteredQueue},
                                      {E::kLeaverPenaltyBegin, &kPenalized, &P::OnEnteredQueue},
                                      {E::kTimerTick, nullptr, &P::OnTickAvailable},
                                      {E::kJoinQueueFailed, nullptr, nullptr},
                                      {E::kCancelQueue, nullptr, nullptr},
                                      {E::kCancelPartiesQueue, nullptr, nullptr},
                                      {E::kWaitingForGame, nullptr, nullptr},
                                      {E::kGameStarted, nullptr, nullptr},
                                  }};

// As a child of Available it still takes kAttachedToQueue to Searching through the parent's row.
// Both cancel rows are needed here: without them the parent's empty rows would swallow the cancel
// and the penalty wait would go on. kCancelQueue has its own handler here, not the OnCancelQueue
// of the states that follow.
const MatchmakingState kPenalized{"Penalized",
                                  &kAvailable,
                                  &P::LogEnterState,
                                  &P::LogExitState,
                                  Initial(nullptr),
                                  {
                                      {E::kLeaverPenaltyExpired, &kAvailable, &P::OnPenaltyExpired},
                                      {E::kCancelQueue, &kAvailable, &P::OnPenalizedCancel},
                                      {E::kCancelPartiesQueue, &kAvailable, nullptr},
                                  }};

// A further kAttachedToQueue runs OnEnteredQueue again without leaving the state, so an update of
// the running search does not count as a new entry. Dodge events have no row here or in the root;
// they matter only after a match was found.
const MatchmakingState kSearching{"Searching",
                                  &kMatchmaking,
                                  &P::LogEnterState,
                                  &P::LogExitState,
                                  Initial(nullptr),
                                  {
                                      {E::kTimerTick, nullptr, &P::OnTickSearching},
                                      {E::kAttachedToQueue, nullptr, &P::OnEnteredQueue},
                                      {E::kCancelQueue, &kAvailable, &P::OnCancelQueue},
                                      {E::kCancelPartiesQueue, &kAvailable, nullptr},
                                      {E::kReadyCheck, &kReadyCheck, nullptr},
                                  }};

// Holds the cancel rows that ReadyCheck and WaitingForGame share. It has no initial transition, so
// transitions must target one of the two children and not this state.
const MatchmakingState kMatched{"Matched",
                                &kMatchmaking,
                                &P::LogEnterState,
                                &P::LogExitState,
                                Initial(nullptr),
                                {
                                    {E::kCancelQueue, &kAvailable, &P::OnCancelQueue},
                                    {E::kCancelPartiesQueue, &kAvailable, nullptr},
                                }};

// A party or tournament dodge ends the search, while a stranger's dodge returns it to Searching
// without passing through OnEnteredQueue. Cancelling is not listed here and comes from Matched.
const MatchmakingState kReadyCheck{"ReadyCheck",
                                   &kMatched,
                                   &P::OnEnterReadyCheck,
                                   &P::LogExitState,
                                   Initial(nullptr),
                                   {
                                       {E::kTimerTick, nullptr, &P::OnTickReadyCheck},
                                       {E::kWaitingForGame, &kWaitingForGame, &P::OnReadyCheckComplete},
                                       {E::kPartyDodge, &kAvailable, &P::OnReadyCheckDodge},
                                       {E::kStrangerDodge, &kSearching, &P::OnReadyCheckDodge},
                                       {E::kTournamentDodge, &kAvailable, &P::OnDodge},
                                   }};

// The exit handler is this state's own, so its work is done for each way out: the game starting, a
// dodge, a cancel inherited from Matched or an error handled by the root. Work that belongs to
// leaving goes there and not into a single row.
const MatchmakingState kWaitingForGame{"WaitingForGame",
                                       &kMatched,
                                       &P::LogEnterState,
                                       &P::OnExitWaitingForGame,
                                       Initial(nullptr),
                                       {
                                           {E::kTimerTick, nullptr, nullptr},
                                           {E::kGameStarted, &kAvailable, nullptr},
                                           {E::kPartyDodge, &kAvailable, &P::OnDodge},
                                           {E::kStrangerDodge, &kSearching, &P::OnDodge},
                                           {E::kTournamentDodge, &kAvailable, &P::OnDodge},
                                       }};

}  // namespace States

}  // namespace Drex::Client::Matchmaking
