/*
 * Judges the end of a recorded run: it derives from the entries what should hold, compares that
 * with the answers handed in, and returns a Violation for what disagrees. LastPublication reads
 * the record backwards and feeds CheckSearchAgrees and CheckReadyCheckAgrees, which share Agrees
 * and the recursive Diff. PlatformQueues and ToldLobby walk forwards with a small running state,
 * and their results go to CheckPlatformQueue and CheckLobbyAgrees. A Load entry ends or resets
 * these walks, since a newly loaded plugin starts over. Nothing is kept between calls; a
 * Publication holds an index, so it belongs with the record it came from.
 */
#include "host/final_state.h"

#include <set>

#include "host/invariants.h"
#include "host/record_reading.h"

namespace KuaHost {

namespace {

using namespace RecordReading;

constexpr const char* kPlayerStatusPath = "/kua-gameflow/v1/gameflow-metadata/player-status";
// Shorter than the path above: JsonApiEventName keeps three path segments, so "player-status"
// falls off. Other resources below gameflow-metadata arrive under the same name, which is why
// ToldLobby also compares the uri of a delivery.
constexpr const char* kPlayerStatusEvent = "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata";
constexpr const char* kInvokeUrl = "/kua-login/v1/session/invoke";
constexpr const char* kTeamBuilderSearch = "/kua-lobby-team-builder/v1/matchmaking/search";
constexpr const char* kTeamBuilderAbandon =
    "/kua-lobby-team-builder/v1/matchmaking/low-priority-queue/abandon";

std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// Walks both values in step and adds one Difference per place where they part. {"a":1,"b":[1,2]}
// against {"a":1,"b":[1,3]} descends into b, then into its second item, and gives the path "b[1]"
// with 2 and 3. Two values of different kinds fall through to the comparison at the end and are
// told as a whole.
void Diff(const Value& a, const Value& b, const std::string& path, size_t limit,
          std::vector<Difference>& out) {
    // Once the list is full, the calls still to come from the loops below return here, so a pair
    // of very different values costs no more texts.
    if (out.size() >= limit) return;
    if (a.IsStructure() && b.IsStructure()) {
        // The union of both key sets, so a member that one side lacks is met too; the set also
        // puts the differences in key order, whatever order the members came in.
        std::set<std::string> keys;
        for (const auto& [key, member] : a.Members()) keys.insert(key);
        for (const auto& [key, member] : b.Members()) keys.insert(key);
        for (const std::string& key : keys) {
            const Value* x = a.Find(key);
            const Value* y = b.Find(key);
            // "(none)" stands for a member that is not there, which keeps it apart from one that
            // is present and null.
            if (!x || !y) {
                if (out.size() < limit)
                    out.push_back({Join(path, key), x ? x->ToJson() : "(none)", y ? y->ToJson() : "(none)"});
                continue;
            }
            Diff(*x, *y, Join(path, key), limit, out);
        }
        return;
    }
    // Items are paired by index, which makes sense for equal lengths: after one inserted item, the
    // rest would all seem to differ. Collections of unequal length are therefore told as one
    // difference at their own path.
    if (a.IsCollection() && b.IsCollection() && a.Items().size() == b.Items().size()) {
        for (size_t i = 0; i < a.Items().size(); ++i)
            Diff(a.Items()[i], b.Items()[i], path + "[" + std::to_string(i) + "]", limit, out);
        return;
    }
    if (!(a == b)) out.push_back({path, Shorten(a.ToJson()), Shorten(b.ToJson())});
}

std::string Answer(const Answered& answer) {
    std::string out = std::to_string(answer.status);
    if (answer.error) out += " " + Quote(*answer.error);
    return out;
}

// After a Delete, or before anything was published: nothing to show. The GET answers 404, or for the
// ready check the idle part of a search that has none running.
bool Idle(const Value& readyCheck) {
    // All three texts must match; a ready check with another state, a player's response or a dodge
    // warning still counts as a record that should not be there.
    return TextOf(Field(readyCheck, "state")) == "Invalid" &&
           TextOf(Field(readyCheck, "playerResponse")) == "None" &&
           TextOf(Field(readyCheck, "dodgeWarning")) == "None";
}

// The rule behind both agreement checks. With no publication, or a Delete as the last one, the GET
// must fail; otherwise it must succeed with a body equal to the published data. The first rule
// that is broken returns, so a missing record is not also reported member by member. The adopted
// text is spliced into the message as it stands and so needs its own leading space.
std::vector<Violation> Agrees(const char* invariant, const char* name, const std::optional<Publication>& last,
                              const Answered& answer, bool idleAllowed, const char* adopted = "") {
    std::vector<Violation> out;
    // Success is status 0 without an error in this interface, not the 200 of HTTP.
    const bool found = !answer.error && answer.status == 0;
    const bool absent = !last || last->eventType == "Delete";
    const std::string since = !last ? "nothing was published" : "the last publication was a Delete";
    const std::string where = last ? " (published in " + last->context + ")" : "";
    if (absent) {
        if (found && !(idleAllowed && Idle(answer.body))) {
            out.push_back({invariant,
                           std::string("GET ") + name + " answers a record though " + since + adopted,
                           Shorten(answer.body.ToJson()) + where});
        }
        return out;
    }
    if (!found) {
        out.push_back({invariant,
                       std::string("GET ") + name + " answers an error though the last publication was a " +
                           last->eventType + adopted,
                       Answer(answer) + "; published " + Shorten(last->data.ToJson()) + where});
        return out;
    }
    // One violation per path, at most 16 by the default limit of Differences. The path is part of
    // the message, so Findings files a wrong timer and a wrong state as two classes.
    for (const Difference& d : Differences(last->data, answer.body)) {
        out.push_back({invariant,
                       std::string("GET ") + name + " differs from the last publication" + adopted + " at " +
                           (d.path.empty() ? "the root" : d.path),
                       "published " + d.expected + ", answered " + d.actual + where});
    }
    return out;
}

// Goes by the kind the value is stored as: an Unsigned passes either way, a Signed -1 passes
// unless nonNegative is asked, and a value of another kind is refused even if its number is whole.
bool IsInteger(const Value& v, bool nonNegative) {
    if (v.kind() == Value::Kind::Unsigned) return true;
    return v.kind() == Value::Kind::Signed && (!nonNegative || v.AsSigned() >= 0);
}

// A lobby status that converts plainly: known members of the expected kinds only.
bool PlainLobby(const Value& lobby) {
    // An empty structure does not count as a lobby that can be judged. Members with names not
    // tested below are passed over and do not change the result.
    if (!lobby.IsStructure() || lobby.Members().empty()) return false;
    for (const auto& [key, member] : lobby.Members()) {
        if (key == "queueId") {
            // The range of a signed 32-bit integer, both ends included: 2147483647 passes and
            // 2147483648 does not. A double holds both bounds exactly, so the comparison loses
            // nothing.
            if (!IsInteger(member, false) || Number(member) < -2147483648.0 || Number(member) > 2147483647.0)
                return false;
        } else if (key == "isLeader" || key == "isCustom" || key == "isSpectator" ||
                   key == "allowedPlayAgain") {
            if (member.kind() != Value::Kind::Bool) return false;
        } else if (key == "lobbyId") {
            if (!member.IsString() && !member.IsNull()) return false;
        } else if (key == "memberSummonerIds") {
            if (!member.IsCollection()) return false;
            for (const Value& id : member.Items()) {
                if (!IsInteger(id, true)) return false;
            }
        } else if (key == "customSpectatorPolicy") {
            // Whatever its value, this member makes the lobby one that is not judged, and
            // ToldLobby then returns nothing.
            return false;
        }
    }
    return true;
}

// Phases that come once the match is made: the platform's queue has let the party go.
bool AfterTheMatch(const std::string& phase) {
    for (const char* p : {"ChampSelect", "GameStart", "FailedToLaunch", "InProgress", "WaitingForStats",
                          "PreEndOfGame", "EndOfGame", "TerminatedInError"}) {
        if (phase == p) return true;
    }
    return false;
}

}  // namespace

// Reads from the end, so the first match is the latest. The loop tests i before lowering it: the
// body sees size - 1 down to 0, and an empty record is not entered at all, although i is unsigned.
std::optional<Publication> LastPublication(const std::vector<Entry>& record, const std::string& uri) {
    for (size_t i = record.size(); i-- > 0;) {
        const Entry& e = record[i];
        // What an earlier load of the plugin published says nothing about the one that answered.
        if (e.kind == EntryKind::Load) break;
        if (!IsPublication(e) || TextOf(Field(e.payload, "uri")) != uri) continue;
        return Publication{i, TextOf(Field(e.payload, "eventType")), Field(e.payload, "data"),
                           Context(record, i)};
    }
    return std::nullopt;
}

std::vector<Violation> CheckSearchAgrees(const std::optional<Publication>& last, const Answered& answer) {
    return Agrees("search-agrees", Published::kSearch, last, answer, false);
}

// Looks for a search published as Create after the last ready check, or from the start of the
// record when there was none. With the ready check at entry 40 and a Create at 55, a disagreement
// is still reported, but with the extra words in its text, which makes it a class of its own in
// Findings.
std::vector<Violation> CheckReadyCheckAgrees(const std::vector<Entry>& record,
                                             const std::optional<Publication>& last, const Answered& answer) {
    bool adopted = false;
    for (size_t i = last ? last->entry + 1 : 0; i < record.size() && !adopted; ++i)
        adopted = SearchPublication(record[i]) == "Create";
    return Agrees("ready-check-agrees", Published::kReadyCheck, last, answer, true,
                  adopted ? " (a search was adopted after it)" : "");
}

std::vector<Difference> Differences(const Value& expected, const Value& actual, size_t limit) {
    std::vector<Difference> out;
    Diff(expected, actual, "", limit, out);
    return out;
}

// Runs one small state machine per service over the record: an answered attach or search request
// makes the queue pending, the plugin's Create at the same depth turns pending into in, and the
// exits clear in. For each entry the exits that stand on their own come first, then the chain that
// can enter a queue.
std::vector<std::string> PlatformQueues(const std::vector<Entry>& record) {
    struct Queue {
        bool in = false;
        std::string what;
        // An answered attach waits for the plugin to adopt a search in its queue within the same callback.
        bool pending = false;
        int depth = 0;
        std::string pendingWhat;
        Value queue;  // the queue of the search the plugin adopted for it
    };
    Queue legacy;
    Queue teamBuilder;
    for (const Entry& e : record) {
        for (Queue* q : {&legacy, &teamBuilder}) {
            // An entry shallower than the request shows that the callback which asked has returned
            // without adopting a search. The host notes a call, delivery or task before it raises
            // the depth, so such an entry stands between two callbacks of the same depth. Deeper
            // entries, from callbacks run during a yield, leave the queue pending.
            if (q->pending && e.depth < q->depth) q->pending = false;
        }
        // The plugin did its part once it asked: what the service answered is the service's, and which
        // service a queue belongs to is the queue list's.
        if (IsCancelRequest(e)) legacy.in = teamBuilder.in = false;
        // Many service methods share this URL; the second parameter names the one that was
        // invoked.
        if (e.kind == EntryKind::Request && e.name == kInvokeUrl &&
            TextParameter(e, 1) == "abandonQuitwardenLowPriorityQueue")
            legacy.in = false;
        if (e.kind == EntryKind::Request && e.name == kTeamBuilderAbandon) teamBuilder.in = false;
        if (e.kind == EntryKind::Call && e.method == "PUT" && e.name == Published::kSearch && e.body) {
            // The client tells of a search canceled elsewhere: the platform knows already.
            Value body;
            std::string error;
            // A body that does not parse, or has no searchState text, leaves the queues as they
            // were.
            if (Value::TryFromJson(*e.body, body, error) && body["searchState"].IsString() &&
                body["searchState"].Text() == "Canceled")
                legacy.in = teamBuilder.in = false;
        }
        if (e.kind == EntryKind::Load) {
            legacy = teamBuilder = Queue{};
        } else if (e.kind == EntryKind::Request && e.method == "POST" && e.name == kInvokeUrl && !e.error) {
            const std::string method = TextParameter(e, 1);
            // An answer with an empty joinedQueues put the party nowhere, so nothing becomes
            // pending.
            const Value& body = e.payload["body"];
            if (method == "attachToQueue" && body["joinedQueues"].IsCollection() &&
                !body["joinedQueues"].Items().empty()) {
                legacy.pending = true;
                legacy.depth = e.depth;
                legacy.pendingWhat =
                    "the legacy service's queue " + body["joinedQueues"][size_t{0}]["queueId"].ToJson();
            }
        } else if (e.kind == EntryKind::Request && e.name == kTeamBuilderSearch && e.method == "POST" &&
                   !e.error) {
            // Here an answer without an error is enough; the queue's id for the message is read
            // from the top of the payload, not from a list of joined queues.
            teamBuilder.pending = true;
            teamBuilder.depth = e.depth;
            teamBuilder.pendingWhat = "the team builder's queue " + e.payload["queueId"].ToJson();
        } else if (SearchPublication(e) == "Create") {
            const Value& data = Field(e.payload, "data");
            // A search counts as standing in its queue when it is flagged so and is still
            // Searching; one published as Canceled or Found does not settle a pending attach.
            const bool inQueue = Field(data, "isCurrentlyInQueue").kind() == Value::Kind::Bool &&
                                 Field(data, "isCurrentlyInQueue").AsBool() &&
                                 TextOf(Field(data, "searchState")) == "Searching";
            for (Queue* q : {&legacy, &teamBuilder}) {
                // The depth must be equal: a Create from a callback nested in a yield is not this
                // request's adoption. For a queue already in, the branch below asks that the new
                // search be in queue for the same id: standing in 32, another Create for 32
                // changes nothing, while one for a different queue ends it.
                if (q->pending && e.depth == q->depth && inQueue) {
                    q->in = true;
                    q->what = q->pendingWhat;
                    q->queue = Field(data, "queueId");
                    q->pending = false;
                } else if (q->in && !(inQueue && Field(data, "queueId") == q->queue)) {
                    // Another search took its place: what becomes of the platform's is no longer the
                    // plugin's search's business.
                    q->in = false;
                }
            }
        } else if (e.kind == EntryKind::Deliver && e.payload["uri"].Text() == "/kua-gameflow/v1/session" &&
                   e.payload["eventType"].Text() == "Update") {
            // The count of receivers is not looked at here, unlike in ToldLobby: the platform let
            // the party go whether or not the plugin was subscribed.
            const Value& data = e.payload["data"];
            const std::string dodge =
                data["gameDodge"]["state"].IsString() ? data["gameDodge"]["state"].Text() : "";
            if (dodge == "PartyDodged" || dodge == "TournamentDodged" ||
                (data["phase"].IsString() && AfterTheMatch(data["phase"].Text()))) {
                legacy.in = teamBuilder.in = false;
            }
        } else if (e.kind == EntryKind::Deliver && e.name ==
                                                       "OnLcdsEvent_com_drexgames_platform_quitwarden_event_"
                                                       "messaging_QuitwardenLowPriorityQueueAbandoned") {
            legacy.in = false;
        } else if (e.kind == EntryKind::Deliver &&
                   e.payload["uri"].Text() == "/kua-lobby-team-builder/v1/matchmaking") {
            // A missing searchState counts as having left, as does any text but Searching and
            // Found.
            const Value& state = e.payload["data"]["searchState"];
            if (!state.IsString() || (state.Text() != "Searching" && state.Text() != "Found"))
                teamBuilder.in = false;
        }
    }
    std::vector<std::string> out;
    for (const Queue* q : {&legacy, &teamBuilder}) {
        if (q->in) out.push_back(q->what);
    }
    return out;
}

// A search in its queue excuses whatever the platform holds, without comparing ids. The queue's
// name goes into the detail and not into the message, so both services fall into one class.
std::vector<Violation> CheckPlatformQueue(const std::vector<std::string>& queues, const Answered& search) {
    std::vector<Violation> out;
    const bool inQueue = !search.error && search.status == 0 &&
                         search.body["isCurrentlyInQueue"].kind() == Value::Kind::Bool &&
                         search.body["isCurrentlyInQueue"].AsBool();
    if (inQueue) return out;
    for (const std::string& queue : queues) {
        out.push_back({"platform-queue",
                       "the party stands in a platform queue though the plugin has no search in its queue",
                       queue + "; GET " + std::string(Published::kSearch) + " " + Answer(search)});
    }
    return out;
}

// Keeps the last status told while walking forwards and judges it once at the end: what matters is
// whether the plugin is subscribed when the record ends, not whether it was at the time of the
// telling.
std::optional<Told> ToldLobby(const std::vector<Entry>& record) {
    std::optional<Value> told;
    std::string during;
    bool follows = false;  // a plugin that does not follow the player status has nothing to agree with
    for (size_t i = 0; i < record.size(); ++i) {
        const Entry& e = record[i];
        if (e.kind == EntryKind::Load) {
            told.reset();
            follows = false;
        }
        if (e.name == kPlayerStatusEvent && e.kind == EntryKind::Subscribe) follows = true;
        if (e.name == kPlayerStatusEvent && e.kind == EntryKind::Unsubscribe) follows = false;
        // The plugin's own fetch replaces whatever was delivered earlier, and clears the note
        // about a yield because the plugin asked for this answer itself.
        if (e.kind == EntryKind::Request && e.method == "GET" && e.name == kPlayerStatusPath && !e.error) {
            told = e.payload;
            during.clear();
        } else if (e.kind == EntryKind::Deliver && e.count > 0 &&
                   e.payload["uri"].Text() == kPlayerStatusPath &&
                   (e.payload["eventType"].Text() == "Create" || e.payload["eventType"].Text() == "Update")) {
            // Only what reached a subscriber was told: the host drops an event nobody subscribed.
            told = e.payload["data"];
            // The Deliver entry is noted before its own callback raises the depth, so a depth
            // above 0 means that another callback was yielding at that moment.
            during = e.depth > 0 ? Context(record, i) : "";
        }
    }
    if (!follows || !told || !told->IsStructure()) return std::nullopt;
    // One lobby that is not plain, even the last queued one, drops the whole status: whether the
    // plugin took it over cannot be told from here.
    for (const auto& [key, member] : told->Members()) {
        if ((key == "currentLobbyStatus" || key == "lastQueuedLobbyStatus") && !member.IsNull() &&
            !PlainLobby(member))
            return std::nullopt;
    }
    return Told{!(*told)["currentLobbyStatus"].IsNull(), during};
}

// Compares two yes-or-no facts: a lobby was told, and the POST refused for want of one. An answer
// that fails for another reason counts as acting on a lobby, so with none told a 500 is reported
// as well.
std::vector<Violation> CheckLobbyAgrees(const Told& told, const Answered& post) {
    std::vector<Violation> out;
    const bool notInLobby =
        post.status == 404 && post.error && post.error->find("Not in a lobby!") != std::string::npos;
    // A status told while a callback yielded is the usual way for the callback to overwrite it afterwards.
    const std::string during = told.during.empty() ? "" : " (told during a yield of " + told.during + ")";
    if (told.lobby && notInLobby) {
        out.push_back({"lobby-agrees",
                       "POST /kua-matchmaking/v1/search answers \"Not in a lobby!\" though the player status "
                       "last told a lobby" +
                           during,
                       ""});
    } else if (!told.lobby && !notInLobby) {
        out.push_back(
            {"lobby-agrees",
             "POST /kua-matchmaking/v1/search acts on a lobby though the player status last told none" +
                 during,
             Answer(post)});
    }
    return out;
}

}  // namespace KuaHost
