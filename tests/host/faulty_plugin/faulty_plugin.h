#pragma once
// A plugin with faults on purpose, for the tests of the explorer and the random sessions: a small search
// of its own under the matchmaking plugin's paths, sound unless told otherwise, with each fault that the
// invariants of host/invariants.h are to catch switched on by name.
//
// Its search: POST "/kua-matchmaking/v1/search" reads the queue list (GET "/kua-game-queues/v1/queues", a
// list of {"id"}) and adopts a search of the first queue: published as Create, ticked by the timer
// "kua-matchmaking.tick-search" every 0.1 s. DELETE cancels it on the legacy service
// (matchmakerService.cancelFromQueueIfPossible), then destroys it: the timer stops, a Delete is published
// and the task "kua-matchmaking.destroy-search" is scheduled. GET answers the search or 404; GET
// "/kua-matchmaking/v1/ready-check" and ".../search/errors" always answer 404. Both reads may yield (a
// streamed answer): a DELETE during the POST's read wins (no search is adopted), a search adopted during the
// DELETE's read stays.
//
// Faults, named in the host event "OnKuaFaultyPluginCommand" {"fault": name} or, comma-separated, in the
// environment variable KUA_FAULTY_PLUGIN_FAULTS when the plugin starts:
//   open-wait            POST begins a wait that it never ends
//   keep-response        POST sends a request whose response it never frees
//   update-after-delete  destroying publishes an Update after the Delete
//   forget-publish       adoption publishes nothing
//   no-tick              adoption starts no tick
//   stale-task           the destroy task ends whatever search there is by then
//   stale-continuation   DELETE destroys the search after its read, whichever it is by then
//   cancel-lost          POST adopts its search even when a DELETE came during its read
//   log-after-shutdown   Shutdown leaves a task with the host that logs when it runs
//   abort                GET "/kua-matchmaking/v1/search/errors" aborts the process
#include <cstdint>
#include <set>
#include <string>

#include "sdk/binding/type_id.h"
#include "sdk/frame/app_module.h"

namespace KuaTest {

struct FaultySearch {
    int32_t queueId = 0;
    bool isCurrentlyInQueue = false;
    std::string searchState;
};

struct FaultyQueue {
    int32_t id = 0;
};

struct FaultyCommand {
    std::string fault;
};

inline constexpr const char* kFaultyCommandEvent = "OnKuaFaultyPluginCommand";
inline constexpr const char* kFaultsVariable = "KUA_FAULTY_PLUGIN_FAULTS";

class FaultyPlugin : public AppModule {
public:
    void RegisterApi() override;
    bool OnStart() override;
    void Shutdown() override;

private:
    bool Has(const char* fault) const { return faults_.count(fault) != 0; }
    Drex::ApiCallResult CreateSearch();
    Drex::ApiCallResult DeleteSearch();
    void Adopt(int32_t queueId);
    void Destroy();

    std::set<std::string> faults_;
    bool hasSearch_ = false;
    FaultySearch search_;
    uint64_t generation_ = 0;  // searches adopted
    uint64_t cancels_ = 0;     // DELETE calls
};

}  // namespace KuaTest

KUA_TYPE_SPELLING(KuaTest::FaultySearch, "struct KuaTest::FaultySearch");
KUA_TYPE_SPELLING(KuaTest::FaultyQueue, "struct KuaTest::FaultyQueue");
KUA_TYPE_SPELLING(KuaTest::FaultyCommand, "struct KuaTest::FaultyCommand");
