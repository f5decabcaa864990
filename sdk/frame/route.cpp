#include "sdk/frame/route.h"

#include <array>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace Drex {

const char* HttpMethodName(uint32_t code) {
    switch (code) {
        case 1:
            return "DELETE";
        case 2:
            return "GET";
        case 3:
            return "HEAD";
        case 4:
            return "OPTIONS";
        case 5:
            return "PATCH";
        case 6:
            return "POST";
        case 7:
            return "PUT";
        default:
            return "";
    }
}

uint32_t ToHttpMethod(uint32_t code) {
    return code >= 1 && code <= 8 ? code : 0;
}

namespace {

constexpr std::string_view kSegmentGroup = "([^/]*)";
constexpr std::string_view kAnyGroup = "(.*)";
constexpr std::string_view kFragmentGroup = "#(.*)";

// What a byte of a template or an expression is to the compiler and the parser.
enum ByteClass : uint8_t {
    kPlain = 0,    // copied as it stands
    kSpecial = 1,  // ^ $ . * + ? ( ) [ ] | and the backslash: escaped in an expression
    kBrace = 2,    // { and }: placeholders in a template, never in an expression
};

constexpr std::array<uint8_t, 256> MakeByteClasses() {
    std::array<uint8_t, 256> classes{};
    for (char c : std::string_view("^$.*+?()[]|\\")) classes[static_cast<unsigned char>(c)] = kSpecial;
    classes[static_cast<unsigned char>('{')] = kBrace;
    classes[static_cast<unsigned char>('}')] = kBrace;
    return classes;
}

constexpr std::array<uint8_t, 256> kByteClasses = MakeByteClasses();

uint8_t ClassOf(char c) {
    return kByteClasses[static_cast<unsigned char>(c)];
}

// The characters that a literal byte of a template is escaped for.
bool IsRegexSpecial(char c) {
    return ClassOf(c) == kSpecial;
}

// The end of the run of plain bytes of text that starts at i.
size_t PlainRunEnd(std::string_view text, size_t i) {
    while (i < text.size() && ClassOf(text[i]) == kPlain) ++i;
    return i;
}

std::string_view GroupText(RouteParameterKind kind) {
    switch (kind) {
        case RouteParameterKind::Reserved:
            return kAnyGroup;
        case RouteParameterKind::Fragment:
            return kFragmentGroup;
        default:
            return kSegmentGroup;
    }
}

// --- Matcher ---------------------------------------------------------------------------------------------
//
// An expression is a leading literal L0 followed by groups G1..Gk, each followed by its literal Li. A group
// is a greedy run of one class: "[^/]" (anything but '/') or "." (anything but '\n' and '\r', as in
// ECMAScript). Since the literals are fixed, a match is fixed by the positions s1..sk where the literals
// L1..Lk begin, and ECMAScript's backtracking order prefers the lexicographically largest (s1, s2, ...):
// each group as long as the rest still allows. The search below walks candidates in exactly that order
// but never tries one position twice at one level: whether Lj at s can be completed does not depend on
// how the match got there, and the group starts handed to one level only ever decrease, so each level
// keeps one interval of positions already known to fail. Every level thus looks at each position of the
// text at most once: O(n) per group (times the length of its literal), without recursion.

enum class GroupClass : uint8_t { Segment, Any };

bool IsExcluded(GroupClass groupClass, char c) {
    return groupClass == GroupClass::Segment ? c == '/' : (c == '\n' || c == '\r');
}

// A literal as it stands in the expression: escaped bytes are a backslash and the byte.
struct Literal {
    const char* text = nullptr;
    size_t escapedLength = 0;
    size_t length = 0;  // bytes it matches

    // Needs pos + length <= subject.size().
    bool At(std::string_view subject, size_t pos) const {
        const char* p = subject.data() + pos;
        for (size_t i = 0; i < escapedLength; ++i, ++p) {
            char c = text[i];
            if (c == '\\') c = text[++i];
            if (*p != c) return false;
        }
        return true;
    }
};

struct Level {
    GroupClass groupClass = GroupClass::Segment;
    Literal literal;  // the literal after the group

