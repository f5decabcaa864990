// kua-host <library> <scenario>: runs a scenario on a plugin library in the simulated host and prints
// every boundary crossing, one line each, in order.
// kua-host describe <library> [<export>]: loads the library and prints the API description it hands the
// host, as JSON.
// kua-host explore <library> <scenario> [options]: searches the scenario for faults of interleaving
// (explore.h).
// kua-host random <library> [options]: seeded random sessions checked the same way (random_session.h).
#include <algorithm>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "host/allow_list.h"
#include "host/describe.h"
#include "host/explore.h"
#include "host/random_session.h"
#include "host/scenario.h"

namespace {

constexpr const char* kUsage =
    "usage: kua-host <library> <scenario>\n"
    "       kua-host describe <library> [<export>]\n"
    "       kua-host explore <library> <scenario> [--allow <file>] [--case <case> | --print-case <case>]\n"
    "                        [--only <disruption>[,<disruption>...]] [--no-isolate] [--timeout <seconds>]\n"
    "       kua-host random <library> [--seed <n>] [--sessions <k>] [--steps <m>] [--allow <file>]\n"
    "                       [--print | --transcript] [--export <name>] [--no-isolate]\n"
    "                       [--timeout <seconds>]\n";

// Options of the form --name value after the positional arguments; false on anything else.
bool ReadOptions(int argc, char** argv, int first, const std::vector<std::string>& valued,
                 const std::vector<std::string>& flags,
                 std::vector<std::pair<std::string, std::string>>& out) {
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
            out.emplace_back(name, "");
        } else if (std::find(valued.begin(), valued.end(), name) != valued.end() && i + 1 < argc) {
            out.emplace_back(name, argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t next = text.find(by, at);
        out.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return out;
}

int RandomCommand(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> options;
    if (argc < 3 ||
        !ReadOptions(argc, argv, 3, {"--allow", "--seed", "--sessions", "--steps", "--timeout", "--export"},
                     {"--print", "--transcript", "--no-isolate"}, options)) {
        std::cerr << kUsage;
        return 2;
    }
    KuaHost::RandomOptions random;
    random.library = argv[2];
    std::optional<KuaHost::AllowList> allow;
    try {
        for (const auto& [name, value] : options) {
            if (name == "--allow") allow = KuaHost::AllowList::ReadFile(value);
            if (name == "--seed") random.seed = std::stoull(value);
            if (name == "--sessions") random.sessions = std::stoull(value);
            if (name == "--steps") random.steps = std::stoul(value);
            if (name == "--timeout") random.timeoutSeconds = static_cast<unsigned>(std::stoul(value));
            if (name == "--export") random.exportName = value;
            if (name == "--print") random.print = true;
            if (name == "--transcript") random.transcript = true;
            if (name == "--no-isolate") random.isolate = false;
        }
    } catch (const std::exception& e) {
        std::cerr << "kua-host random: " << e.what() << "\n";
        return 2;
    }
    if (allow) random.allow = &*allow;
    return KuaHost::RandomSessions(random, std::cout, std::cerr);
}

int ExploreCommand(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> options;
    if (argc < 4 || !ReadOptions(argc, argv, 4, {"--allow", "--case", "--print-case", "--only", "--timeout"},
                                 {"--no-isolate"}, options)) {
        std::cerr << kUsage;
        return 2;
    }
    KuaHost::ExploreOptions explore;
    explore.library = argv[2];
    explore.scenario = argv[3];
    std::optional<KuaHost::AllowList> allow;
    try {
        for (const auto& [name, value] : options) {
            if (name == "--allow") allow = KuaHost::AllowList::ReadFile(value);
            if (name == "--case") explore.runCase = value;
            if (name == "--print-case") explore.printCase = value;
            if (name == "--only") explore.only = Split(value, ',');
            if (name == "--no-isolate") explore.isolate = false;
            if (name == "--timeout") explore.timeoutSeconds = static_cast<unsigned>(std::stoul(value));
        }
    } catch (const std::exception& e) {
        std::cerr << "kua-host explore: " << e.what() << "\n";
        return 2;
    }
    if (allow) explore.allow = &*allow;
    return KuaHost::Explore(explore, std::cout, std::cerr);
}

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
    if (argc >= 2 && std::string(argv[1]) == "explore") return ExploreCommand(argc, argv);
    if (argc >= 2 && std::string(argv[1]) == "random") return RandomCommand(argc, argv);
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
