#include "host/isolate.h"

#include <exception>

namespace KuaHost {

// Windows has no fork: every run shares this process, and a run that crashes ends the program.
bool IsolationAvailable() {
    return false;
}

Isolated RunIsolated(const std::function<std::string()>& work, bool /*isolate*/, unsigned /*timeoutSeconds*/) {
    Isolated result;
    try {
        result.output = work();
        result.completed = true;
    } catch (const std::exception& e) {
        result.problem = std::string("exception: ") + e.what();
    }
    return result;
}

}  // namespace KuaHost
