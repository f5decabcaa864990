/*
 * Flattens the functions, types, events and endpoints of a registry into packed, linked records
 * that a host can read through one small header. BuildApiDescription drives the work: it picks the
 * functions that have an endpoint, lets PluginApiTables::Build fill the function, type and event
 * tables, then lets BuildEndpoints turn the picked functions into endpoint records. The tables own
 * the record arrays, while nearly all texts are borrowed pointers into the registry's own strings,
 * so both must outlive the host's use of the header. Build has to run before BuildEndpoints,
 * because the header's first two words carry the function table from one to the other.
 */
#include "sdk/frame/api_description.h"

#include <cstring>
#include <unordered_set>
#include <utility>

#include "sdk/frame/api_registry.h"

namespace Drex {

// The builder copies and zeroes whole records and the host reads them byte by byte: their sizes are part
// of the interface.
static_assert(sizeof(PluginApiDescription) == 24);
// These sizes hold only with four-byte pointers and no padding: fifteen four-byte members and the
// one-byte threadSafe make 61. Adding, widening or reordering a member changes what the host
// reads.
static_assert(sizeof(PluginApiFunction) == 61);
static_assert(sizeof(PluginApiArgument) == 25);
static_assert(sizeof(PluginApiType) == 40);
static_assert(sizeof(PluginApiField) == 29);
static_assert(sizeof(PluginApiEnumValue) == 16);
static_assert(sizeof(PluginApiEvent) == 28);
static_assert(sizeof(PluginApiEndpoint) == 90);
// The endpoint record starts with a complete function record and its own members follow at byte
// 61. The memcpy in BuildEndpoints relies on this.
static_assert(offsetof(PluginApiEndpoint, handler) == sizeof(PluginApiFunction));
static_assert(sizeof(PluginApiArgumentLocation) == 8);
static_assert(sizeof(PluginApiNameList) == 12);

namespace {

// Highest values passed on to the host for type kinds, argument locations and methods. Each range
// starts at 1, and whatever falls outside it is written as 0.
constexpr uint32_t kLastKind = 19;
constexpr uint32_t kLastLocation = 5;
constexpr uint32_t kLastMethod = 8;

// Stands in for absent texts, so that text members point at a readable, zero-terminated string
// instead of being null.
const char* const kEmptyText = "";

const char* TextOrEmpty(const char* text) {
    return text != nullptr ? text : kEmptyText;
}

// The declared reference when the registration gave one, else the native one.
const TypeRef& EffectiveRef(const TypeRef& native, const TypeRef& declared) {
    return declared.IsSet() ? declared : native;
}

// The registered name of the record a vector, enum, struct or map reference carries; "" otherwise.
const char* TypeNameOf(const TypeRef& ref) {
    // The kind decides, not the pointer: a reference of another kind gives "" even if its type is
    // set. The returned text belongs to the type record and is not copied.
    switch (static_cast<BindingKind>(ref.kind)) {
        case BindingKind::Vector:
        case BindingKind::Enum:
        case BindingKind::Struct:
        case BindingKind::Map:
            return ref.type != nullptr ? ref.type->name.c_str() : kEmptyText;
        default:
            return kEmptyText;
    }
}

uint32_t Count(size_t size) {
    return static_cast<uint32_t>(size);
}

// Chains the records of an array, which must already have its final size, and gives its first record
// (0 for an empty array).
template <class Record>
Record* Link(std::vector<Record>& records) {
    // The links are addresses inside the vector's buffer, so growing the vector afterwards would
    // leave them dangling. Three records become 0 -> 1 -> 2 -> null, and since they also lie side
    // by side, a reader may index them or follow next.
    if (records.empty()) return nullptr;
    for (size_t i = 0; i + 1 < records.size(); ++i) records[i].next = &records[i + 1];
    records.back().next = nullptr;
    return records.data();
}

// A text-pointer array of texts (0 for an empty list).
const char* const* TextArray(std::vector<const char*>& array, const std::vector<std::string>& texts) {
    // Only the pointer array is stored in the tables; the characters stay in texts, which must
    // neither change nor go away while the array is in use.
    array.assign(texts.size(), kEmptyText);
    for (size_t i = 0; i < texts.size(); ++i) array[i] = texts[i].c_str();
    return array.empty() ? nullptr : array.data();
}

// Neither argument may be null. BuildEndpoints ensures this by skipping null table names and
// passing the wanted name through TextOrEmpty.
bool SameName(const char* a, const char* b) {
    const size_t length = std::strlen(a);
    return std::strlen(b) == length && std::memcmp(a, b, length) == 0;
}

}  // namespace

// Kinds 1 to 19 pass unchanged; 0, 20 and anything higher give 0.
uint32_t ToApiTypeKind(uint32_t kind) {
    return kind >= 1 && kind <= kLastKind ? kind : 0;
}

// Refills the function, type and event tables but not the endpoint tables. Endpoint records of an
// earlier build still point into the argument and tag arrays replaced here, so BuildEndpoints must
// follow before they are read again.
void PluginApiTables::Build(PluginApiDescription* header, const std::vector<FunctionInfo*>& functions,
                            const std::vector<TypeInfo*>& types, const std::vector<EventInfo*>& events) {
    BuildFunctions(functions);
    BuildTypes(types);
    BuildEvents(events);
    // Words 0 and 1 hold the function table until the endpoint table takes their place.
    header->endpoints =
        reinterpret_cast<PluginApiEndpoint*>(functions_.empty() ? nullptr : functions_.data());
    // Until BuildEndpoints has run and the caller has replaced both words, this counts functions,
    // not endpoints.
    header->endpointCount = Count(functions_.size());
    header->types = types_.empty() ? nullptr : types_.data();
    header->typeCount = Count(types_.size());
    header->events = events_.empty() ? nullptr : events_.data();
    header->eventCount = Count(events_.size());
}

// Each function gets its own argument and tag array at the same index as its record. The arrays
// are sized before anything points into them, and the pointers in functions must not be null.
void PluginApiTables::BuildFunctions(const std::vector<FunctionInfo*>& functions) {
    const size_t count = functions.size();
    functions_.assign(count, PluginApiFunction{});
    functionArguments_.assign(count, {});
    functionTags_.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
        const FunctionInfo& function = *functions[i];

        std::vector<PluginApiArgument>& arguments = functionArguments_[i];
        arguments.assign(function.arguments.size(), PluginApiArgument{});
        for (size_t k = 0; k < arguments.size(); ++k) {
            const ArgumentInfo& argument = function.arguments[k];
            // Kind, element kind and type name all come from this one reference, so a declared
            // type replaces the native one as a whole and the two never mix.
            const TypeRef& ref = EffectiveRef(argument.type, argument.declaredType);
            PluginApiArgument& record = arguments[k];
            record.name = argument.name.c_str();
            record.description = argument.description.c_str();
            record.kind = ToApiTypeKind(ref.kind);
            record.elementKind = ToApiTypeKind(ref.elementKind);
            record.typeName = TypeNameOf(ref);
            record.optional = argument.optional ? 1 : 0;
        }

        const TypeRef& result = EffectiveRef(function.result, function.declaredResult);
        PluginApiFunction& record = functions_[i];
        record.reserved = 0;
        // Function records carry no dispatch record; BuildApiDescription attaches one to the
        // endpoint records only.
        record.dispatchRecord = nullptr;
        record.name = function.name.c_str();
        record.nameSpace = function.nameSpace.c_str();
        record.arguments = Link(arguments);
        record.argumentCount = Count(arguments.size());
        record.resultKind = ToApiTypeKind(result.kind);
        record.resultElementKind = ToApiTypeKind(result.elementKind);
        record.resultTypeName = TypeNameOf(result);
        record.description = function.description.c_str();
        record.help = function.help.c_str();
        record.threadSafe = function.threadSafe ? 1 : 0;
        // Names the result's type when the function is async and that type is known, whatever the
        // result's kind. This is wider than TypeNameOf, which gives a name for four kinds only.
        record.async = function.async && result.type != nullptr ? result.type->name.c_str() : kEmptyText;
        record.tags = TextArray(functionTags_[i], function.tags);
        record.tagCount = Count(function.tags.size());
    }
    Link(functions_);
}

