// The invariants of the explorer and the random sessions, each on a small record made by hand: a record
// that breaks it, and one that comes close without breaking it.
#include "host/invariants.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/allow_list.h"
#include "host/checked_run.h"
#include "host/final_state.h"
#include "host/host.h"

namespace {

using KuaHost::Answered;
using KuaHost::Entry;
using KuaHost::EntryKind;
using KuaHost::Publication;
using KuaHost::Value;
using KuaHost::Violation;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A record written the way the host writes one: depth 0 for the host's own actions, one more inside each
// callback of the plugin.
class Record {
public:
    // The builders below go through here and then fill further fields in `entries_.back()`, so the
    // entry has to be pushed before they touch it. Returning the record itself lets a test chain
    // entries in the order they happened, which is the order the checks read them in.
    Record& Add(EntryKind kind, int depth, std::string name = "") {
        Entry e;
        e.kind = kind;
        e.depth = depth;
        e.name = std::move(name);
        e.time = time_;
        entries_.push_back(e);
        return *this;
    }
    // Sets the time for the entries added after it, not for those already there, and it stays
    // until the next At. Adding entries never moves the clock.
    Record& At(double time) {
        time_ = time;
        return *this;
    }
    // The entry's name holds the url and the method has its own field. An endpoint is the pair of
    // both, so an Answer has to repeat both to close this call.
    Record& Call(int depth, const std::string& method, const std::string& url) {
        Add(EntryKind::Call, depth, url);
        entries_.back().method = method;
        return *this;
    }
    // With the defaults this is a success: status 0 and no error. A null error leaves the entry's
    // error field as it was made, which differs from setting an empty text.
    Record& Answer(int depth, const std::string& method, const std::string& url, uint32_t status = 0,
                   const char* error = nullptr) {
        Add(EntryKind::CallResult, depth, url);
        entries_.back().method = method;
        entries_.back().status = status;
        if (error) entries_.back().error = error;
        return *this;
    }
    // What the host records of a call it does not pass to the plugin (no endpoint, no plugin).
    Record& Refused(int depth, const std::string& method, const std::string& url) {
        // Built as an ordinary answer but with no Call before it. The text set in the answer field
        // is what marks it as the host's own refusal; without it, it would look like an answer
        // without an open call, which the call-answer rule reports.
        Answer(depth, method, url);
        entries_.back().answer = "no endpoint";
        return *this;
    }
    // Records a request of the plugin together with the answer it got, given as JSON text. From
    // here on the plugin holds the response, so a record meant to be well behaved must add a Free
    // with the label "METHOD url" before the callback returns.
    Record& Request(int depth, const std::string& method, const std::string& url,
                    const std::string& answer = "null", std::vector<std::string> texts = {}) {
        Add(EntryKind::Request, depth, url);
        entries_.back().method = method;
        entries_.back().answer = "route";
        entries_.back().payload = Value::FromJson(answer);
        // The order of the texts is kept, and it matters: Invoke puts the service first and the
        // method second.
        for (std::string& text : texts)
            entries_.back().parameters.push_back({std::nullopt, Value::String(text)});
        return *this;
    }
    // The body is pasted into the envelope as raw JSON, so it must be valid JSON by itself:
    // "false" becomes the boolean false, not a string. Invoke(1, "cancelFromQueueIfPossible",
    // "false") gives the payload {"typeName":"t","body":false}. The response is freed at once, so
    // callers add no Free of their own.
    Record& Invoke(int depth, const std::string& method, const std::string& answerBody) {
        Request(depth, "POST", "/kua-login/v1/session/invoke",
                "{\"typeName\":\"t\",\"body\":" + answerBody + "}", {"matchmakerService", method});
        return Free(depth, "POST /kua-login/v1/session/invoke");
    }
    // The label joins with a space what Request keeps in two fields: Request(1, "GET", "/x") is
    // freed by Free(1, "GET /x").
    Record& Free(int depth, const std::string& label) { return Add(EntryKind::ResponseFree, depth, label); }
    Record& Publish(int depth, const std::string& uri, const std::string& type,
                    const std::string& data = "null") {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. A longer uri below the ready check still gets the ready check's event, and
        // anything else, such as /kua-matchmaking/v1/search/errors/3, gets the search event.
        const std::string event = uri.rfind("/kua-matchmaking/v1/ready-check", 0) == 0
                                      ? KuaHost::Published::kReadyCheckEvent
                                      : KuaHost::Published::kSearchEvent;
        Add(EntryKind::SendEvent, depth, event);
        entries_.back().payload = Value::Structure({{"uri", Value::String(uri)},
                                                    {"eventType", Value::String(type)},
                                                    {"data", Value::FromJson(data)}});
        return *this;
    }
    // The default data is a search that stands in queue 32; tests about another queue or a failed
    // join pass their own. A Delete carries null whatever data is given, so callers need not care
    // about it.
    Record& Search(
        int depth, const std::string& type,
        const std::string& data = R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching"})") {
        return Publish(depth, KuaHost::Published::kSearch, type, type == "Delete" ? "null" : data);
    }
    // The null default suits a Delete. An Update needs its data spelled out, because the state and
    // the timer decide whether it begins a ready check or only reports one.
    Record& ReadyCheck(int depth, const std::string& type, const std::string& data = "null") {
        return Publish(depth, KuaHost::Published::kReadyCheck, type, data);
    }
    // The number ties a run to its Schedule entry: a task scheduled with number 3 is the same one
    // that later runs with number 3. The label alone would not do, since several tasks may share
    // it.
    Record& Task(int depth, const std::string& label, uint64_t number) {
        Add(EntryKind::Task, depth, label);
        entries_.back().task = number;
        return *this;
    }
    // Written at the depth of the callback that schedules. The task runs later as a Task entry of
    // its own, usually at depth 0.
    Record& Schedule(int depth, const std::string& label, uint64_t number) {
        Add(EntryKind::Schedule, depth, label);
        entries_.back().task = number;
        return *this;
    }
    // subscribers: how many callbacks the host gave it to (0: the plugin was not subscribed).
    Record& Deliver(int depth, const std::string& uri, const std::string& type, const std::string& data,
                    uint64_t subscribers = 1) {
        // The opposite direction to Publish: here the host hands an event to the plugin. The
        // payload has the same three members, but the name is derived from the uri instead of
        // being one of the two matchmaking events.
        Add(EntryKind::Deliver, depth, KuaHost::JsonApiEventName(uri));
        entries_.back().count = subscribers;
        entries_.back().payload = Value::Structure({{"uri", Value::String(uri)},
                                                    {"eventType", Value::String(type)},
                                                    {"data", Value::FromJson(data)}});
        return *this;
    }
    // The event name travels as the only parameter of the request, and the response is freed
    // straight away, so a test of the queue events cannot trip the response rule by accident.
    Record& GameflowEvent(int depth, const std::string& event) {
        Request(depth, "POST", "/kua-gameflow/v1/session/event", "null", {event});
        return Free(depth, "POST /kua-gameflow/v1/session/event");
    }

