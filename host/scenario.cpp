/*
 * Runs a text script against a Host, one command per line, and reports the outcome as a status.
 * RunScenario reads and trims the lines; RunLine splits off the command word and drives the host,
 * its answer tables or the checks. Bad input throws ScriptError and a missed expectation throws
 * ExpectationFailed, which RunScenario turns into a message and a status. Expectations search the
 * host's record forward from a cursor kept in Run. Lines queued for a yield or a task reach that
 * Run through a weak pointer and leave their errors in it.
 */
#include "host/scenario.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace KuaHost {

namespace {

// Ends the run with status 2, where ExpectationFailed ends it with 1.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Also strips a carriage return, so scripts with CRLF line ends read the same.
std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Splits the first `count` words off `line`; what is left (trimmed) goes to rest.
std::vector<std::string> Words(const std::string& line, size_t count, std::string& rest) {
    // Fewer words than asked for come back when the line runs out, so callers check the size. Two
    // words off `GET /a {"x": 1}` give "GET" and "/a", with `{"x": 1}` in rest; blanks inside the
    // rest are kept.
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() < count) {
        at = line.find_first_not_of(" \t\r", at);
        // Only blanks were left: at is now npos, which makes rest empty below.
        if (at == std::string::npos) break;
        const size_t end = line.find_first_of(" \t\r", at);
        words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? line.size() : end;
    }
    rest = Trim(at < line.size() ? line.substr(at) : "");
    return words;
}

double Number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The empty text needs its own test: strtod stops at its end at once, which looks like a
    // complete read. Otherwise a stop before the end means trailing characters, as in "12x". Forms
    // such as "inf" and "nan" pass, so callers check the range.
    if (text.empty() || *end != '\0') throw ScriptError("not a number: " + text);
    return value;
}

// Seconds of virtual time: finite and not negative.
double Seconds(const std::string& text) {
    const double value = Number(text);
    if (!std::isfinite(value) || value < 0) throw ScriptError("not a duration in seconds: " + text);
    return value;
}

uint32_t Status(const std::string& text) {
    const double value = Number(text);
    // Written so that NaN fails too: only a whole number in range is converted.
    if (!(value >= 0 && value <= 999) || value != std::trunc(value))
        throw ScriptError("not a status: " + text);
    return static_cast<uint32_t>(value);
}

// Digits only, with no sign, point or blank. The length is not limited, so callers that convert
// with std::stoul also hold the text to 9 digits, which fits an unsigned long of 32 bits.
bool IsInteger(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

Value Json(const std::string& text) {
    Value value;
    std::string error;
    if (!Value::TryFromJson(text, value, error)) throw ScriptError("bad JSON: " + error);
    return value;
}

ApiVersion ParseVersion(const std::string& text) {
    ApiVersion version;
    unsigned major = 0, minor = 0, patch = 0;
    char tail = 0;
    // The trailing %c catches extra text: "1.2.3" converts three fields, "1.2.3x" four and "1.2"
    // two, and only three is accepted.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &tail) != 3) {
        throw ScriptError("not a version: " + text);
    }
    version.major = major;
    version.minor = minor;
    version.patch = patch;
    return version;
}

ResourceEventType EventType(const std::string& text) {
    if (text == "Create") return ResourceEventType::Create;
    if (text == "Update") return ResourceEventType::Update;
    if (text == "Delete") return ResourceEventType::Delete;
    throw ScriptError("not a resource event type (Create, Update, Delete): " + text);
}