// Builds one record per type with its fields, enumerators and tags, again in arrays that share the
// type's index.
void PluginApiTables::BuildTypes(const std::vector<TypeInfo*>& types) {
    const size_t count = types.size();
    types_.assign(count, PluginApiType{});
    typeFields_.assign(count, {});
    typeValues_.assign(count, {});
    typeTags_.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
        const TypeInfo& type = *types[i];

        std::vector<PluginApiField>& fields = typeFields_[i];
        fields.assign(type.fields.size(), PluginApiField{});
        for (size_t k = 0; k < fields.size(); ++k) {
            const FieldInfo& field = type.fields[k];
            const TypeRef& ref = EffectiveRef(field.type, field.declaredType);
            PluginApiField& record = fields[k];
            record.name = field.name.c_str();
            record.description = field.description.c_str();
            record.offset = field.offset;
            record.kind = ToApiTypeKind(ref.kind);
            record.elementKind = ToApiTypeKind(ref.elementKind);
            record.typeName = TypeNameOf(ref);
            record.optional = field.optional ? 1 : 0;
        }

        // The enumerator map is ordered by the bytes of the names, which is the order the host expects.
        std::vector<PluginApiEnumValue>& values = typeValues_[i];
        values.assign(type.enumerators.size(), PluginApiEnumValue{});
        // The map has no positions, so k counts along with the iteration: enumerators "B" and "A"
        // land in records 1 and 0.
        size_t k = 0;
        for (const auto& [name, enumerator] : type.enumerators) {
            PluginApiEnumValue& record = values[k++];
            record.name = name.c_str();
            record.description = enumerator.description.c_str();
            record.value = enumerator.value;
        }

        PluginApiType& record = types_[i];
        record.name = type.name.c_str();
        record.nameSpace = type.nameSpace.c_str();
        record.size = type.size;
        record.description = type.description.c_str();
        record.tags = TextArray(typeTags_[i], type.tags);
        record.tagCount = Count(type.tags.size());
        PluginApiField* firstField = Link(fields);
        PluginApiEnumValue* firstValue = Link(values);
        // One count serves both lists, so only one may be set, and fields win. A type with 3
        // fields and 2 enumerators reports its 3 fields and null values; a type with neither
        // reports two null pointers and 0.
        if (!fields.empty()) {
            record.fields = firstField;
            record.values = nullptr;
            record.count = Count(fields.size());
        } else {
            record.fields = nullptr;
            record.values = firstValue;
            record.count = Count(values.size());
        }
    }
    Link(types_);
}

