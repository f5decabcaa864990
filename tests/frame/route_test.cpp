/*
 * Exercises the path from a route template to a chosen route. CompileRouteTemplate turns "/a/{id}"
 * into the text "/a/([^/]*)" plus a parameter list, RoutePattern matches such texts, and
 * MatchRoute pairs the groups with the parameters and stores decoded values by name. SelectRoute
 * then weighs several routes by method and by how many decoded bytes they capture. Fixed tables
 * pin the rules, and a randomised test compares the matcher with std::regex on the same pattern
 * text. The selection tests use small fake endpoints that are read only through a callback.
 */
#include "sdk/frame/route.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Drex::Route;
using Drex::RouteCaptures;
using Drex::RouteGroupSpan;
using Drex::RouteMatch;
using Drex::RouteParameter;
using Drex::RouteParameterKind;

// The kind decides the compiled group: Simple gives ([^/]*), Reserved gives (.*) and Fragment
// gives #(.*), with the '#' outside the group so that it is not captured.
constexpr RouteParameterKind kSimple = RouteParameterKind::Simple;
constexpr RouteParameterKind kReserved = RouteParameterKind::Reserved;
constexpr RouteParameterKind kFragment = RouteParameterKind::Fragment;

// --- Method codes -----------------------------------------------------------------------------------------

TEST(HttpMethodTest, NamesAndCodes) {
    // Code 8 has an empty name here although ToHttpMethod accepts it below. A request with that
    // code carries its method as text, as "PURGE" does in MethodChecks.
    const std::pair<uint32_t, const char*> names[] = {
        {0, ""},     {1, "DELETE"}, {2, "GET"}, {3, "HEAD"}, {4, "OPTIONS"},    {5, "PATCH"},
        {6, "POST"}, {7, "PUT"},    {8, ""},    {9, ""},     {0xFFFFFFFFu, ""},
    };
    for (const auto& [code, name] : names) EXPECT_STREQ(Drex::HttpMethodName(code), name) << code;
    EXPECT_STREQ(Drex::HttpMethodName(Drex::HttpMethod::Patch), "PATCH");

    // Codes 1 to 8 map to themselves and anything else collapses to 0. 0x80000000 and 0xFFFFFFFF
    // are in the list to catch a range check done on signed numbers.
    for (uint32_t code = 1; code <= 8; ++code) EXPECT_EQ(Drex::ToHttpMethod(code), code);
    for (uint32_t code : {0u, 9u, 100u, 0x80000000u, 0xFFFFFFFFu}) EXPECT_EQ(Drex::ToHttpMethod(code), 0u);
}

// --- Compilation ------------------------------------------------------------------------------------------

struct CompileCase {
    const char* routeTemplate;
    const char* pattern;
    // In template order, which is also the order of the groups in the pattern text.
    std::vector<RouteParameter> parameters;
};

