#pragma once
// Assertion reports: a failed internal check becomes one ERROR line with the groups "DBG". The report
// only logs; a caller that treats the check as fatal stops the process itself.
#include <cstdint>

namespace Drex {

// Logs "Assertion failed!" followed by the parts that are present: "File: ", "Line: ", "Function: ",
// "Expression: " and "Description: ". Any text may be null or empty and line may be 0 (then the part is
// left out).
void ReportAssertion(const char* expression, const char* description, const char* file, int32_t line,
                     const char* function);

}  // namespace Drex
