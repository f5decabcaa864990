#include "host/invariants.h"

#include <algorithm>
#include <map>
#include <set>

#include "host/record_reading.h"

namespace KuaHost {

namespace {

using namespace RecordReading;

// Something begun in a callback and not finished yet: a call, a wait, a response.
struct Open {
    std::string label;
    int depth;
};

const char* PluginCall(EntryKind kind) {
    switch (kind) {
        case EntryKind::Request:
            return "sends a request";
        case EntryKind::Function1:
            return "calls host function 1";
        case EntryKind::SendEvent:
            return "sends an event";
        case EntryKind::Subscribe:
            return "subscribes";
        case EntryKind::Unsubscribe:
            return "unsubscribes";
        case EntryKind::Schedule:
            return "schedules a task";
        case EntryKind::Yield:
            return "yields";
        case EntryKind::BeginWait:
            return "begins a wait";
        case EntryKind::Log:
            return "logs";
        case EntryKind::StreamRead:
            return "reads a stream";
        default:
            // Ending a wait begun before, releasing a stream and freeing a response finish what was begun.
            return nullptr;
    }
}

void CheckCalls(const std::vector<Entry>& record, std::vector<Violation>& out) {
    std::vector<Open> open;
    for (const Entry& e : record) {
        if (e.kind == EntryKind::Call) {
            open.push_back({Label(e), e.depth});
        } else if (e.kind == EntryKind::CallResult) {
            if (!open.empty() && open.back().depth == e.depth && open.back().label == Label(e)) {
                open.pop_back();
            } else if (e.answer.empty()) {
                // A refusal of the host (no endpoint, no plugin) has no call; anything else answered twice.
                out.push_back(
                    {"call-answer", "an endpoint answer without an open call of its endpoint", Label(e)});
            }
        }
    }
    for (const Open& call : open)
        out.push_back({"call-answer", "an endpoint call never answered", call.label});
}

void CheckWaits(const std::vector<Entry>& record, std::vector<Violation>& out) {
    std::vector<Open> open;
    for (size_t i = 0; i < record.size(); ++i) {
        const Entry& e = record[i];
        while (!open.empty() && e.depth < open.back().depth) {
            out.push_back({"wait-balance", "a callback returned with its wait still open",
                           Quote(open.back().label) + " in " + Context(record, i - 1)});
            open.pop_back();
        }
        if (e.kind == EntryKind::BeginWait) {
            open.push_back({e.name, e.depth});
        } else if (e.kind == EntryKind::EndWait) {
            if (open.empty() || open.back().depth != e.depth) {
                out.push_back(
                    {"wait-balance", "a wait ended that its callback had not begun", Context(record, i)});
            } else {
                open.pop_back();
            }
        } else if (e.kind == EntryKind::Yield) {
            if (open.empty() || open.back().depth != e.depth)
                out.push_back({"wait-balance", "a yield outside a wait", Context(record, i)});
        }
    }
    for (const Open& wait : open) out.push_back({"wait-balance", "a wait never ended", Quote(wait.label)});
}

void CheckResponses(const std::vector<Entry>& record, std::vector<Violation>& out) {
    std::vector<Open> open;
    for (const Entry& e : record) {
        for (size_t k = 0; k < open.size();) {
            if (e.depth < open[k].depth) {
                out.push_back(
                    {"response-freed", "a response not freed before its callback returned", open[k].label});
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                ++k;
            }
        }
        if (e.kind == EntryKind::Request && !e.answer.empty()) {
            open.push_back({Label(e), e.depth});
        } else if (e.kind == EntryKind::ResponseFree) {
            auto found =
                std::find_if(open.rbegin(), open.rend(), [&](const Open& o) { return o.label == e.name; });
            if (found == open.rend()) {
                out.push_back({"response-freed", "a response freed that was not held", e.name});
            } else {
                open.erase(std::next(found).base());
            }
        }
    }
    for (const Open& response : open)
        out.push_back({"response-freed", "a response never freed", response.label});
}

void CheckAfterShutdown(const std::vector<Entry>& record, std::vector<Violation>& out) {
    bool shutDown = false;
    bool inside = false;  // still in the Shutdown callback itself
    int depth = 0;
    std::set<std::string> seen;
    for (size_t i = 0; i < record.size(); ++i) {
        const Entry& e = record[i];
        if (e.kind == EntryKind::Load || e.kind == EntryKind::Unload) {
            shutDown = false;
            continue;
        }
        if (e.kind == EntryKind::Shutdown && !shutDown) {
            shutDown = inside = true;
            depth = e.depth;
            continue;
        }
        if (!shutDown) continue;
        if (inside && e.depth > depth) continue;
        inside = false;
        const char* what = PluginCall(e.kind);
        if (!what) continue;
        const std::string key = std::string(what) + " " + Context(record, i);
        if (!seen.insert(key).second) continue;  // once per kind of call and callback
        out.push_back({"after-shutdown", std::string("after Shutdown the plugin still ") + what,
                       Shorten(e.ToString()) + " in " + Context(record, i)});
    }
}

// The index of the host action whose callback made entry i (see Context).
size_t CallbackStart(const std::vector<Entry>& record, size_t i) {
    for (size_t j = i; j-- > 0;) {
        if (record[j].depth < record[i].depth) return j;
    }
    return 0;
}

void CheckPublications(const std::vector<Entry>& record, std::vector<Violation>& out) {
    enum class Stands { Never, Present, Deleted };
    Stands search = Stands::Never;
    Stands readyCheck = Stands::Never;
    size_t readyCheckDeleted = 0;  // the entry of its last Delete
    std::set<std::string> deletedErrors;
    Value searchData;  // the search as last published
    for (size_t i = 0; i < record.size(); ++i) {
        const Entry& e = record[i];
        if (e.kind == EntryKind::Load) {
            search = readyCheck = Stands::Never;
            deletedErrors.clear();
            continue;
        }
        if (!IsPublication(e)) continue;
        const std::string uri = TextOf(Field(e.payload, "uri"));
        const std::string type = TextOf(Field(e.payload, "eventType"));
        const Value& data = Field(e.payload, "data");
        if (uri == Published::kSearch) {
            if (type == "Create") {
                const Value& queue = Field(searchData, "queueId");
                if (search == Stands::Present && queue.kind() == Value::Kind::Signed &&
                    (queue.AsSigned() == 700 || queue.AsSigned() == 701)) {
                    out.push_back({"special-queue-kept",
                                   "a search of queue 700 or 701 is replaced while it exists",
                                   "queue " + queue.ToJson() + " by queue " +
                                       Field(data, "queueId").ToJson() + " in " + Context(record, i)});
                }
                search = Stands::Present;
            } else if (type == "Delete") {
                search = Stands::Deleted;
            } else if (search != Stands::Present) {
                out.push_back({"publish-after-delete",
                               search == Stands::Deleted
                                   ? "the search is published after its Delete without a new Create"
                                   : "the search is published before any Create",
                               type + " " + Shorten(data.ToJson()) + " in " + Context(record, i)});
            }
            if (type != "Delete") searchData = data;
        } else if (uri == Published::kReadyCheck) {
            if (type == "Delete") {
                readyCheck = Stands::Deleted;
                readyCheckDeleted = i;
            } else if (BeginsReadyCheck(data)) {
                readyCheck = Stands::Present;
            } else if (readyCheck != Stands::Present) {
                // A ready check that ended while the callback publishing it ran is another matter than one
                // that had ended before it began.
                const char* what =
                    readyCheck == Stands::Never ? "the ready check is published before any ready check began"
                    : readyCheckDeleted > CallbackStart(record, i)
                        ? "the ready check is published after it ended during the same callback"
                        : "the ready check is published after its Delete without a new ready check";
                out.push_back({"publish-after-delete", what,
                               type + " " + Shorten(data.ToJson()) + " in " + Context(record, i)});
            }
        } else if (uri.rfind(std::string(Published::kSearchErrors) + "/", 0) == 0) {
            if (type == "Delete") {
                deletedErrors.insert(uri);
            } else if (deletedErrors.count(uri) != 0) {
                out.push_back({"publish-after-delete", "a search error is published after its Delete", uri});
            }
        }
    }
}

// One-shot tasks belong to the search that stood when they were scheduled; one that runs after a newer
// search was adopted must leave it alone.
void CheckStaleTasks(const std::vector<Entry>& record, std::vector<Violation>& out) {
    uint64_t generation = 0;  // searches adopted so far (each Create of the search)
    bool alive = false;
    std::map<uint64_t, uint64_t> scheduledUnder;  // task number to the generation of its scheduling
    struct Running {
        std::string label;
        uint64_t generation;  // when it was scheduled
        bool stale;           // a newer search stood when it began to run
        int depth;
        bool reported;
    };
    std::vector<Running> running;
    for (const Entry& e : record) {
        if (e.kind == EntryKind::Load) {
            generation = 0;
            alive = false;
            scheduledUnder.clear();
            running.clear();
            continue;
        }
        while (!running.empty() && e.depth <= running.back().depth) running.pop_back();
        if (e.kind == EntryKind::Schedule &&
            (e.name == Published::kDestroySearchTask || e.name == Published::kPenaltyExpiredTask)) {
            scheduledUnder[e.task] = generation;
        } else if (e.kind == EntryKind::Task) {
            auto found = scheduledUnder.find(e.task);
            if (found != scheduledUnder.end())
                running.push_back(
                    {e.name, found->second, alive && generation > found->second, e.depth, false});
        } else if (IsPublication(e) && TextOf(Field(e.payload, "uri")) == Published::kSearch) {
            const std::string type = TextOf(Field(e.payload, "eventType"));
            if (type != "Create" && type != "Delete") continue;
            // A search adopted after the task was scheduled, changed by the task itself (not by what the host
            // ran inside one of its yields).
            for (Running& task : running) {
                if (task.reported || !task.stale || e.depth != task.depth + 1) continue;
                task.reported = true;
                out.push_back({"stale-task",
                               "the " + task.label + " task of an earlier search " +
                                   (type == "Delete" ? "ends" : "replaces") + " a search adopted after it",
                               "scheduled under search " + std::to_string(task.generation) +
                                   ", ran under search " + std::to_string(generation)});
            }
            if (type == "Create") {
                ++generation;
                alive = true;
            } else {
                alive = false;
            }
        }
    }
}

bool IsGameflowEvent(const Entry& e, const char* text) {
    return e.kind == EntryKind::Request && e.method == "POST" && e.name == "/kua-gameflow/v1/session/event" &&
           !e.parameters.empty() && e.parameters[0].value.IsString() && e.parameters[0].value.Text() == text;
}

// The gameflow plugin hears EXITED_QUEUE once per queue left: twice with no ENTERED_QUEUE and no change of
// the gameflow session between (a game that starts also ends the queue, without EXITED_QUEUE) tells it of
// a queue left twice.
void CheckQueueEvents(const std::vector<Entry>& record, std::vector<Violation>& out) {
    std::string last;
    for (size_t i = 0; i < record.size(); ++i) {
        const Entry& e = record[i];
        if (e.kind == EntryKind::Load ||
            (e.kind == EntryKind::Deliver && e.payload["uri"].Text() == "/kua-gameflow/v1/session")) {
            last.clear();
            continue;
        }
        // ENTERED_QUEUE twice is the machine's own way: a search that attaches again while Searching, and
        // one attached after its penalty, post it again.
        if (IsGameflowEvent(e, "GAMEFLOW_EVENT.ENTERED_QUEUE")) {
            last = "entered";
        } else if (IsGameflowEvent(e, "GAMEFLOW_EVENT.EXITED_QUEUE")) {
            if (last == "exited")
                out.push_back({"queue-events", "the gameflow hears EXITED_QUEUE twice in a row",
                               "in " + Context(record, i)});
            last = "exited";
        }
    }
}

bool IsSuccessfulDelete(const Entry& e) {
    return e.kind == EntryKind::CallResult && e.method == "DELETE" && e.name == Published::kSearch &&
           e.answer.empty() && !e.error && e.status == 0;
}

// What a callback does after one of its yields, against what happened during it: a search adopted during
// the yield that the callback then ends (stale-continuation), or a search the callback adopts though a
// DELETE was answered success during the yield (cancel-lost).
void CheckContinuations(const std::vector<Entry>& record, std::vector<Violation>& out) {
    std::set<std::string> seen;
    for (size_t y = 0; y < record.size(); ++y) {
        if (record[y].kind != EntryKind::Yield) continue;
        const int depth = record[y].depth;
        bool adopted = false;  // a search adopted during the yield stands at its end
        bool deleted = false;  // a DELETE of the search was answered success during the yield
        // The host's own actions inside the yield are recorded at the yield's level; the yield has
        // returned at the plugin's next call at that level.
        size_t i = y + 1;
        for (; i < record.size() &&
               (record[i].depth > depth || (record[i].depth == depth && !ByThePlugin(record[i].kind)));
             ++i) {
            const std::string type = SearchPublication(record[i]);
            if (type == "Create") adopted = true;
            if (type == "Delete") adopted = false;
            if (IsSuccessfulDelete(record[i])) deleted = true;
        }
        if (!adopted && !deleted) continue;
        bool created = false;
        bool cancelled = false;  // after adopting, the callback asked the search's service to cancel it
        std::string last;
        size_t at = i;
        for (; i < record.size() && record[i].depth >= depth; ++i) {
            if (record[i].depth != depth) continue;
            if (created && IsCancelRequest(record[i])) cancelled = true;
            const std::string type = SearchPublication(record[i]);
            if (type.empty()) continue;
            // Ending it is the user's own cancel when a DELETE was answered success during the yield.
            if (adopted && !deleted && type == "Delete" && !created) {
                const std::string context = Context(record, i);
                if (seen.insert("ended " + context).second) {
                    out.push_back({"stale-continuation",
                                   "after a yield, the callback ends the search adopted during it",
                                   "in " + context});
                }
                adopted = false;
            }
            // The callback's own search takes the place of the one adopted during the yield: what it ends
            // from here on is its own.
            if (type == "Create") adopted = false;
            // Only a search in its queue: one that failed to join stays after a DELETE by design.
            if (type == "Create" &&
                Field(Field(record[i].payload, "data"), "isCurrentlyInQueue").kind() == Value::Kind::Bool &&
                Field(Field(record[i].payload, "data"), "isCurrentlyInQueue").AsBool()) {
                created = true;
                at = i;
            }
            last = type;
        }
        // A cancel that reached the search's service and failed there leaves the search, as it should.
        if (deleted && created && !cancelled && last != "Delete") {
            const std::string context = Context(record, at);
            if (seen.insert("kept " + context).second) {
                out.push_back({"cancel-lost",
                               "after a yield in which a DELETE of the search was answered success, the "
                               "callback adopts a search and keeps it",
                               "in " + context});
            }
        }
    }
}

// The search tick counts seconds that have passed: the ready check's since it began, the search's since
// the first search was adopted (a search that follows another may carry its time on).
void CheckTimes(const std::vector<Entry>& record, std::vector<Violation>& out) {
    double firstCreate = -1;
    double readyCheckBegan = 0;
    bool readyCheckRuns = false;
    bool reportedSearch = false;
    bool reportedReadyCheck = false;
    for (size_t i = 0; i < record.size(); ++i) {
        const Entry& e = record[i];
        if (e.kind == EntryKind::Load) {
            firstCreate = -1;
            readyCheckBegan = e.time;
            readyCheckRuns = false;
        }
        if (!IsPublication(e)) continue;
        const std::string uri = TextOf(Field(e.payload, "uri"));
        const std::string type = TextOf(Field(e.payload, "eventType"));
        const Value& data = Field(e.payload, "data");
        const bool byTick = Context(record, i) == std::string("task ") + Published::kSearchTick;
        if (uri == Published::kSearch && type == "Create" && firstCreate < 0) firstCreate = e.time;
        // Begun when it is first published in progress with no time counted, after none or after its
        // Delete: an accept before the first tick publishes the same again.
        if (uri == Published::kReadyCheck && type == "Delete") readyCheckRuns = false;
        if (uri == Published::kReadyCheck && type != "Delete" && BeginsReadyCheck(data) && !readyCheckRuns) {
            readyCheckBegan = e.time;
            readyCheckRuns = true;
        }
        if (!byTick) continue;
        if (uri == Published::kReadyCheck && !reportedReadyCheck) {
            const double timer = Number(Field(data, "timer"));
            if (timer > e.time - readyCheckBegan + 1) {
                reportedReadyCheck = true;
                out.push_back({"time-plausible",
                               "the ready check's timer counts more seconds than have passed since it began",
                               "timer " + FormatSeconds(timer) + " after " +
                                   FormatSeconds(e.time - readyCheckBegan) + " s"});
            }
        } else if (uri == Published::kSearch && type != "Delete" && firstCreate >= 0 && !reportedSearch) {
            const double time = Number(Field(data, "timeInQueue"));
            if (time > e.time - firstCreate + 1) {
                reportedSearch = true;
                out.push_back(
                    {"time-plausible",
                     "the search's time in queue counts more seconds than have passed since the first search",
                     "timeInQueue " + FormatSeconds(time) + " after " + FormatSeconds(e.time - firstCreate) +
                         " s"});
            }
        }
    }
}

void CheckFailures(const std::vector<Entry>& record, std::vector<Violation>& out) {
    std::set<std::string> seen;
    for (const Entry& e : record) {
        if (e.kind == EntryKind::Failure && seen.insert(e.name).second)
            out.push_back({"host-failure", e.name, ""});
    }
}

}  // namespace

std::string Violation::Text() const {
    return invariant + ": " + what + (detail.empty() ? "" : ": " + detail);
}

std::vector<Violation> CheckRecord(const std::vector<Entry>& record) {
    std::vector<Violation> out;
    CheckFailures(record, out);
    CheckCalls(record, out);
    CheckWaits(record, out);
    CheckResponses(record, out);
    CheckAfterShutdown(record, out);
    CheckPublications(record, out);
    CheckStaleTasks(record, out);
    CheckQueueEvents(record, out);
    CheckContinuations(record, out);
    CheckTimes(record, out);
    return out;
}

}  // namespace KuaHost
