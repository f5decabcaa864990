/*
 * Copies the linked tables of a plugin into an ApiDescription and answers lookups on the copy.
 * ReadApiDescription walks the endpoint, type and event chains through one Reader, which turns bad
 * pointers and counts into lines in problems and lets reading go on. Texts are copied, while an
 * endpoint's record, handler and dispatchRecord remain pointers into the plugin and are good only
 * while it is loaded. Find picks an endpoint by method code and route template; a template is
 * split into parts, expanded into tokens and run over the path as a set of states.
 */
#include "host/description.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace KuaHost {

namespace {

// Far above any real table; a larger count is taken for garbage and not followed.
constexpr uint32_t kMaxRecords = 1u << 16;
// The location chain carries no count, so this limit is what ends the walk when the chain loops
// back on itself.
constexpr uint32_t kMaxLocations = 1024;

// Reads single texts, text lists and record chains, and appends what is wrong with them to a list
// the caller owns. It keeps a reference to that list, so the list must outlive the reader.
class Reader {
public:
    explicit Reader(std::vector<std::string>& problems) : problems_(problems) {}

    void Problem(const std::string& where, const std::string& what) {
        problems_.push_back(where + ": " + what);
    }

    // A null text becomes an empty one and a problem line, so the caller can assign the result
    // without a check. The copy does not depend on the plugin's memory later.
    std::string Text(const char* text, const std::string& where, const char* field) {
        if (!text) {
            Problem(where, std::string("null text for ") + field);
            return {};
        }
        return text;
    }

    // Walks count records of a chain; visit(record, index) reads one. Reports a chain that ends before
    // count records or goes on after them.
    template <class Record, class Visit>
    void Chain(const Record* first, uint32_t count, const std::string& where, Visit visit) {
        if (count == 0) return;  // the pointer of an empty array is not to be followed
        if (count > kMaxRecords) {
            Problem(where, "absurd record count " + std::to_string(count));
            return;
        }
        const Record* record = first;
        for (uint32_t i = 0; i < count; ++i) {
            if (!record) {
                Problem(where, "chain ends after " + std::to_string(i) + " of " + std::to_string(count) +
                                   " records");
                return;
            }
            visit(*record, i);
            const Record* next = record->next;
            // Looks one link past the last counted record and no further. With a count of 2 and
            // three records linked, two are visited and the surplus is reported once.
            if (i + 1 == count && next) {
                Problem(where, "chain goes on after its " + std::to_string(count) + " records");
            }
            record = next;
        }
    }

    std::vector<std::string> Texts(const char* const* texts, uint32_t count, const std::string& where) {
        std::vector<std::string> out;
        if (count == 0) return out;
        // The pointer is tested after the count, so a null array with count 0 is a valid empty
        // list and not a problem.
        if (!texts || count > kMaxRecords) {
            Problem(where, "text list of " + std::to_string(count) + " entries without a readable array");
            return out;
        }
        out.reserve(count);
        // A null entry is kept as an empty text, so the remaining entries keep their positions.
        for (uint32_t i = 0; i < count; ++i) out.push_back(Text(texts[i], where, "list entry"));
        return out;
    }

    std::vector<ApiArgument> Arguments(const PluginApiArgument* first, uint32_t count,
                                       const std::string& where) {
        std::vector<ApiArgument> out;
        Chain(first, count, where + " arguments", [&](const PluginApiArgument& r, uint32_t i) {
            // The place is built up level by level, so a problem reads like "endpoint 3 argument
            // 1: null text for name".
            const std::string at = where + " argument " + std::to_string(i);
            ApiArgument a;
            a.name = Text(r.name, at, "name");
            a.description = Text(r.description, at, "description");
            a.kind = r.kind;
            a.elementKind = r.elementKind;
            a.typeName = Text(r.typeName, at, "typeName");
            a.optional = r.optional != 0;
            out.push_back(std::move(a));
        });
        return out;
    }

private:
    std::vector<std::string>& problems_;
};

}  // namespace

