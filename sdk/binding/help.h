#pragma once
// API help records.
//
// Registered record types through which the bound API can describe itself as values: a help format enum
// and the records of a full description of functions, types and events. They are the first built-in
// records of every binding registry (Drex::RegisterBuiltins) and are listed in the API description like
// any other type; nothing in this library fills them. Each carries the tags "$builtin" and "help".
//
// A BindingFullTypeIdentifier names a type reference: "type" is the kind's name (or, for an enum or struct,
// its registered name) and "elementType" names the element of a vector or map. The other records describe
// the registry's FunctionInfo, ArgumentInfo, TypeInfo, FieldInfo, EnumValueInfo and EventInfo in fields
// of the same names.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/binding/type_id.h"

namespace Drex {
class BindingRegistry;

// Registers the nine help records in order (each referring only to records registered before it).
void RegisterHelpRecords(BindingRegistry* registry);
}  // namespace Drex

enum class BindingHelpFormat : int32_t {
    Full = 1,     // native help format
    Epytext = 2,  // Python epytext format
};

struct BindingFullTypeIdentifier {
    std::string type;
    std::string elementType;
};

struct BindingFullArgumentHelp {
    std::string name;
    std::string description;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullFunctionHelp {
    std::string name;
    std::string nameSpace;
    std::vector<BindingFullArgumentHelp> arguments;
    BindingFullTypeIdentifier returns;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
};

struct BindingFullEnumValueHelp {
    std::string name;
    std::string description;
    int32_t value = 0;
};

struct BindingFullFieldHelp {
    std::string name;
    std::string description;
    uint32_t offset = 0;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullTypeHelp {
    std::string name;
    std::string nameSpace;
    uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    std::vector<BindingFullFieldHelp> fields;
    std::vector<BindingFullEnumValueHelp> values;
};

struct BindingFullEventHelp {
    std::string name;
    std::string nameSpace;
    BindingFullTypeIdentifier type;
    std::string description;
    std::vector<std::string> tags;
};

struct BindingFullApiHelp {
    std::vector<BindingFullFunctionHelp> functions;
    std::vector<BindingFullTypeHelp> types;
    std::vector<BindingFullEventHelp> events;
};

KUA_TYPE_SPELLING(BindingHelpFormat, "enum BindingHelpFormat");
KUA_TYPE_SPELLING(BindingFullTypeIdentifier, "struct BindingFullTypeIdentifier");
KUA_TYPE_SPELLING(BindingFullArgumentHelp, "struct BindingFullArgumentHelp");
KUA_TYPE_SPELLING(BindingFullFunctionHelp, "struct BindingFullFunctionHelp");
KUA_TYPE_SPELLING(BindingFullEnumValueHelp, "struct BindingFullEnumValueHelp");
KUA_TYPE_SPELLING(BindingFullFieldHelp, "struct BindingFullFieldHelp");
KUA_TYPE_SPELLING(BindingFullTypeHelp, "struct BindingFullTypeHelp");
KUA_TYPE_SPELLING(BindingFullEventHelp, "struct BindingFullEventHelp");
KUA_TYPE_SPELLING(BindingFullApiHelp, "struct BindingFullApiHelp");
