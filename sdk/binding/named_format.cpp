/*
 * Translates a format with named placeholders into a positional one and records arguments under
 * their names in a parameter map. FormatNamed scans the text once, collects the open placeholder
 * in a PlaceholderSpec and hands each finished one, and each raw printf spec, to
 * FormatNamedPlaceholder, which transforms, records and emits it. The output holds references such
 * as "%2$d" and no argument values, so it must later be formatted with the same arguments in the
 * same order. A running 1-based index ties placeholders to arguments; names matter only to the
 * map.
 */
#include "sdk/binding/named_format.h"

#include <cmath>
#include <cstring>

#include "sdk/binding/format.h"

namespace Drex {
namespace {

const char* TypeSuffix(NamedArgumentType type) {
    switch (type) {
        case NamedArgumentType::Bool:
            return "_bool";
        case NamedArgumentType::Signed:
        case NamedArgumentType::Unsigned:
            return "_int";
        case NamedArgumentType::Float:
            return "_float";
        case NamedArgumentType::String:
            return "_str";
        default:
            return "";
    }
}

// Compares everything from the last underscore on: "count_int" already has a suffix, "user_id" has
// not and gets one. The list is wider than what TypeSuffix returns, so names ending in "_long",
// "_time" or "_ip" are also kept.
bool HasTypeSuffix(const std::string& name) {
    const size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) return false;
    const char* tail = name.c_str() + underscore;
    for (const char* suffix : {"_bool", "_int", "_long", "_float", "_str", "_time", "_ip"}) {
        if (std::strcmp(tail, suffix) == 0) return true;
    }
    return false;
}

void TrimTrailingSpace(std::string& text) {
    size_t end = text.size();
    while (end > 0 && std::strchr(" \t\n\v\f\r", text[end - 1]) != nullptr) --end;
    text.resize(end);
}

// Changes the caller's copy of the argument, which is what gets recorded; the emitted reference
// still points to the original. An unknown transform name changes nothing.
void ApplyTransform(PlaceholderSpec& placeholder, NamedArgument& argument) {
    if (placeholder.transform == "str") {
        switch (argument.type) {
            case NamedArgumentType::Bool:
                argument.text = argument.value.boolean ? "true" : "false";
                break;
            case NamedArgumentType::Signed:
                argument.text = std::to_string(argument.value.signedValue);
                break;
            case NamedArgumentType::Unsigned:
                argument.text = std::to_string(argument.value.unsignedValue);
                break;
            case NamedArgumentType::Float:
                argument.text = Format("%1$f", argument.value.floatValue);
                break;
            case NamedArgumentType::String:
                break;
            // An argument of type None becomes an empty text, so IsEmpty still holds and a default
            // still applies.
            default:
                argument.text.clear();
                break;
        }
        argument.type = NamedArgumentType::String;
    } else if (placeholder.transform == "hex") {
        // Only integers have a hexadecimal form; the spec "016llX" would not apply to a text or a double,
        // so other arguments are left as they are.
        if (argument.type != NamedArgumentType::Signed && argument.type != NamedArgumentType::Unsigned)
            return;
        // A signed value is taken by its 64 bits, so -1 gives sixteen F digits.
        argument.text = Format("%1$016llX", argument.value.unsignedValue);
        argument.type = NamedArgumentType::String;
        // Replaces a spec written after ':' so that the output shows the number in the same form
        // as the recorded text.
        placeholder.hasSpec = true;
        placeholder.spec = "016llX";
    }
}

// The section is chosen by fixed priority, not by the flag seen last, so a default must precede a
// transform and both must precede a spec. "{n?none:d}" gives default "none" and spec "d", while
// "{n:d?none}" gives spec "dnone" and an empty default.
void Route(PlaceholderSpec& placeholder, char c) {
    if (placeholder.hasSpec) {
        placeholder.spec += c;
    } else if (placeholder.hasTransform) {
        placeholder.transform += c;
    } else if (placeholder.hasDefault) {
        placeholder.defaultText += c;
    } else {
        placeholder.name += c;
    }
}

}  // namespace

NamedArgument NamedArgument::FromBool(bool v) {
    NamedArgument argument;
    argument.type = NamedArgumentType::Bool;
    argument.value.boolean = v;
    return argument;
}

NamedArgument NamedArgument::FromSigned(int64_t v) {
    NamedArgument argument;
    argument.type = NamedArgumentType::Signed;
    argument.value.signedValue = v;
    return argument;
}

NamedArgument NamedArgument::FromUnsigned(uint64_t v) {
    NamedArgument argument;
    argument.type = NamedArgumentType::Unsigned;
    argument.value.unsignedValue = v;
    return argument;
}

NamedArgument NamedArgument::FromFloat(double v) {
    NamedArgument argument;
    argument.type = NamedArgumentType::Float;
    argument.value.floatValue = v;
    return argument;
}

NamedArgument NamedArgument::FromString(std::string v) {
    NamedArgument argument;
    argument.type = NamedArgumentType::String;
    argument.text = std::move(v);
    return argument;
}

// The float test also takes -0.0 as empty.
bool NamedArgument::IsEmpty() const {
    switch (type) {
        case NamedArgumentType::Bool:
            return !value.boolean;
        case NamedArgumentType::Signed:
            return value.signedValue == 0;
        case NamedArgumentType::Unsigned:
            return value.unsignedValue == 0;
        case NamedArgumentType::Float:
            return value.floatValue == 0.0;
        case NamedArgumentType::String:
            return text.empty();
        default:
            return true;
    }
}