    // Search state of one match.
    bool fits = false;     // the literal fits into the text at all
    size_t limit = 0;      // last position at which the literal fits
    size_t start = 0;      // where the group begins in the current attempt
    size_t next = 0;       // candidates left untried: [start, next)
    size_t end = 0;        // the candidate taken: where the group ends
    bool entered = false;  // start <= limit: the attempt had candidates to rule out
    // Candidates from knownLow up to the window's end (min(next excluded byte, limit)) cannot be
    // completed. Later windows start lower and end no later, so their part from knownLow on is ruled out.
    bool known = false;
    size_t knownLow = 0;
};

// Splits an expression of CompileRouteTemplate into its parts; false for any other text. With null
// outputs it only validates and counts.
bool ParseExpression(std::string_view expression, Literal* head, Level* levels, size_t& groupCount) {
    Literal scratch;
    Literal* current = head ? head : &scratch;
    *current = Literal{expression.data(), 0, 0};
    size_t count = 0;
    size_t i = 0;
    while (i < expression.size()) {
        char c = expression[i];
        if (ClassOf(c) == kPlain) {
            const size_t end = PlainRunEnd(expression, i);
            current->escapedLength += end - i;
            current->length += end - i;
            i = end;
        } else if (c == '\\') {
            if (i + 1 >= expression.size() || !IsRegexSpecial(expression[i + 1])) return false;
            current->escapedLength += 2;
            current->length += 1;
            i += 2;
        } else if (c == '(') {
            GroupClass groupClass;
            std::string_view rest = expression.substr(i);
            if (rest.starts_with(kSegmentGroup)) {
                groupClass = GroupClass::Segment;
                i += kSegmentGroup.size();
            } else if (rest.starts_with(kAnyGroup)) {
                groupClass = GroupClass::Any;
                i += kAnyGroup.size();
            } else {
                return false;
            }
            if (levels) {
                levels[count].groupClass = groupClass;
                current = &levels[count].literal;
            } else {
                current = &scratch;
            }
            *current = Literal{expression.data() + i, 0, 0};
            ++count;
        } else {
            return false;  // a special byte unescaped, or a brace
        }
    }
    groupCount = count;
    return true;
}

// Starts an attempt of level at group start e. Candidates are the ends s in [e, min(next excluded byte,
// limit)] that are not already ruled out.
void Enter(Level& level, std::string_view text, size_t e) {
    level.start = e;
    level.next = e;
    level.entered = false;
    if (!level.fits || e > level.limit) return;
    level.entered = true;
    // Earlier attempts started above e, so only [e, knownLow) is new ground; without one, up to limit.
    const size_t bound = level.known ? level.knownLow : level.limit;
    size_t x = e;
    while (x < bound && !IsExcluded(level.groupClass, text[x])) ++x;
    // Reaching knownLow means the window runs on into the ruled-out part: stop just before it.
    level.next = level.known && x == bound ? x : x + 1;
}

// Next candidate, largest first; the last level must end its literal at the end of the text.
bool NextCandidate(Level& level, std::string_view text, bool last) {
    while (level.next > level.start) {
        size_t s = --level.next;
        if (last && s != level.limit) {
            level.next = level.start;
            return false;
        }
        if (level.literal.At(text, s)) {
            level.end = s;
            return true;
        }
    }
    return false;
}

void Exhaust(Level& level) {
    if (!level.entered) return;
    level.known = true;
    level.knownLow = level.start;
}

// Routes hold a handful of groups; more than this is served from the heap.
constexpr size_t kInlineGroups = 16;

std::string DecodeUrl(std::string_view text);

}  // namespace