ApiDescription ReadApiDescription(const PluginApiDescription* description) {
    ApiDescription out;
    // The reader writes straight into the result, so problems stand there in the order they were
    // found.
    Reader reader(out.problems);
    if (!description) {
        reader.Problem("description", "no PluginApiDescription");
        return out;
    }
    // Copies the head record only; the chains it points to are still read from the plugin's
    // memory.
    const PluginApiDescription header = *description;

    reader.Chain(header.endpoints, header.endpointCount, "endpoints",
                 [&](const PluginApiEndpoint& r, uint32_t i) {
                     const std::string at = "endpoint " + std::to_string(i);
                     ApiEndpoint e;
                     e.record = &r;
                     e.name = reader.Text(r.name, at, "name");
                     e.nameSpace = reader.Text(r.nameSpace, at, "nameSpace");
                     e.arguments = reader.Arguments(r.arguments, r.argumentCount, at);
                     e.resultKind = r.resultKind;
                     e.resultElementKind = r.resultElementKind;
                     e.resultTypeName = reader.Text(r.resultTypeName, at, "resultTypeName");
                     e.description = reader.Text(r.description, at, "description");
                     e.help = reader.Text(r.help, at, "help");
                     e.threadSafe = r.threadSafe != 0;
                     e.async = reader.Text(r.async, at, "async");
                     e.tags = reader.Texts(r.tags, r.tagCount, at + " tags");
                     e.dispatchRecord = r.dispatchRecord;
                     e.handler = r.handler;
                     // The endpoint is kept even without a handler. Host::Call tests the handler
                     // again before it calls an endpoint.
                     if (!e.handler) reader.Problem(at, "no handler");
                     const PluginApiArgumentLocation* location = r.locations;
                     for (uint32_t n = 0; location; ++n, location = location->next) {
                         // The first 1024 locations are kept; a 1025th record stops the walk and
                         // is reported, and the rest of the endpoint is still read.
                         if (n == kMaxLocations) {
                             reader.Problem(at, "argument-location chain does not end");
                             break;
                         }
                         e.locations.push_back(location->location);
                     }
                     e.path = reader.Text(r.path, at, "path");
                     e.method = r.method;
                     e.flag = r.flag;
                     reader.Chain(r.nameLists, r.nameListCount, at + " name lists",
                                  [&](const PluginApiNameList& list, uint32_t k) {
                                      e.nameLists.push_back(reader.Texts(
                                          list.names, list.count, at + " name list " + std::to_string(k)));
                                  });
                     e.methodName = reader.Text(r.methodName, at, "methodName");
                     out.endpoints.push_back(std::move(e));
                 });

    reader.Chain(header.types, header.typeCount, "types", [&](const PluginApiType& r, uint32_t i) {
        const std::string at = "type " + std::to_string(i);
        ApiType t;
        t.name = reader.Text(r.name, at, "name");
        t.nameSpace = reader.Text(r.nameSpace, at, "nameSpace");
        t.size = r.size;
        t.description = reader.Text(r.description, at, "description");
        t.tags = reader.Texts(r.tags, r.tagCount, at + " tags");
        if (r.fields && r.values) reader.Problem(at, "both a field and an enumerator pointer");
        // One count serves both kinds of member, and the pointer decides which kind it is. If both
        // pointers are set, the fields are read and the enumerators ignored. If neither is set, a
        // count of 0 passes quietly, and any other count within the limit is reported as a chain
        // that ends after 0 records.
        if (r.fields) {
            reader.Chain(r.fields, r.count, at + " fields", [&](const PluginApiField& f, uint32_t k) {
                const std::string fat = at + " field " + std::to_string(k);
                ApiField field;
                field.name = reader.Text(f.name, fat, "name");
                field.description = reader.Text(f.description, fat, "description");
                field.offset = f.offset;
                field.kind = f.kind;
                field.elementKind = f.elementKind;
                field.typeName = reader.Text(f.typeName, fat, "typeName");
                field.optional = f.optional != 0;
                t.fields.push_back(std::move(field));
            });
        } else {
            reader.Chain(r.values, r.count, at + " enumerators",
                         [&](const PluginApiEnumValue& v, uint32_t k) {
                             const std::string vat = at + " enumerator " + std::to_string(k);
                             // The order in the braces follows the members of ApiEnumValue: name,
                             // description, value. Braces also evaluate from left to right, so a
                             // problem with the name comes before one with the description.
                             t.values.push_back({reader.Text(v.name, vat, "name"),
                                                 reader.Text(v.description, vat, "description"), v.value});
                         });
        }
        out.types.push_back(std::move(t));
    });

    reader.Chain(header.events, header.eventCount, "events", [&](const PluginApiEvent& r, uint32_t i) {
        const std::string at = "event " + std::to_string(i);
        ApiEvent ev;
        ev.name = reader.Text(r.name, at, "name");
        ev.nameSpace = reader.Text(r.nameSpace, at, "nameSpace");
        ev.dataType = reader.Text(r.dataType, at, "dataType");
        ev.description = reader.Text(r.description, at, "description");
        ev.tags = reader.Texts(r.tags, r.tagCount, at + " tags");
        out.events.push_back(std::move(ev));
    });
    return out;
}

