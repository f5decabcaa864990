#include "host/random_session.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/checked_run.h"
#include "host/findings.h"
#include "host/isolate.h"

namespace KuaHost {

namespace {

// splitmix64: the same numbers from a seed on every platform and compiler (the standard distributions
// are not), and good enough for choosing among a few cases.
class Random {
public:
    // The seed is mixed first: seeds that differ by one would otherwise start one step apart on the same
    // sequence, and their sessions would be much alike.
    explicit Random(uint64_t seed) : state_(Mix(seed ^ 0x632BE59BD9B4E019ull)) {}

    uint64_t Next() { return Mix(state_ += 0x9E3779B97F4A7C15ull); }
    size_t Below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(Next() % n); }
    bool Percent(unsigned p) { return Below(100) < p; }
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }
    std::string Bool() { return Percent(50) ? "true" : "false"; }

private:
    static uint64_t Mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t state_;
};

const char* const kQueues[] = {"32", "32", "420", "420", "700", "701", "33", "999"};
const char* const kMembers[] = {"1002", "1003", "1099"};
const char* const kPhases[] = {"None",           "Lobby",      "Matchmaking",       "CheckedIntoTournament",
                               "ReadyCheck",     "ReadyCheck", "ChampSelect",       "GameStart",
                               "FailedToLaunch", "InProgress", "Reconnect",         "WaitingForStats",
                               "PreEndOfGame",   "EndOfGame",  "TerminatedInError", "Matchmaking"};
const char* const kDodges[] = {"Invalid", "PartyDodged", "StrangerDodged", "TournamentDodged"};
const char* const kSearchStates[] = {"Invalid",        "AbandonedLowPriorityQueue",
                                     "Canceled",       "Searching",
                                     "Searching",      "Found",
                                     "Error",          "ServiceError",
                                     "ServiceShutdown"};
const char* const kReadyCheckStates[] = {"Invalid",          "InProgress",    "EveryoneReady",
                                         "StrangerNotReady", "PartyNotReady", "Error"};
const char* const kResponses[] = {"None", "Accepted", "Declined"};
const char* const kWarnings[] = {"None", "Warning", "Penalty"};
// Numbers at the edges of what the records hold: floats beyond a float's range, negative times, huge
// integers.
const char* const kTimes[] = {"0",     "0",      "1",     "2.5",   "-1",   "1e30",
                              "-1e30", "3.5e38", "1e300", "0.001", "86400"};
const char* const kIds[] = {"0", "1", "2", "-1", "2147483648", "99999999999", "x"};
const char* const kLcdsClasses[] = {
    "com.drexgames.platform.game.message.GameNotification",
    "com.drexgames.platform.messaging.persistence.SimpleDialogMessage",
    "com.drexgames.platform.matchmaking.SearchingForMatchNotification", "com.drexgames.platform.game.GameDTO",
    "com.drexgames.platform.quitwarden.event.messaging.QuitwardenLowPriorityQueueAbandoned"};