// The answer part of "route" and "invoke" lines.
void Script(Route& route, const std::string& how, const std::string& rest, bool lcds) {
    std::string tail;
    if (how == "reply") {
        if (lcds) {
            auto words = Words(rest, 1, tail);
            if (words.empty()) throw ScriptError("reply needs a type name and a JSON body");
            // A type name without a body answers with JSON null.
            route.ReplyLcds(words[0], Json(tail.empty() ? "null" : tail));
            return;
        }
        auto words = Words(rest, 1, tail);
        // A leading whole number is a status only when something follows it: `404 {"a":1}` answers
        // with status 404, while a lone `404` is the JSON body 404 with the default status 200.
        if (!words.empty() && IsInteger(words[0]) && !tail.empty()) {
            route.Reply(Json(tail), Status(words[0]));
        } else {
            route.Reply(Json(rest));
        }
    } else if (how == "error") {
        auto words = Words(rest, 1, tail);
        if (words.empty()) throw ScriptError("error needs a status and a text");
        // For an invoke line, "stream" falls through to the unknown-answer error, as those
        // responders take only reply and error.
        route.Fail(Status(words[0]), tail);
    } else if (how == "stream" && !lcds) {
        std::string json = rest;
        std::optional<size_t> failAt;
        // The mark is 9 characters long with both its blanks, hence mark + 9 below. `["ab","c"]
        // fail-at 1` splits into the array and piece 1. The search runs from the end, because the
        // option comes last.
        const size_t mark = rest.rfind(" fail-at ");
        if (mark != std::string::npos) {
            const std::string at = Trim(rest.substr(mark + 9));
            // The length limit keeps std::stoul from throwing its own out-of-range error.
            if (!IsInteger(at) || at.size() > 9) throw ScriptError("fail-at needs a piece number: " + at);
            failAt = static_cast<size_t>(std::stoul(at));
            json = Trim(rest.substr(0, mark));
        }
        const Value pieces = Json(json);
        if (!pieces.IsCollection()) throw ScriptError("stream needs a JSON array of texts");
        std::vector<std::string> texts;
        for (const Value& piece : pieces.Items()) {
            if (!piece.IsString()) throw ScriptError("stream pieces must be texts");
            texts.push_back(piece.Text());
        }
        // Piece n of n pieces is the read after the last one; a later piece is never read.
        if (failAt && *failAt > texts.size()) {
            // Answer::WithStream refuses the same value with std::invalid_argument; testing here
            // first gives an error in the script's own terms.
            throw ScriptError("fail-at " + std::to_string(*failAt) + " is beyond the " +
                              std::to_string(texts.size()) + " pieces of the stream: no read would fail");
        }
        route.Stream(std::move(texts), failAt);
    } else {
        throw ScriptError("unknown answer: " + how);
    }
}

// `[1, "a"]` gives two unnamed parameters and `{"id": 7}` one named "id". Empty text means no
// parameters, but a lone number, text or null is refused.
std::vector<Parameter> Parameters(const std::string& text) {
    std::vector<Parameter> parameters;
    if (text.empty()) return parameters;
    const Value value = Json(text);
    if (value.IsCollection()) {
        for (const Value& item : value.Items()) parameters.push_back({std::nullopt, item});
    } else if (value.IsStructure()) {
        for (const auto& [name, item] : value.Members()) parameters.push_back({name, item});
    } else {
        throw ScriptError("call parameters are a JSON array (positional) or object (named)");
    }
    return parameters;
}

// ---- Expectations

struct ExpectationFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What an expect or expect-none line looks for in the record.
struct Expectation {
    enum class What { Log, Line, Request, Send, Answer };
    // Selects which of the fields below Matches looks at; the others keep their defaults.
    What what = What::Line;
    std::string text;  // log, line: contained in the crossing ("": any); answer: contained in its error text
    std::string method;
    std::string name;               // request: url; send: event name ("": any)
    std::optional<Value> fragment;  // request: parameters; send: payload; answer: body
    // answer: must be equal to the entry's status, there being no form that accepts any.
    uint32_t status = 0;
    std::string shown;  // the expectation as written
};

bool IsNumber(const Value& value) {
    return value.kind() == Value::Kind::Signed || value.kind() == Value::Kind::Unsigned ||
           value.kind() == Value::Kind::Float;
}

bool SameNumber(const Value& a, const Value& b) {
    using Kind = Value::Kind;
    // One float is enough to compare both sides as doubles, so 1 written in a script equals a
    // recorded 1.0.
    if (a.kind() == Kind::Float || b.kind() == Kind::Float) {
        auto asDouble = [](const Value& v) {
            return v.kind() == Kind::Float    ? v.AsFloat()
                   : v.kind() == Kind::Signed ? static_cast<double>(v.AsSigned())
                                              : static_cast<double>(v.AsUnsigned());
        };
        return asDouble(a) == asDouble(b);
    }
    if (a.kind() == b.kind())
        return a.kind() == Kind::Signed ? a.AsSigned() == b.AsSigned() : a.AsUnsigned() == b.AsUnsigned();
    // Here one side is signed and the other unsigned; s and u name them whichever way round they
    // came.
    const Value& s = a.kind() == Kind::Signed ? a : b;
    const Value& u = a.kind() == Kind::Signed ? b : a;
    // The sign is tested before the cast: -1 would otherwise turn into the largest uint64_t and
    // equal that value.
    return s.AsSigned() >= 0 && static_cast<uint64_t>(s.AsSigned()) == u.AsUnsigned();
}