namespace {

// A piece of a route template. The literal is filled only for kind 0; placeholder names are
// dropped, because matching does not need them.
struct TemplatePart {
    int kind = 0;  // 0 literal, 1 {name}, 2 {+name}, 3 {#name}
    std::string literal;
};

// Cuts a template into literals and placeholders in one pass. "/a/{id}/b{+rest}" gives the literal
// "/a/", kind 1, the literal "/b" and kind 2. Here kind is 0 outside braces and holds the
// placeholder's kind inside them; named tells whether a character has followed the brace.
std::vector<TemplatePart> SplitTemplate(std::string_view routeTemplate) {
    std::vector<TemplatePart> parts;
    int kind = 0;
    bool named = false;
    auto literal = [&](char c) {
        // Neighbouring literal characters share one part; a new one starts only at the beginning
        // or after a placeholder.
        if (parts.empty() || parts.back().kind != 0) parts.push_back({});
        parts.back().literal.push_back(c);
    };
    for (char c : routeTemplate) {
        if (c == '{') {
            kind = 1;
        } else if (c == '}') {
            if (kind != 0) parts.push_back({kind, {}});
            kind = 0;
            named = false;
        } else if (kind != 0) {
            // The sign counts only directly after the brace: "{+x}" is kind 2, while "{x+}" stays
            // kind 1 with the plus as part of the name.
            if (kind == 1 && !named && (c == '+' || c == '#')) {
                kind = c == '+' ? 2 : 3;
            }
            named = true;
        } else {
            literal(c);
        }
    }
    return parts;  // a placeholder still open at the end contributes nothing
}

// One step of the matcher: a literal byte, or a run of bytes (without '/' for {name}, any for {+name}).
struct MatchToken {
    enum Kind { Byte, RunWithoutSlash, AnyRun } kind;
    char byte;
};

// Flattens the parts into single matching steps. The literal "ab" becomes two byte tokens, and a
// placeholder becomes one run token.
std::vector<MatchToken> Tokens(const std::vector<TemplatePart>& parts) {
    std::vector<MatchToken> tokens;
    for (const TemplatePart& part : parts) {
        switch (part.kind) {
            case 0:
                for (char c : part.literal) tokens.push_back({MatchToken::Byte, c});
                break;
            case 1:
                tokens.push_back({MatchToken::RunWithoutSlash, 0});
                break;
            case 2:
                tokens.push_back({MatchToken::AnyRun, 0});
                break;
            default:
                // The '#' must be present but the run after it may be empty: "x{#f}" fits "x#" and
                // "x#top", but not "x".
                tokens.push_back({MatchToken::Byte, '#'});
                tokens.push_back({MatchToken::AnyRun, 0});
        }
    }
    return tokens;
}

// Runs the template as a set of states over the path, one byte at a time: time linear in the path for a
// given template, whatever the template holds (a backtracking matcher goes exponential on templates with
// several runs next to each other).
bool MatchTokens(const std::vector<MatchToken>& tokens, std::string_view path) {
    // State i means that the first i tokens can account for the path read so far, so there are n +
    // 1 states. For "/a{x}" the tokens are '/', 'a' and a run. On "/ab" the states go from {0} to
    // {1}, to {2,3} and to {2,3} again; 3 is the end, so the path fits.
    const size_t n = tokens.size();
    std::vector<char> current(n + 1, 0);
    std::vector<char> next(n + 1, 0);
    // A run may match nothing: a state before a run is also the state after it.
    auto close = [&](std::vector<char>& states) {
        // Ascending order matters: a mark set at i + 1 is seen in the next step, so several runs
        // in a row are passed in one sweep.
        for (size_t i = 0; i < n; ++i) {
            if (states[i] && tokens[i].kind != MatchToken::Byte) states[i + 1] = 1;
        }
    };
    current[0] = 1;
    close(current);
    for (const char c : path) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            if (!current[i]) continue;
            const MatchToken& token = tokens[i];
            if (token.kind == MatchToken::Byte) {
                // A literal byte is used up and moves on to the next state.
                if (token.byte == c) next[i + 1] = any = true;
            } else if (token.kind == MatchToken::AnyRun || c != '/') {
                // A run swallows the byte and stays where it is; close then adds the state behind
                // it, as the run may also end here.
                next[i] = any = true;
            }
        }
        // With no state left, no later byte can revive the match.
        if (!any) return false;
        close(next);
        current.swap(next);
    }
    // The last state must be reached exactly when the path ends, so a template that fits only the
    // start of the path does not match.
    return current[n] != 0;
}

}  // namespace

