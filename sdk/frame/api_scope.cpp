/*
 * Derives a function's name from its HTTP method and path template, then lets a builder fill in
 * the endpoint record found or made under that name. ApiScope::Register computes the name first,
 * looks the function up by it, and creates the builder. The builder keeps the endpoint's argument
 * locations in step with the arguments added to the function through its base class.
 */
#include "sdk/frame/api_scope.h"

#include "sdk/binding/strings.h"

namespace Drex {

// A pending capital waits for the next byte that is kept. With an empty prefix, "/errors/{id}"
// becomes "ErrorsById". Separators leave no trace, so "a-b" and "a/b" both give "AB".
std::string MakeApiName(const char* prefix, const char* text) {
    const std::string prefixText = prefix != nullptr ? prefix : "";
    std::string working;
    if (!prefixText.empty()) {
        working.push_back(prefixText[0]);
        working += ToLower(prefixText.substr(1));
        working.push_back('/');
    }
    if (text != nullptr) working += text;

    std::string name;
    name.reserve(working.size());
    bool capitalise = true;
    for (char c : working) {
        switch (c) {
            case '!':
            case '+':
            case '-':
            case '.':
            case '/':
            case '_':
                capitalise = true;
                break;
            case '{':
                name += "By";
                capitalise = true;
                break;
            case '}':
                break;
            default:
                // Only a to z are changed, but a digit also uses up the pending capital: "/1st"
                // gives "1st".
                name.push_back(capitalise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
                capitalise = false;
                break;
        }
    }
    return name;
}

std::string EndpointFunctionName(uint32_t method, const char* path) {
    return MakeApiName(HttpMethodName(method), path);
}

ApiFunctionBuilder::ApiFunctionBuilder(ApiFunctionBuilder&& other) noexcept
    : FunctionBuilder(std::move(other)), endpoint(other.endpoint) {
    // A null endpoint makes CanChange false, so the moved-from builder can no longer alter the
    // record.
    other.endpoint = nullptr;
}

ApiFunctionBuilder& ApiFunctionBuilder::operator=(ApiFunctionBuilder&& other) noexcept {
    if (this != &other) {
        FunctionBuilder::operator=(std::move(other));
        endpoint = other.endpoint;
        other.endpoint = nullptr;
    }
    return *this;
}

ApiFunctionBuilder& ApiFunctionBuilder::SetPath(std::string path) {
    if (!CanChange()) return *this;
    // "/a/" is stored as "/a", while the root path "/" stays whole.
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    endpoint->path = std::move(path);
    return *this;
}

ApiFunctionBuilder& ApiFunctionBuilder::SetMethod(uint32_t method) {
    if (!CanChange()) return *this;
    endpoint->method = method;
    endpoint->methodName.clear();
    return *this;
}

ApiFunctionBuilder& ApiFunctionBuilder::Tags(const std::vector<std::string>& list) {
    if (CanChange()) FunctionBuilder::Tags(list);
    return *this;
}

void ApiFunctionBuilder::SetNextLocation(ArgumentLocation location) {
    std::vector<uint32_t>& locations = endpoint->argumentLocations;
    // Slots created by growing hold 0, which is ArgumentLocation::Any.
    if (locations.size() < size_t{index} + 1) locations.resize(size_t{index} + 1, 0);
    locations[index] = static_cast<uint32_t>(location);
}

ApiFunctionBuilder& ApiFunctionBuilder::AddArgument(const char* name, const char* description,
                                                    const TypeRef* declaredType) {
    if (!CanChange()) return *this;
    FunctionBuilder::AddArgument(name, description, declaredType);
    return *this;
}

ApiFunctionBuilder& ApiFunctionBuilder::AddPathArgument(const char* name, const char* description,
                                                        const TypeRef* declaredType) {
    if (!CanChange()) return *this;
    // The location is written first, while index still names the argument about to be added.
    SetNextLocation(ArgumentLocation::Path);
    FunctionBuilder::AddArgument(name, description, declaredType);
    return *this;
}

ApiFunctionBuilder& ApiFunctionBuilder::AddBodyArgument(const char* name, const char* description,
                                                        const TypeRef* declaredType) {
    if (!CanChange()) return *this;
    SetNextLocation(ArgumentLocation::Body);
    FunctionBuilder::AddArgument(name, description, declaredType);
    return *this;
}

}  // namespace Drex
