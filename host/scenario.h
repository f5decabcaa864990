#pragma once
// Scenario scripts of the kua-host command; the format is described in host/README.md.
#include <iosfwd>
#include <string>

#include "host/host.h"

namespace KuaHost {

// Runs a scenario on host, loading the library at libraryPath when the script says "load". Every
// boundary crossing is printed to out as it happens, one line each; script errors go to err.
// Returns 0 when the script ran and the host saw no failure, 1 when it saw failures, 2 on a script
// error (the script stops at the first one).
int RunScenario(Host& host, const std::string& libraryPath, std::istream& script, std::ostream& out,
                std::ostream& err);

}  // namespace KuaHost
