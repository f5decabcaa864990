#pragma once
// The plugin libraries built by the export machinery (kua_add_plugin): the test plugin's, and the
// product's where it is built. The tests of the library files check each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace KuaTest {

struct PluginLibrary {
    const char* name;
    const char* path;
    const char* entry;
};

inline std::vector<PluginLibrary> PluginLibraries() {
    return {
        {"TestPlugin", KUA_TEST_PLUGIN_PATH, "load_kua_test_plugin"},
#if defined(KUA_MATCHMAKING_PLUGIN_PATH)
            {"Matchmaking", KUA_MATCHMAKING_PLUGIN_PATH, "load_kua_matchmaking"},
#endif
    };
}

// Whether one of the names contains part.
inline bool AnyNameContains(const std::vector<std::string>& names, const char* part) {
    for (const std::string& name : names) {
        if (name.find(part) != std::string::npos) return true;
    }
    return false;
}

inline std::string PluginLibraryName(const testing::TestParamInfo<PluginLibrary>& info) {
    return info.param.name;
}

}  // namespace KuaTest
