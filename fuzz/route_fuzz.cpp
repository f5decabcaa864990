// Route matching against arbitrary templates and paths.
//
// The input is a template and a path separated by the first NUL byte (without one, the template is also
// the path). Every match must stay inside the path, reproduce it when the captured texts are put back
// between the literal parts, respect the classes of its groups, and, for short inputs, agree with an
// ECMAScript full match of the compiled expression.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/frame/route.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Literal text of an expression between groups, unescaped: the parts that a match must reproduce.
std::vector<std::string> LiteralParts(const std::string& expression, std::vector<bool>& segmentGroups) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < expression.size(); ++i) {
        char c = expression[i];
        if (c == '\\') {
            parts.back() += expression[++i];
        } else if (c == '(') {
            segmentGroups.push_back(expression.compare(i, 7, "([^/]*)") == 0);
            i = expression.find(')', i);
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t separator = input.find('\0');
    const std::string routeTemplate = input.substr(0, separator);
    const std::string path = separator == std::string::npos ? input : input.substr(separator + 1);

    Drex::Route route(nullptr, nullptr, routeTemplate);
    Drex::RouteCaptures captures;
    const bool matched = Drex::MatchRoute(captures, path, route);

    if (routeTemplate.find('{') == std::string::npos) {
        // A literal route matches only its own text and captures nothing.
        Check(route.literalPath == routeTemplate);
        Check(!route.pattern.IsSet());
        Check(matched == (!routeTemplate.empty() && path == routeTemplate));
        Check(captures.empty());
        return 0;
    }

    Check(route.pattern.IsSet());
    Check(route.pattern.GroupCount() == route.parameters.size());
    const std::string& expression = route.pattern.Expression();

    std::vector<Drex::RouteGroupSpan> spans(route.pattern.GroupCount());
    Check(route.pattern.Match(path, spans) == matched);
    if (matched) {
        std::vector<bool> segmentGroups;
        const std::vector<std::string> parts = LiteralParts(expression, segmentGroups);
        Check(parts.size() == spans.size() + 1);
        std::string rebuilt = parts[0];
        for (size_t g = 0; g < spans.size(); ++g) {
            Check(spans[g].begin == rebuilt.size());
            Check(spans[g].begin + spans[g].length <= path.size());
            const std::string_view text = std::string_view(path).substr(spans[g].begin, spans[g].length);
            for (char c : text) Check(segmentGroups[g] ? c != '/' : c != '\n' && c != '\r');
            rebuilt += text;
            rebuilt += parts[g + 1];
        }
        Check(rebuilt == path);
        for (const Drex::RouteParameter& parameter : route.parameters)
            Check(captures.count(parameter.name) == 1);
    }

    // Short inputs: the same answer as the standard library's ECMAScript engine, group by group.
    if (expression.size() <= 48 && path.size() <= 64) {
        const std::regex reference(expression, std::regex::ECMAScript | std::regex::optimize);
        std::smatch groups;
        Check(std::regex_match(path, groups, reference) == matched);
        if (matched) {
            Check(groups.size() == spans.size() + 1);
            for (size_t g = 0; g < spans.size(); ++g) {
                Check(static_cast<size_t>(groups.position(g + 1)) == spans[g].begin);
                Check(static_cast<size_t>(groups.length(g + 1)) == spans[g].length);
            }
        }
    }

    // Selection among the route and a catch-all must not lose a match.
    std::vector<Drex::Route> routes;
    routes.emplace_back(nullptr, nullptr, routeTemplate);
    routes.emplace_back(nullptr, nullptr, "{+all}");
    Drex::RouteMatch match;
    match.path = path;
    const bool selected = Drex::SelectRoute(match, routes, nullptr);
    Check(selected == (matched || path.find_first_of("\n\r") == std::string::npos));
    Drex::UrlDecode(path);
    return 0;
}
