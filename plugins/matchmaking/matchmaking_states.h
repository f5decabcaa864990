#pragma once
// The matchmaking state machine's events and states.
//
//   Matchmaking                 (root; initial: Available)
//   ├─ Available
//   │  └─ Penalized            a search waits out a leaver penalty before it may join
//   ├─ Searching               the search is in its queue
//   └─ Matched                 never current itself
//      ├─ ReadyCheck
//      └─ WaitingForGame       the ready check passed; the game is being set up
//
// Events are texts; requests, resource updates, legacy messages and ticks turn their input into one of
// these and dispatch it, and everything that depends on how far matchmaking has come runs as a handler of
// the table (matchmaking_states.cpp). The texts and states are built when the library is loaded.
#include <string>

#include "plugins/matchmaking/hsm.h"

namespace Drex::Client::Matchmaking {

class MatchmakingPlugin;

using MatchmakingStateMachine = Hsm::StateMachine<MatchmakingPlugin, std::string>;
using MatchmakingState = Hsm::State<MatchmakingPlugin, std::string>;
using MatchmakingTransition = Hsm::Transition<MatchmakingPlugin, std::string>;

namespace Events {

extern const std::string kTimerTick;
extern const std::string kLeaverPenaltyBegin;
extern const std::string kLeaverPenaltyExpired;
extern const std::string kAttachedToQueue;
extern const std::string kJoinQueueFailed;
extern const std::string kCancelQueue;
extern const std::string kCancelPartiesQueue;
extern const std::string kReadyCheck;
extern const std::string kWaitingForGame;
extern const std::string kPartyDodge;
extern const std::string kTournamentDodge;
extern const std::string kStrangerDodge;
extern const std::string kTerminatedInError;
extern const std::string kGameStarted;

}  // namespace Events

namespace States {

extern const MatchmakingState kMatchmaking;
extern const MatchmakingState kAvailable;
extern const MatchmakingState kPenalized;
extern const MatchmakingState kSearching;
extern const MatchmakingState kMatched;
extern const MatchmakingState kReadyCheck;
extern const MatchmakingState kWaitingForGame;

}  // namespace States

}  // namespace Drex::Client::Matchmaking
