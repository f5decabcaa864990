#pragma once
// Positional printf-style formatting.
//
// "%1", "%2", ... take an argument by position with the default conversion of its type; "%1$5.2f" takes
// it with an explicit printf spec. A conversion letter the argument's type cannot take is replaced by the
// type's default letter, and the length modifier is always the type's own, so printf never sees an
// argument of another width than the spec announces. Formatting never fails: on anything it cannot handle
// it stops and keeps what it has produced. It never allocates while formatting and never depends on the
// process locale.
//
// A type is made formattable by specialising Drex::FormatTraits<T> beside its declaration:
//
//     template <> struct Drex::FormatTraits<Drex::SemVer> : Drex::FormatTraitsNoInt {
//         static int32_t Format(Drex::FormatContext* context) {
//             char text[64];
//             ... render *static_cast<const Drex::SemVer*>(context->argument) into text ...
//             return Drex::FormatText(context, text);
//         }
//     };
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Drex {

// The state of one conversion, built by the engine for each spec and handed to the argument's format
// function.
struct FormatContext {
    char* cursor;      // where this conversion writes
    uint32_t written;  // characters already in the buffer before this conversion
    uint32_t room;     // bytes from the cursor to the end of the buffer
    char* spec;        // the parsed spec, NUL-terminated, in a 64-character buffer
    uint32_t specLength;
    const char* allowed;       // conversion letters the argument's type accepts; the first is the default
    char chosen;               // the conversion letter finally used
    const char* lengthPrefix;  // the type's own length modifier ("" or "ll")
    const void* argument;
    int32_t star[2];     // '*' values of this spec, in printf's order (width, then precision)
    uint32_t starCount;  // 0 to 2
};

using FormatFunction = int32_t (*)(FormatContext* context);
using FormatAsIntFunction = int32_t (*)(const void* argument);

// The description of one argument type.
struct FormatArgDescriptor {
    FormatFunction format;
    FormatAsIntFunction asInt;  // value of an argument that supplies a '*' width or precision
    uint32_t isInt;             // non-zero when the argument may supply a '*' value
};

constexpr uint32_t kFormatBufferSize = 4096;  // Drex::Format's buffer: at most 4095 characters
constexpr uint32_t kFormatSpecBufferSize = 64;
constexpr uint32_t kFormatSpecLimit = 60;  // a spec that reaches this many characters is refused

// The engine. Writes at most capacity - 1 characters and a NUL into output (capacity must be at least 1)
// and returns the number of characters written without the NUL. descriptors and arguments hold count
// entries each (both may be null when count is 0).
uint32_t FormatToBuffer(char* output, uint32_t capacity, const char* format,
                        const FormatArgDescriptor* descriptors, const void* const* arguments, uint32_t count);

// The spec parser: parses one spec starting at the '%' under cursor, copies it into spec (a buffer of
// kFormatSpecBufferSize characters, not NUL-terminated here) and advances cursor. Returns false when the
// spec reached kFormatSpecLimit characters.
bool ParseFormatSpec(const char*& cursor, char* spec, uint32_t& specLength, uint32_t& widthStarIndex,
                     uint32_t& precisionStarIndex, uint32_t& argumentIndex, uint32_t& sequentialIndex,
                     uint32_t argumentCount);

// Reads an argument index (a digit 1 to 9, then any digits) and advances cursor past it. Returns true when
// an index was read; an index too large for 32 bits saturates.
bool ParseFormatIndex(const char*& cursor, uint32_t& index);

// Reads a width or precision: '*' (with an optional index and '$') or digits.
bool ParseFormatWidth(const char*& cursor, char* spec, uint32_t& specLength, uint32_t& starIndex,
                      uint32_t& sequentialIndex);

// Copies every following character that is one of set.
bool CopyFormatChars(const char*& cursor, char* spec, uint32_t& specLength, const char* set);

// Finishes the spec for the argument's type and prints the star values and the value (passed as printf
// arguments after the context). Called by every format function. Returns the count printed, the whole
// room when the output was cut, or -1 when printf failed (formatting then ends before this conversion).
int32_t FormatConversion(FormatContext* context, ...);

// Prints a text argument (null prints as the empty text). For types with their own text form.
int32_t FormatText(FormatContext* context, const char* text);

// Per-type format functions. The primary template is left undefined: only the types below (and those
// given a specialisation beside their own declaration) are formattable.
template <class T>
struct FormatTraits;

// Base of the traits of types that cannot supply a '*' value.
struct FormatTraitsNoInt {
    static int32_t AsInt(const void*) { return 0; }
    static constexpr uint32_t isInt = 0;
};

template <>
struct FormatTraits<int32_t> {
    static int32_t Format(FormatContext* context);
    static int32_t AsInt(const void* argument) { return *static_cast<const int32_t*>(argument); }
    static constexpr uint32_t isInt = 1;
};

template <>
struct FormatTraits<uint32_t> {
    static int32_t Format(FormatContext* context);
    static int32_t AsInt(const void* argument) {
        return static_cast<int32_t>(*static_cast<const uint32_t*>(argument));
    }
    static constexpr uint32_t isInt = 1;
};

template <>
struct FormatTraits<int64_t> {
    static int32_t Format(FormatContext* context);
    static int32_t AsInt(const void* argument) {
        return static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const int64_t*>(argument)));
    }
    static constexpr uint32_t isInt = 1;
};

