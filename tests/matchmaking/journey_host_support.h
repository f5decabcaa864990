#pragma once
// A fixture for whole journeys of the matchmaking plugin in the simulated host: the neighbours as a
// logged-in leader of a lobby for legacy queue 32 finds them, and the crossings in a compact form in
// which every publication is one line (its pair of host events checked to agree) and can carry its data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace KuaMatchmakingTest {

inline constexpr char kTelemetryDodgedPath[] = "/telemetry/v1/events/dnx-be-kua-matchmaking.dodged";
inline constexpr char kLoggedInSession[] =
    R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})";
inline constexpr char kLobby32[] =
    R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7]}})";
inline constexpr char kInQueue32[] = R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching"})";

class JourneyHostTest : public testing::TestWithParam<Form> {
protected:
    void SetUp() override { ScriptNeighbours(); }
    void TearDown() override { EXPECT_THAT(host_->Failures(), testing::IsEmpty()) << host_->RecordText(); }

    void ScriptNeighbours() {
        host_->Routes().OnGet(kLoginPath).Reply(kLoggedInSession);
        host_->Routes().OnGet(kQueuesPath).Reply(R"([{"id":420,"isTeamBuilderManaged":true},{"id":32}])");
        host_->Routes().OnGet(kGameflowPath).Reply(R"({"phase":"Lobby"})");
        host_->Routes().OnGet(kPlayerStatusPath).Reply(kLobby32);
        host_->Routes().OnGet(kTeamBuilderPath).Fail(404, "no matchmaking");
        host_->Routes().OnPost("/kua-gameflow/v1/session/event").Reply("null");
        host_->Routes().OnPost("/drexclient/ux-show").Reply("null");
        host_->Routes().OnPost(kTelemetryDodgedPath).Reply("null");
        host_->Invokes()
            .On("matchmakerService", "cancelFromQueueIfPossible")
            .ReplyLcds("java.lang.Boolean", "true");
    }
    // A new host for the next case of a table; the old one unloads its library first.
    void Renew() {
        host_.reset();
        host_ = std::make_unique<KuaHost::Host>();
        ScriptNeighbours();
    }
    void Start() {
        const bool loaded = LoadMatchmaking(*host_, GetParam());
        ASSERT_TRUE(loaded) << host_->LastError();
        ASSERT_TRUE(host_->Init());
        host_->ClearRecord();
    }

    KuaHost::EndpointResponse Put(const std::string& json) {
        KuaHost::EndpointRequest put;
        put.method = "PUT";
        put.url = "/kua-matchmaking/v1/search";
        put.contentType = "application/json";
        put.body = json;
        return host_->Call(put);
    }
    void Gameflow(const char* json) {
        host_->DeliverResource(kGameflowPath, KuaHost::ResourceEventType::Update,
                               KuaHost::Value::FromJson(json));
    }
    void Login(KuaHost::ResourceEventType type, const char* json) {
        host_->DeliverResource(kLoginPath, type, KuaHost::Value::FromJson(json));
    }
    void PlayerStatus(const char* json) {
        host_->DeliverResource(kPlayerStatusPath, KuaHost::ResourceEventType::Update,
                               KuaHost::Value::FromJson(json));
    }
    // The legacy service's search notification, run from the task the frame makes of it.
    void SearchNotification(const char* json) {
        host_->DeliverLcds("com.drexgames.platform.matchmaking.SearchingForMatchNotification",
                           KuaHost::Value::FromJson(json));
        host_->RunDue();
    }
    void TeamBuilderUpdate(const char* json) {
        host_->DeliverResource(kTeamBuilderPath, KuaHost::ResourceEventType::Update,
                               KuaHost::Value::FromJson(json));
    }
    KuaHost::Value CurrentSearch() { return host_->Call("GET", "/kua-matchmaking/v1/search").body; }