// Events have no nested records, so the tag arrays are the only side storage needed here.
void PluginApiTables::BuildEvents(const std::vector<EventInfo*>& events) {
    const size_t count = events.size();
    events_.assign(count, PluginApiEvent{});
    eventTags_.assign(count, {});
    for (size_t i = 0; i < count; ++i) {
        const EventInfo& event = *events[i];
        PluginApiEvent& record = events_[i];
        record.name = event.name.c_str();
        record.nameSpace = event.nameSpace.c_str();
        // An event of an unregistered data type has no record to name.
        record.dataType = event.dataType != nullptr ? event.dataType->name.c_str() : kEmptyText;
        record.description = event.description.c_str();
        record.tags = TextArray(eventTags_[i], event.tags);
        record.tagCount = Count(event.tags.size());
    }
    Link(events_);
}

// Makes one endpoint record per source, in the order of the sources, which the caller relies on to
// match them by index. The header must still hold the function table from Build; with a null
// header no function is found and every record takes the fallback texts.
void PluginApiTables::BuildEndpoints(const std::vector<PluginApiEndpointSource>& endpoints,
                                     const PluginApiDescription* header) {
    const auto* functionTable =
        header != nullptr ? reinterpret_cast<const PluginApiFunction*>(header->endpoints) : nullptr;
    const uint32_t functionCount = functionTable != nullptr ? header->endpointCount : 0;

    const size_t count = endpoints.size();
    // The text arrays of all name lists share one flat vector, sized up front. With endpoints of
    // 2, 0 and 3 lists it gets 5 slots, and nextList stands at 2 when the third endpoint begins.
    size_t listCount = 0;
    for (const PluginApiEndpointSource& source : endpoints) {
        if (source.nameLists != nullptr) listCount += source.nameLists->size();
    }
    endpoints_.assign(count, PluginApiEndpoint{});
    endpointNames_.assign(count, std::string());
    endpointLocations_.assign(count, {});
    endpointNameLists_.assign(count, {});
    nameListTexts_.assign(listCount, {});

    size_t nextList = 0;
    for (size_t i = 0; i < count; ++i) {
        const PluginApiEndpointSource& source = endpoints[i];
        const char* functionName = TextOrEmpty(source.functionName);
        // An owned copy, unlike the borrowed texts in the records: the next build reads these
        // names when the registry may no longer have the function.
        endpointNames_[i] = functionName;

        std::vector<PluginApiArgumentLocation>& locations = endpointLocations_[i];
        if (source.locations != nullptr) {
            locations.assign(source.locations->size(), PluginApiArgumentLocation{});
            for (size_t k = 0; k < locations.size(); ++k) {
                const uint32_t location = (*source.locations)[k];
                // An unknown location becomes 0 rather than being dropped, so the entries after it
                // keep their positions.
                locations[k].location = location >= 1 && location <= kLastLocation ? location : 0;
            }
        }

        std::vector<PluginApiNameList>& lists = endpointNameLists_[i];
        if (source.nameLists != nullptr) {
            lists.assign(source.nameLists->size(), PluginApiNameList{});
            for (size_t k = 0; k < lists.size(); ++k) {
                const std::vector<std::string>& texts = (*source.nameLists)[k];
                lists[k].names = TextArray(nameListTexts_[nextList++], texts);
                lists[k].count = Count(texts.size());
            }
        }

        PluginApiEndpoint& record = endpoints_[i];
        const PluginApiFunction* function = nullptr;
        // A linear search in which the first function of that name wins.
        for (uint32_t k = 0; k < functionCount && function == nullptr; ++k) {
            const char* name = functionTable[k].name;
            if (name != nullptr && SameName(name, functionName)) function = &functionTable[k];
        }
        if (function != nullptr) {
            // Copies pointers, not contents: the endpoint shares the argument and tag arrays of
            // the function table, which must therefore stay in place. The copied next still points
            // at a function record until the final Link overwrites it.
            std::memcpy(static_cast<void*>(&record), function, sizeof(PluginApiFunction));
        } else {
            // Not a function of the table: the host still gets texts it can read.
            record.name = functionName;
            record.nameSpace = kEmptyText;
            record.resultTypeName = kEmptyText;
            record.description = kEmptyText;
            record.help = kEmptyText;
            record.async = kEmptyText;
        }
        // Both stay null until the caller attaches them, as BuildApiDescription does after this
        // call.
        record.dispatchRecord = nullptr;
        record.handler = nullptr;
        // The record has no count for locations, so the null next of the last entry is what ends
        // the list.
        record.locations = Link(locations);
        record.path = TextOrEmpty(source.path);
        record.method = source.method >= 1 && source.method <= kLastMethod ? source.method : 0;
        record.flag = source.flag;
        record.nameLists = Link(lists);
        record.nameListCount = Count(lists.size());
        record.methodName = TextOrEmpty(source.methodName);
    }
    Link(endpoints_);
}

