/*
 * Renders plugin versions and kinds as text, decides whether a host's API version can serve a
 * plugin, and builds a plugin's full name from its kind. The two Format functions write into a
 * fixed buffer and pass it to FormatText, so a longer text is cut.
 */
#include "sdk/frame/plugin_entry.h"

#include <cstdio>

#include "sdk/binding/format.h"
#include "sdk/frame/logging.h"

namespace Drex {

std::string PluginType::ToString() const {
    return type + ":" + variant;
}

}  // namespace Drex

namespace {
constexpr size_t kRenderedTextSize = 256;
}  // namespace

int32_t Drex::FormatTraits<Drex::SemVer>::Format(FormatContext* context) {
    const auto& version = *static_cast<const SemVer*>(context->argument);
    char text[kRenderedTextSize];
    // Each separator is printed only when its text is present: 1.2.3 with pre-release "rc1" and no
    // build gives "1.2.3-rc1".
    std::snprintf(text, sizeof text, "%u.%u.%u%s%s%s%s", version.major, version.minor, version.patch,
                  version.prerelease.empty() ? "" : "-", version.prerelease.c_str(),
                  version.build.empty() ? "" : "+", version.build.c_str());
    return FormatText(context, text);
}

int32_t Drex::FormatTraits<Drex::PluginType>::Format(FormatContext* context) {
    const auto& type = *static_cast<const PluginType*>(context->argument);
    char text[kRenderedTextSize];
    std::snprintf(text, sizeof text, "%s:%s", type.type.c_str(), type.variant.c_str());
    return FormatText(context, text);
}

namespace Drex {

// The patch counts only when the minors are equal: plugin 18.0.5 fits host 18.1.0, but not host
// 18.0.4.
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
        // The names are put in first and the result is logged through "%s", so a percent sign in a
        // name is never read as a printf code.
        const std::string message =
            Drex::Format("GetFullNameFromShortNameAndType(\"%1\", \"%2\") called with an unknown type",
                         shortName, type.ToString());
        Drex::Log(LogLevel::ERROR, static_cast<uint32_t>(LogGroup::DBG), 0, "            Plugin Manager| %s",
                  message.c_str());
    }
    return prefix + shortName;
}
