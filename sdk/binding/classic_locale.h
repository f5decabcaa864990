#pragma once
// Numbers are printed and read with '.' as the radix whatever locale the host process has set: while a
// ClassicNumericLocale lives, the calling thread (only) runs under the "C" locale.
#include <locale.h>

#include <clocale>
#include <cstring>

namespace Drex {

#if defined(_WIN32)
// The runtime's locale is made per-thread for the conversion, and its numeric part set to "C"; both are
// put back afterwards.
class ClassicNumericLocale {
public:
    ClassicNumericLocale() {
        previousMode_ = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        if (current == nullptr || std::strcmp(current, "C") == 0) return;
        const size_t length = std::strlen(current);
        if (length >= sizeof saved_) return;  // a name it could not restore: left as it is
        std::memcpy(saved_, current, length + 1);
        std::setlocale(LC_NUMERIC, "C");
    }
    ~ClassicNumericLocale() {
        if (saved_[0] != '\0') std::setlocale(LC_NUMERIC, saved_);
        if (previousMode_ != -1) _configthreadlocale(previousMode_);
    }
    ClassicNumericLocale(const ClassicNumericLocale&) = delete;
    ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

private:
    int previousMode_ = -1;
    char saved_[128] = {};
};
#else
class ClassicNumericLocale {
public:
    ClassicNumericLocale() {
        static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (classic != static_cast<locale_t>(nullptr)) previous_ = uselocale(classic);
    }
    ~ClassicNumericLocale() {
        if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
    }
    ClassicNumericLocale(const ClassicNumericLocale&) = delete;
    ClassicNumericLocale& operator=(const ClassicNumericLocale&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(nullptr);
};
#endif

}  // namespace Drex
