// The library's one export: constructs the plugin and hands it to the host. Kept out of the plugin's
// static library so that the tests can link the same code under another entry name.
#include "plugins/matchmaking/matchmaking_plugin.h"
#include "sdk/frame/plugin_entry.h"

KUA_DEFINE_PLUGIN_ENTRY(KUA_PLUGIN_ENTRY_NAME, Drex::Client::Matchmaking::MatchmakingPlugin,
                        Drex::Client::Matchmaking::kShortName)
