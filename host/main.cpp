// kua-host <library> <scenario>: runs a scenario on a plugin library in the simulated host and prints
// every boundary crossing, one line each, in order.
#include <fstream>
#include <iostream>

#include "host/scenario.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: kua-host <library> <scenario>\n";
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
