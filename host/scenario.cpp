#include "host/scenario.h"

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace KuaHost {

namespace {

struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Splits the first `count` words off `line`; what is left (trimmed) goes to rest.
std::vector<std::string> Words(const std::string& line, size_t count, std::string& rest) {
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() < count) {
        at = line.find_first_not_of(" \t\r", at);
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
    if (text.empty() || *end != '\0') throw ScriptError("not a number: " + text);
    return value;
}

uint32_t Status(const std::string& text) {
    const double value = Number(text);
    if (value < 0 || value > 999 || value != static_cast<uint32_t>(value))
        throw ScriptError("not a status: " + text);
    return static_cast<uint32_t>(value);
}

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
            route.ReplyLcds(words[0], Json(tail.empty() ? "null" : tail));
            return;
        }
        auto words = Words(rest, 1, tail);
        if (!words.empty() && IsInteger(words[0]) && !tail.empty()) {
            route.Reply(Json(tail), Status(words[0]));
        } else {
            route.Reply(Json(rest));
        }
    } else if (how == "error") {
        auto words = Words(rest, 1, tail);
        if (words.empty()) throw ScriptError("error needs a status and a text");
        route.Fail(Status(words[0]), tail);
    } else if (how == "stream" && !lcds) {
        std::string json = rest;
        std::optional<size_t> failAt;
        const size_t mark = rest.rfind(" fail-at ");
        if (mark != std::string::npos) {
            failAt = static_cast<size_t>(Number(Trim(rest.substr(mark + 9))));
            json = Trim(rest.substr(0, mark));
        }
        const Value pieces = Json(json);
        if (!pieces.IsCollection()) throw ScriptError("stream needs a JSON array of texts");
        std::vector<std::string> texts;
        for (const Value& piece : pieces.Items()) {
            if (!piece.IsString()) throw ScriptError("stream pieces must be texts");
            texts.push_back(piece.Text());
        }
        route.Stream(std::move(texts), failAt);
    } else {
        throw ScriptError("unknown answer: " + how);
    }
}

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

// An error of a line that ran later, inside a callback of the plugin (on-next-yield): kept until the
// script goes on, so that nothing is thrown through the plugin's frames.
using DeferredError = std::shared_ptr<std::string>;

void RunLine(Host& host, const std::string& library, const std::string& line, std::ostream& out,
             const DeferredError& deferred) {
    std::string rest;
    const auto words = Words(line, 1, rest);
    const std::string& command = words[0];
    std::string tail;
    if (command == "load") {
        auto args = Words(rest, 2, tail);
        const std::string exportName = args.size() > 0 ? args[0] : "load_kua_matchmaking";
        const ApiVersion version = args.size() > 1 ? ParseVersion(args[1]) : ApiVersion{};
        if (!host.Load(library, exportName, version)) throw ScriptError(host.LastError());
    } else if (command == "init") {
        host.Init();
    } else if (command == "memory") {
        host.MemoryStats();
    } else if (command == "shutdown") {
        host.Shutdown();
    } else if (command == "unload") {
        host.Unload();
    } else if (command == "advance") {
        host.Advance(Number(rest));
    } else if (command == "advance-clock") {
        host.AdvanceClock(Number(rest));
    } else if (command == "run-due") {
        host.RunDue();
    } else if (command == "run-next") {
        host.RunNext();
    } else if (command == "route") {
        auto args = Words(rest, 3, tail);
        if (args.size() < 3) throw ScriptError("route <METHOD> <url> reply|error|stream ...");
        Script(host.Routes().On(args[0], args[1]), args[2], tail, false);
    } else if (command == "invoke") {
        auto args = Words(rest, 3, tail);
        if (args.size() < 3) throw ScriptError("invoke <destination> <method> reply|error ...");
        Script(host.Invokes().On(args[0], args[1]), args[2], tail, true);
    } else if (command == "deliver") {
        auto args = Words(rest, 1, tail);
        if (args.empty()) throw ScriptError("deliver <event-name> <json>");
        host.Deliver(args[0], Json(tail.empty() ? "null" : tail));
    } else if (command == "resource") {
        auto args = Words(rest, 2, tail);
        if (args.size() < 2) throw ScriptError("resource <uri> <Create|Update|Delete> [<json>]");
        host.DeliverResource(args[0], EventType(args[1]), Json(tail.empty() ? "null" : tail));
    } else if (command == "lcds") {
        auto args = Words(rest, 1, tail);
        if (args.empty()) throw ScriptError("lcds <typeName> <json>");
        host.DeliverLcds(args[0], Json(tail.empty() ? "null" : tail));
    } else if (command == "service-proxy") {
        auto args = Words(rest, 1, tail);
        if (args.empty()) throw ScriptError("service-proxy <uuid|method|async> <json object>");
        const ServiceProxyEvent which = args[0] == "uuid"     ? ServiceProxyEvent::Uuid
                                        : args[0] == "method" ? ServiceProxyEvent::Method
                                        : args[0] == "async"
                                            ? ServiceProxyEvent::Async
                                            : throw ScriptError("not uuid, method or async: " + args[0]);
        host.DeliverServiceProxy(which, Json(tail.empty() ? "{}" : tail));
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
        request.body = tail;
        host.Call(request);
    } else if (command == "on-yield") {
        if (rest == "run-due") {
            host.OnYield({});
        } else if (rest == "nothing") {
            host.OnYield([](Host&) {});
        } else {
            throw ScriptError("on-yield run-due|nothing");
        }
    } else if (command == "on-next-yield") {
        if (rest.empty()) throw ScriptError("on-next-yield <scenario line>");
        host.OnNextYield([library, line = rest, &out, deferred](Host& h) {
            try {
                RunLine(h, library, line, out, deferred);
            } catch (const std::exception& e) {
                if (deferred->empty()) *deferred = std::string("on-next-yield ") + line + ": " + e.what();
            }
        });
    } else if (command == "note") {
        out << "# " << rest << std::endl;
    } else {
        throw ScriptError("unknown command: " + command);
    }
}

}  // namespace

int RunScenario(Host& host, const std::string& libraryPath, std::istream& script, std::ostream& out,
                std::ostream& err) {
    host.EchoTo(&out);
    std::string line;
    int number = 0;
    int status = 0;
    const DeferredError deferred = std::make_shared<std::string>();
    while (std::getline(script, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        try {
            RunLine(host, libraryPath, line, out, deferred);
        } catch (const std::exception& e) {
            err << "scenario line " << number << ": " << e.what() << std::endl;
            status = 2;
            break;
        }
        if (!deferred->empty()) {
            err << "scenario line " << number << ": " << *deferred << std::endl;
            status = 2;
            break;
        }
    }
    host.Unload();
    host.EchoTo(nullptr);
    if (status == 0 && !host.Failures().empty()) {
        out << "failures: " << host.Failures().size() << std::endl;
        status = 1;
    }
    return status;
}

}  // namespace KuaHost
