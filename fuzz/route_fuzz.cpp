// Route matching against arbitrary templates and paths.
//
// The input is a template and a path separated by the first NUL byte (without one, the template is also
// the path). Every match must stay inside the path, reproduce it when the captured texts are put back
// between the literal parts, respect the classes of its groups, and, for short inputs, agree with a plain
// reference matcher (polynomial, so that no input can make the check itself run away) and, with at most
// two groups, with an ECMAScript full match of the compiled expression (the standard library's engine
// backtracks exponentially in the number of adjacent groups).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_entry.h"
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

// The reference: the expression is parts[0] group1 parts[1] ... groupk parts[k], each group a greedy run
// of its class. Completes[g][s]: the text from s matches parts[g] and everything after it. Among the
// matches, ECMAScript's backtracking order picks each group as long as the rest still allows.
bool ReferenceMatch(const std::vector<std::string>& parts, const std::vector<bool>& segmentGroups,
                    const std::string& path, std::vector<size_t>& begins, std::vector<size_t>& lengths) {
    const size_t n = path.size();
    const size_t k = segmentGroups.size();
    auto allowed = [&](size_t g, char c) { return segmentGroups[g] ? c != '/' : c != '\n' && c != '\r'; };
    auto literalAt = [&](size_t g, size_t s) { return path.compare(s, parts[g].size(), parts[g]) == 0; };
    std::vector<std::vector<bool>> completes(k + 1, std::vector<bool>(n + 1, false));
    for (size_t s = 0; s <= n; ++s) completes[k][s] = path.size() - s == parts[k].size() && literalAt(k, s);
    for (size_t g = k; g-- > 0;) {
        for (size_t s = 0; s <= n; ++s) {
            if (s + parts[g].size() > n || !literalAt(g, s)) continue;
            for (size_t e = s + parts[g].size(); e <= n; ++e) {
                if (completes[g + 1][e]) {
                    completes[g][s] = true;
                    break;
                }
                if (e == n || !allowed(g, path[e])) break;
            }
        }
    }
    if (!completes[0][0]) return false;
    size_t s = 0;
    for (size_t g = 0; g < k; ++g) {
        const size_t begin = s + parts[g].size();
        size_t end = begin;
        while (end < n && allowed(g, path[end])) ++end;
        while (!completes[g + 1][end]) --end;
        begins.push_back(begin);
        lengths.push_back(end - begin);
        s = end;
    }
    return true;
}

}  // namespace

int KuaFuzz::TestOneInput(const uint8_t* data, size_t size) {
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

    // Short inputs: the same answer as the reference, group by group.
    if (expression.size() <= 256 && path.size() <= 256) {
        std::vector<bool> segmentGroups;
        const std::vector<std::string> parts = LiteralParts(expression, segmentGroups);
        std::vector<size_t> begins;
        std::vector<size_t> lengths;
        Check(ReferenceMatch(parts, segmentGroups, path, begins, lengths) == matched);
        if (matched) {
            for (size_t g = 0; g < spans.size(); ++g) {
                Check(begins[g] == spans[g].begin);
                Check(lengths[g] == spans[g].length);
            }
        }
    }

    // With few groups the standard library's engine stays polynomial: the expression must mean what the
    // matcher takes it to mean.
    if (spans.size() <= 2 && expression.size() <= 48 && path.size() <= 64) {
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
