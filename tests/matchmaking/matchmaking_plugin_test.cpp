// The plugin's pure helpers, and its export when the plugin object cannot be allocated.
#include "plugins/matchmaking/matchmaking_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "sdk/frame/host_allocator.h"

// The plugin's exported entry point, declared by hand with C linkage so that the name resolves at
// link time. The tests hand its address to host.Load.
extern "C" void KUA_HOST_CALL load_kua_matchmaking_linked(PluginHostInfo* info);

namespace {

using Drex::Client::Matchmaking::MatchmakingPlugin;

// Expected texts are grouped by difficulty, so a queue that moves to another difficulty changes
// two rows here. SCOPED_TRACE names the queue that failed.
TEST(BotDifficulty, EachQueueOfTheTableHasItsDifficulty) {
    struct Case {
        const char* text;
        std::vector<int32_t> queues;
    };
    const Case cases[] = {
        {"INTRO", {31, 34}},
        {"EASY", {13, 23, 24, 25, 32, 35, 50, 51, 52, 67}},
        {"MEDIUM", {33, 36, 83, 84}},
        {"HARD", {90, 91, 92, 93, 94, 95}},
    };
    for (const Case& c : cases) {
        for (int32_t queue : c.queues) {
            SCOPED_TRACE(queue);
            const Drex::MaybeType<Drex::Failure, std::string> difficulty =
                MatchmakingPlugin::GetBotDifficulty(queue);
            ASSERT_FALSE(difficulty.IsFailed());
            EXPECT_EQ(difficulty.GetValue(), c.text);
        }
    }
}

TEST(BotDifficulty, AnyOtherQueueHasNone) {
    // 30 and 96 lie just outside listed runs (31 starts INTRO, 95 ends HARD); 0, -1 and the int32
    // maximum cover the extremes.
    for (int32_t queue : {30, 0, -1, 420, 700, 96, 2147483647}) {
        SCOPED_TRACE(queue);
        const Drex::MaybeType<Drex::Failure, std::string> difficulty =
            MatchmakingPlugin::GetBotDifficulty(queue);
        ASSERT_TRUE(difficulty.IsFailed());
        EXPECT_EQ(difficulty.GetFailure().Code(), 0);
        EXPECT_STREQ(difficulty.GetFailure().Message(), "No bot difficulty for given queue");
    }
}

// The search error counter steps by one and, after its largest value, goes on from its smallest: every
// step is defined, however many errors a plugin's life brings.
TEST(SearchErrorIds, TheCounterStepsByOneAndWrapsAtItsEnd) {
    const struct {
        int32_t id;
        int32_t next;
    } cases[] = {{0, 1},
                 {41, 42},
                 {-1, 0},
                 {INT32_MAX - 1, INT32_MAX},
                 {INT32_MAX, INT32_MIN},
                 {INT32_MIN, INT32_MIN + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(MatchmakingPlugin::NextSearchErrorId(c.id), c.next);
    }
}

// Allocation hooks that refuse blocks of the plugin object's size and pass everything else on.
HostAllocator::Hooks gSaved;

// Picks its victim by size alone, so another block of exactly that size would be refused too.
// Other requests go to the saved hook with the same context, or to malloc if no hook was saved.
void* RefusePluginSized(uint32_t size, void* context) {
    if (size == sizeof(MatchmakingPlugin)) return nullptr;
    return gSaved.allocate != nullptr ? gSaved.allocate(size, context) : std::malloc(size);
}

TEST(MatchmakingExport, WithoutMemoryForThePluginNothingIsHandedToTheHost) {
    {
        KuaHost::Host host;
        HostAllocator::Free(HostAllocator::Allocate(1));  // the first allocation installs the counting hooks
        // Must follow the allocation above, or the saved set would lack the counting hooks.
        gSaved = HostAllocator::CurrentHooks();
        // Only allocate changes; freeing, resizing and size queries stay with the saved hooks,
        // which match the blocks already handed out.
        HostAllocator::SetHooks(&RefusePluginSized, gSaved.free, gSaved.reallocate, gSaved.duplicate,
                                gSaved.blockSize, gSaved.context);
        const bool loaded = host.Load(&load_kua_matchmaking_linked);
        // Restored before the checks and before host is destroyed, so the refusal covers the load
        // alone.
        HostAllocator::SetHooks(gSaved.allocate, gSaved.free, gSaved.reallocate, gSaved.duplicate,
                                gSaved.blockSize, gSaved.context);
        EXPECT_FALSE(loaded);
        // Copies: the info record is packed.
        const void* callbacks = host.Info().callbacks;
        const void* instance = host.Info().instance;
        EXPECT_EQ(callbacks, nullptr);
        EXPECT_EQ(instance, nullptr);
        EXPECT_THAT(host.Entries(KuaHost::EntryKind::Log), testing::IsEmpty());
    }

    // Memory back: the same export loads.
    KuaHost::Host again;
    EXPECT_TRUE(again.Load(&load_kua_matchmaking_linked)) << again.LastError();
}

}  // namespace

namespace {

using Drex::Client::Matchmaking::LcdsMatchmakingService;
using Drex::Client::Matchmaking::Lcds::GameDTO;

// Builds a terminated game whose status text is read by player position: team one's ids first,
// then team two's.
GameDTO Game(std::string status, std::vector<uint64_t> one, std::vector<uint64_t> two) {
    GameDTO game;
    game.gameState = "TERMINATED";
    game.statusOfParticipants = std::move(status);
    for (uint64_t id : one) game.teamOne.push_back({id});
    for (uint64_t id : two) game.teamTwo.push_back({id});
    return game;
}

// Example: "0102" over {1, 2} and {3, 4} gives 1 '0', 2 '1', 3 '0' and 4 '2'. With party {1, 2,
// 4}, 2 is ready and 3 is a stranger, leaving {1, 4}. In "000" the fourth player has no character,
// so only 3 is collected.
TEST(CollectDodgers, PartyMembersAtAnUnreadyPositionOfBothTeams) {
    struct Case {
        const char* name;
        std::unordered_set<uint64_t> party;
        GameDTO game;
        std::vector<uint64_t> dodgers;
    };
    const Case cases[] = {
        {"one counter over both teams", {2, 3}, Game("1120", {1, 2}, {3, 4}), {3}},
        {"'0' and '2' count, in order", {1, 2, 4}, Game("0102", {1, 2}, {3, 4}), {1, 4}},
        {"strangers are never collected", {9}, Game("0000", {1, 2}, {3, 4}), {}},
        {"no party", {}, Game("0000", {1}, {2}), {}},
        {"beyond the end of the text nobody counts", {3, 4}, Game("000", {1, 2}, {3, 4}), {3}},
        {"an empty text", {1}, Game("", {1}, {}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LcdsMatchmakingService::CollectDodgers(c.party, c.game), c.dodgers);
    }
}

}  // namespace