// A fragment fits a value when its objects' members are all found (by key) and fit, its arrays have as
// many items as the value's and each fits, numbers are equal whatever their kind, and everything else
// is equal. Members the fragment leaves out are not looked at. Depth is bounded by Value::kMaxDepth.
bool Fits(const Value& fragment, const Value& actual) {
    // `{"a":1}` fits `{"a":1.0,"b":2}` because b is not asked for, and `{}` fits any object. The
    // fragment's side decides the rule, so swapping the two arguments changes the result.
    if (fragment.IsStructure()) {
        if (!actual.IsStructure()) return false;
        for (const auto& [key, member] : fragment.Members()) {
            const Value* found = actual.Find(key);
            if (!found || !Fits(member, *found)) return false;
        }
        return true;
    }
    if (fragment.IsCollection()) {
        // Arrays are compared whole and in order: `[1]` does not fit `[1,2]`, though objects
        // inside an array may still leave members out.
        if (!actual.IsCollection() || actual.Items().size() != fragment.Items().size()) return false;
        for (size_t i = 0; i < fragment.Items().size(); ++i) {
            if (!Fits(fragment.Items()[i], actual.Items()[i])) return false;
        }
        return true;
    }
    // Numbers have to be handled before the final ==, so that a difference in kind alone does not
    // count.
    if (IsNumber(fragment)) return IsNumber(actual) && SameNumber(fragment, actual);
    // Texts and blobs are kept apart: a text does not fit a blob that holds the same bytes.
    if (fragment.IsString()) return actual.IsString() && actual.Text() == fragment.Text();
    if (fragment.IsBlob()) return actual.IsBlob() && actual.Text() == fragment.Text();
    return fragment == actual;
}

// The parameters of a request as one value: an object when every one is named, else an array.
Value ParameterValue(const std::vector<Parameter>& parameters) {
    // named starts out true, so an empty list would pass for all named; the test for emptiness
    // below turns it into an empty array instead. A mix of named and unnamed parameters becomes an
    // array too, and the names are dropped.
    bool named = true;
    for (const Parameter& parameter : parameters) named = named && parameter.name.has_value();
    if (named && !parameters.empty()) {
        std::vector<Member> members;
        for (const Parameter& parameter : parameters) members.emplace_back(*parameter.name, parameter.value);
        return Value::Structure(std::move(members));
    }
    std::vector<Value> items;
    for (const Parameter& parameter : parameters) items.push_back(parameter.value);
    return Value::Collection(std::move(items));
}

std::string MethodOf(const Entry& entry) {
    // An entry without a method text is known by its code, so an expectation for code 7 is written
    // with "#7" as its method.
    return entry.method.empty() ? "#" + std::to_string(entry.methodCode) : entry.method;
}

bool Matches(const Expectation& expectation, const Entry& entry) {
    switch (expectation.what) {
        case Expectation::What::Log:
            // An empty text is found in any name, so a bare `expect log` matches the first log
            // entry.
            return entry.kind == EntryKind::Log && entry.name.find(expectation.text) != std::string::npos;
        case Expectation::What::Line:
            return entry.ToString().find(expectation.text) != std::string::npos;
        case Expectation::What::Request:
            // An empty method stands for any request; the url is not compared then.
            // ParseExpectation sets method and url together or leaves both empty.
            return entry.kind == EntryKind::Request &&
                   (expectation.method.empty() ||
                    (MethodOf(entry) == expectation.method && entry.name == expectation.name)) &&
                   (!expectation.fragment || Fits(*expectation.fragment, ParameterValue(entry.parameters)));
        case Expectation::What::Send:
            return entry.kind == EntryKind::SendEvent &&
                   (expectation.name.empty() || entry.name == expectation.name) &&
                   (!expectation.fragment || Fits(*expectation.fragment, entry.payload));
        case Expectation::What::Answer:
            // A call result whose answer field is filled does not match, whatever its status.
            return entry.kind == EntryKind::CallResult && entry.answer.empty() &&
                   entry.status == expectation.status &&
                   (expectation.text.empty() ||
                    (entry.error && entry.error->find(expectation.text) != std::string::npos)) &&
                   (!expectation.fragment || Fits(*expectation.fragment, entry.payload));
    }
    return false;
}

