#include "host/record.h"

#include <charconv>
#include <cstdio>

namespace KuaHost {

const char* EntryKindName(EntryKind kind) {
    switch (kind) {
        case EntryKind::Load:
            return "load";
        case EntryKind::Init:
            return "init";
        case EntryKind::InitResult:
            return "init-result";
        case EntryKind::Shutdown:
            return "shutdown";
        case EntryKind::MemoryStats:
            return "memory-stats";
        case EntryKind::Unload:
            return "unload";
        case EntryKind::Task:
            return "task";
        case EntryKind::Deliver:
            return "deliver";
        case EntryKind::Call:
            return "call";
        case EntryKind::CallResult:
            return "call-result";
        case EntryKind::Request:
            return "request";
        case EntryKind::Function1:
            return "function1";
        case EntryKind::SendEvent:
            return "send-event";
        case EntryKind::Subscribe:
            return "subscribe";
        case EntryKind::Unsubscribe:
            return "unsubscribe";
        case EntryKind::Schedule:
            return "schedule";
        case EntryKind::Yield:
            return "yield";
        case EntryKind::BeginWait:
            return "begin-wait";
        case EntryKind::EndWait:
            return "end-wait";
        case EntryKind::Log:
            return "log";
        case EntryKind::StreamRead:
            return "stream-read";
        case EntryKind::StreamRelease:
            return "stream-release";
        case EntryKind::ResponseFree:
            return "response-free";
        case EntryKind::Failure:
            return "FAILURE";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new kind is left without a name.
    return "?";
}

bool ByThePlugin(EntryKind kind) {
    switch (kind) {
        case EntryKind::Request:
        case EntryKind::Function1:
        case EntryKind::SendEvent:
        case EntryKind::Subscribe:
        case EntryKind::Unsubscribe:
        case EntryKind::Schedule:
        case EntryKind::Yield:
        case EntryKind::BeginWait:
        case EntryKind::EndWait:
        case EntryKind::Log:
        case EntryKind::StreamRead:
        case EntryKind::StreamRelease:
        case EntryKind::ResponseFree:
            return true;
        default:
            return false;
    }
}

std::string FormatSeconds(double seconds) {
    char buffer[64];
    // to_chars ignores the locale, so the decimal sign is a point on every machine: 0.1 gives
    // "0.1". It writes no terminating zero, hence the string is built from the end pointer.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

std::string Quote(const std::string& text) { return Value::String(text).ToJson(); }

namespace {

// Null for a level without a name; the caller then prints the number.
const char* LevelName(int32_t level) {
    switch (level) {
        case 0:
            return "OKAY";
        case 1:
            return "WARN";
        case 2:
            return "ERROR";
        case 3:
            return "ALWAYS";
        default:
            return nullptr;
    }
}

// The list mixes positional and named parameters, so it is not strict JSON: a positional 1
// followed by a parameter a of 2 gives [1,"a":2].
std::string Parameters(const std::vector<Parameter>& parameters) {
    std::string out = "[";
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i) out += ",";
        if (parameters[i].name) out += Quote(*parameters[i].name) + ":";
        out += parameters[i].value.ToJson();
    }
    return out + "]";
}

// Shared by the Call and Request kinds. An entry without method text shows its code instead, so
// code 7 on /x gives "#7 /x". Absent parts are left out, but a body that is present and empty
// still prints as body="", which keeps the two cases apart.
std::string Request(const Entry& e) {
    std::string out = (e.method.empty() ? "#" + std::to_string(e.methodCode) : e.method) + " " + e.name;
    if (!e.parameters.empty()) out += " params=" + Parameters(e.parameters);
    for (const auto& [name, value] : e.headers) out += " header " + Quote(name) + "=" + Quote(value);
    if (e.contentType) out += " content-type=" + Quote(*e.contentType);
    if (e.body) out += " body=" + Quote(*e.body);
    return out;
}

// The status comes first, then the error, then the body. A null payload is dropped only beside an
// error, so a 404 without a body ends after its error text, while a successful answer with a null
// payload still shows it. For a stream the payload is not printed at all.
std::string Answer(const Entry& e) {
    std::string out = std::to_string(e.status);
    if (e.error) out += " error " + Quote(*e.error);
    if (e.answer == "stream") {
        out += " stream";
    } else if (!e.error || !e.payload.IsNull()) {
        out += " " + e.payload.ToJson();
    }
    return out;
}

}  // namespace

std::string Entry::ToString() const {
    const std::string kindName = EntryKindName(kind);
    switch (kind) {
        case EntryKind::Load: {
            std::string out = kindName + " " + name;
            // Only a load that has all seven words can show a version, taken from the first three:
            // 1, 2, 3 gives "-> plugin 1.2.3". Otherwise the name stands alone, followed by the
            // answer text if there is one.
            if (words.size() == 7) {
                out += " -> plugin " + std::to_string(words[0]) + "." + std::to_string(words[1]) + "." +
                       std::to_string(words[2]);
            }
            if (!answer.empty()) out += " " + answer;
            return out;
        }
        case EntryKind::InitResult:
            // Written as "init", not as the kind's own name, so a search of the output for
            // "init-result" finds nothing. CallResult does the same with "call".
            return "init -> " + std::string(result ? "true" : "false");
        case EntryKind::MemoryStats: {
            std::string out = kindName;
            for (uint32_t w : words) out += " " + std::to_string(w);
            return out;
        }
        case EntryKind::Task:
            return kindName + " #" + std::to_string(task) + " " + Quote(name) + " due=" + FormatSeconds(due);
        case EntryKind::Deliver:
            // With a count of 0 no subscription took the event, so there is no flag to show.
            return kindName + " " + Quote(name) + (count == 0 ? " (no subscriber)" : " flag=" + std::to_string(flag)) +
                   " " + payload.ToJson();
        case EntryKind::Call:
            return kindName + " " + Request(*this);
        case EntryKind::CallResult: {
            std::string out = "call " + (method.empty() ? "#" + std::to_string(methodCode) : method) + " " + name +
                              " -> ";
            // A non-empty answer replaces status, headers and payload altogether.
            if (!answer.empty()) return out + answer;
            out += std::to_string(status);
            if (count != 0) out += " kind=" + std::to_string(count);
            if (error) out += " error " + Quote(*error);
            if (!headers.empty()) {
                for (const auto& [hname, hvalue] : headers) out += " header " + Quote(hname) + "=" + Quote(hvalue);
            }
            if (answer.empty() && !streamBody.empty()) out += " stream " + Quote(streamBody);
            out += " " + payload.ToJson();
            return out;
        }
        case EntryKind::Request:
            // The answer's source follows in brackets, such as "(route)". A streamed answer
            // therefore names the stream twice: status 200 gives "200 stream (stream)".
            return kindName + " " + Request(*this) + " -> " + Answer(*this) + (answer.empty() ? "" : " (" + answer + ")");
        case EntryKind::Function1: {
            std::string out = kindName + " (";
            for (size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + std::to_string(words[i]);
            return out + ")";
        }
        case EntryKind::SendEvent:
            return kindName + " " + Quote(name) + " flag=" + std::to_string(flag) + " " + payload.ToJson();
        case EntryKind::Subscribe:
            return kindName + " " + Quote(name) + " flag=" + std::to_string(flag);
        case EntryKind::Unsubscribe:
            return kindName + " " + Quote(name);
        case EntryKind::Schedule:
            return kindName + " #" + std::to_string(task) + " " + Quote(name) + " delay=" + FormatSeconds(delay) +
                   " due=" + FormatSeconds(due);
        case EntryKind::BeginWait:
            return kindName + " " + Quote(name) + " flag=" + std::to_string(flag);
        case EntryKind::Log: {
            const char* levelName = LevelName(level);
            // A level of 7 has no name and prints as "7".
            return kindName + " " + (levelName ? levelName : std::to_string(level)) + " " + Quote(name);
        }
        case EntryKind::StreamRead:
            if (error) return kindName + " failed";
            return kindName + " " + std::to_string(count) + " bytes more=" + (result ? "true" : "false");
        case EntryKind::ResponseFree:
            return kindName + " " + name;
        case EntryKind::Failure:
            return kindName + ": " + name;
        case EntryKind::Init:
        case EntryKind::Shutdown:
        case EntryKind::Unload:
        case EntryKind::Yield:
        case EntryKind::EndWait:
        case EntryKind::StreamRelease:
            return kindName;
    }
    // Only a kind outside the enumeration gets here, and its name is then "?".
    return kindName;
}

std::string Entry::ToLine() const {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", time);
    // The time column holds up to 9999.999; later times widen it and shift the rest of the line. A
    // negative depth counts as 0, since the cast to size_t would otherwise ask for an enormous run
    // of spaces.
    return stamp + std::string(static_cast<size_t>(depth < 0 ? 0 : depth) * 2, ' ') + ToString();
}

}  // namespace KuaHost