RoutePattern::RoutePattern(std::string expression) : expression_(std::move(expression)) {
    size_t count = 0;
    isSet_ = ParseExpression(expression_, nullptr, nullptr, count);
    groupCount_ = isSet_ ? count : 0;
}

bool RoutePattern::Match(std::string_view text, std::span<RouteGroupSpan> groups) const {
    if (!isSet_ || groups.size() < groupCount_) return false;
    const size_t k = groupCount_;

    // Room for the inline levels without making them: only the k levels of this pattern are made.
    static_assert(std::is_trivially_destructible_v<Level>);
    alignas(Level) unsigned char inlineLevels[sizeof(Level) * kInlineGroups];
    std::unique_ptr<Level[]> heapLevels;
    Level* levels;
    if (k > kInlineGroups) {
        heapLevels = std::make_unique<Level[]>(k);
        levels = heapLevels.get();
    } else {
        for (size_t j = 0; j < k; ++j) new (inlineLevels + j * sizeof(Level)) Level();
        levels = std::launder(reinterpret_cast<Level*>(inlineLevels));
    }
    Literal head;
    size_t count = 0;
    ParseExpression(expression_, &head, levels, count);

    const size_t n = text.size();
    if (head.length > n || !head.At(text, 0)) return false;
    if (k == 0) return n == head.length;

    for (size_t j = 0; j < k; ++j) {
        levels[j].fits = levels[j].literal.length <= n;
        levels[j].limit = levels[j].fits ? n - levels[j].literal.length : 0;
    }

    size_t j = 0;
    Enter(levels[0], text, head.length);
    for (;;) {
        Level& level = levels[j];
        const bool last = j + 1 == k;
        if (NextCandidate(level, text, last)) {
            if (last) break;
            ++j;
            Enter(levels[j], text, level.end + level.literal.length);
        } else {
            Exhaust(level);
            if (j == 0) return false;
            --j;
        }
    }
    for (size_t g = 0; g < k; ++g)
        groups[g] = RouteGroupSpan{levels[g].start, levels[g].end - levels[g].start};
    return true;
}

std::string CompileRouteTemplate(const std::string& routeTemplate, std::vector<RouteParameter>& parameters) {
    // A first walk sizes the text and the list exactly: the dispatcher compiles a template per request.
    // Runs of plain bytes outside placeholders are taken whole.
    const std::string_view text(routeTemplate);
    size_t length = 0;
    size_t placeholders = 0;
    {
        uint32_t kind = 0;
        bool nameEmpty = true;
        for (size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (kind == 0 && ClassOf(c) == kPlain) {
                const size_t end = PlainRunEnd(text, i);
                length += end - i;
                i = end;
                continue;
            }
            ++i;
            if (c == '{') {
                kind = 1;
            } else if (c == '}') {
                if (kind != 0) {
                    length += GroupText(static_cast<RouteParameterKind>(kind)).size();
                    ++placeholders;
                    nameEmpty = true;
                    kind = 0;
                }
            } else if (kind != 0) {
                if (kind == 1 && nameEmpty && c == '+') {
                    kind = 2;
                } else if (kind == 1 && nameEmpty && c == '#') {
                    kind = 3;
                } else {
                    nameEmpty = false;
                }
            } else {
                length += 2;  // a special byte, escaped
            }
        }
    }

    std::string pattern;
    pattern.reserve(length);
    parameters.reserve(parameters.size() + placeholders);
    RouteParameterKind kind{};
    bool open = false;
    std::string name;  // kept across a '{' inside a placeholder: "{a{b}" names ab
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!open && ClassOf(c) == kPlain) {
            const size_t end = PlainRunEnd(text, i);
            pattern.append(text.data() + i, end - i);
            i = end;
            continue;
        }
        ++i;
        if (c == '{') {
            open = true;
            kind = RouteParameterKind::Simple;
        } else if (c == '}') {
            if (open) {
                pattern += GroupText(kind);
                parameters.push_back(RouteParameter{kind, std::move(name)});
                name.clear();
                open = false;
            }
        } else if (open) {
            if (kind == RouteParameterKind::Simple && name.empty() && c == '+') {
                kind = RouteParameterKind::Reserved;
            } else if (kind == RouteParameterKind::Simple && name.empty() && c == '#') {
                kind = RouteParameterKind::Fragment;
            } else {
                name.push_back(c);
            }
        } else {
            pattern.push_back('\\');
            pattern.push_back(c);
        }
    }
    return pattern;
}