// Only reads the line and never touches the host or the record, which lets RunLine use it as a
// pure syntax check when expectations are switched off.
Expectation ParseExpectation(const std::string& line) {
    Expectation expectation;
    expectation.shown = line;
    std::string tail;
    const auto words = Words(line, 1, tail);
    const std::string what = words.empty() ? "" : words[0];
    if (what == "log" || what == "line") {
        expectation.what = what == "log" ? Expectation::What::Log : Expectation::What::Line;
        expectation.text = tail;
    } else if (what == "request") {
        std::string json;
        const auto args = Words(tail, 2, json);
        // No argument means any request, but a method without a url is refused rather than guessed
        // at.
        if (args.size() == 1) throw ScriptError("expect request [<METHOD> <url> [<json parameters>]]");
        expectation.what = Expectation::What::Request;
        if (args.size() == 2) {
            expectation.method = args[0];
            expectation.name = args[1];
        }
        if (!json.empty()) expectation.fragment = Json(json);
    } else if (what == "send") {
        std::string json;
        const auto args = Words(tail, 1, json);
        expectation.what = Expectation::What::Send;
        // The first word is taken as the event name, so a payload fragment can be given only after
        // a name.
        if (!args.empty()) expectation.name = args[0];
        if (!json.empty()) expectation.fragment = Json(json);
    } else if (what == "answer") {
        std::string rest;
        const auto args = Words(tail, 1, rest);
        if (args.empty()) throw ScriptError("expect answer <status> [<error text> | body <json>]");
        expectation.what = Expectation::What::Answer;
        expectation.status = Status(args[0]);
        std::string json;
        const auto body = Words(rest, 1, json);
        // `200 body {"a":1}` compares the payload, while `404 not found` looks for "not found" in
        // the error text. With nothing after the status, the status alone decides.
        if (!body.empty() && body[0] == "body") {
            if (json.empty()) throw ScriptError("expect answer <status> body <json>");
            expectation.fragment = Json(json);
        } else {
            expectation.text = rest;
        }
    } else {
        throw ScriptError("expect what? log, line, request, send or answer: " + what);
    }
    return expectation;
}

// How much of the record a failed expectation prints.
constexpr size_t kShownCrossings = 40;

// The crossings of the record in [from, to), each on a line of its own after a line break: the last
// kShownCrossings of them.
std::string Crossings(const std::vector<Entry>& record, size_t from, size_t to) {
    std::string out;
    // Needs from <= to, as the difference is unsigned. For 10 to 110 there are 100 crossings: the
    // text says 60 earlier ones and from moves to 70, leaving the last 40.
    if (to - from > kShownCrossings) {
        out += "\n    ... " + std::to_string(to - from - kShownCrossings) + " earlier crossings";
        from = to - kShownCrossings;
    }
    for (size_t i = from; i < to; ++i) out += "\n    " + record[i].ToLine();
    return out;
}

// An error of a line that ran later, inside a callback of the plugin (on-next-yield): kept until the
// script goes on, so that nothing is thrown through the plugin's frames.
struct Deferred {
    // Holds the first error only; Later does not overwrite it once status is set.
    std::string message;
    int status = 0;  // 1: an expectation failed; 2: a script error
};

// One run of a script.
struct Run {
    Run(Host& h, const std::string& l, std::ostream& o, const ScenarioOptions& opts)
        : host(h), library(l), out(o), options(opts) {}

    // The references are borrowed from the caller of RunScenario and must stay valid as long as
    // the run does.
    Host& host;
    const std::string& library;
    std::ostream& out;
    const ScenarioOptions& options;
    // Written by queued lines and looked at by RunScenario after a script line has run without an
    // error of its own.
    Deferred deferred;
    // Lines queued for a yield hold this, not the run: one the plugin reaches after the script has ended
    // (on a host used again) does nothing.
    std::weak_ptr<Run> self;
    // Expectations read the record from here on; previousLine is the line of the expectation that left
    // the cursor here (0: the script's start).
    size_t cursor = 0;
    int previousLine = 0;
    // Changed only by the loop in RunScenario, so a queued line runs under the number of the
    // script line that set it off.
    int line = 0;  // the line running now
};

