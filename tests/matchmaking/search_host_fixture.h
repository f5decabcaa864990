#pragma once
// The fixture of the matchmaking tests that follow one search through the simulated host: a player who is
// the leader of a lobby of queue 32 (a legacy queue; 420 is the team builder's), the gameflow and the
// client window answering, and the crossings at the boundary in a compact form (see Crossings).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "tests/matchmaking/plugin_host_support.h"

namespace KuaMatchmakingTest {

inline constexpr char kSearchingNotificationClass[] =
    "com.drexgames.platform.matchmaking.SearchingForMatchNotification";
inline constexpr char kInQueue32[] = R"({"queueId":32,"isCurrentlyInQueue":true,"searchState":"Searching"})";

class SearchHostFixture : public testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        host_.Routes()
            .OnGet(kLoginPath)
            .Reply(R"({"state":"SUCCEEDED","summonerId":1001,"accountId":2002,"connected":true})");
        host_.Routes().OnGet(kQueuesPath).Reply(R"([{"id":420,"isTeamBuilderManaged":true},{"id":32}])");
        host_.Routes()
            .OnGet(kPlayerStatusPath)
            .Reply(R"({"currentLobbyStatus":{"queueId":32,"isLeader":true,"memberSummonerIds":[1001,7]}})");
        host_.Routes().OnPost("/kua-gameflow/v1/session/event").Reply("null");
        host_.Routes().OnPost("/drexclient/ux-show").Reply("null");
    }
    void TearDown() override { EXPECT_THAT(host_.Failures(), testing::IsEmpty()) << host_.RecordText(); }

    void Start() {
        const bool loaded = LoadMatchmaking(host_, GetParam());
        ASSERT_TRUE(loaded) << host_.LastError();
        ASSERT_TRUE(host_.Init());
        host_.ClearRecord();
    }
    KuaHost::EndpointResponse Put(const std::string& json) {
        KuaHost::EndpointRequest put;
        put.method = "PUT";
        put.url = "/kua-matchmaking/v1/search";
        put.contentType = "application/json";
        put.body = json;
        return host_.Call(put);
    }
    void Gameflow(const char* json) {
        host_.DeliverResource(kGameflowPath, KuaHost::ResourceEventType::Update,
                              KuaHost::Value::FromJson(json));
    }
    void PlayerStatus(const char* json) {
        host_.DeliverResource(kPlayerStatusPath, KuaHost::ResourceEventType::Update,
                              KuaHost::Value::FromJson(json));
    }

    // What the plugin did, one short line per crossing: "log <text>", "publish <uri> <type>" (once per
    // publication, for its pair of host events, whose pairing is checked here), "request <METHOD> <url>
    // <parameters>", "schedule <label>".
    std::vector<std::string> Crossings() const {
        ExpectPublicationsInPairs();
        std::vector<std::string> out;
        for (const KuaHost::Entry& entry : host_.Record()) {
            switch (entry.kind) {
                case KuaHost::EntryKind::Log:
                    out.push_back("log " + entry.name);
                    break;
                case KuaHost::EntryKind::SendEvent:
                    if (entry.name == "OnJsonApiEvent") break;  // the second event of each publication
                    out.push_back("publish " + entry.payload["uri"].Text() + " " +
                                  entry.payload["eventType"].Text());
                    break;
                case KuaHost::EntryKind::Request: {
                    std::string line = "request " + entry.method + " " + entry.name;
                    for (const KuaHost::Parameter& parameter : entry.parameters)
                        line += " " + parameter.value.ToJson();
                    out.push_back(line);
                    break;
                }
                case KuaHost::EntryKind::Schedule:
                    out.push_back("schedule " + entry.name);
                    break;
                default:
                    break;
            }
        }
        return out;
    }
    // Crossings without the frame's own schedules: timer re-arms and deferred legacy messages.
    std::vector<std::string> PluginCrossings() const {
        std::vector<std::string> out;
        for (const std::string& line : Crossings()) {
            if (line.rfind("schedule Timer: ", 0) == 0 || line.rfind("schedule Event: ", 0) == 0) continue;
            out.push_back(line);
        }
        return out;
    }
    // The data of every publication (not deletion) of uri, in order.
    std::vector<KuaHost::Value> Published(const std::string& uri) const {
        std::vector<KuaHost::Value> out;
        for (const KuaHost::Entry& entry : host_.Entries(KuaHost::EntryKind::SendEvent)) {
            if (entry.name == "OnJsonApiEvent") continue;
            if (entry.payload["uri"].Text() == uri && entry.payload["eventType"].Text() != "Delete") {
                out.push_back(entry.payload["data"]);
            }
        }
        return out;
    }
    // The data of the last publication (not deletion) of uri.
    KuaHost::Value LastPublished(const std::string& uri) const {
        std::vector<KuaHost::Value> all = Published(uri);
        return all.empty() ? KuaHost::Value() : all.back();
    }
    // The level of the first log line with exactly this text; -1 when there is none.
    int32_t LevelOf(const std::string& text) const {
        for (const KuaHost::Entry& entry : host_.Entries(KuaHost::EntryKind::Log)) {
            if (entry.name == text) return entry.level;
        }
        return -1;
    }

    // Each publication and deletion is two host events with one payload: first under the uri's own event
    // name, then under "OnJsonApiEvent".
    void ExpectPublicationsInPairs() const {
        const std::vector<KuaHost::Entry> sent = host_.Entries(KuaHost::EntryKind::SendEvent);
        for (size_t i = 0; i < sent.size(); i += 2) {
            const std::string uri = sent[i].payload["uri"].Text();
            EXPECT_EQ(sent[i].name, KuaHost::JsonApiEventName(uri)) << uri;
            ASSERT_LT(i + 1, sent.size()) << "a publication of " << uri << " without its second event";
            EXPECT_EQ(sent[i + 1].name, "OnJsonApiEvent") << uri;
            EXPECT_TRUE(sent[i + 1].payload == sent[i].payload) << uri;
        }
    }

    KuaHost::Host host_;
};

}  // namespace KuaMatchmakingTest