Route::Route(FunctionInfo* function, EndpointInfo* endpoint, const std::string& routeTemplate)
    : function(function), endpoint(endpoint) {
    if (routeTemplate.find('{') != std::string::npos) {
        pattern = RoutePattern(CompileRouteTemplate(routeTemplate, parameters));
    } else {
        literalPath = routeTemplate;
    }
}

bool MatchRoute(RouteCaptures& captures, const std::string& path, const Route& route) {
    if (!route.literalPath.empty()) return path == route.literalPath;
    if (!route.pattern.IsSet()) return false;
    const size_t k = route.pattern.GroupCount();
    // Groups and parameters pair by position; a route whose lists disagree was not built from a template.
    if (k != route.parameters.size()) return false;

    std::array<RouteGroupSpan, kInlineGroups> inlineSpans;
    std::vector<RouteGroupSpan> heapSpans;
    std::span<RouteGroupSpan> spans(inlineSpans.data(), k);
    if (k > kInlineGroups) {
        heapSpans.resize(k);
        spans = heapSpans;
    }
    if (!route.pattern.Match(path, spans)) return false;
    std::string_view text(path);
    for (size_t i = 0; i < k; ++i) {
        captures.insert_or_assign(route.parameters[i].name,
                                  DecodeUrl(text.substr(spans[i].begin, spans[i].length)));
    }
    return true;
}

namespace {

bool AcceptsMethod(const RouteMatch& match, const Route& route, RouteEndpointMethodReader readMethod) {
    if (!route.endpoint) return true;
    const RouteEndpointMethod accepted = readMethod(*route.endpoint);
    return accepted.method == 0 ||
           (accepted.method == match.method && accepted.methodName == match.methodName);
}

}  // namespace

bool SelectRoute(RouteMatch& match, std::span<const Route> routes, RouteEndpointMethodReader readMethod) {
    bool selected = false;
    size_t selectedLength = 0;
    for (const Route& route : routes) {
        if (!route.literalPath.empty()) {
            // A literal route captures nothing: taken, it ends the search with an empty capture map.
            if (match.path != route.literalPath || !AcceptsMethod(match, route, readMethod)) continue;
            if (selected && selectedLength == 0) continue;
            match.function = route.function;
            match.endpoint = route.endpoint;
            if (!match.captures.empty()) match.captures.clear();
            return true;
        }
        RouteCaptures captures;
        if (!MatchRoute(captures, match.path, route) || !AcceptsMethod(match, route, readMethod)) continue;
        size_t length = 0;
        for (const auto& [name, value] : captures) length += value.size();
        if (selected && length >= selectedLength) continue;
        match.function = route.function;
        match.endpoint = route.endpoint;
        match.captures = std::move(captures);
        selected = true;
        selectedLength = length;
        if (match.captures.empty()) break;
    }
    return selected;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string DecodeUrl(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 < n) {
                int high = HexDigit(text[i + 1]);
                int low = HexDigit(text[i + 2]);
                if (high >= 0 && low >= 0) {
                    out.push_back(static_cast<char>(high * 16 + low));
                    i += 3;
                    continue;
                }
                // Not an escape: the text stays as it was sent.
                out.push_back('%');
            }
            ++i;
            continue;
        }
        out.push_back(c == '+' ? ' ' : c);
        ++i;
    }
    return out;
}

}  // namespace

std::string UrlDecode(const std::string& text) {
    return DecodeUrl(text);
}

}  // namespace Drex