void Expect(Run& run, const std::string& rest, bool none) {
    const Expectation expectation = ParseExpectation(rest);
    const std::vector<Entry>& record = run.host.Record();
    // Keeps from within the record, which Crossings relies on when it subtracts.
    const size_t from = std::min(run.cursor, record.size());
    const std::string since = run.previousLine == 0
                                  ? "the script's start"
                                  : "the expectation of line " + std::to_string(run.previousLine);
    // A passing expect-none leaves the cursor where it is, so the next expectation searches the
    // same entries again.
    if (none) {
        for (size_t i = from; i < record.size(); ++i) {
            if (!Matches(expectation, record[i])) continue;
            throw ExpectationFailed("expected no " + expectation.shown + " since " + since +
                                    ", but it crossed:" + Crossings(record, i, i + 1));
        }
        return;
    }
    for (size_t i = from; i < record.size(); ++i) {
        if (!Matches(expectation, record[i])) continue;
        // The cursor moves past the match, so expectations must follow the order of the record and
        // one crossing cannot satisfy two of them. With crossings A, B, C, `expect line B` leaves
        // the cursor at 2, and a later `expect line A` fails.
        run.cursor = i + 1;
        run.previousLine = run.line;
        return;
    }
    // The cursor is not moved on failure. With nothing recorded since the last match the message
    // says so instead of printing an empty list.
    throw ExpectationFailed("expected " + expectation.shown + " since " + since +
                            (from == record.size()
                                 ? std::string(", but nothing crossed")
                                 : "; what crossed instead:" + Crossings(record, from, record.size())));
}

// A command that takes no arguments.
void NoArguments(const std::string& command, const std::string& rest) {
    if (!rest.empty()) throw ScriptError(command + " takes no arguments: " + rest);
}

// Runs a host action that leaves an entry in the record when it acts; one that refuses (no plugin, shut
// down already) leaves none and is a script error rather than a silent skip.
template <class Action>
void MustAct(Run& run, Action action) {
    // The growth of the record is the only sign of success used here, so MustAct suits only
    // actions that record something whenever they act.
    const size_t before = run.host.Record().size();
    action();
    if (run.host.Record().size() == before) {
        // Loaded() tells the two refusals apart: a plugin that is still loaded but did not act has
        // been shut down.
        throw ScriptError(run.host.Loaded() ? "the plugin was shut down" : "no plugin is loaded");
    }
}

// Declared ahead because Later calls RunLine, which in turn calls Later.
void RunLine(Run& run, const std::string& line);

// A line that runs later, inside a callback of the plugin: its errors wait in run.deferred for the
// script to go on, so that nothing is thrown through the plugin's frames.
Host::Action Later(Run& run, const std::string& command, const std::string& line) {
    // command and line are captured as copies, since the strings they refer to belong to a RunLine
    // call that has returned by the time the action runs.
    return [self = run.self, command, line](Host&) {
        // The locked pointer keeps the Run alive until the queued line is done.
        const std::shared_ptr<Run> run = self.lock();
        if (!run) return;
        try {
            RunLine(*run, line);
        } catch (const ExpectationFailed& e) {
            // This handler has to stand before the one for std::exception, which is a base of
            // ExpectationFailed and would report status 2. The test of status keeps the first
            // error when several queued lines fail.
            if (run->deferred.status == 0) run->deferred = {command + " " + line + ": " + e.what(), 1};
        } catch (const std::exception& e) {
            if (run->deferred.status == 0) run->deferred = {command + " " + line + ": " + e.what(), 2};
        }
    };
}

