#pragma once
// Named placeholders: "{name}" formats translated into positional formats of Drex::Format, each argument
// recorded under its placeholder's name in a failure's parameter map.
//
// Placeholder grammar, inside braces: an optional '#' right after '{' (record under the name plus the
// type suffix of the argument), the name, then flags anywhere: '!' (record, emit nothing, trim the white
// space before it), '?' default text (emitted in place of an empty argument), ':' printf spec (emitted
// as "%N$spec"), '@' transform ("str" or "hex"). A backslash takes the next character literally. "{{"
// gives '{', "}}" and a lone '}' give '}', "%%" stays "%%", and any other '%' spec is copied unchanged
// when its index has an argument.
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace Drex {

enum class NamedArgumentType : int32_t {
    None = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    String = 5,
};

// One argument of the named formatter and the value type of a failure's parameter map.
struct NamedArgument {
    NamedArgumentType type = NamedArgumentType::None;
    std::string text;  // the value of a String argument
    union Value {
        bool boolean;
        int64_t signedValue;
        uint64_t unsignedValue;
        double floatValue;
    } value{.unsignedValue = 0};

    static NamedArgument FromBool(bool v);
    static NamedArgument FromSigned(int64_t v);
    static NamedArgument FromUnsigned(uint64_t v);
    static NamedArgument FromFloat(double v);
    static NamedArgument FromString(std::string v);

    // True for Bool false, Signed or Unsigned 0, Float 0.0 (not NaN), a String of length 0, and None.
    bool IsEmpty() const;
};

bool operator==(const NamedArgument& a, const NamedArgument& b);

using NamedArgumentMap = std::unordered_map<std::string, NamedArgument>;

// The parse state of one placeholder, reset after each.
struct PlaceholderSpec {
    std::string name;
    std::string defaultText;  // after '?'
    std::string spec;         // after ':', or the whole text of a raw printf spec
    std::string transform;    // after '@'
    bool typeSuffix = false;  // '#' right after the opening brace
    bool drop = false;        // '!'
    bool hasDefault = false;  // '?'
    bool hasSpec = false;     // ':'
    bool raw = false;         // a raw printf spec
    bool hasTransform = false;

    void Reset();
};

// Appends the positional translation of format to output and adds or overwrites the parameters of its
// placeholders. arguments holds count entries (may be null when count is 0) and is left unchanged.
void FormatNamed(const char* format, const NamedArgument* arguments, uint32_t count, std::string& output,
                 NamedArgumentMap& parameters);

// Finishes one placeholder whose index (1-based) does not exceed the argument count.
void FormatNamedPlaceholder(PlaceholderSpec& placeholder, const NamedArgument* arguments, uint32_t index,
                            std::string& output, NamedArgumentMap& parameters);

// Wrapping of typed arguments: texts become String arguments, integers Signed or Unsigned, doubles Float.
inline NamedArgument MakeNamedArgument(const char* v) {
    return NamedArgument::FromString(v ? v : "");
}
inline NamedArgument MakeNamedArgument(const std::string& v) {
    return NamedArgument::FromString(v);
}
inline NamedArgument MakeNamedArgument(bool v) {
    return NamedArgument::FromBool(v);
}
inline NamedArgument MakeNamedArgument(char v) {
    return NamedArgument::FromSigned(v);
}
inline NamedArgument MakeNamedArgument(int32_t v) {
    return NamedArgument::FromSigned(v);
}
inline NamedArgument MakeNamedArgument(int64_t v) {
    return NamedArgument::FromSigned(v);
}
inline NamedArgument MakeNamedArgument(uint32_t v) {
    return NamedArgument::FromUnsigned(v);
}
inline NamedArgument MakeNamedArgument(uint64_t v) {
    return NamedArgument::FromUnsigned(v);
}
inline NamedArgument MakeNamedArgument(double v) {
    return NamedArgument::FromFloat(v);
}

// The front end: wraps each argument and translates.
template <class... Args>
void FormatNamed(std::string& output, NamedArgumentMap& parameters, const char* format,
                 const Args&... arguments) {
    if constexpr (sizeof...(Args) == 0) {
        FormatNamed(format, nullptr, 0, output, parameters);
    } else {
        const NamedArgument wrapped[] = {MakeNamedArgument(arguments)...};
        FormatNamed(format, wrapped, sizeof...(Args), output, parameters);
    }
}

}  // namespace Drex
