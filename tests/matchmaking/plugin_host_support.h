#pragma once
// What the matchmaking tests in the simulated host share: the two forms in which the plugin is loaded (the
// product library with dlopen, or the same code linked into the test program under another entry name).
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"

extern "C" void KUA_HOST_CALL load_kua_matchmaking_linked(PluginHostInfo* info);

namespace KuaMatchmakingTest {

enum class Form { Library, Linked };

inline std::string FormName(const testing::TestParamInfo<Form>& info) {
    return info.param == Form::Library ? "Library" : "Linked";
}

inline bool LoadMatchmaking(KuaHost::Host& host, Form form) {
    return form == Form::Library ? host.Load(KUA_MATCHMAKING_PLUGIN_PATH)
                                 : host.Load(&load_kua_matchmaking_linked);
}

inline constexpr char kLoginPath[] = "/kua-login/v1/session";
inline constexpr char kQueuesPath[] = "/kua-game-queues/v1/queues";
inline constexpr char kGameflowPath[] = "/kua-gameflow/v1/session";
inline constexpr char kPlayerStatusPath[] = "/kua-gameflow/v1/gameflow-metadata/player-status";
inline constexpr char kTeamBuilderPath[] = "/kua-lobby-team-builder/v1/matchmaking";

}  // namespace KuaMatchmakingTest
