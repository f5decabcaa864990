/*
 * Builds one bounded text report of a failed check from the parts that are known, then hands it to
 * the logger in a single ERROR call.
 */
#include "sdk/frame/assertion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sdk/frame/logging.h"

namespace Drex {
namespace {

// The report is cut where the logger would cut it anyway; a fixed buffer keeps this path free of
// allocation, since it runs just before the process stops.
constexpr size_t kReportSize = 4096;

class ReportText {
public:
    void Append(const char* text) {
        if (text == nullptr) return;
        // One byte stays reserved for the terminator, so length_ stops at 4095 and the subtraction
        // cannot wrap. With length_ at 4090, a 20-character text is cut to 5; after that n is 0
        // and further appends change nothing.
        const size_t n = std::min(std::strlen(text), kReportSize - 1 - length_);
        std::memcpy(text_ + length_, text, n);
        length_ += n;
        text_[length_] = '\0';
    }
    const char* Text() const { return text_; }

private:
    char text_[kReportSize] = {};
    size_t length_ = 0;
};

bool IsSet(const char* text) {
    return text != nullptr && text[0] != '\0';
}

}  // namespace

void ReportAssertion(const char* expression, const char* description, const char* file, int32_t line,
                     const char* function) {
    ReportText report;
    report.Append("Assertion failed!\n\n");
    if (IsSet(file)) {
        report.Append("File: ");
        report.Append(file);
        report.Append("\n");
    }
    if (line != 0) {
        char number[16];
        // The longest value, -2147483648, takes 11 characters plus the terminator, so 16 bytes
        // suffice.
        std::snprintf(number, sizeof(number), "%ld", static_cast<long>(line));
        report.Append("Line: ");
        report.Append(number);
        report.Append("\n\n");
    }
    if (IsSet(function)) {
        report.Append("Function: ");
        report.Append(function);
        report.Append("\n\n");
    }
    if (IsSet(expression)) {
        report.Append("Expression: ");
        report.Append(expression);
    }
    if (IsSet(description)) {
        report.Append("\n\n");
        report.Append("Description: ");
        report.Append(description);
    }
    // Passed as an argument, not as the format, so a percent sign in an expression such as a % b
    // == 0 is logged literally.
    Log(LogLevel::ERROR, static_cast<uint32_t>(LogGroup::DBG), 0, "%s", report.Text());
}

}  // namespace Drex
