#include "sdk/binding/format.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sdk/binding/classic_locale.h"

namespace Drex {
namespace {

constexpr char kLengthModifiers[] = "hlLjtz";
constexpr char kFloatLetters[] = "aefgAEFG";

bool Contains(const char* set, char c) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Appends one character; false once the spec holds kFormatSpecLimit characters.
bool Put(char* spec, uint32_t& specLength, char c) {
    if (specLength >= kFormatSpecLimit) return false;
    spec[specLength++] = c;
    return specLength < kFormatSpecLimit;
}

const char* AllowedLetters(const char* allowed) {
    return allowed != nullptr && allowed[0] != '\0' ? allowed : "s";
}

struct SpecEnd {
    uint32_t bodyLength;  // the spec without its conversion letter and length modifier
    char letter;          // the conversion letter to use
};

// The bare form "%" takes the default letter. Otherwise the last character (the conversion letter, or
// whatever ended a spec cut off by the end of the format) is kept when allowed and replaced by the default
// letter when not; the length modifier before it is dropped, as the type puts its own. A '*' that ends a
// cut-off spec stays in the body: its value is among the printf arguments.
SpecEnd FinishSpec(const char* spec, uint32_t length, uint32_t starCount, const char* allowed) {
    SpecEnd result{1, allowed[0]};
    if (length <= 1) return result;
    uint32_t stars = 0;
    for (uint32_t i = 0; i < length; ++i) stars += spec[i] == '*' ? 1 : 0;
    if (spec[length - 1] == '*' && stars == starCount) {
        result.bodyLength = length;
        return result;
    }
    const char last = spec[--length];
    if (Contains(allowed, last)) result.letter = last;
    while (length > 1 && Contains(kLengthModifiers, spec[length - 1])) --length;
    result.bodyLength = length;
    return result;
}

// 'c' prints an int: a 64-bit value is handed over as the int of its low bits, never with a length
// modifier that would make printf read a wide character.
bool PrintsAsCharacter(const FormatContext* context, const char* allowed) {
    return FinishSpec(context->spec, context->specLength, context->starCount, allowed).letter == 'c';
}

// Field sizes (widths and precisions) beyond what the room can show are lowered to a limit that shows the
// same text: some printf implementations (mingw-w64's) take stack space in proportion to the field and
// overflow the stack on a large one. The limit is never below 4096, so that a precision still gives every
// significant digit of a double.
constexpr uint32_t kFieldLimitFloor = 4096;
constexpr uint32_t kFieldLimitCeiling = 65536;

uint32_t FieldLimit(uint32_t room) {
    if (room < kFieldLimitFloor) return kFieldLimitFloor;
    return room > kFieldLimitCeiling ? kFieldLimitCeiling : room;
}

// Lowers the numeric field sizes of a finished spec ("%[flags][width][.precision]...") to the limit; false
// for a size beyond printf's int, which printf itself reports as an error.
bool BoundFieldSizes(char* spec, uint32_t* length, uint32_t limit) {
    char out[kFormatSpecBufferSize];
    uint32_t n = 0;
    uint32_t i = 0;
    auto copy = [&] { out[n++] = spec[i++]; };
    if (i < *length) copy();  // '%'
    while (i < *length && Contains("-+ #0", spec[i])) copy();
    for (int part = 0; part < 2; ++part) {
        if (part == 1) {
            if (i >= *length || spec[i] != '.') break;
            copy();
        }
        if (i < *length && spec[i] == '*') {
            copy();
            continue;
        }
        uint64_t value = 0;
        const uint32_t start = i;
        for (; i < *length && spec[i] >= '0' && spec[i] <= '9'; ++i) {
            value = value * 10 + static_cast<uint64_t>(spec[i] - '0');
            if (value > INT32_MAX) return false;
        }
        if (i == start) continue;
        if (value > limit) value = limit;
        char digits[12];
        const int count = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value));
        for (int d = 0; d < count; ++d) out[n++] = digits[d];
    }
    while (i < *length) copy();
    out[n] = '\0';
    std::memcpy(spec, out, n + 1);
    *length = n;
    return true;
}

template <class V>
int32_t Convert(FormatContext* context, const char* allowed, const char* lengthPrefix, V value) {
    context->allowed = allowed;
    context->lengthPrefix = lengthPrefix;
    const int32_t limit = static_cast<int32_t>(FieldLimit(context->room));
    for (uint32_t i = 0; i < context->starCount; ++i) {
        if (context->star[i] > limit) context->star[i] = limit;
        if (context->star[i] < -limit) context->star[i] = -limit;  // still left-aligned, or no precision
    }
    switch (context->starCount) {
        case 0:
            return FormatConversion(context, value);
        case 1:
            return FormatConversion(context, context->star[0], value);
        default:
            return FormatConversion(context, context->star[0], context->star[1], value);
    }
}