// Arguments of different types differ even when their numbers agree, such as Signed 1 and Unsigned
// 1. Two NaN values count as equal here, unlike with the built-in comparison.
bool operator==(const NamedArgument& a, const NamedArgument& b) {
    if (a.type != b.type || a.text != b.text) return false;
    switch (a.type) {
        case NamedArgumentType::Bool:
            return a.value.boolean == b.value.boolean;
        case NamedArgumentType::Signed:
        case NamedArgumentType::Unsigned:
            // Both integer members are 64 bits wide, so comparing the unsigned view decides for
            // signed values too.
            return a.value.unsignedValue == b.value.unsignedValue;
        case NamedArgumentType::Float:
            return a.value.floatValue == b.value.floatValue ||
                   (std::isnan(a.value.floatValue) && std::isnan(b.value.floatValue));
        default:
            return true;
    }
}

void PlaceholderSpec::Reset() {
    *this = PlaceholderSpec();
}

// The order of the steps matters, and index must be at least 1. The transform runs first, so the
// suffix and the empty test see its result: "{#n@hex}" is recorded as "n_str", and a 0 turned into
// text by "str" is "0", which no longer triggers the default.
void FormatNamedPlaceholder(PlaceholderSpec& placeholder, const NamedArgument* arguments, uint32_t index,
                            std::string& output, NamedArgumentMap& parameters) {
    // Work on a copy: a later placeholder may name the same argument again and must see it whole.
    NamedArgument argument = arguments[index - 1];

    if (placeholder.hasTransform) ApplyTransform(placeholder, argument);

    if (placeholder.typeSuffix && !HasTypeSuffix(placeholder.name))
        placeholder.name += TypeSuffix(argument.type);

    // Returns before the recording and the '!' handling, so an argument replaced by its default
    // leaves no parameter.
    if (placeholder.hasDefault && argument.IsEmpty()) {
        output += placeholder.defaultText;
        return;
    }

    // Raw printf specs have no name and are not recorded. The argument can be moved because the
    // output below needs only its index.
    if (!placeholder.name.empty()) parameters[placeholder.name] = std::move(argument);

    if (placeholder.drop) {
        TrimTrailingSpace(output);
        return;
    }
    if (placeholder.raw) {
        output += placeholder.spec;
        return;
    }
    // The second argument gives "%2$d" for "{count:d}" and plain "%2" for "{count}".
    output += '%';
    output += std::to_string(index);
    if (placeholder.hasSpec) {
        output += '$';
        output += placeholder.spec;
    }
}

void FormatNamed(const char* format, const NamedArgument* arguments, uint32_t count, std::string& output,
                 NamedArgumentMap& parameters) {
    // Without arguments the format is still parsed, but its placeholders emit nothing.
    if (arguments == nullptr) count = 0;
    if (format == nullptr) return;
    parameters.reserve(parameters.size() + count);

    PlaceholderSpec placeholder;
    bool open = false;
    uint32_t index = 1;
    const char* p = format;

    while (*p != '\0') {
        const char c = *p;
        if (!open) {
            if (c == '%') {
                // Both signs are kept because the output is itself a format and is read once more.
                if (p[1] == '%') {
                    output += "%%";
                    p += 2;
                    continue;
                }
                // A raw printf spec: taken over as it stands when its index has an argument.
                const char* start = p;
                char spec[kFormatSpecBufferSize];
                uint32_t specLength = 0;
                uint32_t widthStar = 0;
                uint32_t precisionStar = 0;
                uint32_t argumentIndex = index;
                uint32_t sequentialIndex = index;
                ParseFormatSpec(p, spec, specLength, widthStar, precisionStar, argumentIndex, sequentialIndex,
                                count);
                // ParseFormatSpec moves p past the spec, so the text from start to p is the spec
                // as written; the parsed pieces are not used.
                placeholder.spec.assign(start, static_cast<size_t>(p - start));
                placeholder.raw = true;
                if (argumentIndex >= 1 && argumentIndex <= count) {
                    FormatNamedPlaceholder(placeholder, arguments, argumentIndex, output, parameters);
                }
                // Counting goes on behind the argument just named: after a spec for argument 3 the
                // next placeholder takes argument 4. This happens even when the index was out of
                // range and nothing was emitted.
                index = argumentIndex + 1;
                placeholder.Reset();
                continue;
            }
            if (c == '{') {
                if (p[1] == '{') {
                    output += '{';
                    p += 2;
                    continue;
                }
                open = true;
                ++p;
                // Only here is '#' a flag. Later in the placeholder it is ordinary text, as in the
                // spec of "{n:#x}".
                if (*p == '#') {
                    placeholder.typeSuffix = true;
                    ++p;
                }
                continue;
            }
            if (c == '}') {
                output += '}';
                ++p;
                if (*p == '}') ++p;
                continue;
            }
            output += c;
            ++p;
            continue;
        }

        // The flag characters act in every section, so a default text that contains '!', ':', '?'
        // or '@' needs a backslash before each.
        switch (c) {
            case '!':
                placeholder.drop = true;
                ++p;
                break;
            case ':':
                placeholder.hasSpec = true;
                ++p;
                break;
            case '?':
                placeholder.hasDefault = true;
                ++p;
                break;
            case '@':
                placeholder.hasTransform = true;
                ++p;
                break;
            case '\\':
                if (p[1] == '\0') return;  // the open placeholder is discarded
                Route(placeholder, p[1]);
                p += 2;
                break;
            case '{':
                ++p;
                break;
            case '}':
                // A placeholder without an argument vanishes from the output but still uses up its
                // index. The lower bound covers an index that wrapped to 0 after a raw spec.
                if (index >= 1 && index <= count)
                    FormatNamedPlaceholder(placeholder, arguments, index, output, parameters);
                ++index;
                placeholder.Reset();
                open = false;
                ++p;
                break;
            default:
                Route(placeholder, c);
                ++p;
                break;
        }
    }
    // A placeholder still open here is discarded.
}

}  // namespace Drex
