#pragma once
// The API description a plugin hands the host, as JSON for the people who write hosts: every endpoint
// (method, route template, function, arguments with their places in a request, result), every type (its
// fields, or its enumerators) and every event, plus the problems the reader found in the tables.
#include <string>

#include "host/description.h"

namespace KuaHost {

// Binding kind codes 1 to 19 by name ("bool" .. "map"); "" for 0, the number's text for anything else.
std::string KindName(uint32_t kind);
// Argument locations: "any" (0), "query" (1), "path" (2), "header" (4), "body" (5); else the number.
std::string LocationName(uint32_t location);

// Indented JSON, ending with a line break.
std::string DescribeJson(const ApiDescription& description);

}  // namespace KuaHost
