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
#include <optional>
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

// One publication of a resource: the eventType and data of a sent PluginResourceEvent.
struct Publication {
    size_t entry = 0;  // its index in the record
    std::string eventType;
    Value data;
    std::string context;  // the callback that published it ("call PUT /kua-matchmaking/v1/search", ...)
};

// The last publication of uri in the record (under the path's own event name), if any.
std::optional<Publication> LastPublication(const std::vector<Entry>& record, const std::string& uri);

// Every invariant that the record alone decides (all but the *-agrees ones and tick-running).
std::vector<Violation> CheckRecord(const std::vector<Entry>& record);

// The answer of a GET of one of the plugin's resources at the end of a run.
struct Answered {
    uint32_t status = 0;
    std::optional<std::string> error;
    Value body;
};

// search-agrees and ready-check-agrees: what the GETs answered against the last publications.
std::vector<Violation> CheckSearchAgrees(const std::optional<Publication>& last, const Answered& answer);
// For the ready check, a search adopted after its last publication is told apart: adopting a search
// publishes the search only, so the ready check it carries may not have been published.
std::vector<Violation> CheckReadyCheckAgrees(const std::vector<Entry>& record, const std::optional<Publication>& last,
                                             const Answered& answer);

// platform-queue: the queues of the platform (the legacy service's, the team builder's) that the party
// stands in, as the plugin's own requests and what the neighbours told left them: in from an attach (or
// a team-builder search) that the plugin answered by adopting a search in its queue (Searching, in
// its queue); out once the plugin
// asks to cancel it (cancelFromQueueIfPossible, the team builder's DELETE: what the service answers is
// its own business) or abandons the low-priority queue, after a PUT of a canceled search, a dodge or a
// phase that comes after the match was made, or when another search (of another queue, or not in it)
// takes its place. One text per queue still stood in ("the legacy service's queue 32").
std::vector<std::string> PlatformQueues(const std::vector<Entry>& record);
std::vector<Violation> CheckPlatformQueue(const std::vector<std::string>& queues, const Answered& search);

// lobby-agrees: whether the player status last told the plugin (a first fetch, a Create or an Update)
// names a lobby; none when the plugin does not follow the player status (it is not subscribed), when
// nothing was told, or when the last telling is not plainly readable as a player status (the plugin drops
// what does not convert, and the host does not judge the conversion).
struct Told {
    bool lobby = false;
    std::string during;  // the callback that was yielding when it was told ("" when none was)
};
std::optional<Told> ToldLobby(const std::vector<Entry>& record);
// What POST /kua-matchmaking/v1/search answered against it: "Not in a lobby!" exactly when there is none.
std::vector<Violation> CheckLobbyAgrees(const Told& told, const Answered& post);

// The paths at which two values differ ("readyCheck.timer", "errors[1].id", "" for the roots), each with
// both values; at most limit of them.
struct Difference {
    std::string path;
    std::string expected;
    std::string actual;
};
std::vector<Difference> Differences(const Value& expected, const Value& actual, size_t limit = 16);

}  // namespace KuaHost