    // What the plugin did, one line per crossing: "log <text>" ("log(<level>) <text>" below ALWAYS), "publish
    // <uri> <type>" (with " <data>" when withData is set and the event carries data), "request <METHOD> <url>
    // <parameters>", "schedule <label>", "run <label>". The frame's own schedules and runs (timer re-arms,
    // deferred legacy messages) are left out. Each publication must be a pair of host events, the uri's own
    // name first, then "OnJsonApiEvent", with the same payload.
    // from: the first entry of the record looked at.
    std::vector<std::string> Crossings(bool withData = false, size_t from = 0) const {
        std::vector<std::string> out;
        const std::vector<KuaHost::Entry>& record = host_->Record();
        for (size_t i = from; i < record.size(); ++i) {
            const KuaHost::Entry& entry = record[i];
            switch (entry.kind) {
                case KuaHost::EntryKind::Log:
                    // The plugin logs its progress at ALWAYS (3); any other level is shown.
                    out.push_back(entry.level == 3
                                      ? "log " + entry.name
                                      : "log(" + std::to_string(entry.level) + ") " + entry.name);
                    break;
                case KuaHost::EntryKind::SendEvent: {
                    const std::string uri = entry.payload["uri"].Text();
                    const bool paired = i + 1 < record.size() &&
                                        record[i + 1].kind == KuaHost::EntryKind::SendEvent &&
                                        record[i + 1].name == "OnJsonApiEvent" &&
                                        record[i + 1].payload.ToJson() == entry.payload.ToJson();
                    EXPECT_TRUE(paired) << "unpaired publication of " << uri;
                    EXPECT_EQ(entry.name.rfind("OnJsonApiEvent_kua-matchmaking_v1_", 0), 0u) << entry.name;
                    std::string line = "publish " + uri + " " + entry.payload["eventType"].Text();
                    const KuaHost::Value data = entry.payload["data"];
                    if (withData && entry.payload["eventType"].Text() != "Delete")
                        line += " " + data.ToJson();
                    out.push_back(line);
                    if (paired) ++i;
                    break;
                }
                case KuaHost::EntryKind::Request: {
                    std::string line = "request " + entry.method + " " + entry.name;
                    for (const KuaHost::Parameter& parameter : entry.parameters)
                        line += " " + parameter.value.ToJson();
                    out.push_back(line);
                    break;
                }
                case KuaHost::EntryKind::Schedule:
                case KuaHost::EntryKind::Task:
                    if (entry.name.rfind("Timer: ", 0) == 0 || entry.name.rfind("Event: ", 0) == 0) break;
                    out.push_back((entry.kind == KuaHost::EntryKind::Task ? "run " : "schedule ") +
                                  entry.name);
                    break;
                default:
                    break;
            }
        }
        return out;
    }
    // The data of the last publication (not deletion) of uri.
    KuaHost::Value LastPublished(const std::string& uri) const {
        KuaHost::Value data;
        for (const KuaHost::Entry& entry : host_->Entries(KuaHost::EntryKind::SendEvent)) {
            if (entry.payload["uri"].Text() == uri && entry.payload["eventType"].Text() != "Delete") {
                data = entry.payload["data"];
            }
        }
        return data;
    }
    // The data of every publication (not deletion) of uri, in order, as JSON; or only the member at path
    // (names joined by '.').
    std::vector<std::string> Published(const std::string& uri, const std::string& path = "") const {
        std::vector<std::string> out;
        for (const KuaHost::Entry& entry : host_->Entries(KuaHost::EntryKind::SendEvent)) {
            if (entry.name == "OnJsonApiEvent") continue;
            if (entry.payload["uri"].Text() != uri || entry.payload["eventType"].Text() == "Delete") continue;
            const KuaHost::Value* at = &entry.payload["data"];
            for (size_t begin = 0; !path.empty() && begin <= path.size();) {
                const size_t end = std::min(path.find('.', begin), path.size());
                at = &(*at)[path.substr(begin, end - begin)];
                begin = end + 1;
            }
            out.push_back(at->ToJson());
        }
        return out;
    }
    bool Crossed(const std::string& line) const {
        const std::vector<std::string> crossings = Crossings();
        return std::find(crossings.begin(), crossings.end(), line) != crossings.end();
    }

    std::unique_ptr<KuaHost::Host> host_ = std::make_unique<KuaHost::Host>();
};

}  // namespace KuaMatchmakingTest