    const std::vector<Entry>& entries() const { return entries_; }
    // Lets a test fill a field that no builder sets, such as the body of a call. The record must
    // not be empty, and the reference is good only until the next entry is added, since the vector
    // may then move its entries.
    Entry& entries_back() { return entries_.back(); }
    // Reads the entries without changing them, so a record can be checked, copied, extended and
    // checked again.
    std::vector<Violation> Check() const { return KuaHost::CheckRecord(entries_); }

private:
    std::vector<Entry> entries_;
    // Unless a test calls At, all its entries happen at time 0.
    double time_ = 0;
};

// Leaves the detail out, so the tests compare the rule and its sentence only. The tests that care
// about the detail look at it directly.
std::vector<std::string> Texts(const std::vector<Violation>& violations) {
    std::vector<std::string> out;
    for (const Violation& v : violations) out.push_back(v.invariant + ": " + v.what);
    return out;
}

// A callback of the host (a task) whose plugin side is at depth 1.
Record Started() {
    Record r;
    // Loading and Init are complete here, so what a test adds falls after Init and the only
    // violations are those of its own entries. Each call returns a fresh record that the test is
    // free to extend.
    r.Add(EntryKind::Load, 0, "load_kua_matchmaking").Add(EntryKind::Init, 0).Add(EntryKind::InitResult, 0);
    return r;
}

TEST(Invariants, AWellBehavedRecordBreaksNone) {
    Record r = Started();
    // The GET runs while the POST waits, so two calls are open at once and are answered innermost
    // first. The wait ends and the response is freed before the outer Answer, because that answer
    // is where the callback returns. A 404 closes its call just as a success does.
    r.Call(0, "POST", "/kua-matchmaking/v1/search")
        .Request(1, "POST", "/kua-login/v1/session/invoke")
        .Add(EntryKind::StreamRead, 1)
        .Add(EntryKind::BeginWait, 1, "Wait: yield")
        .Add(EntryKind::Yield, 1)
        .Call(1, "GET", "/kua-matchmaking/v1/search")
        .Answer(1, "GET", "/kua-matchmaking/v1/search", 404, "No matchmaking search exists.")
        .Add(EntryKind::EndWait, 1)
        .Free(1, "POST /kua-login/v1/session/invoke")
        .Search(1, "Create")
        .GameflowEvent(1, "GAMEFLOW_EVENT.ENTERED_QUEUE")
        .Answer(0, "POST", "/kua-matchmaking/v1/search");
    // The Create came in an earlier callback: that a search exists carries over from one callback
    // to the next.
    r.Task(0, "Timer: kua-matchmaking.tick-search", 1).Search(1, "Update");
    r.Task(0, "t", 2)
        .ReadyCheck(1, "Update", R"({"state":"InProgress","timer":0})")
        .ReadyCheck(1, "Update", R"({"state":"InProgress","timer":1})")
        .ReadyCheck(1, "Delete")
        .Search(1, "Delete")
        .Schedule(1, KuaHost::Published::kDestroySearchTask, 3)
        .GameflowEvent(1, "GAMEFLOW_EVENT.EXITED_QUEUE");
    // Task 3 was scheduled when the search was deleted, and it finds no newer search. It only
    // logs, so the stale-task rule has nothing to report.
    r.Task(0, KuaHost::Published::kDestroySearchTask, 3)
        .Add(EntryKind::Log, 1, "MATCHMAKING_EVENT.CANCEL_QUEUE");
    // A refusal of the host has no call; the Shutdown callback's own calls are the plugin's last.
    r.Refused(0, "GET", "/nowhere")
        .Add(EntryKind::Shutdown, 0)
        .Add(EntryKind::Log, 1, "Matchmaking: exiting state 'Available'")
        .Add(EntryKind::Unsubscribe, 1, "OnJsonApiEvent_kua-login_v1_session")
        .Add(EntryKind::Task, 0, "late")
        .Add(EntryKind::Unload, 0);
    // The task "late" runs after Shutdown and still breaks nothing, because no entry at depth 1
    // follows it. What counts is what the plugin does after Shutdown, not that the host calls it.
    EXPECT_THAT(Texts(r.Check()), IsEmpty());
}

TEST(Invariants, TheBoundaryRulesEachCatchTheirFault) {
    // Each record holds exactly one fault. A task has no entry for its return, so in the cases of
    // an open wait or a kept response the second Task at depth 0 is what shows that the first
    // callback has returned.
    const struct {
        const char* name;
        Record record;
        const char* expected;
    } cases[] = {
        {"failure", Started().Add(EntryKind::Failure, 0, "host function 1 was called"),
         "host-failure: host function 1 was called"},
        {"call never answered", Started().Call(0, "GET", "/kua-matchmaking/v1/search"),
         "call-answer: an endpoint call never answered"},
        {"answered twice", Started().Call(0, "GET", "/x").Answer(0, "GET", "/x").Answer(0, "GET", "/x"),
         "call-answer: an endpoint answer without an open call of its endpoint"},
        {"wait left open",
         Started()
             .Task(0, "t", 1)
             .Add(EntryKind::BeginWait, 1, "Wait: yield")
             .Add(EntryKind::Yield, 1)
             .Task(0, "u", 2),
         "wait-balance: a callback returned with its wait still open"},
        {"end without begin", Started().Task(0, "t", 1).Add(EntryKind::EndWait, 1),
         "wait-balance: a wait ended that its callback had not begun"},
        {"yield outside a wait", Started().Task(0, "t", 1).Add(EntryKind::Yield, 1),
         "wait-balance: a yield outside a wait"},
        {"response kept", Started().Task(0, "t", 1).Request(1, "GET", "/x").Task(0, "u", 2),
         "response-freed: a response not freed before its callback returned"},
        {"response freed twice",
         Started().Task(0, "t", 1).Request(1, "GET", "/x").Free(1, "GET /x").Free(1, "GET /x"),
         "response-freed: a response freed that was not held"},
        {"log after shutdown",
         Started()
             .Add(EntryKind::Shutdown, 0)
             .Add(EntryKind::Log, 1, "bye")
             .Task(0, "late", 1)
             .Add(EntryKind::Log, 1, "still here"),
         "after-shutdown: after Shutdown the plugin still logs"},
    };
    // ElementsAre with one text demands exactly one violation, so a case fails as well if its
    // record breaks a second rule by the way. In the shutdown case "bye" belongs to the Shutdown
    // callback and passes; only "still here" is reported.
    for (const auto& c : cases) EXPECT_THAT(Texts(c.record.Check()), ElementsAre(c.expected)) << c.name;
}

TEST(Invariants, ShutdownInsideAYieldMayEndTheWaitAndFreeTheResponseButNothingMore) {
    Record ends = Started();
    // Shutdown arrives at depth 1, inside the yield of the task, so its own calls are at depth 2.
    // The entries at depth 1 after it belong to the interrupted callback, which may still tidy up:
    // end its wait, release the stream and free the response.
    ends.Task(0, "t", 1)
        .Request(1, "GET", "/x")
        .Add(EntryKind::BeginWait, 1, "Wait: yield")
        .Add(EntryKind::Yield, 1)
        .Add(EntryKind::Shutdown, 1)
        .Add(EntryKind::Unsubscribe, 2, "E")
        .Add(EntryKind::EndWait, 1)
        .Add(EntryKind::StreamRelease, 1)
        .Free(1, "GET /x");
    EXPECT_THAT(Texts(ends.Check()), IsEmpty());
    // A copy of the accepted record, so the two violations can only come from the two entries
    // added here. They are reported one by one, in the order of the record.
    Record goesOn = ends;
    goesOn.Add(EntryKind::SendEvent, 1, "E").Add(EntryKind::StreamRead, 1);
    EXPECT_THAT(Texts(goesOn.Check()),
                ElementsAre("after-shutdown: after Shutdown the plugin still sends an event",
                            "after-shutdown: after Shutdown the plugin still reads a stream"));
}

TEST(Invariants, AResourceIsPublishedOnlyWhileItExists) {
    // A state other than InProgress does not begin a ready check, even with timer 0. An Update to
    // InProgress with timer 0 does, which is why the cases below use that one wherever a ready
    // check has to exist.
    const std::string idle = R"({"state":"Invalid","playerResponse":"Accepted","timer":0})";
    const struct {
        const char* name;
        Record record;
        // A list rather than one text, because some cases are near misses that must report
        // nothing.
        std::vector<std::string> expected;
    } cases[] = {
        {"update before create",
         Started().Task(0, "t", 1).Search(1, "Update"),
         {"publish-after-delete: the search is published before any Create"}},
        {"update after delete",
         Started().Task(0, "t", 1).Search(1, "Create").Search(1, "Delete").Search(1, "Update"),
         {"publish-after-delete: the search is published after its Delete without a new Create"}},
        {"create again",
         Started()
             .Task(0, "t", 1)
             .Search(1, "Create")
             .Search(1, "Delete")
             .Search(1, "Create")
             .Search(1, "Update"),
         {}},
        {"ready check before any began",
         Started().Task(0, "t", 1).ReadyCheck(1, "Update", idle),
         {"publish-after-delete: the ready check is published before any ready check began"}},
        {"ready check after its delete",
         Started()
             .Task(0, "t", 1)
             .ReadyCheck(1, "Update", R"({"state":"InProgress","timer":0})")
             .ReadyCheck(1, "Delete")
             .Call(0, "POST", "/kua-matchmaking/v1/ready-check/accept")
             .ReadyCheck(1, "Update", idle)
             .Answer(0, "POST", "/kua-matchmaking/v1/ready-check/accept"),
         {"publish-after-delete: the ready check is published after its Delete without a new ready check"}},
        {"ready check ended during the callback",
         Started()
             .Task(0, "t", 1)
             .ReadyCheck(1, "Update", R"({"state":"InProgress","timer":0})")
             .Call(0, "POST", "/kua-matchmaking/v1/ready-check/accept")
             .Add(EntryKind::BeginWait, 1, "Wait: yield")
             .Add(EntryKind::Yield, 1)
             .Deliver(1, "/kua-gameflow/v1/session", "Update", R"({"phase":"ChampSelect"})")
             .ReadyCheck(2, "Delete")
             .Add(EntryKind::EndWait, 1)
             .ReadyCheck(1, "Update", idle)
             .Answer(0, "POST", "/kua-matchmaking/v1/ready-check/accept"),
         {"publish-after-delete: the ready check is published after it ended during the same callback"}},
        {"a new ready check",
         Started()
             .Task(0, "t", 1)
             .ReadyCheck(1, "Delete")
             .ReadyCheck(1, "Update", R"({"state":"InProgress","timer":0.0})"),
         {}},
        {"a search error after its delete",
         Started()
             .Task(0, "t", 1)
             .Publish(1, "/kua-matchmaking/v1/search/errors/3", "Update", R"({"id":3})")
             .Publish(1, "/kua-matchmaking/v1/search/errors/3", "Delete")
             .Publish(1, "/kua-matchmaking/v1/search/errors/3", "Update", R"({"id":3})"),
         {"publish-after-delete: a search error is published after its Delete"}},
        {"a queue 700 search replaced",
         Started()
             .Task(0, "t", 1)
             .Search(1, "Create", R"({"queueId":700})")
             .Search(1, "Create", R"({"queueId":32})"),
         {"special-queue-kept: a search of queue 700 or 701 is replaced while it exists"}},
    };
    // The two ready check cases differ in where the Delete stands. Before the accept call it gives
    // "after its Delete"; at depth 2, in an event delivered during the yield, it gives "ended
    // during the same callback". The last ready check case writes the timer as 0.0, so a zero with
    // a fraction must count as a beginning too.
    for (const auto& c : cases) EXPECT_EQ(Texts(c.record.Check()), c.expected) << c.name;
}

TEST(Invariants, AOneShotTaskLeavesASearchAdoptedAfterItAlone) {
    // Builds the same story twice: a search is deleted and its destroy task scheduled, then the
    // task runs and publishes a Delete. With newer set, a POST adopts another search in between.
    auto destroyThen = [](bool newer) {
        Record r = Started();
        r.Task(0, "t", 1)
            .Search(1, "Create")
            .Search(1, "Delete")
            .Schedule(1, KuaHost::Published::kDestroySearchTask, 2);
        if (newer)
            r.Call(0, "POST", "/kua-matchmaking/v1/search")
                .Search(1, "Create")
                .Answer(0, "POST", "/kua-matchmaking/v1/search");
        // The number 2 matches the Schedule above, so the check can tell that this run was meant
        // for the search deleted before it, not for the one the POST created.
        r.Task(0, KuaHost::Published::kDestroySearchTask, 2).Search(1, "Delete");
        return r;
    };
    EXPECT_THAT(
        Texts(destroyThen(true).Check()),
        ElementsAre("stale-task: the kua-matchmaking.destroy-search task of an earlier search ends a search "
                    "adopted after it"));
    // Without a newer search the task's Delete is the second in a row and is still accepted:
    // nothing is lost by deleting what is already gone.
    EXPECT_THAT(Texts(destroyThen(false).Check()), IsEmpty());
}

TEST(Invariants, TheGameflowHearsEachQueueLeftOnce) {
    Record twice = Started();
    twice.Task(0, "t", 1)
        .GameflowEvent(1, "GAMEFLOW_EVENT.EXITED_QUEUE")
        .GameflowEvent(1, "GAMEFLOW_EVENT.EXITED_QUEUE");
    EXPECT_THAT(Texts(twice.Check()),
                ElementsAre("queue-events: the gameflow hears EXITED_QUEUE twice in a row"));
    // The second EXITED_QUEUE is allowed because a gameflow session was delivered since the first,
    // and the last one because ENTERED_QUEUE came before it. Two ENTERED_QUEUE in a row are not
    // reported; the rule is about leaving only.
    Record between = Started();
    between.Task(0, "t", 1)
        .GameflowEvent(1, "GAMEFLOW_EVENT.EXITED_QUEUE")
        .Deliver(0, "/kua-gameflow/v1/session", "Update", R"({"phase":"Lobby"})")
        .GameflowEvent(1, "GAMEFLOW_EVENT.EXITED_QUEUE")
        .GameflowEvent(1, "GAMEFLOW_EVENT.ENTERED_QUEUE")
        .GameflowEvent(1, "GAMEFLOW_EVENT.ENTERED_QUEUE")
        .GameflowEvent(1, "GAMEFLOW_EVENT.EXITED_QUEUE");
    EXPECT_THAT(Texts(between.Check()), IsEmpty());
}

// A DELETE callback that yields while its cancel is read; the host runs the call given during the yield.
Record DeleteYieldingOver(const std::string& during, const std::string& after) {
    // Both arguments are plain words compared below. An empty string, or a word that is not
    // listed, adds nothing for that part, so a misspelt one would quietly test a different story.
    Record r = Started();
    r.Call(0, "DELETE", "/kua-matchmaking/v1/search")
        .Add(EntryKind::BeginWait, 1, "Wait: yield")
        .Add(EntryKind::Yield, 1);
    // The call made during the yield is at depth 1 and what its callback publishes at depth 2.
    // That depth is how a search adopted by the POST is told from one adopted by the waiting
    // DELETE, which publishes at depth 1.
    if (during == "post") {
        r.Call(1, "POST", "/kua-matchmaking/v1/search")
            .Search(2, "Create")
            .Answer(1, "POST", "/kua-matchmaking/v1/search");
    } else if (during == "delete") {
        r.Call(1, "DELETE", "/kua-matchmaking/v1/search").Answer(1, "DELETE", "/kua-matchmaking/v1/search");
    }
    // Everything added after this is the DELETE callback going on with what it knew before the
    // yield.
    r.Add(EntryKind::EndWait, 1);
    if (after == "delete") r.Search(1, "Delete");
    if (after == "create") r.Search(1, "Create");
    if (after == "create and delete") r.Search(1, "Create").Search(1, "Delete");
    // The platform refuses the cancel: the search stays, in its queue.
    if (after == "create and cancel") r.Search(1, "Create").Invoke(1, "cancelFromQueueIfPossible", "false");
    // The callback's own search, one that failed to join, ended by the callback.
    if (after == "create failed and delete")
        r.Search(1, "Create", R"({"queueId":420,"isCurrentlyInQueue":false,"searchState":"Error"})")
            .Search(1, "Delete");
    // The outer call is answered as a success in every variant, so none of them also breaks the
    // call-answer rule.
    r.Answer(0, "DELETE", "/kua-matchmaking/v1/search");
    return r;
}

TEST(Invariants, WhatACallbackDoesAfterAYieldAgreesWithWhatHappenedDuringIt) {
    EXPECT_THAT(
        Texts(DeleteYieldingOver("post", "delete").Check()),
        ElementsAre("stale-continuation: after a yield, the callback ends the search adopted during it"));
    // Adopting alone is the fault here, since the player was already told the search is cancelled.
    // The next two lines show what makes up for it: deleting the search again, or at least asking
    // the platform to cancel it.
    EXPECT_THAT(
        Texts(DeleteYieldingOver("delete", "create").Check()),
        ElementsAre("cancel-lost: after a yield in which a DELETE of the search was answered success, the "
                    "callback adopts a search and keeps it"));
    EXPECT_THAT(Texts(DeleteYieldingOver("delete", "create and delete").Check()), IsEmpty());
    EXPECT_THAT(Texts(DeleteYieldingOver("delete", "create and cancel").Check()), IsEmpty());
    EXPECT_THAT(Texts(DeleteYieldingOver("post", "").Check()), IsEmpty());
    // What the callback ends after adopting a search of its own is its own search.
    EXPECT_THAT(Texts(DeleteYieldingOver("post", "create and delete").Check()), IsEmpty());
    // The Delete ends the callback's own failed search, not the one from the POST, although that
    // one was adopted during the yield. The rule goes by which search was adopted last.
    EXPECT_THAT(Texts(DeleteYieldingOver("post", "create failed and delete").Check()), IsEmpty());
    EXPECT_THAT(Texts(DeleteYieldingOver("", "delete").Check()), IsEmpty());
}

TEST(Invariants, TheSearchTickCountsNoMoreSecondsThanHavePassed) {
    auto tickAt = [](double time, const std::string& readyCheck) {
        Record r = Started();
        r.Task(0, "t", 1).ReadyCheck(1, "Update", R"({"state":"InProgress","timer":0})");
        // At comes before Task so that the tick and its publication both carry the later time. The
        // ready check began at time 0, so at 3.05 a timer of 3 is plausible and one of 3313 is
        // not.
        r.At(time).Task(0, KuaHost::Published::kSearchTick, 2).ReadyCheck(1, "Update", readyCheck);
        return r;
    };
    EXPECT_THAT(Texts(tickAt(3.05, R"({"state":"InProgress","timer":3})").Check()), IsEmpty());
    EXPECT_THAT(
        Texts(tickAt(3.05, R"({"state":"InProgress","timer":3313})").Check()),
        ElementsAre("time-plausible: the ready check's timer counts more seconds than have passed since it "
                    "began"));
}

// Status 0 and no error, the same shape of success that Record::Answer writes by default.
Answered Found(const std::string& json) {
    return {0, std::nullopt, Value::FromJson(json)};
}
Answered NotFound() {
    return {404, std::string("No matchmaking search exists."), Value()};
}
// The last text names the callback that published. It turns up again in a violation's detail,
// after "published in".
Publication Last(const std::string& type, const std::string& data = "null") {
    return {0, type, Value::FromJson(data), "call PUT /kua-matchmaking/v1/search"};
}

TEST(Invariants, TheFinalGetsAgreeWithTheLastPublications) {
    using KuaHost::CheckSearchAgrees;
    // Never published and last published as a Delete come to the same: in both cases the GET must
    // answer an error.
    EXPECT_THAT(CheckSearchAgrees(std::nullopt, NotFound()), IsEmpty());
    EXPECT_THAT(CheckSearchAgrees(Last("Delete"), NotFound()), IsEmpty());
    EXPECT_THAT(CheckSearchAgrees(Last("Create", R"({"a":1})"), Found(R"({"a":1})")), IsEmpty());
    EXPECT_THAT(Texts(CheckSearchAgrees(Last("Delete"), Found(R"({"a":1})"))),
                ElementsAre("search-agrees: GET /kua-matchmaking/v1/search answers a record though the last "
                            "publication was a Delete"));
    EXPECT_THAT(Texts(CheckSearchAgrees(Last("Update", R"({"a":1})"), NotFound())),
                ElementsAre("search-agrees: GET /kua-matchmaking/v1/search answers an error though the last "
                            "publication was a Update"));
    // The comparison goes down to the first place that differs: a is equal, b.c[0] is 1 on both
    // sides, b.c[1] is 2 against 3. The sentence names only the place, and the values go to the
    // detail.
    const std::vector<Violation> differ =
        CheckSearchAgrees(Last("Update", R"({"a":1,"b":{"c":[1,2]}})"), Found(R"({"a":1,"b":{"c":[1,3]}})"));
    ASSERT_EQ(differ.size(), 1u);
    EXPECT_EQ(differ[0].what, "GET /kua-matchmaking/v1/search differs from the last publication at b.c[1]");
    EXPECT_THAT(differ[0].detail,
                HasSubstr("published 2, answered 3 (published in call PUT /kua-matchmaking/v1/search)"));

    using KuaHost::CheckReadyCheckAgrees;
    const std::string idle = R"({"state":"Invalid","playerResponse":"None","dodgeWarning":"None"})";
    Record adopted = Started();
    adopted.Task(0, "t", 1).Search(1, "Create");
    // Unlike the search, the ready check may still answer a record after its Delete, as long as it
    // is the idle one. The InProgress record below is reported.
    EXPECT_THAT(CheckReadyCheckAgrees({}, Last("Delete"), Found(idle)), IsEmpty());
    EXPECT_THAT(CheckReadyCheckAgrees({}, std::nullopt, NotFound()), IsEmpty());
    EXPECT_THAT(
        Texts(CheckReadyCheckAgrees({}, Last("Delete"), Found(R"({"state":"InProgress"})"))),
        ElementsAre(
            "ready-check-agrees: GET /kua-matchmaking/v1/ready-check answers a record though the last "
            "publication was a Delete"));
    // The entries matter here: they hold a Create that counts as later than the publication, so
    // the sentence says so. A difference is reported all the same, at state, "Error" against
    // "Invalid".
    EXPECT_THAT(
        Texts(CheckReadyCheckAgrees(
            adopted.entries(),
            Last("Update", R"({"state":"Error","playerResponse":"None","dodgeWarning":"None"})"),
            Found(idle))),
        ElementsAre(
            "ready-check-agrees: GET /kua-matchmaking/v1/ready-check differs from the last publication "
            "(a search was adopted after it) at state"));
}

TEST(Invariants, ThePlatformKeepsThePartyOnlyInTheQueueOfTheSearchThePluginHas) {
    using KuaHost::CheckPlatformQueue;
    using KuaHost::PlatformQueues;
    Record attached = Started();
    // The attach answer names queue 32 and the search created after it is in queue 32 as well.
    // Both are needed for the party to count as standing in that queue. The cases below each start
    // from a copy of this record.
    attached.Call(0, "POST", "/kua-matchmaking/v1/search")
        .Invoke(1, "attachToQueue", R"({"joinedQueues":[{"queueId":32}]})")
        .Search(1, "Create")
        .Answer(0, "POST", "/kua-matchmaking/v1/search");
    EXPECT_THAT(PlatformQueues(attached.entries()), ElementsAre("the legacy service's queue 32"));
    EXPECT_THAT(
        CheckPlatformQueue(PlatformQueues(attached.entries()), Found(R"({"isCurrentlyInQueue":true})")),
        IsEmpty());

    // A Delete with no cancel before it ends the search on the plugin's side only, so the party
    // stays in the platform's queue and the final GET finds no search to match it.
    Record lost = attached;
    lost.Task(0, "t", 1).Search(1, "Delete");
    EXPECT_THAT(
        Texts(CheckPlatformQueue(PlatformQueues(lost.entries()), NotFound())),
        ElementsAre("platform-queue: the party stands in a platform queue though the plugin has no search in "
                    "its queue"));

    Record cancelled = attached;
    cancelled.Task(0, "t", 1).Invoke(1, "cancelFromQueueIfPossible", "true").Search(1, "Delete");
    EXPECT_THAT(PlatformQueues(cancelled.entries()), IsEmpty());
    // Asked, the service answers for itself; a PUT of a canceled search tells of one the platform knows.
    Record refused = attached;
    refused.Task(0, "t", 1).Invoke(1, "cancelFromQueueIfPossible", "false");
    EXPECT_THAT(PlatformQueues(refused.entries()), IsEmpty());
    Record told = attached;
    // A PUT without a body changes nothing. The body is then set on that same entry, which works
    // because the Call is still the last one, and with the state "Canceled" the queue is gone.
    told.Call(0, "PUT", "/kua-matchmaking/v1/search");
    EXPECT_THAT(PlatformQueues(told.entries()), ElementsAre("the legacy service's queue 32"));
    told.entries_back().body = R"({"searchState":"Canceled"})";
    EXPECT_THAT(PlatformQueues(told.entries()), IsEmpty());
    Record played = attached;
    played.Deliver(0, "/kua-gameflow/v1/session", "Update", R"({"phase":"InProgress"})");
    EXPECT_THAT(PlatformQueues(played.entries()), IsEmpty());
    Record replaced = attached;
    // A new search in queue 420 takes the place of the one in 32, with no Delete in between.
    replaced.Task(0, "t", 1).Search(1, "Create", R"({"queueId":420})");
    EXPECT_THAT(PlatformQueues(replaced.entries()), IsEmpty());
    // An attach that the plugin does not answer with a search in its queue puts nobody anywhere.
    Record failed = Started();
    failed.Task(0, "t", 1).Invoke(1, "attachToQueue", R"({"joinedQueues":[{"queueId":32}]})");
    EXPECT_THAT(PlatformQueues(failed.entries()), IsEmpty());
}

TEST(Invariants, APostAgreesWithTheLobbyThePlayerStatusLastTold) {
    using KuaHost::CheckLobbyAgrees;
    using KuaHost::ToldLobby;
    const std::string uri = "/kua-gameflow/v1/gameflow-metadata/player-status";
    // The result can be empty, which means nothing was told; that is different from a told status
    // without a lobby. The Subscribe has to come before the Deliver to count.
    auto told = [&](const std::string& status, bool subscribed) {
        Record r = Started();
        if (subscribed) r.Add(EntryKind::Subscribe, 1, "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata");
        r.Deliver(0, uri, "Update", status);
        return ToldLobby(r.entries());
    };
    const std::string lobby =
        R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001]}})";
    // Stops the test if nothing was told, before the next line looks inside the result.
    ASSERT_TRUE(told(lobby, true));
    EXPECT_TRUE(told(lobby, true)->lobby);
    EXPECT_FALSE(told("{}", true)->lobby);
    // Nothing to agree with: a plugin that does not follow it, or a status it may not have read.
    EXPECT_FALSE(told(lobby, false));
    // The queueId is a string instead of a number. The status cannot be relied on to have been
    // read, so the result is empty rather than "no lobby".
    EXPECT_FALSE(told(R"({"currentLobbyStatus":{"queueId":"32"}})", true));
    EXPECT_FALSE(told("[]", true));
    // A status the host delivered before the plugin subscribed reached nobody: nothing was told.
    Record early = Started();
    // Delivered to 0 callbacks. The Subscribe after it does not make up for that, since the event
    // is not delivered again.
    early.Deliver(1, uri, "Update", lobby, 0)
        .Add(EntryKind::Subscribe, 1, "OnJsonApiEvent_kua-gameflow_v1_gameflow-metadata");
    EXPECT_FALSE(ToldLobby(early.entries()));

    const Answered notInLobby{404, std::string("Not in a lobby!"), Value()};
    // The second member names the callback during whose yield the status was told. Left empty, it
    // adds nothing to the sentence; the last case below shows it filled.
    EXPECT_THAT(CheckLobbyAgrees({false, ""}, notInLobby), IsEmpty());
    EXPECT_THAT(CheckLobbyAgrees({true, ""}, Found("null")), IsEmpty());
    EXPECT_THAT(
        Texts(CheckLobbyAgrees({true, ""}, notInLobby)),
        ElementsAre("lobby-agrees: POST /kua-matchmaking/v1/search answers \"Not in a lobby!\" though the "
                    "player status last told a lobby"));
    EXPECT_THAT(
        Texts(CheckLobbyAgrees({false, "call POST /kua-matchmaking/v1/search"}, Found("null"))),
        ElementsAre("lobby-agrees: POST /kua-matchmaking/v1/search acts on a lobby though the player status "
                    "last told none (told during a yield of call POST /kua-matchmaking/v1/search)"));
}