// Needs a line with at least one word, as words[0] is read unchecked. RunScenario skips blank
// lines, and on-next-yield and before-task refuse an empty one before queueing it.
void RunLine(Run& run, const std::string& line) {
    Host& host = run.host;
    std::string rest;
    const auto words = Words(line, 1, rest);
    const std::string& command = words[0];
    std::string tail;
    if (command == "load") {
        auto args = Words(rest, 2, tail);
        if (!tail.empty()) throw ScriptError("load [<export> [<major.minor.patch>]]: " + tail);
        // Both arguments are optional, but the version can be given only after an export name.
        const std::string exportName = args.size() > 0 ? args[0] : "load_kua_matchmaking";
        const ApiVersion version = args.size() > 1 ? ParseVersion(args[1]) : ApiVersion{};
        if (!host.Load(run.library, exportName, version)) throw ScriptError(host.LastError());
    } else if (command == "init") {
        NoArguments(command, rest);
        MustAct(run, [&] { host.Init(); });
    } else if (command == "memory") {
        NoArguments(command, rest);
        MustAct(run, [&] { host.MemoryStats(); });
    } else if (command == "shutdown") {
        NoArguments(command, rest);
        MustAct(run, [&] { host.Shutdown(); });
    } else if (command == "unload") {
        NoArguments(command, rest);
        MustAct(run, [&] { host.Unload(); });
    } else if (command == "advance") {
        // A missing duration is an error too, because Number refuses the empty text.
        host.Advance(Seconds(rest));
    } else if (command == "advance-clock") {
        host.AdvanceClock(Seconds(rest));
    } else if (command == "run-due") {
        NoArguments(command, rest);
        host.RunDue();
    } else if (command == "run-next") {
        NoArguments(command, rest);
        host.RunNext();
    } else if (command == "route") {
        auto args = Words(rest, 3, tail);
        if (args.size() < 3) throw ScriptError("route <METHOD> <url> reply|error|stream ...");
        // On adds a new route on each such line, and Script gives it one answer, which then
        // repeats. A second line for the same method and url therefore hides the first instead of
        // adding a second answer to it.
        Script(host.Routes().On(args[0], args[1]), args[2], tail, false);
    } else if (command == "invoke") {
        auto args = Words(rest, 3, tail);
        if (args.size() < 3) throw ScriptError("invoke <destination> <method> reply|error ...");
        // The last argument selects the invoke form of reply, with a type name before the body.
        Script(host.Invokes().On(args[0], args[1]), args[2], tail, true);
    } else if (command == "deliver") {
        auto args = Words(rest, 1, tail);
        if (args.empty()) throw ScriptError("deliver <event-name> <json>");
        host.Deliver(args[0], Json(tail.empty() ? "null" : tail));
    } else if (command == "resource") {
        auto args = Words(rest, 2, tail);
        if (args.size() < 2) throw ScriptError("resource <uri> <Create|Update|Delete> [<json>]");
        // The event type and the JSON are parsed before the host is called, so a malformed line
        // delivers nothing.
        host.DeliverResource(args[0], EventType(args[1]), Json(tail.empty() ? "null" : tail));
    } else if (command == "lcds") {
        auto args = Words(rest, 1, tail);
        if (args.empty()) throw ScriptError("lcds <typeName> <json>");
        host.DeliverLcds(args[0], Json(tail.empty() ? "null" : tail));
    } else if (command == "service-proxy") {
        auto args = Words(rest, 1, tail);
        if (args.empty()) throw ScriptError("service-proxy <uuid|method|async> <json object>");
        // The throw is the last operand of the conditional, so an unknown word never yields an
        // event to deliver.
        const ServiceProxyEvent which = args[0] == "uuid"     ? ServiceProxyEvent::Uuid
                                        : args[0] == "method" ? ServiceProxyEvent::Method
                                        : args[0] == "async"
                                            ? ServiceProxyEvent::Async
                                            : throw ScriptError("not uuid, method or async: " + args[0]);
        // The default is an empty object here, not null as for the other deliveries, because the
        // next check accepts only an object.
        const Value fields = Json(tail.empty() ? "{}" : tail);
        if (!fields.IsStructure()) throw ScriptError("service-proxy needs a JSON object");
        host.DeliverServiceProxy(which, fields);
    } else if (command == "call") {
        auto args = Words(rest, 2, tail);
        if (args.size() < 2) throw ScriptError("call <METHOD> <url> [<json parameters>]");
        host.Call(args[0], args[1], Parameters(tail));
    } else if (command == "call-body") {
        auto args = Words(rest, 3, tail);
        if (args.size() < 3) throw ScriptError("call-body <METHOD> <url> <content-type> <text>");
        EndpointRequest request;
        request.method = args[0];
        request.url = args[1];
        request.contentType = args[2];
        // Passed on as raw text without parsing, so a body that is not valid JSON can be sent.
        // Only blanks at its two ends are lost.
        request.body = tail;
        host.Call(request);
    } else if (command == "on-yield") {
        if (rest == "run-due") {
            // run-due passes an empty function, while nothing passes a real one that returns at
            // once; the two are not interchangeable.
            host.OnYield({});
        } else if (rest == "nothing") {
            host.OnYield([](Host&) {});
        } else {
            throw ScriptError("on-yield run-due|nothing");
        }
    } else if (command == "on-next-yield") {
        if (rest.empty()) throw ScriptError("on-next-yield <scenario line>");
        // The queued line is parsed only when it runs, so a misspelt command in it shows up then,
        // under the script line running at that time.
        host.OnNextYield(Later(run, command, rest));
    } else if (command == "before-task") {
        auto args = Words(rest, 1, tail);
        // The order matters: digits and length are checked before std::stoul, which therefore
        // cannot throw. Counting starts at 1, so 0 is refused.
        if (args.empty() || !IsInteger(args[0]) || args[0].size() > 9 || std::stoul(args[0]) == 0 ||
            tail.empty()) {
            throw ScriptError("before-task <n, from 1> <scenario line>");
        }
        host.BeforeTask(std::stoul(args[0]), Later(run, command, tail));
    } else if (command == "expect" || command == "expect-none") {
        if (run.options.checkExpectations) {
            Expect(run, rest, command == "expect-none");
        } else {
            // Parsed even when checks are off, so a malformed expectation is a script error in
            // both modes.
            ParseExpectation(rest);
        }
    } else if (command == "stream-answers") {
        if (rest != "on" && rest != "off") throw ScriptError("stream-answers on|off");
        host.StreamAnswers(rest == "on");
    } else if (command == "note") {
        run.out << "# " << rest << std::endl;
    } else {
        throw ScriptError("unknown command: " + command);
    }
}

}  // namespace

