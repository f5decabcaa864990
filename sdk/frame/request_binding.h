#pragma once
// Binding of request texts, host parameters and bodies to the arguments of a REST function.
//
// The dispatcher fills one Drex::Value per argument of the called function, in this order: request
// headers that name an argument, path captures of the route, query entries, host parameters, then the
// body. Texts bind by argument name; a dotted name reaches into the argument ("a.b.0=x" makes a a
// structure whose member b is a collection holding "x"); container arguments (object, vector, struct)
// given a text that looks like MessagePack, JSON or YAML get it read as such. The route handler's
// conversions then report what is missing or malformed. The first failure of the text binding stops it;
// failures are the call result's error text.
//
// Every input here comes from the host and is bounded: dotted paths nest at most kMaxValueDepth levels,
// an index must lie below kMaxIndexedElements, the indices of one call may add at most kMaxGrownElements
// elements in all, bodies are read by their length. The bounds are absolute, so whether a request binds
// does not depend on the order in which its entries are taken.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/binding/api_call_result.h"
#include "sdk/binding/binding_registry.h"
#include "sdk/binding/value.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/host_records.h"

namespace Drex {

// The error texts of the binding ("%1" and so on are filled by Drex::Format).
namespace BindingMessage {
inline constexpr const char* kUnknownArgument = "Unknown argument '%1' for '%2'.";
inline constexpr const char* kInvalidLocation =
    "Argument '%1' for '%2' was specified in an invalid location.";
inline constexpr const char* kExpectedValue = "Expected value for argument '%1'.";
inline constexpr const char* kIndexFormat = "Index %1 is in an incorrect format";
inline constexpr const char* kIndexRange = "Index %1 is out of range";
inline constexpr const char* kPathTooDeep = "Argument path for '%1' is nested deeper than %2 levels.";
inline constexpr const char* kMessagePackParameter =
    "Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3";
inline constexpr const char* kJsonParameter =
    "Couldn't deserialize JSON value for parameter '%1' of '%2': %3";
inline constexpr const char* kYamlParameter =
    "Couldn't deserialize YAML value for parameter '%1' of '%2': %3";
inline constexpr const char* kUnsupportedBody = "Unsupported body content type";
inline constexpr const char* kExtraMessagePack = "Extra MessgePack data found in body";
}  // namespace BindingMessage

// The largest size a collection may reach through an index of a dotted name.
inline constexpr uint32_t kMaxIndexedElements = 65536;
// The most elements that the indices of one binding may add, over all its collections.
inline constexpr uint32_t kMaxGrownElements = 1048576;

using TextMap = std::unordered_map<std::string, std::string>;
using ArgumentIndexMap = std::unordered_map<std::string, uint32_t>;

// The location of argument index in the endpoint record: Any without a record or an entry.
uint32_t ArgumentLocationOf(const EndpointInfo* endpoint, uint32_t index);

// For each argument found Any or in a header (every argument without an endpoint record): the header
// named by the argument's name in lower case, compared exactly, gives out[argument name] = its value.
void BindHeaderArguments(TextMap& out, const TextMap& headers, const FunctionInfo& function,
                         const EndpointInfo* endpoint);

// Splits a query at every '&' into decoded name and value (no '=': the piece is the name, the value
// empty); a later entry replaces an earlier one of the same name. An empty query gives nothing.
void ParseQueryString(TextMap& out, const std::string& query);

// Sizes arguments to the function (required bools start false), then binds the header arguments, the path
// captures and the query entries, up to the first failure.
void BindTextArguments(ApiCallResult& result, std::vector<Value>& arguments, const FunctionInfo& function,
                       const EndpointInfo* endpoint, const TextMap& query, const TextMap& captures,
                       const TextMap& headers);

// Binds one text under key (the argument's name, optionally followed by a dotted path) from location.
// grown counts the elements that indices added so far in this binding (null: this key alone counts).
void BindTextArgument(ApiCallResult& result, std::vector<Value>& arguments, const ArgumentIndexMap& indices,
                      const FunctionInfo& function, const EndpointInfo* endpoint, const std::string& key,
                      const std::string& text, uint32_t location, uint32_t* grown = nullptr);

// Stores text as a string at the dotted path below target, the value of the argument name (members by
// name, elements by index). grown as for BindTextArgument.
void AssignArgumentPath(ApiCallResult& result, Value& target, const FunctionInfo& function,
                        const std::string& name, const std::string& path, const std::string& text,
                        uint32_t* grown = nullptr);

// target becomes the text read as MessagePack, JSON or YAML when container is set and the text looks like
// one of them, else the text as a string.
void ParseArgumentText(ApiCallResult& result, Value& target, const FunctionInfo& function,
                       const std::string& name, const std::string& text, bool container);

// Host parameters in order, while the result is ok: a named one goes to the argument of that name, an
// unnamed one to the argument at its index plus captureCount; its host value replaces the argument.
void BindHostParameters(ApiCallResult& result, std::vector<Value>& arguments, const FunctionInfo& function,
                        const PluginHostParameter* parameters, uint32_t count, size_t captureCount);

// The body belongs to the first Body argument (it is ignored without one) and is read by its content type
// ("application/x-msgpack", "application/json", "application/vnd.api+json", "application/x-yaml" as
// case-insensitive prefixes). Runs whatever the result holds; a failure replaces an earlier error.
void BindBody(ApiCallResult& result, std::vector<Value>& arguments, const FunctionInfo& function,
              const EndpointInfo* endpoint, const char* contentType, const uint8_t* body, uint32_t length);

}  // namespace Drex
