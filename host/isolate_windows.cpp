#include "host/isolate.h"

namespace KuaHost {

// Windows has no fork: every run shares this process, and a run that crashes ends the program.
bool IsolationAvailable() {
    return false;
}

Isolated RunIsolated(const std::function<std::string()>& work, bool /*isolate*/,
                     unsigned /*timeoutSeconds*/) {
    return RunInProcess(work);
}

}  // namespace KuaHost
