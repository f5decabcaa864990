#pragma once
// Plugin identity and API compatibility: the plugin API version the library speaks, the host's version
// check, the plugin's kind and its full name.
//
// A plugin library has one export. It makes the plugin object and hands it to AppModule::Load, which checks
// the host's version, registers the plugin's API and answers the host with the callback table
// (sdk/frame/app_module.h). KUA_DEFINE_PLUGIN_ENTRY writes that export:
//
//     KUA_DEFINE_PLUGIN_ENTRY(load_kua_matchmaking, Drex::Client::Matchmaking::MatchmakingPlugin,
//                             "kua-matchmaking")
//
// The build exports only this one symbol (kua_add_plugin in the root CMakeLists.txt).
#include <cstdint>
#include <new>
#include <string>

#include "sdk/binding/format.h"
#include "sdk/frame/host_records.h"

namespace Drex {

// A semantic version; pre-release and build texts take no part in the compatibility check.
struct SemVer {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    std::string prerelease;
    std::string build;
};

// The kind of a plugin: "backend", "frontend" or another type, and a variant.
struct PluginType {
    std::string type;
    std::string variant;

    // The type, a colon and the variant ("backend:" with an empty variant).
    std::string ToString() const;
};

struct PluginName {
    std::string fullName;
    std::string shortName;
    PluginType type;
};

// The plugin API version of this library, written back into words 0 to 2 of PluginHostInfo.
inline constexpr uint32_t kPluginApiMajor = 18;
inline constexpr uint32_t kPluginApiMinor = 0;
inline constexpr uint32_t kPluginApiPatch = 0;

// The kind of every plugin of this library.
inline constexpr const char* kBackendPluginType = "backend";

// The id of the assertion reported before the process is stopped on an incompatible host.
inline constexpr const char* kIncompatibleApiAssertion = "VTZ-EECF0606";

// Equal majors, and the host's (minor, patch) not lower than the plugin's, compared as a pair.
bool IsPluginApiCompatible(const SemVer& plugin, const SemVer& host);

}  // namespace Drex

// Formatted by their text: "major.minor.patch", with "-prerelease" and "+build" when present, and the
// plugin type's ToString. Rendered into a bounded buffer, so a very long text is cut.
template <>
struct Drex::FormatTraits<Drex::SemVer> : Drex::FormatTraitsNoInt {
    static int32_t Format(Drex::FormatContext* context);
};

template <>
struct Drex::FormatTraits<Drex::PluginType> : Drex::FormatTraitsNoInt {
    static int32_t Format(Drex::FormatContext* context);
};

// "dnx-be-", "dnx-fe-" or "dnx-xx-" (by the type text, compared exactly) followed by the short name. Any
// type other than "backend" and "frontend" is also logged as an ERROR.
std::string GetFullNameFromShortNameAndType(const std::string& shortName, const Drex::PluginType& type);

// Defines the library's export: allocates and constructs one PluginClass and runs its AppModule::Load with
// the host's info and the short name. Without an info record, or without memory for the object, the entry
// does nothing, so the host finds no callback table.
#define KUA_DEFINE_PLUGIN_ENTRY(exportName, PluginClass, shortName)                                         \
    extern "C" __attribute__((visibility("default"))) void KUA_HOST_CALL exportName(PluginHostInfo* info);  \
    extern "C" __attribute__((visibility("default"))) void KUA_HOST_CALL exportName(PluginHostInfo* info) { \
        if (info == nullptr) return;                                                                        \
        PluginClass* plugin = new (std::nothrow) PluginClass();                                             \
        if (plugin == nullptr) return;                                                                      \
        plugin->Load(info, shortName);                                                                      \
    }