// A text cut into two or three pieces, as a stream answer's JSON array; count says how many.
std::string Pieces(Random& r, const std::string& text, size_t& count) {
    const size_t cut = text.empty() ? 0 : r.Below(text.size());
    auto quote = [](const std::string& piece) {
        std::string out = "\"";
        for (char c : piece) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    count = 2;
    if (r.Percent(50) || cut == 0)
        return "[" + quote(text.substr(0, cut)) + "," + quote(text.substr(cut)) + "]";
    count = 3;
    const size_t second = cut + r.Below(text.size() - cut);
    return "[" + quote(text.substr(0, cut)) + "," + quote(text.substr(cut, second - cut)) + "," +
           quote(text.substr(second)) + "]";
}

class Session {
public:
    explicit Session(uint64_t seed) : r_(seed), seed_(seed) {}

    std::string Script(size_t steps, const std::string& exportName) {
        Line("# random session " + std::to_string(seed_));
        Neighbours();
        if (r_.Percent(30)) Line("stream-answers on");
        Line(exportName == "load_kua_matchmaking" ? "load" : "load " + exportName);
        Line("init");
        // Some sessions start from a search in its queue, some from its ready check: the states that the
        // random steps rarely reach on their own.
        if (r_.Percent(40)) {
            Line(
                "call-body PUT /kua-matchmaking/v1/search application/json "
                "{\"queueId\":32,\"isCurrentlyInQueue\":true,\"searchState\":\"Searching\"}");
            if (r_.Percent(50)) Line("resource /kua-gameflow/v1/session Update {\"phase\":\"ReadyCheck\"}");
        }
        for (size_t i = 0; i < steps; ++i) Step();
        Line("shutdown");
        Line("advance 0.5");
        Line("unload");
        return out_.str();
    }

private:
    void Line(const std::string& line) { out_ << line << "\n"; }

    std::string Members() {
        std::string out = "[1001";
        for (const char* m : kMembers) {
            if (r_.Percent(40)) out += std::string(",") + m;
        }
        return out + "]";
    }

    std::string Lobby() {
        if (r_.Percent(5)) return r_.Pick({R"({"queueId":"x"})", R"({"memberSummonerIds":[-1]})", "[]", "7"});
        return std::string("{\"queueId\":") + r_.Pick(kQueues) +
               ",\"isLeader\":" + (r_.Percent(80) ? "true" : "false") + ",\"lobbyId\":\"L" +
               std::to_string(r_.Below(3)) + "\",\"memberSummonerIds\":" + Members() + "}";
    }

    std::string PlayerStatus() {
        switch (r_.Below(8)) {
            case 0:
                return "{}";
            case 1:
                return "{\"lastQueuedLobbyStatus\":" + Lobby() + "}";
            case 2:
                return r_.Pick({"[]", "null", R"({"currentLobbyStatus":"lobby"})", "42"});
            default: {
                const std::string lobby = Lobby();
                return "{\"currentLobbyStatus\":" + lobby +
                       ",\"lastQueuedLobbyStatus\":" + (r_.Percent(70) ? lobby : Lobby()) + "}";
            }
        }
    }

    std::string Login() {
        if (r_.Percent(10))
            return r_.Pick({R"({"state":3.5})", R"({"state":"NOPE"})", "[]", R"({"summonerId":-5})"});
        const char* const states[] = {"SUCCEEDED",   "SUCCEEDED",   "SUCCEEDED",
                                      "IN_PROGRESS", "LOGGING_OUT", "ERROR"};
        return std::string("{\"state\":\"") + r_.Pick(states) +
               "\",\"summonerId\":" + (r_.Percent(90) ? "1001" : "0") +
               ",\"accountId\":" + (r_.Percent(90) ? "2002" : "0") + ",\"connected\":" + r_.Bool() + "}";
    }

    std::string Queues() {
        switch (r_.Below(8)) {
            case 0:
                return "[]";
            case 1:
                return r_.Pick({R"([{"id":"x"}])", "{}", R"([{"id":32,"isTeamBuilderManaged":"yes"}])"});
            default:
                return R"([{"id":420,"isTeamBuilderManaged":true},{"id":32},{"id":33},{"id":700},{"id":701}])";
        }
    }

    std::string Gameflow() {
        if (r_.Percent(5))
            return r_.Pick({R"({"phase":"Nope"})", R"({"phase":4})", "[]", R"({"gameDodge":{"state":7}})"});
        std::string out = std::string("{\"phase\":\"") + r_.Pick(kPhases) + "\"";
        if (r_.Percent(25)) {
            out += std::string(",\"gameDodge\":{\"state\":\"") + r_.Pick(kDodges) + "\",\"dodgeIds\":[" +
                   (r_.Percent(50)   ? "1002"
                    : r_.Percent(50) ? "1001"
                                     : "") +
                   "]}";
        }
        return out + "}";
    }

    std::string ReadyCheck() {
        return std::string("{\"state\":\"") + r_.Pick(kReadyCheckStates) + "\",\"playerResponse\":\"" +
               r_.Pick(kResponses) + "\",\"dodgeWarning\":\"" + r_.Pick(kWarnings) +
               "\",\"timer\":" + r_.Pick(kTimes) + ",\"suppressUx\":" + r_.Bool() + ",\"declinerIds\":[" +
               (r_.Percent(30) ? "1002" : "") + "]}";
    }

    // A search record; the team builder's are of its own queue.
    std::string Search(const char* queue = nullptr) {
        std::string out = std::string("{\"queueId\":") + (queue ? queue : r_.Pick(kQueues)) +
                          ",\"isCurrentlyInQueue\":" + r_.Bool() + ",\"searchState\":\"" +
                          r_.Pick(kSearchStates) + "\"";
        if (r_.Percent(30)) out += std::string(",\"timeInQueue\":") + r_.Pick(kTimes);
        if (r_.Percent(20)) out += std::string(",\"estimatedQueueTime\":") + r_.Pick(kTimes);
        if (r_.Percent(30)) out += ",\"readyCheck\":" + ReadyCheck();
        if (r_.Percent(20)) {
            out += std::string(",\"errors\":[{\"errorType\":\"QUEUE_DODGER\",\"penalizedSummonerId\":") +
                   r_.Pick(kMembers) + ",\"penaltyTimeRemaining\":" + r_.Pick(kTimes) +
                   ",\"message\":\"m\"}]";
        }
        if (r_.Percent(20)) {
            out += std::string(",\"lowPriorityData\":{\"penalizedSummonerIds\":[") +
                   (r_.Percent(50) ? "1002" : "") + "],\"penaltyTime\":" + r_.Pick(kTimes) +
                   ",\"penaltyTimeRemaining\":" + r_.Pick(kTimes) + ",\"wardenedLeaverAccessToken\":\"" +
                   (r_.Percent(50) ? "tok" : "") + "\"}";
        }
        if (r_.Percent(15))
            out += std::string(",\"dodgeData\":{\"state\":\"") + r_.Pick(kDodges) + "\",\"dodgerId\":1002}";
        return out + "}";
    }

    std::string Attach() {
        switch (r_.Below(6)) {
            case 0:
                return std::string(
                           R"({"playerJoinFailures":[{"reasonFailed":"LEAVER_WARDENED","summoner":{"sumId":1002},"leaverPenaltyMillisRemaining":)") +
                       r_.Pick({"1500", "0", "-5", "1e12"}) + R"(,"accessToken":"tok"}]})";
            case 1:
                return std::string(
                           R"({"playerJoinFailures":[{"reasonFailed":"QUEUE_DODGER","summoner":{"sumId":)") +
                       r_.Pick(kMembers) + R"(},"dodgePenaltyRemainingTime":)" +
                       r_.Pick({"2500", "0", "1e15"}) + "}]}";
            case 2:
                return r_.Pick({"{}", R"({"joinedQueues":"x"})", R"({"joinedQueues":[{"queueId":"32"}]})"});
            default:
                // The legacy service joins its own queues.
                return std::string("{\"joinedQueues\":[{\"queueId\":") +
                       r_.Pick({"32", "32", "33", "700", "701"}) +
                       ",\"waitTime\":" + r_.Pick({"95000", "0", "-1", "1e20"}) + "}]}";
        }
    }

    // An answer of a route: a reply, sometimes streamed (and failing), sometimes an error.
    std::string Answer(const std::string& json, unsigned errorPercent) {
        if (r_.Percent(errorPercent))
            return std::string("error ") + r_.Pick({"404", "500", "503"}) + " no luck";
        if (r_.Percent(20)) {
            size_t count = 0;
            const std::string pieces = Pieces(r_, json, count);
            // A read that fails at one of the pieces, or at the read after the last.
            if (r_.Percent(30)) return "stream " + pieces + " fail-at " + std::to_string(r_.Below(count + 1));
            return "stream " + pieces;
        }
        return "reply " + json;
    }

    std::string InvokeAnswer(const std::string& type, const std::string& json, unsigned errorPercent) {
        if (r_.Percent(errorPercent))
            return std::string("error ") + r_.Pick({"500", "404"}) + " service says no";
        return "reply " + type + " " + json;
    }

    void Neighbours() {
        Line("route GET /kua-login/v1/session " + Answer(Login(), 10));
        Line("route GET /kua-game-queues/v1/queues " + Answer(Queues(), 25));
        Line("route GET /kua-gameflow/v1/session " + Answer(Gameflow(), 20));
        Line("route GET /kua-gameflow/v1/gameflow-metadata/player-status " + Answer(PlayerStatus(), 15));
        Line("route GET /kua-lobby-team-builder/v1/matchmaking " + Answer(Search("420"), 60));
        for (const char* url : {"/kua-gameflow/v1/session/event", "/kua-gameflow/v1/session/dodge",
                                "/drexclient/ux-show", "/kua-lobby-team-builder/v1/ready-check/accept",
                                "/kua-lobby-team-builder/v1/ready-check/decline",
                                "/kua-lobby-team-builder/v1/matchmaking/low-priority-queue/abandon",
                                "/telemetry/v1/events/dnx-be-kua-matchmaking.dodged"}) {
            Line(std::string("route POST ") + url + " " + Answer("null", 10));
        }
        TeamBuilderRoutes();
        InvokeRoutes();
    }

    void TeamBuilderRoutes() {
        Line("route POST /kua-lobby-team-builder/v1/matchmaking/search " + Answer(Search("420"), 20));
        Line("route DELETE /kua-lobby-team-builder/v1/matchmaking/search " + Answer("null", 20));
    }

    void InvokeRoutes() {
        Line("invoke matchmakerService attachToQueue " +
             InvokeAnswer("com.drexgames.platform.matchmaking.SearchingForMatchNotification", Attach(), 15));
        Line("invoke matchmakerService cancelFromQueueIfPossible " +
             InvokeAnswer("java.lang.Boolean", r_.Percent(85) ? "true" : "false", 10));
        Line("invoke gameService acceptPoppedGame " + InvokeAnswer("java.lang.Boolean", "true", 15));
        Line("invoke clientFacadeService abandonQuitwardenLowPriorityQueue " +
             InvokeAnswer("java.lang.Boolean", "true", 15));
    }

    std::string Lcds() {
        const size_t which = r_.Below(5);
        std::string body;
        switch (which) {
            case 0:
                body = std::string("{\"type\":\"") + r_.Pick({"PLAYER_QUIT", "PLAYER_QUIT", "OTHER", ""}) +
                       "\"}";
                break;
            case 1:
                body = std::string("{\"type\":\"") +
                       r_.Pick({"ready_check.penalty.warning", "ready_check.penalty.applied", "other"}) +
                       "\"}";
                break;
            case 2:
                body = Attach();
                break;
            case 3:
                body = std::string("{\"gameState\":\"") +
                       r_.Pick({"TERMINATED", "TERMINATED", "START_REQUESTED"}) +
                       "\",\"statusOfParticipants\":\"" + r_.Pick({"1120", "12", "", "2222222"}) +
                       "\",\"teamOne\":[{\"summonerId\":1001},{\"summonerId\":1002}],\"teamTwo\":[{"
                       "\"summonerId\":5}]}";
                break;
            default:
                body = "{}";
                break;
        }
        if (r_.Percent(8)) body = r_.Pick({"[]", "\"text\"", "{\"type\":5}", "null"});
        return std::string("lcds ") + kLcdsClasses[which] + " " + body;
    }

    std::string Resource() {
        switch (r_.Below(10)) {
            case 0:
                return r_.Percent(85) ? "resource /kua-login/v1/session Update " + Login()
                                      : "resource /kua-login/v1/session Delete";
            case 1:
                return r_.Percent(80) ? "resource /kua-game-queues/v1/queues Update " + Queues()
                                      : "resource /kua-game-queues/v1/queues Delete";
            case 2:
            case 3:
            case 4:
                return std::string("resource /kua-gameflow/v1/session ") +
                       (r_.Percent(90) ? "Update " : r_.Pick({"Create ", "Delete "})) + Gameflow();
            case 5:
            case 6:
            case 7:
                return std::string("resource /kua-gameflow/v1/gameflow-metadata/player-status ") +
                       (r_.Percent(90) ? "Update " : r_.Pick({"Create ", "Delete "})) + PlayerStatus();
            default:
                return std::string("resource /kua-lobby-team-builder/v1/matchmaking ") +
                       (r_.Percent(85) ? "Update " : "Delete ") + Search("420");
        }
    }

    std::string Call() {
        switch (r_.Below(12)) {
            case 0:
                return "call GET /kua-matchmaking/v1/search";
            case 1:
            case 2:
                return "call POST /kua-matchmaking/v1/search";
            case 3:
                return "call DELETE /kua-matchmaking/v1/search";
            case 4:
            case 5: {
                if (r_.Percent(10)) {
                    return std::string("call-body PUT /kua-matchmaking/v1/search ") +
                           r_.Pick({"application/json {\"queueId\":", "text/plain {}", "application/json []",
                                    "application/x-yaml queueId: [",
                                    "application/json {\"searchState\":\"Canceled\"}"});
                }
                return "call-body PUT /kua-matchmaking/v1/search application/json " + Search();
            }
            case 6:
                return "call GET /kua-matchmaking/v1/search/errors";
            case 7:
                return std::string("call GET /kua-matchmaking/v1/search/errors/") + r_.Pick(kIds);
            case 8:
                return "call GET /kua-matchmaking/v1/ready-check";
            case 9:
            case 10:
                return "call POST /kua-matchmaking/v1/ready-check/accept";
            default:
                return "call POST /kua-matchmaking/v1/ready-check/decline";
        }
    }

    std::string Time() {
        switch (r_.Below(8)) {
            case 0:
                return "run-due";
            case 1:
                return "run-next";
            case 2:
                return std::string("advance-clock ") + r_.Pick({"0.5", "1", "3"});
            default:
                return std::string("advance ") + r_.Pick({"0.05", "0.1", "0.3", "1", "1.05", "2.5"});
        }
    }

    // Something the host does inside a wait or before a task.
    std::string Disruption() {
        switch (r_.Below(5)) {
            case 0:
                return Resource();
            case 1:
                return Lcds();
            case 2:
                return r_.Percent(15) ? "shutdown" : "run-due";
            default:
                return Call();
        }
    }

    void Step() {
        const size_t kind = r_.Below(100);
        if (kind < 22) {
            Line(Resource());
        } else if (kind < 34) {
            Line(Lcds());
        } else if (kind < 60) {
            Line(Call());
        } else if (kind < 78) {
            Line(Time());
        } else if (kind < 86) {
            Line("on-next-yield " + Disruption());
        } else if (kind < 91) {
            Line("before-task " + std::to_string(1 + r_.Below(3)) + " " + Disruption());
        } else if (kind < 95) {
            // The neighbours change their answers on the way.
            if (r_.Percent(50)) {
                InvokeRoutes();
            } else {
                TeamBuilderRoutes();
            }
        } else if (kind < 97) {
            Line(std::string("service-proxy ") + r_.Pick({"uuid", "method", "async"}) +
                 " {\"uuid\":\"u1\",\"payload\":\"{}\"}");
        } else if (kind < 98) {
            Line(r_.Percent(50) ? "stream-answers on" : "stream-answers off");
        } else {
            // Rarely: what follows a Shutdown checks little more than that the plugin stays quiet.
            Line(r_.Percent(25) ? "shutdown" : "run-next");
        }
    }

    Random r_;
    uint64_t seed_;
    std::ostringstream out_;
};

std::string Replay(const RandomOptions& options, uint64_t seed) {
    return "kua-host random " + options.library +
           (options.exportName == "load_kua_matchmaking" ? "" : " --export " + options.exportName) +
           " --seed " + std::to_string(seed) + " --transcript";
}

}  // namespace

