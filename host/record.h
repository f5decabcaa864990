#pragma once
// The ordered record of every boundary crossing between the simulated host and its plugin.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/value.h"

namespace KuaHost {

enum class EntryKind {
    // The host calls the plugin (or acts on it).
    Load,         // name: export name; words: the seven PluginHostInfo words after the export
    Init,         // the Init callback starts
    InitResult,   // result: what Init returned
    Shutdown,     // the Shutdown callback
    MemoryStats,  // words: the fourteen words written by GetMemoryStats (unwritten words read 0xA5A5A5A5)
    Unload,       // the library is closed
    Task,         // a scheduled task runs: name = label, task = its number, due
    Deliver,      // an event reaches a subscriber: name, payload, flag; count = 0 when nobody subscribed
    Call,         // an endpoint handler starts: method, name = url, parameters, headers, content type, body
    CallResult,   // what the endpoint answered: status, error, payload (or streamBody), count = content kind
    // The plugin calls the host.
    Request,        // host function 0: method, name = url, parameters, ...; the answer in status, error,
                    // payload and answer ("route", "invoke", "stream", "no route", ...)
    Function1,      // host function 1, never to be called: words = its two arguments (also a failure)
    SendEvent,      // host function 2: name, payload, flag
    Subscribe,      // host function 3: name, flag
    Unsubscribe,    // host function 4: name
    Schedule,       // host function 5: name = label, delay, due, task = the host's task number
    Yield,          // host function 6
    BeginWait,      // host function 7: name = label, flag
    EndWait,        // host function 8
    Log,            // host function 9: level, name = text
    StreamRead,     // a response stream is read: count = bytes given, result = more follows (failed: error)
    StreamRelease,  // a response stream is released
    ResponseFree,   // the free function of a host-filled response: name = url of its request
    // The host's own findings.
    Failure,  // name: what the plugin did wrong (also in Host::Failures)
};

const char* EntryKindName(EntryKind kind);
// Whether the plugin made the crossing (a call of the host function table, a stream read or release, the
// freeing of a response), as against the host's own actions and findings.
bool ByThePlugin(EntryKind kind);

struct Parameter {
    std::optional<std::string> name;  // none: positional
    Value value;
};

struct Entry {
    EntryKind kind = EntryKind::Failure;
    double time = 0;  // virtual seconds since the host was made
    int depth = 0;    // 0: the host's own action; n: inside the n-th nested plugin callback

    std::string name;
    std::string method;  // text of the method ("GET", or the name of an Other method)
    uint32_t methodCode = 0;
    std::vector<Parameter> parameters;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> contentType;
    std::optional<std::string> body;
    Value payload;
    uint32_t flag = 0;
    int32_t level = 0;
    double delay = 0;
    double due = 0;
    uint64_t task = 0;
    uint32_t status = 0;
    std::optional<std::string> error;
    std::string answer;
    std::string streamBody;
    uint64_t count = 0;
    bool result = false;
    std::vector<uint32_t> words;

    // One line, without time or indentation.
    std::string ToString() const;
    // "[   0.100] " and two spaces per depth, then ToString.
    std::string ToLine() const;
};

// Shortest text that reads back as the same double.
std::string FormatSeconds(double seconds);
// A text as a JSON string literal, quotes included.
std::string Quote(const std::string& text);

}  // namespace KuaHost
