#pragma once
// Reading the PluginApiDescription a plugin hands back in word 6 of PluginHostInfo.
//
// Every chain is walked from its first record for exactly its count of records (the location chain,
// which has no count, up to its 0). The reader never trusts the tables: a chain that ends early or runs
// on, a null text, an array with a count but no pointer, or an absurd count is listed in problems, and
// whatever could be read safely is kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/frame/host_records.h"

namespace KuaHost {

struct ApiArgument {
    std::string name;
    std::string description;
    uint32_t kind = 0;
    uint32_t elementKind = 0;
    std::string typeName;
    bool optional = false;
};

struct ApiEndpoint {
    const PluginApiEndpoint* record = nullptr;  // in the plugin's memory
    // Head: the endpoint's function.
    std::string name;
    std::string nameSpace;
    std::vector<ApiArgument> arguments;
    uint32_t resultKind = 0;
    uint32_t resultElementKind = 0;
    std::string resultTypeName;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
    void* dispatchRecord = nullptr;  // handed back in word 16 of each request
    // Route.
    PluginApiEndpointHandler handler = nullptr;
    std::vector<uint32_t> locations;
    std::string path;
    uint32_t method = 0;
    uint8_t flag = 0;
    std::vector<std::vector<std::string>> nameLists;
    std::string methodName;
};

struct ApiField {
    std::string name;
    std::string description;
    uint32_t offset = 0;
    uint32_t kind = 0;
    uint32_t elementKind = 0;
    std::string typeName;
    bool optional = false;
};

struct ApiEnumValue {
    std::string name;
    std::string description;
    int32_t value = 0;
};

struct ApiType {
    std::string name;
    std::string nameSpace;
    uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    std::vector<ApiField> fields;      // when the record gives a field pointer
    std::vector<ApiEnumValue> values;  // otherwise
};

struct ApiEvent {
    std::string name;
    std::string nameSpace;
    std::string dataType;
    std::string description;
    std::vector<std::string> tags;
};

struct ApiDescription {
    std::vector<ApiEndpoint> endpoints;
    std::vector<ApiType> types;
    std::vector<ApiEvent> events;
    std::vector<std::string> problems;  // inconsistencies found while reading

    // The endpoint that answers method + url: its method code (or, for Other, its method name) and its
    // route template must fit; the template is matched against the url's path (the part before '?'):
    // {name} takes a run of characters other than '/', {+name} any run, {#name} '#' and any run.
    // A literal template wins over one with placeholders; otherwise the first in chain order.
    const ApiEndpoint* Find(std::string_view method, std::string_view url) const;
    const ApiType* FindType(std::string_view name) const;
    const ApiEvent* FindEvent(std::string_view name) const;
};

ApiDescription ReadApiDescription(const PluginApiDescription* description);

// Route template matching as Find uses it.
bool MatchRouteTemplate(std::string_view routeTemplate, std::string_view path);

// HTTP method codes of the boundary: DELETE 1, GET 2, HEAD 3, OPTIONS 4, PATCH 5, POST 6, PUT 7, any other
// name 8 (Other, carried with its name); the empty name 0.
uint32_t MethodCode(std::string_view method);
// "DELETE" .. "PUT" for 1..7; "" for anything else.
const char* MethodText(uint32_t code);

}  // namespace KuaHost
