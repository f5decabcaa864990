// kua-host <library> <scenario>: runs a scenario on a plugin library in the simulated host and prints
// every boundary crossing, one line each, in order.
// kua-host describe <library> [<export>]: loads the library and prints the API description it hands the
// host, as JSON.
#include <fstream>
#include <iostream>
#include <string>

#include "host/describe.h"
#include "host/scenario.h"

namespace {

constexpr const char* kUsage =
    "usage: kua-host <library> <scenario>\n"
    "       kua-host describe <library> [<export>]\n";

// 0: described; 1: described, but the tables or the load had problems (listed); 2: not loaded.
int Describe(const std::string& library, const std::string& exportName) {
    KuaHost::Host host;
    if (!host.Load(library, exportName)) {
        std::cerr << "kua-host: " << host.LastError() << "\n";
        return 2;
    }
    std::cout << KuaHost::DescribeJson(host.Description());
    const bool clean = host.Description().problems.empty();
    host.Unload();
    for (const std::string& failure : host.Failures()) std::cerr << "kua-host: " << failure << "\n";
    return clean && host.Failures().empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "describe") {
        if (argc != 3 && argc != 4) {
            std::cerr << kUsage;
            return 2;
        }
        return Describe(argv[2], argc == 4 ? argv[3] : "load_kua_matchmaking");
    }
    if (argc != 3) {
        std::cerr << kUsage;
        return 2;
    }
    std::ifstream script(argv[2]);
    if (!script) {
        std::cerr << "kua-host: cannot read " << argv[2] << "\n";
        return 2;
    }
    KuaHost::Host host;
    return KuaHost::RunScenario(host, argv[1], script, std::cout, std::cerr);
}
