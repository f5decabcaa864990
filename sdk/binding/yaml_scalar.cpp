// Typing of YAML scalars.
#include <yaml.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <system_error>

#include "sdk/binding/conversion.h"
#include "sdk/binding/format.h"
#include "sdk/binding/value_number.h"
#include "sdk/binding/yaml.h"

namespace Drex::Yaml {

namespace {

// Compared as whole texts, byte for byte.
constexpr const char* kTrueLiterals[] = {"true", "True", "TRUE", "y",  "Y", "yes",
                                         "Yes",  "YES",  "on",   "On", "ON"};
constexpr const char* kFalseLiterals[] = {"false", "False", "FALSE", "n",   "N",  "no",
                                          "No",    "NO",    "off",   "Off", "OFF"};

bool InTable(const char* text, const char* const* table, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (table[i][0] == text[0] && std::strcmp(text, table[i]) == 0) return true;
    }
    return false;
}

// The first letters of the bool literals: most texts are told apart by their first byte alone.
bool MayBeBool(char c) {
    switch (c) {
        case 't':
        case 'T':
        case 'y':
        case 'Y':
        case 'o':
        case 'O':
        case 'f':
        case 'F':
        case 'n':
        case 'N':
            return true;
        default:
            return false;
    }
}

bool IsNullLiteral(const char* text, size_t length) {
    switch (length) {
        case 0:
            return true;
        case 1:
            return text[0] == '~';
        case 4:
            return std::memcmp(text, "null", 4) == 0 || std::memcmp(text, "Null", 4) == 0 ||
                   std::memcmp(text, "NULL", 4) == 0;
        default:
            return false;
    }
}

bool IsCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether strtod could read a number at the start of text at all: every other first character makes it
// read nothing. A leading 'i' or 'I' can only give infinity, which is no number here.
bool MayStartNumber(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'n' || c == 'N' || IsCSpace(c);
}

// A decimal integer ([+-]?[0-9]+) read exactly, so that integers beyond 2^53 keep every digit. Returns
// false when the text has another form; overflow is set when the magnitude does not fit 64 bits.
bool ReadDecimalInteger(const char* text, size_t length, bool& negative, uint64_t& magnitude,
                        bool& overflow) {
    static constexpr uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                                100000, 1000000, 10000000, 100000000, 1000000000};
    size_t i = 0;
    negative = false;
    if (length > 0 && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == length) return false;
    // Leading zeros add nothing (the last digit stays, so that "0" is read).
    while (i + 1 < length && text[i] == '0') ++i;
    const size_t digits = length - i;
    // Nine digits at a time in 32 bits, then into the 64-bit value: 64-bit arithmetic per digit is slow on
    // 32-bit x86. Beyond 20 digits the value wraps, but it is then out of range and not used.
    uint64_t value = 0;
    while (i < length) {
        const size_t end = length - i > 9 ? i + 9 : length;
        uint32_t chunk = 0;
        for (size_t k = i; k < end; ++k) {
            const unsigned digit = static_cast<unsigned char>(text[k]) - unsigned{'0'};
            if (digit > 9) return false;
            chunk = chunk * 10 + digit;
        }
        value = value * kPowersOfTen[end - i] + chunk;
        i = end;
    }
    // Without leading zeros, a number of 20 digits fits 64 bits when it is at most UINT64_MAX, compared
    // digit by digit; more digits never fit.
    overflow = digits > 20 || (digits == 20 && std::memcmp(text + length - 20, "18446744073709551615", 20) > 0);
    magnitude = value;
    return true;
}

// -?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)? over the whole text: a decimal that strtod reads completely and
// that from_chars reads to the same double (both round correctly), at a fraction of strtod's cost. Other
// forms (a leading '+' or '.', hexadecimal, nan, a trailing '.') are left to strtod.
bool ReadPlainDecimal(const char* text, size_t length, double& number) {
    const char* p = text;
    const char* const end = text + length;
    const auto digits = [&p, end] {
        const char* start = p;
        while (p < end && static_cast<unsigned>(*p - '0') <= 9) ++p;
        return p != start;
    };
    if (p < end && *p == '-') ++p;
    if (!digits()) return false;
    if (p < end && *p == '.') {
        ++p;
        if (!digits()) return false;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (!digits()) return false;
    }
    if (p != end) return false;
    const std::from_chars_result parsed = std::from_chars(text, end, number);
    // Out of range (too large, or too small to be told from zero): strtod decides, as for any other text.
    return parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(number);
}

