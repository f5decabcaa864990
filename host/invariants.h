#pragma once
// Invariants of a run of the matchmaking plugin that need no expected transcript: what must hold of any
// record of crossings, whatever the script did, and what the plugin's answers must agree with at the end.
// The explorer and the random sessions (explore.h, random_session.h) check every run with them.
//
// Each invariant has a short name, used in what the tools print and in allow-list entries:
//   host-failure          the host saw a fault of the plugin at the boundary (a FAILURE line)
//   call-answer           every endpoint call is answered exactly once, before its caller goes on
//   wait-balance          waits are begun and ended in pairs by the callback that began them; a yield
//                         comes only inside a wait
//   response-freed        every response the host filled is freed once, before its callback returns
//   after-shutdown        once Shutdown has returned, nothing of the plugin reaches the host but the
//                         ends of waits begun before, the release of streams and the freeing of responses
//   publish-after-delete  a resource is not published after its Delete (or before it exists) without a
//                         new Create; for the ready check, without the publication that begins one
//   stale-task            a one-shot task of the plugin that was scheduled for one search never ends a
//                         search adopted after it was scheduled
//   search-agrees         after the script, GET /kua-matchmaking/v1/search answers what was published last
//   ready-check-agrees    the same for GET /kua-matchmaking/v1/ready-check
//   tick-running          a search that exists has a search tick running
//   queue-events          the gameflow plugin does not hear EXITED_QUEUE twice without an ENTERED_QUEUE
//                         (or a change of its own session) between
//   stale-continuation    after one of its yields, a callback does not end a search adopted during it
//                         (unless the callback adopted a search of its own in its place first)
//   cancel-lost           after a yield in which a DELETE of the search was answered success, the callback
//                         does not adopt a search in its queue and keep it without asking its service to
//                         cancel it
//   time-plausible        the search tick counts no more seconds than have passed
//   special-queue-kept    a search of queue 700 or 701 is not replaced while it exists
//   platform-queue        at the end, the party stands in no platform queue unless the plugin has a search
//                         in its queue
//   lobby-agrees          at the end, POST /kua-matchmaking/v1/search answers "Not in a lobby!" exactly when
//                         the player status last told names no lobby
//   crash                 the run ended the process: a signal, an abort, a sanitizer's report, a hang
#include <string>
#include <vector>

#include "host/record.h"
#include "host/value.h"

namespace KuaHost {

struct Violation {
    std::string invariant;  // one of the names above
    std::string what;       // what went wrong, without the run's particulars: the class of the violation
    std::string detail;     // the particulars (values, labels), possibly empty

    // "<invariant>: <what>", then ": <detail>" when there is one.
    std::string Text() const;
    bool operator==(const Violation& other) const = default;
};

// The plugin's resources and timers as its neighbours see them.
namespace Published {
inline constexpr const char* kSearch = "/kua-matchmaking/v1/search";
inline constexpr const char* kReadyCheck = "/kua-matchmaking/v1/ready-check";
inline constexpr const char* kSearchErrors = "/kua-matchmaking/v1/search/errors";
inline constexpr const char* kSearchEvent = "OnJsonApiEvent_kua-matchmaking_v1_search";
inline constexpr const char* kReadyCheckEvent = "OnJsonApiEvent_kua-matchmaking_v1_ready-check";
inline constexpr const char* kSearchTick = "Timer: kua-matchmaking.tick-search";
inline constexpr const char* kDestroySearchTask = "kua-matchmaking.destroy-search";
inline constexpr const char* kPenaltyExpiredTask = "kua-matchmaking.penalty-expired";
}  // namespace Published

// Every invariant that the record alone decides (the final state's are in final_state.h).
std::vector<Violation> CheckRecord(const std::vector<Entry>& record);

}  // namespace KuaHost
