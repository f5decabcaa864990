#include "sdk/binding/value_number.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>

#include "sdk/binding/classic_locale.h"

namespace Drex {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// The "C" locale, made once; null only when the system cannot make one. Texts are read with it.
#if defined(_WIN32)
using locale_t = _locale_t;

locale_t ClassicLocale() {
    static const locale_t locale = _create_locale(LC_ALL, "C");
    return locale;
}

// The runtime's own _strtod_l reads no "inf", "nan" or hexadecimal text: the C99 reader runs under the
// "C" locale instead.
double strtod_l(const char* text, char** end, locale_t /*locale*/) {
    ClassicNumericLocale classic;
    return __mingw_strtod(text, end);
}
long long strtoll_l(const char* text, char** end, int base, locale_t locale) {
    return _strtoi64_l(text, end, base, locale);
}
unsigned long long strtoull_l(const char* text, char** end, int base, locale_t locale) {
    return _strtoui64_l(text, end, base, locale);
}
#else
locale_t ClassicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}
#endif

bool IsCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

double ParseDouble(const char* text, const char** end, bool* outOfRange) {
    if (text == nullptr) {
        if (end != nullptr) *end = text;
        if (outOfRange != nullptr) *outOfRange = false;
        return 0.0;
    }
    char* stop = nullptr;
    const int savedErrno = errno;
    errno = 0;
    locale_t locale = ClassicLocale();
    const double result = locale != nullptr ? strtod_l(text, &stop, locale) : strtod(text, &stop);
    if (outOfRange != nullptr) *outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end != nullptr) *end = stop;
    return result;
}

int64_t ParseSigned(const char* text, const char** end, bool* outOfRange) {
    if (text == nullptr) {
        if (end != nullptr) *end = text;
        if (outOfRange != nullptr) *outOfRange = false;
        return 0;
    }
    char* stop = nullptr;
    const int savedErrno = errno;
    errno = 0;
    locale_t locale = ClassicLocale();
    const long long result = locale != nullptr ? strtoll_l(text, &stop, 0, locale) : strtoll(text, &stop, 0);
    if (outOfRange != nullptr) *outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end != nullptr) *end = stop;
    return result;
}

uint64_t ParseUnsigned(const char* text, const char** end, bool* outOfRange) {
    if (outOfRange != nullptr) *outOfRange = false;
    if (text == nullptr) {
        if (end != nullptr) *end = text;
        return 0;
    }
    const char* p = text;
    while (IsCSpace(*p)) ++p;
    const bool negative = *p == '-';
    char* stop = nullptr;
    const int savedErrno = errno;
    errno = 0;
    locale_t locale = ClassicLocale();
    // With the sign skipped, so that the number is read (for end) but never wrapped around.
    const char* digits = negative ? p + 1 : text;
    unsigned long long result =
        locale != nullptr ? strtoull_l(digits, &stop, 0, locale) : strtoull(digits, &stop, 0);
    const bool range = errno == ERANGE;
    errno = savedErrno;
    if (negative) {
        // "-" alone, or followed by no number (or by another sign), reads nothing at all.
        const bool signedDigits = stop != digits && *digits != '+' && *digits != '-' && !IsCSpace(*digits);
        if (!signedDigits) {
            if (end != nullptr) *end = text;
            return 0;
        }
        if (outOfRange != nullptr) *outOfRange = true;
        if (end != nullptr) *end = stop;
        return 0;
    }
    if (outOfRange != nullptr) *outOfRange = range;
    if (end != nullptr) *end = stop;
    return result;
}

bool FloatToSigned(double v, int64_t min, int64_t max, int64_t& out) {
    // Written so that NaN fails every comparison.
    if (!(v >= static_cast<double>(min) && v <= static_cast<double>(max))) return false;
    if (!(v >= -kTwoTo63 && v < kTwoTo63)) return false;
    const int64_t truncated = static_cast<int64_t>(v);
    // A bound that is not a double itself was rounded for the comparison above.
    if (truncated < min || truncated > max) return false;
    out = truncated;
    return true;
}

bool FloatToUnsigned(double v, uint64_t max, uint64_t& out) {
    if (!(v >= 0.0 && v <= static_cast<double>(max))) return false;
    if (!(v < kTwoTo64)) return false;
    const uint64_t truncated = static_cast<uint64_t>(v);
    if (truncated > max) return false;
    out = truncated;
    return true;
}

}  // namespace Drex
