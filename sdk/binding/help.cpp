/*
 * Describes the API help types to a binding registry, pairing each C++ type's size and id with a
 * registered name and a list of enumerators or fields. Every type passes through one helper
 * template, and a small lambda per type supplies the part that differs. The sequence runs from
 * leaf records up to the one that holds the whole description. Field names, types and enumerator
 * numbers are written out by hand, so a change to a struct or enum in the header has to be
 * repeated here.
 */
#include "sdk/binding/help.h"

#include <cstddef>
#include <type_traits>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"

namespace Drex {

namespace {

// Registers T under name; the fill step runs only for a new record, followed by the description and the
// two help tags.
template <class T, class Fill>
void RegisterHelpRecord(BindingRegistry* registry, const char* name, const char* description, Fill fill) {
    // Size, type id and the enum flag are all derived from T, so a call cannot get them out of
    // step with each other; only the name is passed separately.
    TypeBuilder builder = registry->RegisterType(sizeof(T), name, StaticType::Id<T>(), std::is_enum_v<T>);
    // Leaving here keeps a repeated call from adding the same fields, enumerators and tags to a
    // record that already exists.
    if (!builder.IsNew()) return;
    // The builder goes in by reference, so what the lambda adds lands on the same record that the
    // next line describes and tags.
    fill(builder);
    builder.Description(description).Tag("$builtin").Tag("help");
}

}  // namespace

void RegisterHelpRecords(BindingRegistry* registry) {
    RegisterHelpRecord<BindingHelpFormat>(registry, "BindingHelpFormat",
                                          "Help format for binding functions and types.", [](TypeBuilder& b) {
                                              // The numbers repeat those of the enum's declaration
                                              // and must change together with it. Counting starts
                                              // at 1, so a zero value matches neither name.
                                              b.AddEnumValue("Full", 1, "Native help format")
                                                  .AddEnumValue("Epytext", 2, "Python epytext format");
                                          });

    // Comes before the argument, function, field and event records, since each of them has a field
    // of this type.
    RegisterHelpRecord<BindingFullTypeIdentifier>(
        registry, "BindingFullTypeIdentifier", "Describes the type of a value.", [](TypeBuilder& b) {
            // An offset carries no type, so the template argument has to match the member's
            // declared type. With a 32-byte std::string, "type" lies at 0, "elementType" at 32,
            // and the registered size is 64.
            b.Field<std::string>("type", offsetof(BindingFullTypeIdentifier, type))
                .Field<std::string>("elementType", offsetof(BindingFullTypeIdentifier, elementType));
        });

    RegisterHelpRecord<BindingFullArgumentHelp>(
        registry, "BindingFullArgumentHelp", "Describes a function parameter.", [](TypeBuilder& b) {
            // The registered size includes tail padding: with 32-byte strings aligned to 8,
            // "optional" is the single byte at 128 while the size is 136.
            b.Field<std::string>("name", offsetof(BindingFullArgumentHelp, name))
                .Field<std::string>("description", offsetof(BindingFullArgumentHelp, description))
                .Field<BindingFullTypeIdentifier>("type", offsetof(BindingFullArgumentHelp, type))
                .Field<bool>("optional", offsetof(BindingFullArgumentHelp, optional));
        });

    // Needs the argument record for its list of parameters and the type identifier for its return
    // type, so it follows both.
    RegisterHelpRecord<BindingFullFunctionHelp>(
        registry, "BindingFullFunctionHelp", "Describes a function.", [](TypeBuilder& b) {
            // "async" is a text field, unlike the flag "threadSafe" next to it. "nameSpace" keeps
            // the member's spelling, as namespace is a reserved word in C++.
            b.Field<std::string>("name", offsetof(BindingFullFunctionHelp, name))
                .Field<std::string>("nameSpace", offsetof(BindingFullFunctionHelp, nameSpace))
                .Field<std::vector<BindingFullArgumentHelp>>("arguments",
                                                             offsetof(BindingFullFunctionHelp, arguments))
                .Field<BindingFullTypeIdentifier>("returns", offsetof(BindingFullFunctionHelp, returns))
                .Field<std::string>("description", offsetof(BindingFullFunctionHelp, description))
                .Field<std::string>("help", offsetof(BindingFullFunctionHelp, help))
                .Field<bool>("threadSafe", offsetof(BindingFullFunctionHelp, threadSafe))
                .Field<std::string>("async", offsetof(BindingFullFunctionHelp, async))
                .Field<std::vector<std::string>>("tags", offsetof(BindingFullFunctionHelp, tags));
        });

    RegisterHelpRecord<BindingFullEnumValueHelp>(
        registry, "BindingFullEnumValueHelp", "Describes an enumerator.", [](TypeBuilder& b) {
            // The value is signed, so negative enumerators can be described as well.
            b.Field<std::string>("name", offsetof(BindingFullEnumValueHelp, name))
                .Field<std::string>("description", offsetof(BindingFullEnumValueHelp, description))
                .Field<int32_t>("value", offsetof(BindingFullEnumValueHelp, value));
        });

    RegisterHelpRecord<BindingFullFieldHelp>(
        registry, "BindingFullFieldHelp", "Describes a member of a struct.", [](TypeBuilder& b) {
            // The "offset" registered here is data about the struct being described; the offsetof
            // beside it only locates that number within this record.
            b.Field<std::string>("name", offsetof(BindingFullFieldHelp, name))
                .Field<std::string>("description", offsetof(BindingFullFieldHelp, description))
                .Field<uint32_t>("offset", offsetof(BindingFullFieldHelp, offset))
                .Field<BindingFullTypeIdentifier>("type", offsetof(BindingFullFieldHelp, type))
                .Field<bool>("optional", offsetof(BindingFullFieldHelp, optional));
        });

    // Follows the field and enumerator records because it holds a vector of each.
    RegisterHelpRecord<BindingFullTypeHelp>(
        registry, "BindingFullTypeHelp", "Describes a struct or enum type.", [](TypeBuilder& b) {
            // One record covers both kinds of type, with separate lists for struct members and for
            // enumerators.
            b.Field<std::string>("name", offsetof(BindingFullTypeHelp, name))
                .Field<std::string>("nameSpace", offsetof(BindingFullTypeHelp, nameSpace))
                .Field<uint32_t>("size", offsetof(BindingFullTypeHelp, size))
                .Field<std::string>("description", offsetof(BindingFullTypeHelp, description))
                .Field<std::vector<std::string>>("tags", offsetof(BindingFullTypeHelp, tags))
                .Field<std::vector<BindingFullFieldHelp>>("fields", offsetof(BindingFullTypeHelp, fields))
                .Field<std::vector<BindingFullEnumValueHelp>>("values",
                                                              offsetof(BindingFullTypeHelp, values));
        });

    RegisterHelpRecord<BindingFullEventHelp>(
        registry, "BindingFullEventHelp", "Describes an event.", [](TypeBuilder& b) {
            b.Field<std::string>("name", offsetof(BindingFullEventHelp, name))
                .Field<std::string>("nameSpace", offsetof(BindingFullEventHelp, nameSpace))
                .Field<BindingFullTypeIdentifier>("type", offsetof(BindingFullEventHelp, type))
                .Field<std::string>("description", offsetof(BindingFullEventHelp, description))
                .Field<std::vector<std::string>>("tags", offsetof(BindingFullEventHelp, tags));
        });

    // The root of the description, registered last because its three lists hold the function, type
    // and event records. The other structs are all reachable from it through their fields; the
    // format enum is not, as no field uses it.
    RegisterHelpRecord<BindingFullApiHelp>(
        registry, "BindingFullApiHelp", "Describes the exposed native API.", [](TypeBuilder& b) {
            b.Field<std::vector<BindingFullFunctionHelp>>("functions",
                                                          offsetof(BindingFullApiHelp, functions))
                .Field<std::vector<BindingFullTypeHelp>>("types", offsetof(BindingFullApiHelp, types))
                .Field<std::vector<BindingFullEventHelp>>("events", offsetof(BindingFullApiHelp, events));
        });
}

}  // namespace Drex
