/*
 * Runs a scenario script against a plugin and gathers violations from two places: a look at the
 * live plugin near the end of the script, and a check of the finished record. The scenario runner
 * calls back before each line and at the end, and the first of these calls that finds the plugin
 * live and about to go does the look, at most once. The remaining functions turn violations into
 * lines of text and back.
 */
#include "host/checked_run.h"

#include <ostream>
#include <sstream>

#include "host/final_state.h"
#include "host/host.h"
#include "host/scenario.h"

namespace KuaHost {

namespace {

std::string Command(const std::string& line) {
    const size_t end = line.find_first_of(" \t");
    return line.substr(0, end);
}

bool Live(const Host& host) {
    return host.Loaded() && !host.IsShutDown();
}

Answered AnswerOf(const EndpointResponse& response) {
    return {response.status, response.error, response.body};
}

void CheckTick(Host& host, const EndpointResponse& got, std::vector<Violation>& out);

// The final state against what was published last; see checked_run.h.
void Probe(Host& host, std::vector<Violation>& out) {
    // Due work may still publish, so it runs before the last publications are taken. These in turn
    // are taken before the calls, so that nothing a call publishes becomes its own yardstick.
    host.RunDue();
    if (!Live(host)) return;
    const std::optional<Publication> search = LastPublication(host.Record(), Published::kSearch);
    const std::optional<Publication> readyCheck = LastPublication(host.Record(), Published::kReadyCheck);
    const EndpointResponse got = host.Call("GET", Published::kSearch);
    if (!got.called) return;  // a plugin that serves no search
    for (Violation& v : CheckSearchAgrees(search, AnswerOf(got))) out.push_back(std::move(v));
    if (!Live(host)) return;
    const EndpointResponse gotReadyCheck = host.Call("GET", Published::kReadyCheck);
    if (gotReadyCheck.called) {
        for (Violation& v : CheckReadyCheckAgrees(host.Record(), readyCheck, AnswerOf(gotReadyCheck)))
            out.push_back(std::move(v));
    }
    for (Violation& v : CheckPlatformQueue(PlatformQueues(host.Record()), AnswerOf(got)))
        out.push_back(std::move(v));
    // Lets time pass, so it follows the comparisons above, which all concern one moment.
    if (!got.error && got.status == 0 && Live(host)) CheckTick(host, got, out);
    // Last, for it may start a search: the plugin's lobby against the player status last told.
    const std::optional<Told> lobby = ToldLobby(host.Record());
    if (lobby && Live(host)) {
        for (Violation& v : CheckLobbyAgrees(*lobby, AnswerOf(host.Call("POST", Published::kSearch))))
            out.push_back(std::move(v));
    }
}

// tick-running: a search exists; 0.25 s let pass must see its tick schedule the next one.
void CheckTick(Host& host, const EndpointResponse& got, std::vector<Violation>& out) {
    // Only entries from here on count; a tick scheduled earlier proves nothing. A tick that runs
    // without scheduling its successor leaves the count at zero and is reported.
    const size_t before = host.Record().size();
    host.Advance(0.25);
    size_t ticks = 0;
    for (size_t i = before; i < host.Record().size(); ++i) {
        const Entry& e = host.Record()[i];
        if (e.kind == EntryKind::Schedule && e.name == Published::kSearchTick) ++ticks;
    }
    if (ticks == 0) {
        out.push_back({"tick-running", "a search exists but no search tick runs",
                       "isCurrentlyInQueue " + got.body["isCurrentlyInQueue"].ToJson() + ", searchState " +
                           got.body["searchState"].ToJson()});
    }
}

}  // namespace

std::string EscapeField(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped too; otherwise a backslash followed by t in the text would come
        // back as a tab.
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string UnescapeField(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        // A character other than t or n stands for itself, which also turns a doubled backslash
        // into one.
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
    }
    return out;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t tab = line.find('\t', at);
        // Splits before unescaping, so a tab inside a field, still written as two characters, does
        // not separate. A trailing tab yields a last empty field.
        out.push_back(
            UnescapeField(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at)));
        if (tab == std::string::npos) return out;
        at = tab + 1;
    }
}

CheckedRun RunChecked(const std::string& library, const std::string& script,
                      const CheckedRunOptions& options) {
    CheckedRun run;
    Host host;
    bool probed = false;
    bool onYieldNothing = false;
    ScenarioOptions scenario;
    scenario.checkExpectations = false;
    scenario.echo = options.transcript != nullptr;
    // The final check's own crossings belong to no line of the script.
    auto probe = [&](Host& h) {
        probed = true;
        if (options.keepRecord) run.lines.push_back({0, "(final check)", h.Record().size(), 0, false});
        // Lines the script left waiting for a yield or a task are its own, not the final check's.
        Host::Injections waiting = h.TakeInjections();
        Probe(h, run.violations);
        h.RestoreInjections(std::move(waiting));
    };
    scenario.beforeLine = [&](Host& h, int number, const std::string& line) {
        const std::string command = Command(line);
        // Must precede the skip test below: the look runs plugin code that may shut the plugin
        // down, and then this same shutdown line has to be skipped.
        if ((command == "shutdown" || command == "unload") && !probed && Live(h)) probe(h);
        // Holds only for a plugin that is loaded but shut down. An unload line still runs, and so
        // does init when nothing is loaded.
        if (!Live(h) && (command == "init" || command == "shutdown" || command == "memory") && h.Loaded())
            return ScenarioOptions::Line::Skip;
        if (command == "on-yield") onYieldNothing = line.find("nothing") != std::string::npos;
        // Taken before the line runs but after any final check, so the size is the index of the
        // first entry the line itself can add.
        if (options.keepRecord)
            run.lines.push_back({number, line, h.Record().size(), h.QueuedYieldActions(), onYieldNothing});
        return ScenarioOptions::Line::Run;
    };
    scenario.atEnd = [&](Host& h) {
        // For scripts that end with the plugin live and had no shutdown or unload line to trigger
        // the look.
        if (!probed && Live(h)) probe(h);
    };
    std::istringstream in(script);
    std::ostringstream nowhere;
    std::ostringstream errors;
    run.status =
        RunScenario(host, library, in, options.transcript ? *options.transcript : nowhere, errors, scenario);
    run.errors = errors.str();
    // The record includes the crossings of the final check, so these are held to the invariants as
    // well.
    for (Violation& v : CheckRecord(host.Record())) run.violations.push_back(std::move(v));
    if (options.keepRecord) run.record = host.Record();
    return run;
}

std::string SerializeViolations(const std::vector<Violation>& violations) {
    std::string out;
    for (const Violation& v : violations)
        out += "V\t" + EscapeField(v.invariant) + "\t" + EscapeField(v.what) + "\t" + EscapeField(v.detail) +
               "\n";
    return out;
}

std::vector<Violation> ParseViolations(const std::string& text) {
    std::vector<Violation> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> fields = SplitFields(line);
        // Lines of another shape are dropped without an error. A violation with an empty detail
        // still has four fields, because its line ends in a tab.
        if (fields.size() == 4 && fields[0] == "V") out.push_back({fields[1], fields[2], fields[3]});
    }
    return out;
}

}  // namespace KuaHost
