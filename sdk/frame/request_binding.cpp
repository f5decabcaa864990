/*
 * Turns the parts of a host request into the argument values of one function. BindHeaderArguments
 * and ParseQueryString collect texts by name; BindTextArguments then sizes the argument list and
 * binds header, path and query texts to it. BindHostParameters and BindBody write only into
 * entries that already exist, so the list must have its size before they run. Failures are
 * reported through the shared ApiCallResult, and arguments bound before a failure keep their
 * values.
 */
#include "sdk/frame/request_binding.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "sdk/binding/format.h"
#include "sdk/binding/json.h"
#include "sdk/binding/messagepack.h"
#include "sdk/binding/strings.h"
#include "sdk/binding/value_limits.h"
#include "sdk/binding/yaml.h"
#include "sdk/frame/host_value.h"
#include "sdk/frame/route.h"

namespace Drex {

namespace {

constexpr uint32_t kAny = static_cast<uint32_t>(ArgumentLocation::Any);
constexpr uint32_t kBody = static_cast<uint32_t>(ArgumentLocation::Body);
// The largest index ParseIndex accepts, 2147483647; AssignArgumentPath applies its own limit on
// top of it.
constexpr uint32_t kMaxIndex = 0x7FFFFFFFu;

// The kinds whose undotted text ParseArgumentText tries to read as MessagePack, JSON or YAML; text
// for other kinds is stored as it came.
bool IsContainerKind(uint32_t kind) {
    return kind == static_cast<uint32_t>(BindingKind::Object) ||
           kind == static_cast<uint32_t>(BindingKind::Vector) ||
           kind == static_cast<uint32_t>(BindingKind::Struct);
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Larger than every base ParseIndex uses, so a character that is no digit ends its loop just
    // as a digit too high for the base does.
    return 99;
}

enum class IndexStatus { Ok, BadFormat, OutOfRange };

// A segment that starts with a digit, read as strtoul does in base 0 (0x hexadecimal, a leading 0 octal,
// else decimal); the whole segment must be the number and the number below 2^31.
IndexStatus ParseIndex(const std::string& segment, uint32_t& index) {
    // The caller has checked that the segment starts with a digit. By these rules "12" is 12,
    // "010" is 8 and "0x1F" is 31, while "08" is BadFormat because 8 is no octal digit. The index
    // is written only when the result is Ok.
    size_t i = 0;
    uint32_t base = 10;
    if (segment.size() >= 2 && segment[0] == '0' && (segment[1] == 'x' || segment[1] == 'X')) {
        // "0x" without a hexadecimal digit is the number 0 followed by an 'x'.
        if (segment.size() == 2 || DigitValue(segment[2]) >= 16) return IndexStatus::BadFormat;
        base = 16;
        i = 2;
    } else if (segment[0] == '0') {
        base = 8;
    }
    uint64_t value = 0;
    bool tooLarge = false;
    for (; i < segment.size(); ++i) {
        const int digit = DigitValue(segment[i]);
        if (digit >= static_cast<int>(base)) break;
        // Once the value is too large it is no longer extended, so a very long number cannot wrap
        // around to a small one. The scan still goes on, because a bad character later in the
        // segment must give BadFormat rather than OutOfRange.
        if (!tooLarge) {
            value = value * base + static_cast<uint64_t>(digit);
            tooLarge = value > kMaxIndex;
        }
    }
    if (i != segment.size()) return IndexStatus::BadFormat;
    if (tooLarge) return IndexStatus::OutOfRange;
    index = static_cast<uint32_t>(value);
    return IndexStatus::Ok;
}

// Whether text begins with prefix, letters compared without case.
bool StartsWithNoCase(const char* text, const char* prefix) {
    // Only the letters A to Z are folded, so the comparison does not depend on the locale. A text
    // shorter than the prefix does not match.
    for (; *prefix != '\0'; ++text, ++prefix) {
        char a = *text;
        char b = *prefix;
        if (a == '\0') return false;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The body as a text: its bytes up to the first NUL, never past its length.
std::string BodyText(const uint8_t* body, uint32_t length) {
    const void* nul = std::memchr(body, '\0', length);
    const size_t size =
        nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - body) : length;
    return std::string(reinterpret_cast<const char*>(body), size);
}

}  // namespace

// Without an endpoint, or for an argument past the end of its location list, the answer is Any,
// which lets the argument be bound from a header, the path or the query.
uint32_t ArgumentLocationOf(const EndpointInfo* endpoint, uint32_t index) {
    if (endpoint == nullptr || index >= endpoint->argumentLocations.size()) return kAny;
    return endpoint->argumentLocations[index];
}

// Copies only the headers that match an argument, so unrelated headers never reach
// BindTextArguments, where an unknown name is an error. The lookup uses the lower-cased argument
// name and so finds only header keys stored in lower case. The entry in out carries the argument's
// own spelling, which the later name lookup needs.
void BindHeaderArguments(TextMap& out, const TextMap& headers, const FunctionInfo& function,
                         const EndpointInfo* endpoint) {
    if (headers.empty()) return;
    for (uint32_t i = 0; i < function.arguments.size(); ++i) {
        const uint32_t location = ArgumentLocationOf(endpoint, i);
        if (location != kAny && location != static_cast<uint32_t>(ArgumentLocation::Header)) continue;
        const std::string& name = function.arguments[i].name;
        auto it = headers.find(ToLower(name));
        if (it != headers.end()) out[name] = it->second;
    }
}

// Splits before decoding, so an encoded "&" or "=" stays part of its name or value. Only the first
// "=" of a piece separates: "a=b=c&d" gives a the text "b=c" and d an empty text. When a name is
// repeated, the last one wins.
void ParseQueryString(TextMap& out, const std::string& query) {
    if (query.empty()) return;
    size_t start = 0;
    for (;;) {
        const size_t end = query.find('&', start);
        const std::string_view piece =
            std::string_view(query).substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            out.insert_or_assign(UrlDecode(std::string(piece)), std::string());
        } else {
            out.insert_or_assign(UrlDecode(std::string(piece.substr(0, equals))),
                                 UrlDecode(std::string(piece.substr(equals + 1))));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

// Gives the list one entry per function argument and binds the texts in a fixed order: headers,
// path captures, query. An argument that may come from anywhere therefore ends up with the query's
// text when several groups name it.
void BindTextArguments(ApiCallResult& result, std::vector<Value>& arguments, const FunctionInfo& function,
                       const EndpointInfo* endpoint, const TextMap& query, const TextMap& captures,
                       const TextMap& headers) {
    const size_t count = function.arguments.size();
    arguments.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const ArgumentInfo& argument = function.arguments[i];
        // A required Bool that no text mentions counts as false; an optional one is left unset, so
        // its absence can still be told.
        if (argument.type.kind == static_cast<uint32_t>(BindingKind::Bool) && !argument.optional) {
            arguments[i] = false;
        }
    }
    // Most requests carry no text at all: the name index is made only when there is one to bind.
    if (headers.empty() && captures.empty() && query.empty()) return;
    ArgumentIndexMap indices;
    indices.reserve(count);
    for (uint32_t i = 0; i < count; ++i) indices.emplace(function.arguments[i].name, i);

    const std::pair<const TextMap*, ArgumentLocation> groups[] = {
        {&headers, ArgumentLocation::Header},
        {&captures, ArgumentLocation::Path},
        {&query, ArgumentLocation::Query},
    };
    // One count for all texts of the request, so many dotted keys together cannot grow collections
    // past the limit that AssignArgumentPath applies.
    uint32_t grown = 0;
    for (const auto& [texts, location] : groups) {
        for (const auto& [key, text] : *texts) {
            // Tested before each text, so the first error is the one reported, and a result that
            // has already failed binds nothing.
            if (!result.IsOk()) return;
            BindTextArgument(result, arguments, indices, function, endpoint, key, text,
                             static_cast<uint32_t>(location), &grown);
        }
    }
}

void BindTextArgument(ApiCallResult& result, std::vector<Value>& arguments, const ArgumentIndexMap& indices,
                      const FunctionInfo& function, const EndpointInfo* endpoint, const std::string& key,
                      const std::string& text, uint32_t location, uint32_t* grown) {
    // Only the first dot separates: "filter.tags.0" names the argument "filter" and leaves
    // "tags.0" as the path inside it. A key without a dot is the whole name, since find then
    // returns npos.
    const size_t dot = key.find('.');
    const std::string name = key.substr(0, dot);
    auto found = indices.find(name);
    if (found == indices.end() || found->second >= arguments.size() ||
        found->second >= function.arguments.size()) {
        result.SetError(Format(BindingMessage::kUnknownArgument, name, function.name));
        return;
    }
    const uint32_t index = found->second;
    const uint32_t expected = ArgumentLocationOf(endpoint, index);
    // An argument tied to one location refuses a text from another, so a query text cannot stand
    // in for a path capture.
    if (expected != kAny && expected != location) {
        result.SetError(Format(BindingMessage::kInvalidLocation, name, function.name));
        return;
    }
    Value& target = arguments[index];
    if (dot != std::string::npos) {
        AssignArgumentPath(result, target, function, name, key.substr(dot + 1), text, grown);
        return;
    }
    const uint32_t kind = function.arguments[index].type.kind;
    // An empty text has a meaning only for some kinds: a bare "?verbose" sets a Bool to true, and
    // a container becomes empty. For the others a value is required. Dotted keys have returned
    // above, so an empty text at the end of a path is stored as an empty text.
    if (text.empty()) {
        switch (static_cast<BindingKind>(kind)) {
            case BindingKind::Bool:
                target = true;
                break;
            case BindingKind::Object:
            case BindingKind::Struct:
                // Reset first, so that content bound by an earlier text does not survive in what
                // should be an empty container.
                target.Reset();
                target.MakeStructure();
                break;
            case BindingKind::Vector:
                target.Reset();
                target.MakeCollection();
                break;
            default:
                result.SetError(Format(BindingMessage::kExpectedValue, name));
                break;
        }
        return;
    }
    ParseArgumentText(result, target, function, name, text, IsContainerKind(kind));
}

// Builds the nested value a dotted key describes. For the path "2.id" the target becomes a
// collection, its element 2 a structure, and the text is stored under "id". A segment that starts
// with a digit is always an index, so "2x" is an error and not a member name. When a later segment
// fails, the levels made before it remain.
void AssignArgumentPath(ApiCallResult& result, Value& target, const FunctionInfo& function,
                        const std::string& name, const std::string& path, const std::string& text,
                        uint32_t* grown) {
    uint32_t grownHere = 0;
    // A caller that passes no count gets a fresh one, so the growth limit then holds for this path
    // alone.
    if (grown == nullptr) grown = &grownHere;
    // Walked segment by segment, never by recursion: the path is the host's text.
    Value* current = &target;
    size_t start = 0;
    for (uint32_t depth = 1;; ++depth) {
        // The depth starts at 1 for the first segment, so a path may have at most kMaxValueDepth -
        // 1 segments.
        if (depth >= kMaxValueDepth) {
            result.SetError(Format(BindingMessage::kPathTooDeep, name, kMaxValueDepth));
            return;
        }
        const size_t dot = path.find('.', start);
        const std::string segment =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        Value* next = nullptr;
        if (!segment.empty() && IsDecimalDigit(segment[0])) {
            uint32_t index = 0;
            const IndexStatus status = ParseIndex(segment, index);
            // A value that is not yet a collection counts as size 0, so all the elements up to the
            // index are charged as new: index 2 adds 3 to an empty value, but only 1 to a
            // collection of 2.
            const size_t size = current->Kind() == ValueKind::Collection ? current->Size() : 0;
            if (status == IndexStatus::BadFormat) {
                result.SetError(Format(BindingMessage::kIndexFormat, segment));
                return;
            }
            // The host must not make collections grow to billions: each is capped, and so is the sum.
            const uint32_t added = index >= size ? static_cast<uint32_t>(index + 1 - size) : 0;
            // Comparing with what is left of the limit keeps the sum from wrapping. The
            // subtraction stays valid because the count is raised only after this test has passed.
            // The test must also come before the indexing below, which is what makes the
            // collection grow.
            if (status == IndexStatus::OutOfRange || index >= kMaxIndexedElements ||
                added > kMaxGrownElements - *grown) {
                result.SetError(Format(BindingMessage::kIndexRange, segment));
                return;
            }
            *grown += added;
            current->MakeCollection();
            next = &(*current)[static_cast<size_t>(index)];
        } else {
            current->MakeStructure();
            next = &(*current)[segment];
        }
        if (dot == std::string::npos) {
            ParseArgumentText(result, *next, function, segment, text, false);
            return;
        }
        // The pointer stays valid because the later steps change only the value it points to and
        // what lies below it, never the levels above.
        current = next;
        start = dot + 1;
    }
}

// For a container the text's own look picks the reader, with MessagePack tried first, then JSON,
// then YAML. If a reader is chosen and fails, the target keeps its old value and the error names
// the argument. Text that looks like none of the three falls through and is stored unchanged.
void ParseArgumentText(ApiCallResult& result, Value& target, const FunctionInfo& function,
                       const std::string& name, const std::string& text, bool container) {
    if (container) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto size = static_cast<uint32_t>(text.size());
        const char* message = nullptr;
        ValueResult read;
        if (MessagePack::LooksLikeMessagePack(bytes, size)) {
            uint32_t consumed = 0;
            MessagePack::Read(read, consumed, bytes, size);
            message = BindingMessage::kMessagePackParameter;
        } else if (Json::LooksLikeJson(text.c_str())) {
            read = Json::Read(text);
            message = BindingMessage::kJsonParameter;
        } else if (Yaml::LooksLikeYaml(text.c_str())) {
            read = Yaml::Read(text);
            message = BindingMessage::kYamlParameter;
        }
        if (message != nullptr) {
            if (read.ok) {
                target = std::move(read.value);
            } else {
                result.SetError(Format(message, name, function.name, read.GetError()));
            }
            return;
        }
    }
    // No conversion to the argument's kind happens here: "42" for a number is stored as the text
    // "42".
    target = text;
}

// Binds typed values by name or by position, replacing what the texts bound earlier. A position
// counts from the first argument after the path captures: with 2 captures, unnamed parameter 0
// goes to argument 2. Named parameters take up a position too, since the index i counts both.
void BindHostParameters(ApiCallResult& result, std::vector<Value>& arguments, const FunctionInfo& function,
                        const PluginHostParameter* parameters, uint32_t count, size_t captureCount) {
    if (parameters == nullptr) return;
    const size_t argumentCount = std::min(arguments.size(), function.arguments.size());
    for (uint32_t i = 0; i < count && result.IsOk(); ++i) {
        const PluginHostParameter& parameter = parameters[i];
        // Starting at argumentCount marks the argument as not found, so an unknown name and a
        // position past the end fail the same test below.
        uint64_t index = argumentCount;
        std::string label;
        if (parameter.name != nullptr) {
            label = parameter.name;
            for (size_t a = 0; a < argumentCount; ++a) {
                if (function.arguments[a].name == label) {
                    index = a;
                    break;
                }
            }
        } else {
            // Added in 64 bits, so a large parameter number cannot wrap around to a valid index.
            index = uint64_t{i} + captureCount;
            label = std::to_string(index);
        }
        if (index >= argumentCount) {
            result.SetError(Format(BindingMessage::kUnknownArgument, label, function.name));
            return;
        }
        PluginHostResult status{};
        HostResultGuard guard(&status);
        // Converted into a local value first, so a failed conversion leaves the argument as it
        // was.
        Value converted;
        if (!FromHostValue(&status, &converted, &parameter.value,
                           parameter.name != nullptr ? parameter.name : "")) {
            result.SetError(status.error != nullptr ? status.error : "");
            return;
        }
        arguments[static_cast<size_t>(index)] = std::move(converted);
    }
}

// Reads the body into the first argument whose location is Body. Without such an argument the body
// is ignored, whatever its content type. Arguments with location Any are never filled from the
// body.
void BindBody(ApiCallResult& result, std::vector<Value>& arguments, const FunctionInfo& function,
              const EndpointInfo* endpoint, const char* contentType, const uint8_t* body, uint32_t length) {
    if (body == nullptr || endpoint == nullptr) return;
    size_t target = arguments.size();
    const size_t count = std::min(arguments.size(), function.arguments.size());
    for (uint32_t i = 0; i < count; ++i) {
        if (ArgumentLocationOf(endpoint, i) == kBody) {
            target = i;
            break;
        }
    }
    // The search starts from arguments.size(), which is never below count, so this is true exactly
    // when no body argument was found.
    if (target >= count) return;
    if (contentType == nullptr) {
        result.SetError(BindingMessage::kUnsupportedBody);
        return;
    }

    ValueResult read;
    bool extra = false;
    // Only the beginning of the content type is compared, so parameters may follow, as in
    // "application/json; charset=utf-8".
    if (StartsWithNoCase(contentType, "application/x-msgpack")) {
        uint32_t consumed = 0;
        MessagePack::Read(read, consumed, body, length);
        // MessagePack carries its own lengths, so the reader can finish before the body does. The
        // leftover is only noted here and reported at the end.
        extra = read.ok && consumed < length;
    } else if (StartsWithNoCase(contentType, "application/json") ||
               StartsWithNoCase(contentType, "application/vnd.api+json")) {
        read = Json::Read(BodyText(body, length));
    } else if (StartsWithNoCase(contentType, "application/x-yaml")) {
        read = Yaml::Read(BodyText(body, length));
    } else {
        result.SetError(BindingMessage::kUnsupportedBody);
        return;
    }
    if (!read.ok) {
        // The reader's failure becomes the result as it is, without the argument and function
        // names that ParseArgumentText adds.
        result = std::move(read);
        return;
    }
    arguments[target] = std::move(read.value);
    // The argument already holds the value read, but the call still fails because of the bytes
    // after it.
    if (extra) result.SetError(BindingMessage::kExtraMessagePack);
}

}  // namespace Drex
