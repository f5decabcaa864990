#pragma once
// Routes: the path templates of the REST endpoints, their compiled patterns, matching of request paths,
// the choice among several matching routes, and percent-decoding of captured texts.
//
// A template is a path with placeholders: {name} takes one path segment (no '/'), {+name} takes any rest
// of the url ('/' included), {#name} takes a '#' and whatever follows it. A template compiles to an
// ECMAScript regular-expression text; the compiled RoutePattern matches exactly as an ECMAScript full
// match of that text would (greedy groups, the leftmost group taking as much as the rest of the match
// allows), but in time linear in the path for each group and without recursion, so that a path of any
// length from the host is answered safely.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Drex {

struct FunctionInfo;
struct EndpointInfo;

// HTTP method codes of requests and endpoints. The records that carry a method hold its code as a u32.
enum class HttpMethod : uint32_t {
    None = 0,
    Delete = 1,
    Get = 2,
    Head = 3,
    Options = 4,
    Patch = 5,
    Post = 6,
    Put = 7,
    Other = 8,  // a method outside the list; its name travels beside the code
};

// "DELETE" .. "PUT" for 1 to 7; "" for anything else, Other included.
const char* HttpMethodName(uint32_t code);
inline const char* HttpMethodName(HttpMethod method) {
    return HttpMethodName(static_cast<uint32_t>(method));
}
// The method word of a host request as a method code: 1 to 8 unchanged, anything else 0.
uint32_t ToHttpMethod(uint32_t code);

enum class RouteParameterKind : uint32_t {
    Simple = 1,    // {name}
    Reserved = 2,  // {+name}
    Fragment = 3,  // {#name}
};

struct RouteParameter {
    RouteParameterKind kind = RouteParameterKind::Simple;
    std::string name;
};

// Where one group of a successful match lies in the matched text.
struct RouteGroupSpan {
    size_t begin = 0;
    size_t length = 0;
};

// A compiled template: the regular-expression text of CompileRouteTemplate, matched by a small
// backtracking-free matcher of its own. The text is the only storage; nothing else is built when a
// pattern is made, because the dispatcher makes one for every request.
class RoutePattern {
public:
    RoutePattern() = default;  // no pattern
    // expression must come from CompileRouteTemplate.
    explicit RoutePattern(std::string expression);

    bool IsSet() const { return isSet_; }
    const std::string& Expression() const { return expression_; }
    size_t GroupCount() const { return groupCount_; }

    // Full match of text. On success, groups (at least GroupCount() entries) receive each group's span in
    // group order. False without a pattern, or when groups is too short.
    bool Match(std::string_view text, std::span<RouteGroupSpan> groups) const;

private:
    std::string expression_;
    size_t groupCount_ = 0;
    bool isSet_ = false;
};

// Regular-expression text of a template; the placeholders are appended to parameters in template order.
std::string CompileRouteTemplate(const std::string& routeTemplate, std::vector<RouteParameter>& parameters);

struct Route {
    Route(FunctionInfo* function, EndpointInfo* endpoint, const std::string& routeTemplate);

    FunctionInfo* function = nullptr;
    EndpointInfo* endpoint = nullptr;  // null: any method is accepted
    std::string literalPath;           // the template when it holds no '{'; empty otherwise
    RoutePattern pattern;              // not set for a literal route
    std::vector<RouteParameter> parameters;
};

using RouteCaptures = std::unordered_map<std::string, std::string>;

struct RouteMatch {
    uint32_t method = 0;     // HttpMethod of the request
    std::string methodName;  // only for Other
    std::string path;        // the request url exactly as the host gave it
    FunctionInfo* function = nullptr;
    EndpointInfo* endpoint = nullptr;
    RouteCaptures captures;
};

// True when path matches the route. A pattern route stores each group's decoded text under its
// parameter's name (a later parameter of the same name replaces an earlier one); a literal route leaves
// captures alone.
bool MatchRoute(RouteCaptures& captures, const std::string& path, const Route& route);

// The method and method name that an endpoint record answers, as SelectRoute reads them.
struct RouteEndpointMethod {
    uint32_t method = 0;  // 0 accepts every method
    std::string_view methodName;
};
// Reads endpoint.method and endpoint.methodName; defined beside EndpointInfo.
RouteEndpointMethod GetRouteEndpointMethod(const EndpointInfo& endpoint);
using RouteEndpointMethodReader = RouteEndpointMethod (*)(const EndpointInfo& endpoint);

// Tries the routes in order against match.path, match.method and match.methodName. A literal match ends
// the search; otherwise the accepted route with the shortest captures in total wins, the earlier one on
// a tie. Sets match.function, match.endpoint and match.captures; true when a route was selected.
bool SelectRoute(RouteMatch& match, std::span<const Route> routes, RouteEndpointMethodReader readMethod);
inline bool SelectRoute(RouteMatch& match, const std::vector<Route>& routes,
                        RouteEndpointMethodReader readMethod) {
    return SelectRoute(match, std::span<const Route>(routes), readMethod);
}
inline bool SelectRoute(RouteMatch& match, std::span<const Route> routes) {
    return SelectRoute(match, routes, &GetRouteEndpointMethod);
}
inline bool SelectRoute(RouteMatch& match, const std::vector<Route>& routes) {
    return SelectRoute(match, std::span<const Route>(routes), &GetRouteEndpointMethod);
}

// Percent-decoding of url texts: "%XX" gives that byte, '+' a space; a '%' with fewer than two bytes
// after it is dropped; an escape that is not two hexadecimal digits is kept as it stands.
std::string UrlDecode(const std::string& text);

}  // namespace Drex