bool MatchRouteTemplate(std::string_view routeTemplate, std::string_view path) {
    const auto parts = SplitTemplate(routeTemplate);
    // Together with the linear matcher this bounds the work. It counts parts, not characters: one
    // long literal is a single part.
    if (parts.size() > 64) return false;  // not a template of this system
    return MatchTokens(Tokens(parts), path);
}

const ApiEndpoint* ApiDescription::Find(std::string_view method, std::string_view url) const {
    // MethodCode compares exactly, so "get" is code 8 and fits only an endpoint for any method or
    // one that carries the name "get".
    const uint32_t code = MethodCode(method);
    // Without a '?' the search gives npos, and substr then takes the whole url.
    const std::string_view path = url.substr(0, url.find('?'));
    const ApiEndpoint* found = nullptr;
    for (const ApiEndpoint& endpoint : endpoints) {
        if (endpoint.method != 0 && endpoint.method != code) continue;
        if (endpoint.method == 8 && endpoint.methodName != method) continue;
        // An endpoint without a route path is reached by its function name, which then serves as
        // the template.
        const std::string& routeTemplate = endpoint.path.empty() ? endpoint.name : endpoint.path;
        if (routeTemplate.find('{') == std::string::npos) {
            if (routeTemplate == path) return &endpoint;
        } else if (!found && MatchRouteTemplate(routeTemplate, path)) {
            // The first fitting placeholder template is remembered but the scan goes on, since a
            // literal one may follow. With "/a/{id}" before "/a/me", the path "/a/me" gets the
            // second endpoint and "/a/7" the first.
            found = &endpoint;
        }
    }
    return found;
}

// With duplicate names the first in chain order wins. The pointer leads into the types vector, so
// it is lost when the description is replaced or cleared.
const ApiType* ApiDescription::FindType(std::string_view name) const {
    for (const ApiType& type : types) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

const ApiEvent* ApiDescription::FindEvent(std::string_view name) const {
    for (const ApiEvent& event : events) {
        if (event.name == name) return &event;
    }
    return nullptr;
}

uint32_t MethodCode(std::string_view method) {
    // The code is the position plus one, so this order must stay the same as in the table of
    // MethodText, which maps the codes back.
    static constexpr std::array<const char*, 7> names = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                         "PATCH",  "POST", "PUT"};
    if (method.empty()) return 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (method == names[i]) return static_cast<uint32_t>(i + 1);
    }
    return 8;
}

const char* MethodText(uint32_t code) {
    static constexpr std::array<const char*, 7> names = {"DELETE", "GET",  "HEAD", "OPTIONS",
                                                         "PATCH",  "POST", "PUT"};
    return code >= 1 && code <= 7 ? names[code - 1] : "";
}

}  // namespace KuaHost