// A plain number: integral values in the 64-bit range of their sign become signed (below zero) or
// unsigned; fractions, NaN and integral values out of that range (negative infinity included) stay floats.
void StoreNumber(Value& target, double number) {
    if (number == std::trunc(number)) {
        if (number < 0.0) {
            int64_t integer;
            if (FloatToInt64(number, integer)) {
                target = integer;
                return;
            }
        } else {
            uint64_t integer;
            if (FloatToUnsigned(number, UINT64_MAX, integer)) {
                target = integer;
                return;
            }
        }
    }
    target = number;
}

// Plain, literal and folded scalars without a tag.
void TypePlain(Value& target, const char* text, size_t length) {
    if (IsNullLiteral(text, length)) {
        target.Reset();
        return;
    }
    if (MayStartNumber(text[0])) {
        bool negative;
        bool overflow;
        uint64_t magnitude;
        if (ReadDecimalInteger(text, length, negative, magnitude, overflow)) {
            if (overflow || (negative && magnitude > uint64_t{1} << 63)) {
                // Outside the 64-bit range of its sign: a float, even where rounding would bring it back.
                target = ParseDouble(text);
            } else if (!negative || magnitude == 0) {
                // "-0" is zero, not below it.
                target = magnitude;
            } else {
                target = static_cast<int64_t>(0 - magnitude);
            }
            return;
        }
        double decimal;
        if (ReadPlainDecimal(text, length, decimal)) {
            StoreNumber(target, decimal);
            return;
        }
        const char* end = nullptr;
        const double number = ParseDouble(text, &end);
        if (end != text && *end == '\0' && number != HUGE_VAL) {
            StoreNumber(target, number);
            return;
        }
    }
    if (ReadBool(target, text)) return;
    target = text;
}

// The whole text converted as a field named "yaml" would be; a failure moves its message into result.
template <class Convert>
void ConvertTagged(ValueResult& result, Value& target, const char* text, Convert convert) {
    target = text;
    ValueResult conversion;
    const auto number = convert(conversion, target);
    if (!conversion.IsOk()) {
        result.SetError(conversion.GetError());
        return;
    }
    target = number;
}

}  // namespace

bool ReadBool(Value& target, const char* text) {
    if (text == nullptr || !MayBeBool(text[0])) return false;
    if (InTable(text, kTrueLiterals, std::size(kTrueLiterals))) {
        target = true;
        return true;
    }
    if (InTable(text, kFalseLiterals, std::size(kFalseLiterals))) {
        target = false;
        return true;
    }
    return false;
}

void TypeScalar(ValueResult& result, Value& target, const char* tag, const char* text, size_t length,
                bool quoted) {
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    if (tag == nullptr) {
        if (quoted) {
            target = text;
        } else {
            TypePlain(target, text, length);
        }
        return;
    }
    if (std::strcmp(tag, YAML_STR_TAG) == 0) {
        target = text;
    } else if (std::strcmp(tag, YAML_INT_TAG) == 0) {
        if (text[0] == '-') {
            ConvertTagged(result, target, text, [](ValueResult& conversion, const Value& input) {
                return SignedFromValue(&conversion, &input, "yaml", INT64_MIN, INT64_MAX, "int64_t");
            });
        } else {
            ConvertTagged(result, target, text, [](ValueResult& conversion, const Value& input) {
                return UnsignedFromValue(&conversion, &input, "yaml", UINT64_MAX, "uint64_t");
            });
        }
    } else if (std::strcmp(tag, YAML_FLOAT_TAG) == 0) {
        ConvertTagged(result, target, text, [](ValueResult& conversion, const Value& input) {
            return FloatingFromValue(&conversion, &input, "yaml", -DBL_MAX, DBL_MAX, "double");
        });
    } else if (std::strcmp(tag, YAML_BOOL_TAG) == 0) {
        ReadBool(target, text);
    } else {
        result.SetError(Format("Unsupported YAML tag '%1'.", tag));
    }
}

}  // namespace Drex::Yaml