int RunScenario(Host& host, const std::string& libraryPath, std::istream& script, std::ostream& out,
                std::ostream& err, const ScenarioOptions& options) {
    host.EchoTo(options.echo ? &out : nullptr);
    // Held by a shared_ptr so that queued lines can keep a weak one. This is the only lasting
    // owner, so the Run ends when this function returns.
    const auto shared = std::make_shared<Run>(host, libraryPath, out, options);
    // Has to be set before the first line runs, as Later copies it into the actions it queues.
    shared->self = shared;
    Run& run = *shared;
    std::string line;
    int status = 0;
    while (std::getline(script, line)) {
        // Counted before blank lines and comments are skipped, so reported numbers agree with the
        // script's text.
        ++run.line;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The hook sees trimmed lines that hold a command, before they run.
        if (options.beforeLine) {
            const ScenarioOptions::Line what = options.beforeLine(host, run.line, line);
            if (what == ScenarioOptions::Line::Skip) continue;
            // Stopping leaves status at 0, so atEnd below still runs, as it does at the natural
            // end of the script.
            if (what == ScenarioOptions::Line::Stop) break;
        }
        try {
            RunLine(run, line);
        } catch (const ExpectationFailed& e) {
            err << "scenario line " << run.line << ": " << e.what() << std::endl;
            status = 1;
            break;
        } catch (const std::exception& e) {
            err << "scenario line " << run.line << ": " << e.what() << std::endl;
            status = 2;
            break;
        }
        // Reached only when the line itself succeeded; its own error would have ended the loop
        // first and be the one reported.
        if (run.deferred.status != 0) {
            err << "scenario line " << run.line << ": " << run.deferred.message << std::endl;
            status = run.deferred.status;
            break;
        }
    }
    // Runs before Unload, so the hook sees the host as the script left it, and only when no line
    // failed.
    if (status == 0 && options.atEnd) options.atEnd(host);
    // Done on failed runs as well, so a plugin that the script left loaded does not stay behind
    // for the next use of the host.
    host.Unload();
    // Comes after Unload so that its crossings can still be echoed, and before the return because
    // out belongs to the caller.
    host.EchoTo(nullptr);
    // Read after Unload, so failures it adds count too. They raise 0 to 1, while a script error
    // keeps its 2 and prints no count.
    if (status != 2 && !host.Failures().empty()) {
        out << "failures: " << host.Failures().size() << std::endl;
        status = 1;
    }
    return status;
}

}  // namespace KuaHost
