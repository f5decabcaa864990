#pragma once
// One run of a scenario script with the invariants of invariants.h checked instead of its expectations:
// the run of the explorer and of the random sessions.
//
// The script runs as kua-host would run it, but expect and expect-none lines are not checked, and a line
// that the plugin's state makes impossible (init, shutdown or memory once the plugin has been shut down
// by something the script did not say) is skipped. Just before the script's first shutdown or unload line
// (or at its end) the run looks at the plugin's final state, while it is still live: it lets the due work
// run, asks GET /kua-matchmaking/v1/search and GET /kua-matchmaking/v1/ready-check and compares them with
// the last publications, and when a search exists it lets 0.25 s pass to see the search tick run. The
// record of the whole run is checked at the end.
#include <iosfwd>
#include <string>
#include <vector>

#include "host/invariants.h"

namespace KuaHost {

// Where a line of the script began in the record.
struct LineStart {
    int number = 0;  // line number in the script
    std::string text;
    size_t entry = 0;             // record size when the line began
    size_t queuedYields = 0;      // lines queued for yields by on-next-yield, not run yet
    bool onYieldNothing = false;  // an on-yield nothing line is in force
};

struct CheckedRun {
    int status = 0;      // as RunScenario's: 2 for a script error
    std::string errors;  // what the script wrote to standard error
    std::vector<Violation> violations;
    std::vector<Entry> record;     // the whole record, when asked for
    std::vector<LineStart> lines;  // when the record is asked for
};

struct CheckedRunOptions {
    std::ostream* transcript = nullptr;  // the crossings as kua-host prints them, when given
    bool keepRecord = false;
};

CheckedRun RunChecked(const std::string& library, const std::string& script,
                      const CheckedRunOptions& options);

// Violations as text and back (one per line, tab-separated): what a child process hands its parent.
std::string SerializeViolations(const std::vector<Violation>& violations);
std::vector<Violation> ParseViolations(const std::string& text);
// One field of such a line: tabs, line breaks and backslashes escaped.
std::string EscapeField(const std::string& text);
std::string UnescapeField(const std::string& text);
// The tab-separated fields of one line.
std::vector<std::string> SplitFields(const std::string& line);

}  // namespace KuaHost