// Regex metacharacters in literal text come out escaped, while '/', '-' and '#' stay bare. In
// "{+{#x}" the '+' first sets Reserved, the second '{' resets the kind, and '#' then sets
// Fragment, which leaves the name "x" and the text "#(.*)".
TEST(CompileRouteTemplateTest, PatternTextsAndParameters) {
    const CompileCase cases[] = {
        {"/kua-matchmaking/v1/search/errors/{id}",
         "/kua-matchmaking/v1/search/errors/([^/]*)",
         {{kSimple, "id"}}},
        {"/a/{+rest}", "/a/(.*)", {{kReserved, "rest"}}},
        {"/a/{#frag}", "/a/#(.*)", {{kFragment, "frag"}}},
        {"{}", "([^/]*)", {{kSimple, ""}}},
        {"{+}", "(.*)", {{kReserved, ""}}},
        // Only the first byte after '{' selects the kind.
        {"{a+b}", "([^/]*)", {{kSimple, "a+b"}}},
        {"{a#b}", "([^/]*)", {{kSimple, "a#b"}}},
        {"{++x}", "(.*)", {{kReserved, "+x"}}},
        {"{+#x}", "(.*)", {{kReserved, "#x"}}},
        // A '{' inside a placeholder restarts its kind but keeps the name read so far.
        {"{a{b}", "([^/]*)", {{kSimple, "ab"}}},
        {"{+a{b}", "([^/]*)", {{kSimple, "ab"}}},
        {"{+{#x}", "#(.*)", {{kFragment, "x"}}},
        // A stray '}' leaves no trace; a placeholder open at the end contributes nothing.
        {"/x}/{id}", "/x/([^/]*)", {{kSimple, "id"}}},
        {"/a.b/{x", "/a\\.b/", {}},
        {"/{a}/{b", "/([^/]*)/", {{kSimple, "a"}}},
        {"^$.*+?()[]|\\{p}", "\\^\\$\\.\\*\\+\\?\\(\\)\\[\\]\\|\\\\([^/]*)", {{kSimple, "p"}}},
        {"/{a}-{+b}{#c}/x", "/([^/]*)-(.*)#(.*)/x", {{kSimple, "a"}, {kReserved, "b"}, {kFragment, "c"}}},
        {"/plain", "/plain", {}},
        {"", "", {}},
    };
    for (const CompileCase& c : cases) {
        // Must be new for each row, because CompileRouteTemplate appends and leftovers would shift
        // the indexes.
        std::vector<RouteParameter> parameters;
        EXPECT_EQ(Drex::CompileRouteTemplate(c.routeTemplate, parameters), c.pattern) << c.routeTemplate;
        // Fatal on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(parameters.size(), c.parameters.size()) << c.routeTemplate;
        for (size_t i = 0; i < parameters.size(); ++i) {
            EXPECT_EQ(parameters[i].kind, c.parameters[i].kind) << c.routeTemplate << " #" << i;
            EXPECT_EQ(parameters[i].name, c.parameters[i].name) << c.routeTemplate << " #" << i;
        }
    }
}

// Entries already in the list stay in front, so a caller that wants only this template's
// parameters has to pass an empty list.
TEST(CompileRouteTemplateTest, AppendsToTheGivenList) {
    std::vector<RouteParameter> parameters{{kFragment, "old"}};
    EXPECT_EQ(Drex::CompileRouteTemplate("/{a}/{+b}", parameters), "/([^/]*)/(.*)");
    ASSERT_EQ(parameters.size(), 3u);
    EXPECT_EQ(parameters[0].name, "old");
    EXPECT_EQ(parameters[1].name, "a");
    EXPECT_EQ(parameters[2].name, "b");
}

// A route takes one of two forms: a template without placeholders fills literalPath and leaves the
// pattern unset, while one with placeholders does the reverse.
TEST(RouteTest, LiteralAndPatternRoutes) {
    Route literal(nullptr, nullptr, "/kua-matchmaking/v1/search");
    EXPECT_EQ(literal.literalPath, "/kua-matchmaking/v1/search");
    EXPECT_FALSE(literal.pattern.IsSet());
    EXPECT_TRUE(literal.parameters.empty());

    Route templated(nullptr, nullptr, "/kua-matchmaking/v1/search/errors/{id}");
    EXPECT_TRUE(templated.literalPath.empty());
    ASSERT_TRUE(templated.pattern.IsSet());
    EXPECT_EQ(templated.pattern.Expression(), "/kua-matchmaking/v1/search/errors/([^/]*)");
    EXPECT_EQ(templated.pattern.GroupCount(), 1u);
    ASSERT_EQ(templated.parameters.size(), 1u);
    EXPECT_EQ(templated.parameters[0].name, "id");

    // The pattern moves with the route.
    Route moved = std::move(templated);
    // From here on only moved is used; templated has given up its contents.
    RouteCaptures captures;
    EXPECT_TRUE(Drex::MatchRoute(captures, "/kua-matchmaking/v1/search/errors/7", moved));
    EXPECT_EQ(captures["id"], "7");
}

