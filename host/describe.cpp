/*
 * Turns an ApiDescription into indented JSON text. DescribeJson opens one writer over one string
 * buffer and passes it by reference to the helpers, which append endpoints, types, events and
 * problems in the order the description holds them. A helper closes what it opens, so the writer
 * is back at the caller's nesting level when the helper returns; an unbalanced start or end would
 * spoil everything written after it. Numeric codes become words through KindName, LocationName and
 * MethodText on the way.
 */
#include "host/describe.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <array>

namespace KuaHost {

namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The length goes along explicitly, so a text with a zero byte inside is written whole instead of
// ending there.
void String(Writer& w, const std::string& value) {
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void Text(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    String(w, value);
}

// An empty list still gives its key, with [] as the value.
void Texts(Writer& w, const char* key, const std::vector<std::string>& values) {
    w.Key(key);
    w.StartArray();
    for (const std::string& value : values) String(w, value);
    w.EndArray();
}

// Kind, element kind and type name of a field, argument or result.
void TypeRef(Writer& w, uint32_t kind, uint32_t elementKind, const std::string& typeName) {
    Text(w, "kind", KindName(kind));
    // Code 0 means that there is no element kind, so the key is left out. The kind itself is
    // written even when it is 0, as "".
    if (elementKind != 0) Text(w, "elementKind", KindName(elementKind));
    if (!typeName.empty()) Text(w, "typeName", typeName);
}

void Endpoint(Writer& w, const ApiEndpoint& e) {
    w.StartObject();
    w.Key("method");
    if (e.method == 0) {
        w.Null();  // any method
    } else {
        // MethodText has no text for code 8 and would give "", so the name the endpoint carries is
        // written instead.
        String(w, e.method == 8 ? e.methodName : std::string(MethodText(e.method)));
    }
    Text(w, "path", e.path);
    Text(w, "function", e.name);
    Text(w, "nameSpace", e.nameSpace);
    w.Key("arguments");
    w.StartArray();
    for (size_t i = 0; i < e.arguments.size(); ++i) {
        const ApiArgument& a = e.arguments[i];
        w.StartObject();
        Text(w, "name", a.name);
        // The locations come from a chain of their own and may be fewer than the arguments. With
        // three arguments and two locations, argument 2 gets no location key.
        if (i < e.locations.size()) Text(w, "location", LocationName(e.locations[i]));
        TypeRef(w, a.kind, a.elementKind, a.typeName);
        w.Key("optional");
        w.Bool(a.optional);
        Text(w, "description", a.description);
        w.EndObject();
    }
    w.EndArray();
    w.Key("result");
    w.StartObject();
    TypeRef(w, e.resultKind, e.resultElementKind, e.resultTypeName);
    w.EndObject();
    Text(w, "description", e.description);
    Text(w, "help", e.help);
    w.Key("threadSafe");
    w.Bool(e.threadSafe);
    Text(w, "async", e.async);
    Texts(w, "tags", e.tags);
    if (!e.nameLists.empty()) {
        w.Key("nameLists");
        w.StartArray();
        for (const auto& list : e.nameLists) {
            w.StartArray();
            for (const std::string& name : list) String(w, name);
            w.EndArray();
        }
        w.EndArray();
    }
    if (e.flag != 0) {
        w.Key("flag");
        w.Uint(e.flag);
    }
    w.EndObject();
}

void Type(Writer& w, const ApiType& t) {
    w.StartObject();
    Text(w, "name", t.name);
    Text(w, "nameSpace", t.nameSpace);
    w.Key("size");
    w.Uint(t.size);
    Text(w, "description", t.description);
    Texts(w, "tags", t.tags);
    // The record gives either fields or enumerators.
    if (!t.fields.empty()) {
        w.Key("fields");
        w.StartArray();
        for (const ApiField& f : t.fields) {
            w.StartObject();
            Text(w, "name", f.name);
            TypeRef(w, f.kind, f.elementKind, f.typeName);
            w.Key("offset");
            w.Uint(f.offset);
            w.Key("optional");
            w.Bool(f.optional);
            Text(w, "description", f.description);
            w.EndObject();
        }
        w.EndArray();
    } else {
        // Also reached by a type with neither fields nor enumerators, which then shows an empty
        // enumerators array.
        w.Key("enumerators");
        w.StartArray();
        for (const ApiEnumValue& v : t.values) {
            w.StartObject();
            Text(w, "name", v.name);
            w.Key("value");
            // Enumerator values are signed, unlike sizes and offsets, so they need Int rather than
            // Uint.
            w.Int(v.value);
            Text(w, "description", v.description);
            w.EndObject();
        }
        w.EndArray();
    }
    w.EndObject();
}

void Event(Writer& w, const ApiEvent& e) {
    w.StartObject();
    Text(w, "name", e.name);
    Text(w, "nameSpace", e.nameSpace);
    Text(w, "dataType", e.dataType);
    Text(w, "description", e.description);
    Texts(w, "tags", e.tags);
    w.EndObject();
}

}  // namespace

std::string KindName(uint32_t kind) {
    // The position in the table is the code, so the order must not change: 12 gives "string", 19
    // gives "map", and 20 is past the end and gives "20".
    static constexpr std::array<const char*, 20> kNames = {
        "",      "bool",   "int8",   "uint8",  "int16", "uint16", "int32", "uint32", "int64",    "uint64",
        "float", "double", "string", "object", "blob",  "vector", "enum",  "struct", "callback", "map"};
    return kind < kNames.size() ? kNames[kind] : std::to_string(kind);
}

std::string LocationName(uint32_t location) {
    switch (location) {
        case 0:
            return "any";
        case 1:
            return "query";
        case 2:
            return "path";
        case 4:
            return "header";
        case 5:
            return "body";
        default:
            // A code without a name stays visible as its number: 3 gives "3".
            return std::to_string(location);
    }
}

std::string DescribeJson(const ApiDescription& description) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    w.Key("endpoints");
    w.StartArray();
    for (const ApiEndpoint& endpoint : description.endpoints) Endpoint(w, endpoint);
    w.EndArray();
    w.Key("types");
    w.StartArray();
    for (const ApiType& type : description.types) Type(w, type);
    w.EndArray();
    w.Key("events");
    w.StartArray();
    for (const ApiEvent& event : description.events) Event(w, event);
    w.EndArray();
    Texts(w, "problems", description.problems);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace KuaHost