template <class T>
const T& ArgumentOf(const FormatContext* context) {
    return *static_cast<const T*>(context->argument);
}

}  // namespace

bool ParseFormatIndex(const char*& cursor, uint32_t& index) {
    if (*cursor < '1' || *cursor > '9') return false;
    uint32_t value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        const uint32_t digit = static_cast<uint32_t>(*cursor - '0');
        value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
        ++cursor;
    }
    index = value;
    return true;
}

bool CopyFormatChars(const char*& cursor, char* spec, uint32_t& specLength, const char* set) {
    while (Contains(set, *cursor)) {
        const char c = *cursor++;
        if (!Put(spec, specLength, c)) return false;
    }
    return true;
}

bool ParseFormatWidth(const char*& cursor, char* spec, uint32_t& specLength, uint32_t& starIndex,
                      uint32_t& sequentialIndex) {
    if (*cursor == '*') {
        ++cursor;
        if (!Put(spec, specLength, '*')) return false;
        uint32_t index = 0;
        if (ParseFormatIndex(cursor, index) && *cursor == '$') {
            starIndex = index;
            ++cursor;
        } else {
            starIndex = sequentialIndex++;
        }
        return true;
    }
    if (*cursor == '-') ++cursor;
    return CopyFormatChars(cursor, spec, specLength, "0123456789");
}

bool ParseFormatSpec(const char*& cursor, char* spec, uint32_t& specLength, uint32_t& widthStarIndex,
                     uint32_t& precisionStarIndex, uint32_t& argumentIndex, uint32_t& sequentialIndex,
                     uint32_t argumentCount) {
    if (*cursor != '%') return false;
    ++cursor;
    if (!Put(spec, specLength, '%')) return false;

    const char* afterPercent = cursor;
    uint32_t index = 0;
    if (ParseFormatIndex(cursor, index) && index <= argumentCount) {
        argumentIndex = index;
        if (*cursor != '$') return true;  // the bare form "%N"
        ++cursor;
    } else {
        // No index, or one beyond the arguments: the digits are a width.
        cursor = afterPercent;
    }

    if (!CopyFormatChars(cursor, spec, specLength, "-+ #0")) return false;
    if (!ParseFormatWidth(cursor, spec, specLength, widthStarIndex, sequentialIndex)) return false;
    if (*cursor == '.') {
        ++cursor;
        if (!Put(spec, specLength, '.')) return false;
        if (!ParseFormatWidth(cursor, spec, specLength, precisionStarIndex, sequentialIndex)) return false;
    }

    const char modifier = *cursor;
    if (modifier == 'L' || modifier == 'j' || modifier == 't' || modifier == 'z') {
        ++cursor;
        if (!Put(spec, specLength, modifier)) return false;
    } else if (modifier == 'h' || modifier == 'l') {
        ++cursor;
        if (!Put(spec, specLength, modifier)) return false;
        if (*cursor == modifier) {
            ++cursor;
            if (!Put(spec, specLength, modifier)) return false;
        }
    }

    if (*cursor != '\0') {
        const char conversion = *cursor++;
        if (!Put(spec, specLength, conversion)) return false;
    }

    if (argumentIndex == 0) argumentIndex = sequentialIndex++;
    return true;
}

int32_t FormatConversion(FormatContext* context, ...) {
    char* spec = context->spec;
    const char* allowed = AllowedLetters(context->allowed);
    const char* prefix = context->lengthPrefix != nullptr ? context->lengthPrefix : "";

    const SpecEnd finish = FinishSpec(spec, context->specLength, context->starCount, allowed);
    // printf must read exactly the star values and the value it is given.
    uint32_t stars = 0;
    for (uint32_t i = 0; i < finish.bodyLength; ++i) stars += spec[i] == '*' ? 1 : 0;
    if (stars != context->starCount) return -1;

    uint32_t length = finish.bodyLength;
    spec[0] = '%';
    for (const char* p = prefix; *p != '\0' && length < kFormatSpecBufferSize - 2; ++p) spec[length++] = *p;
    const char chosen = finish.letter;
    spec[length++] = chosen;
    spec[length] = '\0';
    context->chosen = chosen;
    context->specLength = length;
    if (chosen == 'n') {
        // Never write through the argument.
        spec[0] = '\0';
        context->specLength = 0;
    }
    if (!BoundFieldSizes(spec, &context->specLength, FieldLimit(context->room))) return -1;

    int printed;
    va_list values;
    va_start(values, context);
    if (Contains(kFloatLetters, chosen)) {
        ClassicNumericLocale classic;
        printed = std::vsnprintf(context->cursor, context->room, spec, values);
    } else {
        printed = std::vsnprintf(context->cursor, context->room, spec, values);
    }
    va_end(values);

    // A printf error (a width beyond its range, say) leaves the room undefined: report it so that the
    // text ends before this conversion instead of taking the room's bytes.
    if (printed < 0) return -1;
    // Truncated: the room holds what fitted; take all of it so that formatting ends here.
    if (static_cast<uint32_t>(printed) >= context->room) return static_cast<int32_t>(context->room);
    return printed;
}

