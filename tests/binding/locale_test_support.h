#pragma once
// A comma-decimal process locale for the tests that check number texts do not follow it.
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace KuaTest {

// Sets a comma-decimal locale for LC_NUMERIC and gives its name, or null when none can be set; when the
// system has none installed, one is built into scratch.
inline const char* SetCommaDecimalLocaleIn(const std::filesystem::path& scratch) {
#if defined(_WIN32)
    // Windows names its locales by language and country; every one is installed.
    (void)scratch;
    for (const char* name : {"German_Germany.1252", "de-DE", "French_France.1252"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
    }
    return nullptr;
#else
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) return name;
    }
    std::filesystem::create_directories(scratch);
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + (scratch / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) < 0) return nullptr;
    setenv("LOCPATH", scratch.c_str(), 1);
    const char* result = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
    unsetenv("LOCPATH");
    return result;
#endif
}

// The same with a scratch folder of the caller's own in the temporary directory (scratchPrefix and the
// process id), removed again at once: the locale, once set, no longer needs its files.
inline const char* SetCommaDecimalLocale(const std::string& scratchPrefix) {
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / (scratchPrefix + std::to_string(getpid()));
    const char* chosen = SetCommaDecimalLocaleIn(scratch);
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return chosen;
}

}  // namespace KuaTest