TEST(Invariants, ViolationsCrossToTheParentProcessUnchanged) {
    // Tabs and line breaks separate the fields and records of the serialized form, and the
    // backslash is there because escaping must cope with it too. The second violation has an empty
    // detail, which must come back as an empty field and not make the line too short.
    const std::vector<Violation> violations = {{"a", "what\twith a tab", "line\nbreak and \\ back"},
                                               {"b", "w", ""}};
    EXPECT_EQ(KuaHost::ParseViolations(KuaHost::SerializeViolations(violations)), violations);
    // Lines that are not a complete violation are skipped without an exception, so other output
    // mixed in does no harm.
    EXPECT_THAT(KuaHost::ParseViolations("not a violation\nV\tonly two\n"), IsEmpty());
}

TEST(AllowList, EntriesNeedAReasonAndFitTheWholeTextOfAViolation) {
    std::istringstream in(
        "# comment\n"
        "\n"
        "search-agrees GET * differs from the last publication at readyCheck.timer: *\n"
        "    The ready check's seconds are\n"
        "\tpublished on their own.\n"
        "host-failure exactly this\n"
        "  reason\n");
    const KuaHost::AllowList list = KuaHost::AllowList::Read(in);
    ASSERT_EQ(list.Entries().size(), 2u);
    EXPECT_EQ(list.Entries()[0].reason, "The ready check's seconds are published on their own.");
    EXPECT_EQ(list.Entries()[0].line, 3);
    // The pattern is matched against the sentence and the detail joined by ": ", which is why it
    // ends in ": *". With an empty detail the sentence stands alone, so "exactly this" fits below
    // without a colon.
    const Violation timer{
        "search-agrees",
        "GET /kua-matchmaking/v1/search differs from the last publication at readyCheck.timer",
        "published 0, answered 2"};
    ASSERT_NE(list.Find(timer), nullptr);
    EXPECT_EQ(list.Find(timer)->line, 3);
    EXPECT_EQ(list.Find({"ready-check-agrees", timer.what, timer.detail}), nullptr) << "another invariant";
    EXPECT_EQ(list.Find({"search-agrees", "GET /x differs from the last publication at state", "x"}),
              nullptr);
    EXPECT_NE(list.Find({"host-failure", "exactly this", ""}), nullptr);
    EXPECT_EQ(list.Find({"host-failure", "exactly this", "and more"}), nullptr) << "the whole text must fit";

    // Three ways to be malformed: an entry followed by another before any reason, a reason with no
    // entry above it, and an entry of one word, which has no pattern. Each makes the whole read
    // throw instead of dropping the entry.
    for (const char* wrong :
         {"host-failure pattern\nnext-entry x\n  reason\n", "  a reason first\n", "lonely\n  r\n"}) {
        std::istringstream bad(wrong);
        EXPECT_THROW(KuaHost::AllowList::Read(bad), std::runtime_error) << wrong;
    }
}

TEST(AllowList, GlobsMatchRunsAndSingleCharactersWithoutBlowingUp) {
    using KuaHost::GlobMatch;
    EXPECT_TRUE(GlobMatch("a*c", "abbbc"));
    // A star may stand for nothing at all, while a question mark needs exactly one character, as
    // the "ac" two lines down shows.
    EXPECT_TRUE(GlobMatch("a*c", "ac"));
    EXPECT_TRUE(GlobMatch("a?c", "abc"));
    EXPECT_FALSE(GlobMatch("a?c", "ac"));
    EXPECT_TRUE(GlobMatch("*", ""));
    // The pattern has to reach the end of the text: "aXb" fits, but the last X is left over.
    EXPECT_FALSE(GlobMatch("a*b", "aXbX"));
    EXPECT_TRUE(GlobMatch("*b*b*b*b*b*b*c", std::string(200, 'b') + "c"));
    // The text has no b, so no split can succeed. Trying every way to place the eight a's among
    // 5000 would take about 10^25 attempts and the test would never end; a matcher that goes back
    // only to its latest star finishes quickly.
    EXPECT_FALSE(GlobMatch("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
