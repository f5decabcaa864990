#include "host/explore.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>
#include <set>
#include <sstream>

#include "host/findings.h"
#include "host/isolate.h"

namespace KuaHost {

namespace {

constexpr const char* kPlayerStatus = "/kua-gameflow/v1/gameflow-metadata/player-status";
constexpr const char* kGameflowSession = "/kua-gameflow/v1/session";
constexpr uint64_t kExtraMember = 1099;

const char* const kPhases[] = {"None",
                               "Lobby",
                               "Matchmaking",
                               "CheckedIntoTournament",
                               "ReadyCheck",
                               "ChampSelect",
                               "GameStart",
                               "FailedToLaunch",
                               "InProgress",
                               "Reconnect",
                               "WaitingForStats",
                               "PreEndOfGame",
                               "EndOfGame",
                               "TerminatedInError"};

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string Command(const std::string& line) {
    const size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const size_t end = line.find_first_of(" \t", begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

Value Without(const Value& structure, const std::string& key) {
    std::vector<Member> members;
    if (structure.IsStructure()) {
        for (const auto& [name, member] : structure.Members()) {
            if (name != key) members.emplace_back(name, member);
        }
    }
    return Value::Structure(std::move(members));
}

Value With(const Value& structure, const std::string& key, Value value) {
    Value out = Without(structure, key);
    out.Members().emplace_back(key, std::move(value));
    return out;
}

// What the neighbours last told the plugin before entry upTo: the player status and the gameflow phase.
struct NeighboursTold {
    Value playerStatus = Value::Structure();
    bool hasPlayerStatus = false;
    std::string phase = "None";
};

NeighboursTold TellsBefore(const std::vector<Entry>& record, size_t upTo) {
    NeighboursTold told;
    for (size_t i = 0; i < upTo && i < record.size(); ++i) {
        const Entry& e = record[i];
        if (e.kind == EntryKind::Request && e.method == "GET" && e.name == kPlayerStatus && !e.error) {
            told.playerStatus = e.payload;
            told.hasPlayerStatus = true;
        } else if (e.kind == EntryKind::Deliver && e.payload["uri"].Text() == kPlayerStatus &&
                   e.payload["eventType"].Text() != "Delete") {
            told.playerStatus = e.payload["data"];
            told.hasPlayerStatus = true;
        } else if (e.kind == EntryKind::Deliver && e.payload["uri"].Text() == kGameflowSession &&
                   e.payload["eventType"].Text() == "Update" && e.payload["data"]["phase"].IsString()) {
            told.phase = e.payload["data"]["phase"].Text();
        }
    }
    return told;
}

Value DefaultLobby() {
    return Value::FromJson(
        R"({"queueId":32,"isLeader":true,"lobbyId":"explore-lobby","memberSummonerIds":[1001]})");
}

std::string Resource(const std::string& uri, const std::string& type, const Value& data) {
    return "resource " + uri + " " + type + " " + data.ToJson();
}

std::string Lcds(const std::string& type, const std::string& body) {
    return "lcds com.drexgames.platform." + type + " " + body;
}

std::string Ordinal(size_t n) {
    const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                         : n % 10 == 1                    ? "st"
                         : n % 10 == 2                    ? "nd"
                         : n % 10 == 3                    ? "rd"
                                                          : "th";
    return std::to_string(n) + suffix;
}

// The base script numbers its lines one more than the scenario from the line it inserts on.
struct Numbering {
    int inserted = 0;  // the base script's line that the scenario does not have (0: none)
    int Original(int line) const { return inserted != 0 && line > inserted ? line - 1 : line; }
    // Errors of the base script ("scenario line 12: ...") with the scenario's own line numbers.
    std::string Errors(const std::string& text) const {
        const std::string mark = "scenario line ";
        std::string out;
        size_t at = 0;
        for (size_t found; (found = text.find(mark, at)) != std::string::npos;) {
            size_t end = found + mark.size();
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
            out += text.substr(at, found + mark.size() - at);
            const std::string digits = text.substr(found + mark.size(), end - found - mark.size());
            out += digits.empty() ? "" : std::to_string(Original(std::stoi(digits)));
            at = end;
        }
        return out + text.substr(at);
    }
};

Numbering NumberingOf(const std::string& scenario) {
    const std::vector<std::string> lines = SplitLines(scenario);
    return {!lines.empty() && !lines[0].empty() && lines[0][0] == '#' ? 2 : 1};
}

std::string Describe(const ExplorePoint& p, const Numbering& numbering) {
    std::string out = p.Id() + " (line " + std::to_string(numbering.Original(p.line)) + " \"" + p.lineText +
                      "\", its " + Ordinal(p.index) +
                      (p.kind == ExplorePoint::Kind::Yield ? " yield" : " task");
    if (!p.where.empty()) out += ", " + p.where;
    return out + ")";
}

// Where a yield of the base record happens: the wait, the request being read, the callback.
std::string YieldPlace(const std::vector<Entry>& record, size_t i) {
    const int depth = record[i].depth;
    std::string wait;
    std::string request;
    std::string callback;
    for (size_t j = i; j-- > 0;) {
        const Entry& e = record[j];
        if (e.depth == depth && e.kind == EntryKind::BeginWait && wait.empty()) wait = e.name;
        if (e.depth == depth && e.kind == EntryKind::Request && request.empty())
            request = e.method + " " + e.name;
        if (e.depth == depth - 1 && callback.empty()) {
            if (e.kind == EntryKind::Call) callback = "call " + e.method + " " + e.name;
            if (e.kind == EntryKind::Task) callback = "task " + Quote(e.name);
            if (e.kind == EntryKind::Deliver) callback = "delivery of " + e.name;
            if (e.kind == EntryKind::Init) callback = "Init";
        }
        if (!callback.empty()) break;
    }
    std::string out = "in " + Quote(wait);
    if (!request.empty()) out += " reading " + request;
    if (!callback.empty()) out += " inside " + callback;
    return out;
}

struct Plan {
    std::vector<Violation> baseViolations;
    std::vector<ExplorePoint> points;
    std::vector<std::vector<Disruption>> disruptions;  // per point
    int status = 0;
    std::string errors;
};

// The base run and what the explorer needs of it, as lines that a child process can hand back.
std::string PlanText(const std::string& library, const std::string& base) {
    CheckedRunOptions options;
    options.keepRecord = true;
    const CheckedRun run = RunChecked(library, base, options);
    std::string out = "S\t" + std::to_string(run.status) + "\t" + EscapeField(run.errors) + "\n";
    out += SerializeViolations(run.violations);
    for (const ExplorePoint& p : FindPoints(run)) {
        out += "P\t" + std::to_string(static_cast<int>(p.kind)) + "\t" + std::to_string(p.number) + "\t" +
               std::to_string(p.line) + "\t" + EscapeField(p.lineText) + "\t" + std::to_string(p.index) +
               "\t" + std::to_string(p.skips) + "\t" + (p.onYieldNothing ? "1" : "0") + "\t" +
               EscapeField(p.where) + "\n";
        for (const Disruption& d : DisruptionsAt(run.record, p.entry))
            out += "D\t" + EscapeField(d.id) + "\t" + EscapeField(d.line) + "\n";
    }
    return out;
}

Plan ParsePlan(const std::string& text) {
    Plan plan;
    std::istringstream in(text);
    std::string line;
    std::string violations;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = SplitFields(line);
        if (f[0] == "S" && f.size() == 3) {
            plan.status = std::stoi(f[1]);
            plan.errors = f[2];
        } else if (f[0] == "V") {
            violations += line + "\n";
        } else if (f[0] == "P" && f.size() == 9) {
            ExplorePoint p;
            p.kind = f[1] == "1" ? ExplorePoint::Kind::Task : ExplorePoint::Kind::Yield;
            p.number = std::stoull(f[2]);
            p.line = std::stoi(f[3]);
            p.lineText = f[4];
            p.index = std::stoul(f[5]);
            p.skips = std::stoul(f[6]);
            p.onYieldNothing = f[7] == "1";
            p.where = f[8];
            plan.points.push_back(p);
            plan.disruptions.emplace_back();
        } else if (f[0] == "D" && f.size() == 3 && !plan.disruptions.empty()) {
            plan.disruptions.back().push_back({f[1], f[2]});
        }
    }
    plan.baseViolations = ParseViolations(violations);
    return plan;
}

std::string ReadFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ExplorePoint::Id() const {
    return std::string(kind == Kind::Yield ? "yield:" : "task:") + std::to_string(number);
}

std::vector<Disruption> DisruptionsAt(const std::vector<Entry>& record, size_t upTo) {
    const NeighboursTold told = TellsBefore(record, upTo);
    const Value& current = told.playerStatus["currentLobbyStatus"];
    const Value lobby = current.IsStructure() ? current : DefaultLobby();
    const Value& queue = lobby["queueId"];
    const std::string queueId = queue.IsNull() ? "32" : queue.ToJson();

    // One more member, or one fewer when the extra one is there already: the count is what the plugin
    // compares.
    std::vector<Value> members = lobby["memberSummonerIds"].Items();
    const auto extra = std::find(members.begin(), members.end(), Value::Unsigned(kExtraMember));
    const auto extraSigned = std::find(members.begin(), members.end(), Value::Signed(kExtraMember));
    if (extra != members.end()) {
        members.erase(extra);
    } else if (extraSigned != members.end()) {
        members.erase(extraSigned);
    } else {
        members.push_back(Value::Signed(kExtraMember));
    }
    const Value status = told.hasPlayerStatus ? told.playerStatus : Value::Structure();
    const Value changed = With(status, "currentLobbyStatus",
                               With(lobby, "memberSummonerIds", Value::Collection(std::move(members))));
    const Value left = Without(status, "currentLobbyStatus");

    std::vector<Disruption> out = {
        {"get-search", "call GET /kua-matchmaking/v1/search"},
        {"post-search", "call POST /kua-matchmaking/v1/search"},
        {"delete-search", "call DELETE /kua-matchmaking/v1/search"},
        {"put-search", "call-body PUT /kua-matchmaking/v1/search application/json {\"queueId\":" + queueId +
                           ",\"isCurrentlyInQueue\":true,\"searchState\":\"Searching\"}"},
        {"put-search-canceled",
         "call-body PUT /kua-matchmaking/v1/search application/json {\"searchState\":\"Canceled\"}"},
        {"get-errors", "call GET /kua-matchmaking/v1/search/errors"},
        {"get-error", "call GET /kua-matchmaking/v1/search/errors/0"},
        {"get-ready-check", "call GET /kua-matchmaking/v1/ready-check"},
        {"accept", "call POST /kua-matchmaking/v1/ready-check/accept"},
        {"decline", "call POST /kua-matchmaking/v1/ready-check/decline"},
        {"lobby-change", Resource(kPlayerStatus, "Update", changed)},
        {"lobby-leave", Resource(kPlayerStatus, "Update", left)},
    };
    for (const char* phase : kPhases) {
        out.push_back({std::string("phase-") + phase,
                       Resource(kGameflowSession, "Update",
                                Value::FromJson(std::string("{\"phase\":\"") + phase + "\"}"))});
    }
    // A dodge counts only with a change of phase.
    const std::string away = told.phase == "Lobby" ? "Matchmaking" : "Lobby";
    const std::string back = told.phase == "Matchmaking" ? "Lobby" : "Matchmaking";
    out.push_back(
        {"dodge-party",
         Resource(kGameflowSession, "Update",
                  Value::FromJson("{\"phase\":\"" + away +
                                  "\",\"gameDodge\":{\"state\":\"PartyDodged\",\"dodgeIds\":[1002]}}"))});
    out.push_back(
        {"dodge-stranger",
         Resource(kGameflowSession, "Update",
                  Value::FromJson("{\"phase\":\"" + back +
                                  "\",\"gameDodge\":{\"state\":\"StrangerDodged\",\"dodgeIds\":[]}}"))});
    out.push_back(
        {"dodge-tournament",
         Resource(kGameflowSession, "Update",
                  Value::FromJson("{\"phase\":\"" + away +
                                  "\",\"gameDodge\":{\"state\":\"TournamentDodged\",\"dodgeIds\":[]}}"))});
    out.push_back({"queues-delete", "resource /kua-game-queues/v1/queues Delete"});
    out.push_back({"login-delete", "resource /kua-login/v1/session Delete"});
    out.push_back(
        {"lcds-game-notification", Lcds("game.message.GameNotification", R"({"type":"PLAYER_QUIT"})")});
    out.push_back({"lcds-dialog", Lcds("messaging.persistence.SimpleDialogMessage",
                                       R"({"type":"ready_check.penalty.warning"})")});
    out.push_back(
        {"lcds-searching", Lcds("matchmaking.SearchingForMatchNotification",
                                "{\"joinedQueues\":[{\"queueId\":" + queueId + ",\"waitTime\":1000}]}")});
    out.push_back(
        {"lcds-game-dto",
         Lcds(
             "game.GameDTO",
             R"({"gameState":"TERMINATED","statusOfParticipants":"12","teamOne":[{"summonerId":1001}],"teamTwo":[{"summonerId":1002}]})")});
    out.push_back({"lcds-low-priority-abandoned",
                   Lcds("quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned", "{}")});
    out.push_back({"team-builder-search",
                   Resource("/kua-lobby-team-builder/v1/matchmaking", "Update",
                            Value::FromJson("{\"queueId\":" + queueId +
                                            ",\"isCurrentlyInQueue\":true,\"searchState\":\"Searching\"}"))});
    out.push_back({"shutdown", "shutdown"});
    return out;
}

std::vector<ExplorePoint> FindPoints(const CheckedRun& base) {
    std::vector<ExplorePoint> points;
    uint64_t yields = 0;
    uint64_t tasks = 0;
    for (size_t l = 0; l < base.lines.size(); ++l) {
        const LineStart& line = base.lines[l];
        const size_t end = l + 1 < base.lines.size() ? base.lines[l + 1].entry : base.record.size();
        size_t lineYields = 0;
        size_t lineTasks = 0;
        size_t lineTicks = 0;
        for (size_t i = line.entry; i < end && i < base.record.size(); ++i) {
            const Entry& e = base.record[i];
            ExplorePoint p;
            if (e.kind == EntryKind::Yield) {
                ++yields;
                ++lineYields;
                // A yield that runs a line the script queued for it is the script's already.
                if (line.number == 0 || lineYields <= line.queuedYields) continue;
                p.kind = ExplorePoint::Kind::Yield;
                p.number = yields;
                p.index = lineYields;
                p.skips = lineYields - 1 - line.queuedYields;
                p.where = YieldPlace(base.record, i);
            } else if (e.kind == EntryKind::Task) {
                ++tasks;
                ++lineTasks;
                // Of the ticks of timers, only the first of each line: they come every 0.1 s and differ
                // little from each other.
                const bool tick = e.name.rfind("Timer: ", 0) == 0;
                if (line.number == 0 || (tick && lineTicks++ > 0)) continue;
                p.kind = ExplorePoint::Kind::Task;
                p.number = tasks;
                p.index = lineTasks;
                p.where = Quote(e.name);
            } else {
                continue;
            }
            p.line = line.number;
            p.lineText = line.text;
            p.onYieldNothing = line.onYieldNothing;
            p.entry = i;
            points.push_back(p);
        }
    }
    return points;
}

std::string BaseScript(const std::string& scenario) {
    std::vector<std::string> lines = SplitLines(scenario);
    for (std::string& line : lines) {
        const std::string command = Command(line);
        if (command == "expect" || command == "expect-none") line = "# (explore: not checked) " + line;
    }
    const size_t at = NumberingOf(scenario).inserted - 1;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())),
                 "stream-answers on");
    return JoinLines(lines);
}