// RoutePattern reads just the subset that CompileRouteTemplate writes: plain bytes, escaped
// metacharacters and the two group forms. Other valid regex syntax such as "a*", "x|y" or "\d"
// leaves it unset, and an unset pattern matches nothing.
TEST(RoutePatternTest, AcceptsOnlyCompiledTexts) {
    for (const char* text : {"a(b", "a(.*", "\\d", "a.b", "a*", "x|y", "{1}", "a\\"}) {
        Drex::RoutePattern pattern{std::string(text)};
        EXPECT_FALSE(pattern.IsSet()) << text;
        // Four spans are more than any of these texts could need, so a false result cannot come
        // from lack of room.
        std::array<RouteGroupSpan, 4> spans;
        EXPECT_FALSE(pattern.Match("anything", spans)) << text;
    }
    // An empty text is a valid pattern with no groups that matches only the empty path. That
    // differs from a default-constructed RoutePattern, which does not match even that.
    Drex::RoutePattern empty{std::string()};
    ASSERT_TRUE(empty.IsSet());
    EXPECT_TRUE(empty.Match("", {}));
    EXPECT_FALSE(empty.Match("x", {}));

    Drex::RoutePattern twoGroups{std::string("/([^/]*)/(.*)")};
    // Match needs a span for every group. "/a/b" fits this pattern, so the single span is what
    // makes the call fail.
    std::array<RouteGroupSpan, 1> tooFew;
    EXPECT_FALSE(twoGroups.Match("/a/b", tooFew));
    EXPECT_FALSE(Drex::RoutePattern().Match("", {}));
}

// --- Matching ---------------------------------------------------------------------------------------------

struct MatchCase {
    const char* routeTemplate;
    // A std::string rather than a C string, because one row holds a zero byte inside the path.
    std::string path;
    bool matches;
    // The expected values after decoding; left empty in rows that must not match.
    std::vector<std::pair<std::string, std::string>> captures;
};

// Groups are greedy from the left but give back what the rest needs. For "/{+a}{+b}/c" on
// "/x/c/c", a first reaches for everything, then yields the final "/c" to the literal, which
// leaves a = "x/c" and b empty. The empty template does not match the empty path, although an
// empty RoutePattern does.
TEST(MatchRouteTest, Table) {
    const MatchCase cases[] = {
        // Literal routes compare bytes, nothing else.
        {"/a/b", "/a/b", true, {}},
        {"/a/b", "/a/b/", false, {}},
        {"/a/b", "/A/b", false, {}},
        {"/a/b", "/a/%62", false, {}},
        {"/a", "/a?x=1", false, {}},
        {"", "", false, {}},
        // A segment placeholder takes no '/'; a reserved one does.
        {"/a/{id}", "/a/", true, {{"id", ""}}},
        {"/a/{id}", "/a/b/c", false, {}},
        {"/a/{+p}", "/a/b/c", true, {{"p", "b/c"}}},
        {"/a/{+p}", "/a/b?x=1&y=2", true, {{"p", "b?x=1&y=2"}}},
        {"/a/{id}/x", "/a/5/x", true, {{"id", "5"}}},
        {"/a/{id}/x", "/a/5/y", false, {}},
        {"/p{#f}", "/p#top", true, {{"f", "top"}}},
        {"/p{#f}", "/p", false, {}},
        {"/p{#f}", "/p#", true, {{"f", ""}}},
        // Leftmost groups take as much as the rest allows.
        {"/{+a}/{+b}", "/x/y/z", true, {{"a", "x/y"}, {"b", "z"}}},
        {"/{+a}/{b}", "/x/y/z", true, {{"a", "x/y"}, {"b", "z"}}},
        {"/{a}{b}", "/xyz", true, {{"a", "xyz"}, {"b", ""}}},
        {"/{+a}{+b}/c", "/x/c/c", true, {{"a", "x/c"}, {"b", ""}}},
        {"/{a}/{+b}", "/x/y/z", true, {{"a", "x"}, {"b", "y/z"}}},
        // Like ECMAScript's '.', a reserved group stops at line breaks; a segment group does not.
        {"/a/{+p}", "/a/b\nc", false, {}},
        {"/a/{+p}", "/a/b\rc", false, {}},
        {"/a/{id}", "/a/b\nc", true, {{"id", "b\nc"}}},
        {"/a/{id}", std::string("/a/b\0c", 6), true, {{"id", std::string("b\0c", 3)}}},
        // Captures are percent-decoded.
        {"/a/{id}", "/a/caf%C3%A9", true, {{"id", "caf\xC3\xA9"}}},
        {"/a/{id}", "/a/a+b", true, {{"id", "a b"}}},
        {"/a/{id}", "/a/100%", true, {{"id", "100"}}},
        {"/a/{id}", "/a/%4", true, {{"id", "4"}}},
        {"/a/{id}", "/a/x%2Fy", true, {{"id", "x/y"}}},
        // Escaped template bytes are literal.
        {"/v1.0/{id}", "/v1x0/5", false, {}},
        {"/v1.0/{id}", "/v1.0/5", true, {{"id", "5"}}},
        {"/(x)+[y]/{id}", "/(x)+[y]/5", true, {{"id", "5"}}},
        {"/a\\b/{id}", "/a\\b/5", true, {{"id", "5"}}},
        // A later parameter of the same name wins.
        {"/{x}/{x}", "/a/b", true, {{"x", "b"}}},
        // A placeholder left open leaves the literal part, matched whole.
        {"/a/{x", "/a/", true, {}},
        {"/a/{x", "/a/x", false, {}},
        {"/x}/{id}", "/x/5", true, {{"id", "5"}}},
    };
    for (const MatchCase& c : cases) {
        Route route(nullptr, nullptr, c.routeTemplate);
        RouteCaptures captures;
        EXPECT_EQ(Drex::MatchRoute(captures, c.path, route), c.matches) << c.routeTemplate << " ~ " << c.path;
        if (!c.matches) {
            // A failed match must not leave values behind from the groups that did fit.
            EXPECT_TRUE(captures.empty()) << c.routeTemplate << " ~ " << c.path;
            continue;
        }
        // Compared as a whole map, so an extra or missing name fails too. For "/{x}/{x}" the row
        // lists only the surviving "b".
        RouteCaptures expected(c.captures.begin(), c.captures.end());
        EXPECT_EQ(captures, expected) << c.routeTemplate << " ~ " << c.path;
    }
}

