#pragma once
// The final state of a run of the matchmaking plugin against what its record says it should be: what
// GET /kua-matchmaking/v1/search and /ready-check answer against the last publications (search-agrees,
// ready-check-agrees), the platform's queues against the plugin's search (platform-queue), and POST
// /kua-matchmaking/v1/search against the lobby last told (lobby-agrees). The checks of invariants.h that
// the run itself makes (checked_run.h) ask the plugin, then hand its answers here.
#include <optional>
#include <string>
#include <vector>

#include "host/invariants.h"
#include "host/record.h"
#include "host/value.h"

namespace KuaHost {

// One publication of a resource: the eventType and data of a sent PluginResourceEvent.
struct Publication {
    size_t entry = 0;  // its index in the record
    std::string eventType;
    Value data;
    std::string context;  // the callback that published it ("call PUT /kua-matchmaking/v1/search", ...)
};

// The last publication of uri in the record (under the path's own event name), if any.
std::optional<Publication> LastPublication(const std::vector<Entry>& record, const std::string& uri);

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
std::vector<Violation> CheckReadyCheckAgrees(const std::vector<Entry>& record,
                                             const std::optional<Publication>& last, const Answered& answer);

// platform-queue: the queues of the platform (the legacy service's, the team builder's) that the party
// stands in, as the plugin's own requests and what the neighbours told left them: in from an attach (or
// a team-builder search) that the plugin answered by adopting a search in its queue (Searching, in its
// queue); out once the plugin asks to cancel it (cancelFromQueueIfPossible, the team builder's DELETE:
// what the service answers is its own business) or abandons the low-priority queue, after a PUT of a
// canceled search, a dodge or a phase that comes after the match was made, or when another search (of
// another queue, or not in it) takes its place. One text per queue still stood in ("the legacy
// service's queue 32").
std::vector<std::string> PlatformQueues(const std::vector<Entry>& record);
std::vector<Violation> CheckPlatformQueue(const std::vector<std::string>& queues, const Answered& search);

// lobby-agrees: whether the player status last told the plugin (a first fetch, a Create or an Update that
// reached its subscription) names a lobby; none when the plugin does not follow the player status (it is
// not subscribed), when nothing was told, or when the last telling is not plainly readable as a player
// status (the plugin drops what does not convert, and the host does not judge the conversion).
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