std::string CaseScript(const std::string& baseScript, const ExplorePoint& point,
                       const Disruption& disruption) {
    std::vector<std::string> lines = SplitLines(baseScript);
    std::vector<std::string> added;
    if (point.kind == ExplorePoint::Kind::Yield) {
        for (size_t i = 0; i < point.skips; ++i) {
            added.push_back(point.onYieldNothing ? "on-next-yield note (explore) a yield left to the host"
                                                 : "on-next-yield run-due");
        }
        added.push_back("on-next-yield " + disruption.line);
    } else {
        added.push_back("before-task " + std::to_string(point.index) + " " + disruption.line);
    }
    const size_t at = static_cast<size_t>(std::max(point.line, 1) - 1);
    if (disruption.id == "shutdown") {
        // The plugin is gone from the point on: what the script does to it later would be refused.
        for (size_t i = at + 1; i < lines.size(); ++i) {
            const std::string command = Command(lines[i]);
            if (command == "init" || command == "shutdown" || command == "memory")
                lines[i] = "# (explore: shut down already) " + lines[i];
        }
    }
    added.insert(added.begin(), "# (explore) " + point.Id() + " x " + disruption.id);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at, lines.size())), added.begin(),
                 added.end());
    return JoinLines(lines);
}

int Explore(const ExploreOptions& options, std::ostream& out, std::ostream& err) {
    bool read = false;
    const std::string scenario = ReadFile(options.scenario, read);
    if (!read) {
        err << "kua-host explore: cannot read " << options.scenario << "\n";
        return 2;
    }
    const std::string base = BaseScript(scenario);
    const Numbering numbering = NumberingOf(scenario);
    const std::string prefix = "explore " + BaseName(options.scenario);
    const std::string replay = "kua-host explore " + options.library + " " + options.scenario + " --case ";

    if (options.runCase == "base") {
        CheckedRunOptions run;
        run.transcript = &out;
        const CheckedRun checked = RunChecked(options.library, base, run);
        for (const Violation& v : checked.violations)
            out << prefix << ": base: VIOLATION " << v.Text() << "\n";
        err << checked.errors;
        return checked.violations.empty() ? 0 : 1;
    }

    const Isolated planned =
        RunIsolated([&] { return PlanText(options.library, base); }, options.isolate, options.timeoutSeconds);
    const Plan plan = ParsePlan(planned.output);
    if (plan.status == 2) {
        err << prefix << ": the scenario does not run: " << numbering.Errors(plan.errors);
        return 2;
    }

    const std::string wanted = !options.printCase.empty() ? options.printCase : options.runCase;
    if (!wanted.empty()) {
        for (size_t i = 0; i < plan.points.size(); ++i) {
            for (const Disruption& d : plan.disruptions[i]) {
                if (plan.points[i].Id() + "/" + d.id != wanted) continue;
                const std::string script = CaseScript(base, plan.points[i], d);
                if (!options.printCase.empty()) {
                    out << script;
                    return 0;
                }
                CheckedRunOptions run;
                run.transcript = &out;
                const CheckedRun checked = RunChecked(options.library, script, run);
                for (const Violation& v : checked.violations)
                    out << prefix << ": " << wanted << ": VIOLATION " << v.Text() << "\n";
                err << checked.errors;
                return checked.violations.empty() ? 0 : 1;
            }
        }
        err << prefix << ": no case " << wanted
            << " (cases are base and <point>/<disruption>, e.g. yield:1/shutdown)\n";
        return 2;
    }

    Findings findings(options.allow, out);
    findings.Add(prefix, "base run (answers streamed, nothing injected)", replay + "base",
                 ViolationsOf(planned));
    // A base run that did not end has no points to tell: its crash is all there is.
    if (!planned.completed) {
        findings.PrintClasses(prefix);
        out << prefix << ": the base run did not end; nothing explored: " << findings.Violations()
            << " violations, " << findings.Unexplained() << " unexplained" << std::endl;
        return findings.Unexplained() == 0 ? 0 : 1;
    }
    size_t runs = 1;
    std::set<std::string> used;
    for (size_t i = 0; i < plan.points.size(); ++i) {
        const ExplorePoint& point = plan.points[i];
        for (const Disruption& d : plan.disruptions[i]) {
            if (!options.only.empty() &&
                std::find(options.only.begin(), options.only.end(), d.id) == options.only.end())
                continue;
            used.insert(d.id);
            const std::string script = CaseScript(base, point, d);
            const Isolated run = RunIsolated(
                [&] { return SerializeViolations(RunChecked(options.library, script, {}).violations); },
                options.isolate, options.timeoutSeconds);
            ++runs;
            const std::string id = point.Id() + "/" + d.id;
            findings.Add(prefix, Describe(point, numbering) + " x " + d.id, replay + id, ViolationsOf(run));
        }
    }
    size_t yieldPoints = 0;
    for (const ExplorePoint& p : plan.points) yieldPoints += p.kind == ExplorePoint::Kind::Yield ? 1 : 0;
    findings.PrintClasses(prefix);
    out << prefix << ": " << yieldPoints << " yield points, " << plan.points.size() - yieldPoints
        << " task points, " << used.size() << " disruptions: " << runs << " runs; " << findings.Violations()
        << " violations in " << findings.Classes() << " classes, " << findings.Allowed() << " allowed, "
        << findings.Unexplained() << " unexplained"
        << (IsolationAvailable() && options.isolate ? "" : " (runs not isolated)") << std::endl;
    return findings.Unexplained() == 0 ? 0 : 1;
}

}  // namespace KuaHost