// MatchRoute writes into the caller's map without clearing it: a match overwrites its own names
// and keeps the others, and a failure changes nothing. Callers who want only this route's values
// must start with an empty map.
TEST(MatchRouteTest, KeepsOrReplacesWhatTheMapHeld) {
    RouteCaptures captures{{"other", "1"}, {"id", "old"}};
    EXPECT_TRUE(Drex::MatchRoute(captures, "/a", Route(nullptr, nullptr, "/a")));
    EXPECT_EQ(captures, (RouteCaptures{{"other", "1"}, {"id", "old"}}));

    EXPECT_TRUE(Drex::MatchRoute(captures, "/a/new", Route(nullptr, nullptr, "/a/{id}")));
    EXPECT_EQ(captures, (RouteCaptures{{"other", "1"}, {"id", "new"}}));

    EXPECT_FALSE(Drex::MatchRoute(captures, "/b/x", Route(nullptr, nullptr, "/a/{id}")));
    EXPECT_EQ(captures, (RouteCaptures{{"other", "1"}, {"id", "new"}}));
}

TEST(MatchRouteTest, RouteWhoseListsDisagreeDoesNotMatch) {
    Route route(nullptr, nullptr, "/a/{id}");
    // The pattern still has one group but no parameter is left to name it. Group i belongs to
    // parameter i, so unequal counts have to be refused instead of indexing past the shorter list.
    route.parameters.clear();
    RouteCaptures captures;
    EXPECT_FALSE(Drex::MatchRoute(captures, "/a/5", route));
    EXPECT_TRUE(captures.empty());
}

