#include "sdk/frame/plugin_entry.h"

#include "sdk/binding/format.h"
#include "sdk/frame/logging.h"

namespace Drex {

std::string PluginType::ToString() const {
    return type + ":" + variant;
}

bool IsPluginApiCompatible(const SemVer& plugin, const SemVer& host) {
    if (host.major != plugin.major) return false;
    if (host.minor != plugin.minor) return host.minor > plugin.minor;
    return host.patch >= plugin.patch;
}

}  // namespace Drex

std::string GetFullNameFromShortNameAndType(const std::string& shortName, const Drex::PluginType& type) {
    const char* prefix = "dnx-xx-";
    if (type.type == "backend") {
        prefix = "dnx-be-";
    } else if (type.type == "frontend") {
        prefix = "dnx-fe-";
    } else {
        const std::string message =
            Drex::Format("GetFullNameFromShortNameAndType(\"%1\", \"%2\") called with an unknown type",
                         shortName, type.ToString());
        Drex::Log(LogLevel::ERROR, static_cast<uint32_t>(LogGroup::DBG), 0, "            Plugin Manager| %s",
                  message.c_str());
    }
    return prefix + shortName;
}
