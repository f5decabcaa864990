/*
 * Joins, cuts, lowers, replaces in and base64-encodes byte strings. The functions share no mutable
 * state and do not call each other. Each builds its result in a local object, except Tokenize,
 * which appends straight to the caller's vector. Join and Base64Encode work out the size of the
 * result first and reserve it. The searches advance by std::string positions, with npos as the
 * sign that no match is left.
 */
#include "sdk/binding/strings.h"

#include <algorithm>

namespace Drex {
namespace {

// Constant data, so that encoding works from any static initialiser too.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Join(const std::vector<std::string>& parts, const std::string& separator, uint32_t first,
                 uint32_t count) {
    std::string result;
    if (first >= parts.size() || count == 0) return result;
    // Clipping by subtraction keeps first + count from wrapping round. With 5 parts, first 3 and
    // count 10, min(10, 2) is 2 and last is 5.
    const size_t last = first + std::min<size_t>(count, parts.size() - first);

    size_t room = 0;
    for (size_t i = first; i < last; ++i) room += parts[i].size() + separator.size();
    result.reserve(room);

    for (size_t i = first; i < last; ++i) {
        if (i != first) result += separator;
        result += parts[i];
    }
    return result;
}

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        // An empty separator occurs everywhere without advancing: keep the text whole.
        pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    while (true) {
        const size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, found - start));
        // A separator at the very end leaves start equal to the size, where substr still gives an
        // empty piece: "a,,b," becomes "a", "", "b", "".
        start = found + separator.size();
    }
}

void Tokenize(std::string text, std::vector<std::string>& tokens, const std::string& delimiters) {
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        if (end == std::string::npos) {
            tokens.push_back(text.substr(start));
            return;
        }
        tokens.push_back(text.substr(start, end - start));
        // Skipping the whole run of delimiters keeps empty tokens out; trailing delimiters give
        // npos and end the loop.
        start = text.find_first_not_of(delimiters, end);
    }
}

std::string ToLower(const std::string& text) {
    std::string result(text);
    for (char& c : result) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte - 'A' + 'a');
    }
    return result;
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty from would be found again at the same position without moving start, so the loop
    // below would not end.
    if (text.empty() || from.empty() || from == to) return text;
    size_t found = text.find(from);
    if (found == std::string::npos) return text;

    std::string result;
    result.reserve(text.size());
    size_t start = 0;
    while (found != std::string::npos) {
        result.append(text, start, found - start);
        result += to;
        start = found + from.size();
        found = text.find(from, start);
    }
    result.append(text, start, std::string::npos);
    return result;
}

std::string& Base64Encode(std::string& output, const void* bytes, uint32_t length) {
    if (bytes == nullptr || length == 0) {
        output.clear();
        return output;
    }
    const auto* data = static_cast<const unsigned char*>(bytes);
    // Each started group of three bytes gives four characters: 5 bytes make (5 + 2) / 3 * 4 = 8.
    // The sum is done in 64 bits because length + 2 can pass the 32-bit range.
    const uint64_t encodedLength = (uint64_t{length} + 2) / 3 * 4;
    // Encoded aside: the input may be the output's own text.
    std::string encoded;
    if (encodedLength <= encoded.max_size()) encoded.reserve(static_cast<size_t>(encodedLength));

    uint32_t i = 0;
    for (; length - i >= 3; i += 3) {
        const uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        encoded += kBase64Alphabet[(group >> 18) & 0x3F];
        encoded += kBase64Alphabet[(group >> 12) & 0x3F];
        encoded += kBase64Alphabet[(group >> 6) & 0x3F];
        encoded += kBase64Alphabet[group & 0x3F];
    }
    const uint32_t rest = length - i;
    if (rest != 0) {
        uint32_t group = uint32_t{data[i]} << 16;
        // One byte left over fills two characters and takes "==", two bytes fill three and take
        // one '='.
        if (rest == 2) group |= uint32_t{data[i + 1]} << 8;
        encoded += kBase64Alphabet[(group >> 18) & 0x3F];
        encoded += kBase64Alphabet[(group >> 12) & 0x3F];
        encoded += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        encoded += '=';
    }
    output = std::move(encoded);
    return output;
}

}  // namespace Drex