TEST(MatchRouteTest, ManyGroups) {
    std::string routeTemplate;
    std::string path;
    // Builds "/{p0}/{p1}..." alongside "/v0/v1...", so each group has its own expected value and a
    // group stored under the wrong name would show.
    for (int i = 0; i < 40; ++i) {
        routeTemplate += "/{p" + std::to_string(i) + "}";
        path += "/v" + std::to_string(i);
    }
    Route route(nullptr, nullptr, routeTemplate);
    RouteCaptures captures;
    ASSERT_TRUE(Drex::MatchRoute(captures, path, route));
    ASSERT_EQ(captures.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(captures["p" + std::to_string(i)], "v" + std::to_string(i));
    // The last group would have to take "v39/extra", and a segment group cannot cross a '/'.
    EXPECT_FALSE(Drex::MatchRoute(captures, path + "/extra", route));
}

// Paths far beyond any real url must be answered, not overflow the stack or take forever.
TEST(MatchRouteTest, MegabytePaths) {
    // 1 << 20 is 1,048,576 bytes. A matcher that recursed for each byte, or retried every split,
    // would not get through the cases below.
    const size_t kSize = 1 << 20;
    {
        Route route(nullptr, nullptr, "/a/{+rest}");
        std::string path = "/a/" + std::string(kSize, 'x');
        RouteCaptures captures;
        ASSERT_TRUE(Drex::MatchRoute(captures, path, route));
        EXPECT_EQ(captures["rest"].size(), kSize);
    }
    {
        Route route(nullptr, nullptr, "/a/{id}");
        std::string path = "/a/" + std::string(kSize, 'x');
        RouteCaptures captures;
        ASSERT_TRUE(Drex::MatchRoute(captures, path, route));
        EXPECT_EQ(captures["id"].size(), kSize);
        // The group must reach the end of the path but cannot take '/', so one changed byte at the
        // very end turns the match into a failure.
        path.back() = '/';
        EXPECT_FALSE(Drex::MatchRoute(captures, path, route));
    }
    {
        // Every split of the path between four groups is a candidate; none completes.
        Route route(nullptr, nullptr, "{+a}x{+b}x{+c}x{+d}y");
        std::string path(kSize, 'x');
        RouteCaptures captures;
        EXPECT_FALSE(Drex::MatchRoute(captures, path, route));
        // With a 'y' at the end the match completes. The three literal 'x' bytes and the 'y' take
        // four bytes, so the greedy first group gets kSize - 4 and b, c and d are left empty.
        path.back() = 'y';
        ASSERT_TRUE(Drex::MatchRoute(captures, path, route));
        EXPECT_EQ(captures["a"].size(), kSize - 4);
        EXPECT_EQ(captures["d"], "");
    }
    {
        // Segment groups against many short segments, failing at the very end.
        Route route(nullptr, nullptr, "/{a}/{+b}/{c}/{d}.z");
        // Segments all end in ".y" while the template wants ".z", so the mismatch shows only once
        // the end is reached.
        std::string path;
        while (path.size() < kSize) path += "/seg.y";
        RouteCaptures captures;
        EXPECT_FALSE(Drex::MatchRoute(captures, path, route));
        // Now a takes the first segment, {+b} takes as many as it can, and the last two segments
        // are left for c and for d before ".z".
        path += "/last.z";
        ASSERT_TRUE(Drex::MatchRoute(captures, path, route));
        EXPECT_EQ(captures["a"], "seg.y");
        EXPECT_EQ(captures["c"], "seg.y");
        EXPECT_EQ(captures["d"], "last");
    }
    {
        // Line breaks bound the reserved groups: each one confines where the groups can split.
        Route route(nullptr, nullptr, "{+a}/{+b}/{c}q");
        std::string path;
        while (path.size() < kSize) path += "ab/\n/c";
        RouteCaptures captures;
        // The path holds no 'q', so the literal at the end can never be met, however the groups
        // are split.
        EXPECT_FALSE(Drex::MatchRoute(captures, path, route));
    }
}

// --- Equivalence with ECMAScript --------------------------------------------------------------------------

// Short random templates and paths: the matcher must give what std::regex gives for the same text,
// whether it matches and where every group lies.
TEST(RoutePatternTest, AgreesWithEcmaScript) {
    // The fixed seed makes each run draw the same templates and paths, so a failure can be
    // reproduced.
    std::mt19937 random(20240611);
    // The string must not be empty, as its size is the divisor.
    auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
    // Mixes plain bytes with ones that mean something in a regex ('.', '?', '+') or right after a
    // '{' ('+', '#'), so escaping and kind selection both get exercised.
    const std::string literalBytes = "ab/#.?+x";
    const std::string pathBytes = "ab/#.?+x\n";
    // The lone braces join with neighbouring tokens: "{", "+", "}" in a row become the placeholder
    // "{+}", and an unclosed "{" swallows the tokens after it.
    const char* placeholders[] = {"{p}", "{+p}", "{#p}", "{}", "}", "{"};

    size_t compared = 0;
    size_t matched = 0;
    for (int t = 0; t < 2500; ++t) {
        // A template of up to four placeholders between short literals.
        std::string routeTemplate;
        std::vector<std::string> pieces;  // literal pieces, and "" where a group goes
        // Gives one to seven tokens, each with an even chance of being a literal byte or a
        // placeholder entry.
        const int tokens = 1 + static_cast<int>(random() % 7);
        for (int i = 0; i < tokens; ++i) {
            if (random() % 2 == 0) {
                routeTemplate += pick(literalBytes);
            } else {
                routeTemplate += placeholders[random() % std::size(placeholders)];
            }
        }
        std::vector<RouteParameter> parameters;
        const std::string expression = Drex::CompileRouteTemplate(routeTemplate, parameters);
        Drex::RoutePattern pattern(expression);
        // Whatever CompileRouteTemplate produces must be accepted by RoutePattern, however odd the
        // template.
        ASSERT_TRUE(pattern.IsSet()) << routeTemplate;
        ASSERT_EQ(pattern.GroupCount(), parameters.size()) << routeTemplate;
        const std::regex reference(expression, std::regex::ECMAScript | std::regex::optimize);

        // Paths: random ones, and the template's literal bytes with random group fills, which match.
        std::vector<std::string> paths;
        for (int i = 0; i < 12; ++i) {
            std::string path;
            const size_t length = random() % 10;
            for (size_t b = 0; b < length; ++b) path += pick(pathBytes);
            paths.push_back(path);
        }
        for (int i = 0; i < 12; ++i) {
            std::string path;
            // Walks the pattern text and writes a path shaped like it: the text /a\.(.*) gives
            // "/a." followed by zero to three random bytes. A fill may contain '/' or a line
            // break, which some groups refuse, so std::regex still decides the expected answer.
            for (size_t e = 0; e < expression.size(); ++e) {
                if (expression[e] == '\\') {
                    // Steps over the backslash and copies the byte it escapes.
                    path += expression[++e];
                } else if (expression[e] == '(') {
                    // The first ')' is the one that closes this group, because neither group form
                    // contains a ')' and the literal bytes include no parentheses.
                    const size_t close = expression.find(')', e);
                    const size_t length = random() % 4;
                    for (size_t b = 0; b < length; ++b) path += pick(pathBytes);
                    e = close;
                } else {
                    path += expression[e];
                }
            }
            paths.push_back(path);
        }

        for (const std::string& path : paths) {
            std::vector<RouteGroupSpan> spans(pattern.GroupCount());
            const bool ours = pattern.Match(path, spans);
            std::smatch groups;
            const bool theirs = std::regex_match(path, groups, reference);
            // Fatal, because comparing groups makes no sense once the two disagree on whether the
            // path matches.
            ASSERT_EQ(ours, theirs) << routeTemplate << " ~ " << path;
            ++compared;
            if (!ours) continue;
            ++matched;
            // std::smatch puts the whole match at index 0, so group g of the spans is g + 1 there.
            ASSERT_EQ(groups.size(), spans.size() + 1);
            for (size_t g = 0; g < spans.size(); ++g) {
                // The groups are neither optional nor alternatives, so each takes part in a match
                // even when it captures nothing.
                EXPECT_TRUE(groups[g + 1].matched);
                EXPECT_EQ(spans[g].begin, static_cast<size_t>(groups.position(g + 1)))
                    << routeTemplate << " ~ " << path << " group " << g + 1;
                EXPECT_EQ(spans[g].length, static_cast<size_t>(groups.length(g + 1)))
                    << routeTemplate << " ~ " << path << " group " << g + 1;
            }
        }
    }
    // The generated paths must exercise both outcomes in earnest.
    EXPECT_GT(matched, compared / 10);
    // 2500 templates with 24 paths each make 60,000 comparisons, so the matches must number more
    // than 6,000 and fewer than 54,000. Otherwise the agreement would rest almost entirely on one
    // outcome.
    EXPECT_LT(matched, compared * 9 / 10);
}

// --- Selection --------------------------------------------------------------------------------------------

// Stands in for the API registry's endpoint record: only its method and method name are read.
struct TestEndpoint {
    uint32_t method = 0;
    std::string methodName;
};

// The result is only a handle: it may be compared or passed back to ReadTestEndpoint, but using it
// as a real EndpointInfo would read the wrong layout.
Drex::EndpointInfo* AsEndpoint(TestEndpoint& endpoint) {
    return reinterpret_cast<Drex::EndpointInfo*>(&endpoint);
}

// Handed to SelectRoute as the way to read an endpoint, which is what lets the fake records work.
// It must undo exactly the cast made in AsEndpoint.
Drex::RouteEndpointMethod ReadTestEndpoint(const Drex::EndpointInfo& endpoint) {
    const auto& test = reinterpret_cast<const TestEndpoint&>(endpoint);
    return {test.method, test.methodName};
}

Drex::FunctionInfo* Function(int id) {
    // Distinct, never dereferenced function identities.
    static char functions[16];
    // The array is static, so the same id gives the same address on every call. Ids must lie in 0
    // to 15.
    return reinterpret_cast<Drex::FunctionInfo*>(&functions[id]);
}

class SelectRouteTest : public ::testing::Test {
protected:
    // The order of the Add calls matters, since ties go to the earlier route. The route holds a
    // pointer to the endpoint, which therefore has to outlive later Select calls.
    void Add(int function, const char* routeTemplate, TestEndpoint* endpoint = nullptr) {
        routes.emplace_back(Function(function), endpoint ? AsEndpoint(*endpoint) : nullptr, routeTemplate);
    }

    bool Select(const std::string& path, uint32_t method = 2, const std::string& methodName = "") {
        // Starts from a blank match, so results of an earlier Select in the same test cannot pass
        // for new ones.
        match = RouteMatch{};
        match.path = path;
        match.method = method;
        match.methodName = methodName;
        return Drex::SelectRoute(match, routes, &ReadTestEndpoint);
    }

    std::vector<Route> routes;
    RouteMatch match;
};

TEST_F(SelectRouteTest, NothingMatches) {
    Add(0, "/a/{id}");
    Add(1, "/b");
    EXPECT_FALSE(Select("/c"));
    EXPECT_EQ(match.function, nullptr);
    EXPECT_EQ(match.endpoint, nullptr);
    EXPECT_TRUE(match.captures.empty());
    routes.clear();
    EXPECT_FALSE(Select("/a/1"));
}

// The total number of captured bytes decides, not the number of placeholders or the order alone. A
// later route must be strictly shorter to replace the current best.
TEST_F(SelectRouteTest, ShortestCapturesWinEarlierOnATie) {
    Add(0, "/{+p}");
    Add(1, "/a/{id}");
    Add(2, "/{x}/b");
    ASSERT_TRUE(Select("/a/b"));
    // "/{+p}" takes a/b (3 bytes); the two others take one byte each, and the earlier of them stays.
    EXPECT_EQ(match.function, Function(1));
    EXPECT_EQ(match.captures, (RouteCaptures{{"id", "b"}}));
}

// The literal captures nothing and so beats the one byte that {x} takes. The second, identical
// literal cannot displace the first.
TEST_F(SelectRouteTest, LiteralMatchEndsTheSearch) {
    Add(0, "/a/{x}");
    Add(1, "/a/b");
    Add(2, "/a/b");
    ASSERT_TRUE(Select("/a/b"));
    EXPECT_EQ(match.function, Function(1));
    EXPECT_TRUE(match.captures.empty());
}

// On "/a/" the placeholder captures an empty string, so both routes total 0 bytes. A literal gets
// no preference beyond its zero total.
TEST_F(SelectRouteTest, EqualTotalsKeepTheEarlierRouteEvenBeforeALiteral) {
    Add(0, "/a/{x}");
    Add(1, "/a/");
    ASSERT_TRUE(Select("/a/"));
    EXPECT_EQ(match.function, Function(0));
    EXPECT_EQ(match.captures, (RouteCaptures{{"x", ""}}));
}

// Matching runs on the raw path, which is why the literal "%41" in the second template fits. If
// raw lengths were compared, x would count 3 bytes against 1 and the second route would win.
TEST_F(SelectRouteTest, DecodedLengthsAreCompared) {
    Add(0, "/a/{x}");
    Add(1, "/{y}/%41");
    // x captures "%41" decoded to "A" (1 byte); y captures "a" (1 byte): a tie, the first stays.
    ASSERT_TRUE(Select("/a/%41"));
    EXPECT_EQ(match.function, Function(0));
    EXPECT_EQ(match.captures, (RouteCaptures{{"x", "A"}}));
}

TEST_F(SelectRouteTest, MethodChecks) {
    TestEndpoint post{6, ""};
    // Method 0 on an endpoint accepts every request method and ignores the method name, just like
    // a route that has no endpoint.
    TestEndpoint any{0, ""};
    TestEndpoint purge{8, "PURGE"};
    Add(0, "/post", &post);
    Add(1, "/any", &any);
    Add(2, "/purge", &purge);
    Add(3, "/free");

    EXPECT_FALSE(Select("/post", 2));
    EXPECT_TRUE(Select("/post", 6));
    EXPECT_EQ(match.endpoint, AsEndpoint(post));
    EXPECT_FALSE(Select("/post", 6, "POST"));  // a listed method carries no name

    for (uint32_t method : {0u, 1u, 2u, 7u, 8u}) EXPECT_TRUE(Select("/any", method, "X")) << method;
    for (uint32_t method : {0u, 2u, 8u}) EXPECT_TRUE(Select("/free", method, "X")) << method;
    EXPECT_EQ(match.endpoint, nullptr);

    // For code 8 the code and the name must both agree: another name, an empty name, or the right
    // name under code 2 is refused.
    EXPECT_TRUE(Select("/purge", 8, "PURGE"));
    EXPECT_FALSE(Select("/purge", 8, "LINK"));
    EXPECT_FALSE(Select("/purge", 8, ""));
    EXPECT_FALSE(Select("/purge", 2, "PURGE"));
}

// The first route also fits the path and captures less (1 byte against 2), but its endpoint wants
// method 6. It must neither win nor leave its x among the captures.
TEST_F(SelectRouteTest, RejectedRoutesLeaveNoCaptures) {
    TestEndpoint post{6, ""};
    TestEndpoint get{2, ""};
    Add(0, "/a/{x}", &post);
    Add(1, "/{y}/{+z}", &get);
    ASSERT_TRUE(Select("/a/b", 2));
    EXPECT_EQ(match.function, Function(1));
    EXPECT_EQ(match.captures, (RouteCaptures{{"y", "a"}, {"z", "b"}}));
}

// --- Decoding ---------------------------------------------------------------------------------------------

TEST(UrlDecodeTest, Table) {
    // Decoding is a single pass, so "%2B" becomes '+' and is not turned into a space. A '%' with
    // fewer than two bytes after it is dropped, as in "100%", while one followed by two bytes that
    // are not both hex digits stays. In "%%41" the first '%' stays because "%4" is not hex, then
    // "%41" gives 'A'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain/text", "plain/text"},
        {"%41%62", "Ab"},
        {"%4a%4A", "JJ"},
        {"%C3%A9", "\xC3\xA9"},
        {"%00", std::string(1, '\0')},
        {"%ff", "\xFF"},
        {"a+b", "a b"},
        {"%2B", "+"},
        {"100%", "100"},
        {"%4", "4"},
        {"%", ""},
        {"x%4%41", "x%4A"},  // "%4%" is not an escape; "%41" is
        // What is not an escape stays as it was sent.
        {"%zz", "%zz"},
        {"%4g1", "%4g1"},
        {"%%41", "%A"},
        {"%+20", "% 20"},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(Drex::UrlDecode(text), decoded) << text;
}

}  // namespace
