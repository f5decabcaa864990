#pragma once
// JSON text to value trees and back.
//
// Json::Read parses one JSON text (RFC 8259 without extensions: no comments, no trailing commas, no NaN
// literals; string bytes are not checked as UTF-8) into a Drex::Value tree. Integers that fit 64 bits keep
// their sign as their kind (unsigned when not negative, signed when negative, -0 signed); every other
// number is a double. null leaves its slot empty; a repeated member name addresses the same member, so
// later scalars replace and later arrays and objects merge. A blank text reads as the empty value.
//
//     Drex::ValueResult r = Drex::Json::Read(R"({"queueId": 420, "ids": [1, 2]})");
//     if (!r.IsOk()) ... r.GetError() ...   // "Error: Invalid value. at offset 3."
//
// An error names the byte offset where reading stopped: "Error: <reason> at offset <n>.", with RapidJSON's
// English reasons. A number beyond the range of a double is an error, and so is input nested deeper than
// kMaxValueDepth arrays and objects, so that no later walk of the tree can exhaust the stack.
//
// Json::Write prints a tree as compact JSON: members in key order, enums as their numbers, blobs as
// base64 strings, NaN and infinities as null. An empty root prints as the empty text.
#include <string>

#include "sdk/binding/value.h"
#include "sdk/binding/value_limits.h"

namespace Drex {
namespace Json {

// A null text reads like the empty text.
ValueResult Read(const char* text);
// The contents up to the first NUL byte.
ValueResult Read(const std::string& text);

// True when the first character after any leading spaces (the space character only) is '{' or '['.
bool LooksLikeJson(const char* text);

std::string Write(const Value& value);

}  // namespace Json
}  // namespace Drex
