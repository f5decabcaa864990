#pragma once
// kua-host random: seeded random sessions of the matchmaking plugin, checked with the invariants of
// invariants.h like the explorer's runs (checked_run.h).
//
// A session is an ordinary scenario made from its seed alone (the same seed gives the same text on every
// platform): the neighbours' answers, some streamed, some failing, some streamed and failing; then load,
// init and a run of steps: every followed resource with valid, edge and malformed data, the legacy
// messages, all nine routes with good and bad bodies, lines injected inside waits (on-next-yield) and
// before tasks (before-task), answers changed on the way, virtual time, and Shutdown anywhere; then
// shutdown and unload. "--print" writes the scenario of a seed, which kua-host runs as it is.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "host/allow_list.h"

namespace KuaHost {

// The scenario of one session; it loads the library through exportName.
std::string RandomSession(uint64_t seed, size_t steps,
                          const std::string& exportName = "load_kua_matchmaking");

struct RandomOptions {
    std::string library;
    std::string exportName = "load_kua_matchmaking";
    uint64_t seed = 1;  // the first session's; session i has seed + i
    uint64_t sessions = 1;
    size_t steps = 40;
    const AllowList* allow = nullptr;
    bool isolate = true;
    unsigned timeoutSeconds = 120;
    bool print = false;       // print the sessions' scenarios instead of running them
    bool transcript = false;  // run them in this process and print their crossings
};

// 0: no violation that the allow-list does not explain; 1: some.
int RandomSessions(const RandomOptions& options, std::ostream& out, std::ostream& err);

}  // namespace KuaHost