int32_t FormatText(FormatContext* context, const char* text) {
    return Convert(context, "s", "", text != nullptr ? text : "");
}

uint32_t FormatToBuffer(char* output, uint32_t capacity, const char* format,
                        const FormatArgDescriptor* descriptors, const void* const* arguments,
                        uint32_t count) {
    if (output == nullptr || capacity == 0) return 0;
    if (descriptors == nullptr || arguments == nullptr) count = 0;
    if (format == nullptr) format = "";

    char* cursor = output;
    char* const end = output + capacity;
    uint32_t sequentialIndex = 1;
    const char* p = format;

    while (*p != '\0' && cursor < end) {
        if (*p != '%') {
            *cursor++ = *p++;
            continue;
        }
        if (p[1] == '%') {
            *cursor++ = '%';
            p += 2;
            continue;
        }

        char spec[kFormatSpecBufferSize];
        uint32_t specLength = 0;
        uint32_t widthStar = 0;
        uint32_t precisionStar = 0;
        uint32_t argumentIndex = 0;
        if (!ParseFormatSpec(p, spec, specLength, widthStar, precisionStar, argumentIndex, sequentialIndex,
                             count)) {
            break;
        }
        spec[specLength] = '\0';
        if (argumentIndex == 0 || argumentIndex > count) break;

        FormatContext context{};
        context.cursor = cursor;
        context.written = static_cast<uint32_t>(cursor - output);
        context.room = static_cast<uint32_t>(end - cursor);
        context.spec = spec;
        context.specLength = specLength;
        context.allowed = "";
        context.chosen = '\0';
        context.lengthPrefix = "";
        context.argument = arguments[argumentIndex - 1];
        context.starCount = 0;

        // The precision's star is resolved first, then the width's; printf takes the width first.
        int32_t precisionValue = 0;
        int32_t widthValue = 0;
        if (precisionStar != 0) {
            if (precisionStar > count || descriptors[precisionStar - 1].isInt == 0) break;
            precisionValue = descriptors[precisionStar - 1].asInt(arguments[precisionStar - 1]);
        }
        if (widthStar != 0) {
            if (widthStar > count || descriptors[widthStar - 1].isInt == 0) break;
            widthValue = descriptors[widthStar - 1].asInt(arguments[widthStar - 1]);
        }
        if (widthStar != 0) context.star[context.starCount++] = widthValue;
        if (precisionStar != 0) context.star[context.starCount++] = precisionValue;

        const int32_t printed = descriptors[argumentIndex - 1].format(&context);
        if (printed < 0) {
            // The conversion failed: whatever it left in the room is not text.
            break;
        }
        if (static_cast<uint32_t>(printed) >= context.room) {
            cursor = end;
            break;
        }
        cursor += printed;
    }

    uint32_t length = static_cast<uint32_t>(cursor - output);
    if (length > capacity - 1) length = capacity - 1;
    output[length] = '\0';
    return length;
}

int32_t FormatTraits<int32_t>::Format(FormatContext* context) {
    return Convert(context, "dciouxX", "", ArgumentOf<int32_t>(context));
}

int32_t FormatTraits<uint32_t>::Format(FormatContext* context) {
    return Convert(context, "ucdioxX", "", ArgumentOf<uint32_t>(context));
}

int32_t FormatTraits<int64_t>::Format(FormatContext* context) {
    const int64_t value = ArgumentOf<int64_t>(context);
    if (PrintsAsCharacter(context, "dciouxX"))
        return Convert(context, "dciouxX", "", static_cast<int>(value));
    return Convert(context, "dciouxX", "ll", value);
}

int32_t FormatTraits<uint64_t>::Format(FormatContext* context) {
    const uint64_t value = ArgumentOf<uint64_t>(context);
    if (PrintsAsCharacter(context, "ucdioxX"))
        return Convert(context, "ucdioxX", "", static_cast<int>(value));
    return Convert(context, "ucdioxX", "ll", value);
}

int32_t FormatTraits<char>::Format(FormatContext* context) {
    return Convert(context, "cdiouxX", "", static_cast<int>(ArgumentOf<char>(context)));
}

int32_t FormatTraits<double>::Format(FormatContext* context) {
    return Convert(context, "gaefGAEF", "", ArgumentOf<double>(context));
}

int32_t FormatTraits<const char*>::Format(FormatContext* context) {
    return FormatText(context, ArgumentOf<const char*>(context));
}

int32_t FormatTraits<std::string>::Format(FormatContext* context) {
    return FormatText(context, ArgumentOf<std::string>(context).c_str());
}

}  // namespace Drex
