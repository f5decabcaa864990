#pragma once
// kua-host explore: searches a scenario for faults of interleaving without an expected transcript.
//
// The scenario is run once with every answer of the neighbours streamed ("stream-answers on"), so that
// each request whose answer the plugin reads becomes a yield point, and with its expectations unchecked:
// the base run. Its yields and the plugin's tasks (of the timer ticks, the first of each line of the
// script) are the points of the scenario. Then it is run once per point and disruption of the catalogue, the
// disruption injected at the point: at a yield, as the script's "on-next-yield" would run it (in place of the
// yield's own work); before a task, as "before-task" would. Every run is checked with the invariants of
// invariants.h (checked_run.h) in a process of its own where the platform allows (isolate.h). Each violation
// is printed on one line with its point and disruption; "--print-case <case>" prints the scenario that
// replays it.
#include <iosfwd>
#include <string>
#include <vector>

#include "host/allow_list.h"
#include "host/checked_run.h"

namespace KuaHost {

// One disruption: an id and the scenario line that makes it.
struct Disruption {
    std::string id;
    std::string line;
};

// The catalogue at a point of a run, its data taken from the record before entry upTo (the lobby and the
// gameflow phase the neighbours last told): each of the nine routes (PUT with a search and with a canceled
// one), a lobby change and a lobby leave, each gameflow phase, the three dodge states, the queue list's
// Delete, the login session's Delete, each legacy message, the team builder's search, and Shutdown.
std::vector<Disruption> DisruptionsAt(const std::vector<Entry>& record, size_t upTo);

struct ExplorePoint {
    enum class Kind { Yield, Task };
    Kind kind = Kind::Yield;
    uint64_t number = 0;  // among the base run's yields (or plugin tasks), from 1
    int line = 0;         // the line of the (base) script that was running
    std::string lineText;
    size_t index = 0;  // among that line's yields (or tasks), from 1
    size_t skips = 0;  // yields of the line before this one that the case leaves to the host
    bool onYieldNothing = false;
    std::string where;  // the wait and the request being read, or the task's label
    size_t entry = 0;   // its index in the base record

    std::string Id() const;  // "yield:3", "task:2"
};

// The points of a base run.
std::vector<ExplorePoint> FindPoints(const CheckedRun& base);

// The script of the base run: answers streamed (a line after the first, when that is a comment), and the
// expectations turned into comments, so that it runs as an ordinary scenario without failing them.
std::string BaseScript(const std::string& scenario);
// The script of one case, built on the base script: the disruption's lines before the point's line.
std::string CaseScript(const std::string& baseScript, const ExplorePoint& point,
                       const Disruption& disruption);

struct ExploreOptions {
    std::string library;
    std::string scenario;  // path of the scenario file
    const AllowList* allow = nullptr;
    bool isolate = true;
    unsigned timeoutSeconds = 120;
    std::string runCase;    // "base" or "<point>/<disruption>": run only this case, printing its crossings
    std::string printCase;  // print this case's script instead of running anything
    std::vector<std::string> only;  // the disruptions to use (ids); empty: all
};

// 0: no violation that the allow-list does not explain; 1: some; 2: the scenario or an option is wrong.
int Explore(const ExploreOptions& options, std::ostream& out, std::ostream& err);

}  // namespace KuaHost