// Ends the life of every record handed out, including those reached through a copied header. The
// endpoint names go too, so the next BuildApiDescription has no earlier names to compare with.
void PluginApiTables::Clear() {
    functions_.clear();
    types_.clear();
    events_.clear();
    endpoints_.clear();
    functionArguments_.clear();
    functionTags_.clear();
    typeFields_.clear();
    typeValues_.clear();
    typeTags_.clear();
    eventTags_.clear();
    endpointLocations_.clear();
    endpointNameLists_.clear();
    nameListTexts_.clear();
    endpointNames_.clear();
}

// Rebuilds all tables from the registry and returns out, which may be null: the tables and
// dispatch records are then updated all the same and null is returned. Records from an earlier
// call with the same tables become invalid.
PluginApiDescription* BuildApiDescription(ApiRegistry& registry, PluginApiTables& tables,
                                          PluginApiDescription* out) {
    // The endpoint records by function name, in the order the functions were registered. Only functions
    // that the registry lists reach the host: the map's keys are matched by address, never followed, so
    // an endpoint whose function was replaced or removed is left out safely.
    ApiRegistry::EndpointMap endpointMap;
    registry.GetEndpoints(endpointMap);
    const std::vector<FunctionInfo*> functions = registry.GetFunctionsInOrder();
    std::vector<std::pair<FunctionInfo*, EndpointInfo*>> byName;
    byName.reserve(endpointMap.size());
    std::unordered_set<std::string> names;
    for (FunctionInfo* function : functions) {
        const auto found = endpointMap.find(function);
        if (found == endpointMap.end() || found->second == nullptr) continue;
        // A name is taken only by a function that has an endpoint. When two such functions share a
        // name, the one registered first is kept, so each name gets one dispatch record.
        if (names.insert(function->name).second) byName.emplace_back(function, found->second);
    }

    // Filled locally so that out never shows the interim state in which the endpoint words hold
    // the function table.
    PluginApiDescription header{};
    tables.Build(&header, functions, registry.GetTypesInOrder(), registry.GetEventsInOrder());

    std::vector<PluginApiEndpointSource> sources(byName.size());
    for (size_t i = 0; i < byName.size(); ++i) {
        const EndpointInfo& endpoint = *byName[i].second;
        // The source only borrows from the function and endpoint records, which must stay
        // unchanged until BuildEndpoints returns.
        PluginApiEndpointSource& source = sources[i];
        source.functionName = byName[i].first->name.c_str();
        source.locations = &endpoint.argumentLocations;
        source.path = endpoint.path.c_str();
        source.method = endpoint.method;
        source.flag = endpoint.flag;
        source.nameLists = &endpoint.argumentNameLists;
        source.methodName = endpoint.methodName.c_str();
    }
    // Must come before BuildEndpoints, which refills this same list with the names of the new
    // build.
    const std::vector<std::string> previousNames = std::move(tables.EndpointNames());
    tables.BuildEndpoints(sources, &header);

    std::vector<PluginApiEndpoint>& endpoints = tables.Endpoints();
    header.endpoints = endpoints.empty() ? nullptr : endpoints.data();
    header.endpointCount = static_cast<uint32_t>(endpoints.size());

    registry.ReserveDispatchRecords(endpoints.size());
    for (size_t i = 0; i < endpoints.size(); ++i) {
        // Index i means the same endpoint in byName, sources and endpoints, since each was made
        // from the one before in order.
        endpoints[i].dispatchRecord = registry.SetDispatchRecord(byName[i].first->name, byName[i].second);
        endpoints[i].handler = &ApiRegistry::HandleEndpoint;
    }
    // A host holding a record of an earlier build must reach no freed endpoint through it.
    for (const std::string& name : previousNames) {
        // Names still in use had their dispatch record set just above. If the last build had "a"
        // and "b" and this one has "b" and "c", only the record of "a" loses its endpoint.
        if (names.count(name) != 0) continue;
        if (ApiDispatchRecord* stale = registry.FindDispatchRecord(name)) stale->endpoint = nullptr;
    }

    // Copies just the header; its pointers lead into tables and hold until the next build or
    // Clear.
    if (out != nullptr) *out = header;
    return out;
}

}  // namespace Drex
