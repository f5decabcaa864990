#pragma once
// Reading numbers from texts and turning floats into integers, safely.
//
// The text readers behave like the runtime library's strtod / strtoll / strtoull, but always in the "C"
// locale, so a decimal point is '.' whatever the process locale says. The float-to-integer steps never
// convert a value the target type cannot hold (which would be undefined behaviour): NaN, infinities and
// values outside the range are refused.
#include <cstdint>

namespace Drex {

// strtod: leading white space, an optional sign, then the longest decimal or "0x" hexadecimal number,
// "inf", "infinity" or "nan". end (when given) receives the first character after the number, or text
// when there is none (the result is then 0.0). outOfRange (when given) tells whether the number overflowed
// or underflowed (ERANGE); the result is then what strtod gives (±HUGE_VAL, or the nearest tiny value).
double ParseDouble(const char* text, const char** end = nullptr, bool* outOfRange = nullptr);

// strtoll in base 0: leading white space, an optional sign, "0x" hexadecimal, a leading '0' for octal,
// otherwise decimal. Outside the 64-bit range: outOfRange and the saturated value.
int64_t ParseSigned(const char* text, const char** end = nullptr, bool* outOfRange = nullptr);

// strtoull in base 0, except that a number with a '-' sign (after any leading white space) is out of range
// and gives 0, where strtoull would wrap it around.
uint64_t ParseUnsigned(const char* text, const char** end = nullptr, bool* outOfRange = nullptr);

// The integer v truncates to, when min <= v <= max compared as doubles and the truncation fits int64
// (bound 2^63 exclusive). False for NaN, infinities and values outside [min, max].
bool FloatToSigned(double v, int64_t min, int64_t max, int64_t& out);

// Likewise for unsigned targets: 0 <= v <= max, bound 2^64 exclusive.
bool FloatToUnsigned(double v, uint64_t max, uint64_t& out);

// FloatToSigned over the whole int64 range.
inline bool FloatToInt64(double v, int64_t& out) {
    return FloatToSigned(v, INT64_MIN, INT64_MAX, out);
}

}  // namespace Drex
