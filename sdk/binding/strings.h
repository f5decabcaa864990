#pragma once
// Text functions on 8-bit byte strings (UTF-8 is handled as bytes, never decoded).
#include <cstdint>
#include <string>
#include <vector>

namespace Drex {

// parts[first] .. parts[first + count - 1] with separator between each two; the count is clipped to the
// parts that exist, and the result is empty when first is at or past the end or count is 0.
std::string Join(const std::vector<std::string>& parts, const std::string& separator, uint32_t first,
                 uint32_t count);

// Cuts text at every occurrence of separator, left to right; empty pieces stay, so n occurrences give
// n + 1 pieces. An empty separator gives the text whole as the one piece.
std::vector<std::string> Split(const std::string& text, const std::string& separator);

// Appends to tokens every maximal run of characters not in delimiters; no empty tokens.
void Tokenize(std::string text, std::vector<std::string>& tokens, const std::string& delimiters);

// A copy with the letters 'A' to 'Z' lowered; every other byte stays (whatever the process locale).
std::string ToLower(const std::string& text);

// Every occurrence of from, left to right without overlap, replaced by to; the replacement is not
// searched again.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// Replaces output with the standard base64 encoding (RFC 4648 alphabet, '=' padding, no line breaks) of
// length bytes at bytes, and returns it.
std::string& Base64Encode(std::string& output, const void* bytes, uint32_t length);

}  // namespace Drex