template <>
struct FormatTraits<uint64_t> {
    static int32_t Format(FormatContext* context);
    static int32_t AsInt(const void* argument) {
        return static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const uint64_t*>(argument)));
    }
    static constexpr uint32_t isInt = 1;
};

template <>
struct FormatTraits<char> {
    static int32_t Format(FormatContext* context);
    static int32_t AsInt(const void* argument) { return *static_cast<const char*>(argument); }
    static constexpr uint32_t isInt = 1;
};

template <>
struct FormatTraits<double> : FormatTraitsNoInt {
    static int32_t Format(FormatContext* context);
};

template <>
struct FormatTraits<const char*> : FormatTraitsNoInt {
    static int32_t Format(FormatContext* context);
};

template <>
struct FormatTraits<std::string> : FormatTraitsNoInt {
    static int32_t Format(FormatContext* context);
};

namespace FormatDetail {

// The type whose traits format an argument of type T: text arrays and pointers format as const char*.
template <class T>
struct Normalized {
    using type = std::remove_cv_t<T>;
};
template <class T>
requires std::is_array_v<T> || std::is_pointer_v<T>
struct Normalized<T> {
    using type = const char*;
    static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>, char>,
                  "only text pointers are formattable");
};

template <class T>
using NormalizedT = typename Normalized<T>::type;

template <class T>
concept Formattable = requires(FormatContext* context, const void* argument) {
    { FormatTraits<T>::Format(context) } -> std::same_as<int32_t>;
    { FormatTraits<T>::AsInt(argument) } -> std::same_as<int32_t>;
    FormatTraits<T>::isInt;
};

template <class T>
constexpr FormatArgDescriptor DescriptorOf() {
    static_assert(Formattable<T>, "no Drex::FormatTraits specialisation for this argument type");
    return FormatArgDescriptor{&FormatTraits<T>::Format, &FormatTraits<T>::AsInt, FormatTraits<T>::isInt};
}

// One constant descriptor array per list of argument types, shared by every call with that list.
template <class... Ts>
inline constexpr FormatArgDescriptor kDescriptors[] = {DescriptorOf<Ts>()...};

// Text arrays decay to a pointer held for the call; every other argument is used in place.
template <class T>
requires(!std::is_array_v<T>) const T& Hold(const T& argument) {
    return argument;
}
inline const char* Hold(const char* argument) {
    return argument;
}

}  // namespace FormatDetail

// The constant descriptor array of a list of argument types, for direct calls of FormatToBuffer, e.g. the
// version text: FormatToBuffer(text, 33, "%1.%2.%3", FormatDescriptors<uint32_t, uint32_t, uint32_t>, ...).
template <class... Ts>
inline constexpr const FormatArgDescriptor* FormatDescriptors = FormatDetail::kDescriptors<Ts...>;

// Formats into a 4096-byte stack buffer; the returned string (at most 4095 characters) is the only
// allocation.
template <class... Args>
std::string Format(const char* format, const Args&... arguments) {
    char buffer[kFormatBufferSize];
    uint32_t length;
    if constexpr (sizeof...(Args) == 0) {
        length = FormatToBuffer(buffer, kFormatBufferSize, format, nullptr, nullptr, 0);
    } else {
        length = [&](const auto&... held) {
            const void* const pointers[] = {static_cast<const void*>(&held)...};
            return FormatToBuffer(buffer, kFormatBufferSize, format,
                                  FormatDetail::kDescriptors<FormatDetail::NormalizedT<Args>...>, pointers,
                                  sizeof...(Args));
        }(FormatDetail::Hold(arguments)...);
    }
    return std::string(buffer, length);
}

}  // namespace Drex
