#pragma once
// Scenario scripts of the kua-host command; the format is described in host/README.md.
#include <functional>
#include <iosfwd>
#include <string>

#include "host/host.h"

namespace KuaHost {

// How a script is run; the defaults are those of the kua-host command.
struct ScenarioOptions {
    // false: expect and expect-none lines (also those queued for a yield) are read but not checked, and
    // nothing they find fails the run.
    bool checkExpectations = true;
    // false: the crossings are not printed (note lines still go to out).
    bool echo = true;
    // What becomes of a line of the script (not of a line run at a yield) just before it runs.
    enum class Line { Run, Skip, Stop };
    std::function<Line(Host& host, int number, const std::string& line)> beforeLine;
    // After the script has run to its end or to a line that stopped it, without error, and before the
    // library is unloaded.
    std::function<void(Host& host)> atEnd;
};

// Runs a scenario on host, loading the library at libraryPath when the script says "load". Every
// boundary crossing is printed to out as it happens, one line each; script errors go to err.
// Returns 0 when the script ran and the host saw no failure, 1 when it saw failures, 2 on a script
// error (the script stops at the first one).
int RunScenario(Host& host, const std::string& libraryPath, std::istream& script, std::ostream& out,
                std::ostream& err, const ScenarioOptions& options = {});

}  // namespace KuaHost