std::string RandomSession(uint64_t seed, size_t steps, const std::string& exportName) {
    return Session(seed).Script(steps, exportName);
}

int RandomSessions(const RandomOptions& options, std::ostream& out, std::ostream& err) {
    const std::string prefix = "random";
    if (options.print) {
        for (uint64_t i = 0; i < options.sessions; ++i)
            out << RandomSession(options.seed + i, options.steps, options.exportName);
        return 0;
    }
    Findings findings(options.allow, out);
    for (uint64_t i = 0; i < options.sessions; ++i) {
        const uint64_t seed = options.seed + i;
        const std::string script = RandomSession(seed, options.steps, options.exportName);
        std::vector<Violation> violations;
        if (options.transcript) {
            CheckedRunOptions run;
            run.transcript = &out;
            const CheckedRun checked = RunChecked(options.library, script, run);
            err << checked.errors;
            violations = checked.violations;
        } else {
            const Isolated run = RunIsolated(
                [&] { return SerializeViolations(RunChecked(options.library, script, {}).violations); },
                options.isolate, options.timeoutSeconds);
            violations = ViolationsOf(run);
        }
        findings.Add(prefix, "session " + std::to_string(seed), Replay(options, seed), violations);
    }
    findings.PrintClasses(prefix);
    out << prefix << ": seeds " << options.seed << ".." << options.seed + options.sessions - 1 << ", "
        << options.steps << " steps each: " << findings.Violations() << " violations in "
        << findings.Classes() << " classes, " << findings.Allowed() << " allowed, " << findings.Unexplained()
        << " unexplained"
        << (IsolationAvailable() && options.isolate && !options.transcript ? "" : " (runs not isolated)")
        << std::endl;
    return findings.Unexplained() == 0 ? 0 : 1;
}

}  // namespace KuaHost
