#include "sdk/binding/lcds_class_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"

namespace {

using Drex::Value;

struct Participant {
    std::string name;
    uint64_t summonerId = 0;
};

struct Game {
    int32_t id = 0;
    std::vector<Participant> teamOne;
    std::optional<Participant> owner;
    Participant leader;
    Value options;
};

struct Unmapped {
    Participant inside;
};

class LcdsClassNamesTest : public testing::Test {
protected:
    LcdsClassNamesTest() {
        registry_
            .RegisterType(sizeof(Participant), "MatchmakingLcdsPlayerParticipant",
                          StaticType::Id<Participant>(), false)
            .Field<std::string>("name", offsetof(Participant, name))
            .Field<uint64_t>("summonerId", offsetof(Participant, summonerId));
        registry_.RegisterType(sizeof(Game), "MatchmakingLcdsGameDTO", StaticType::Id<Game>(), false)
            .Field<int32_t>("id", offsetof(Game, id))
            .Field<std::vector<Participant>>("teamOne", offsetof(Game, teamOne))
            .Field<std::optional<Participant>>("owner", offsetof(Game, owner))
            .Field<Participant>("leader", offsetof(Game, leader))
            .Field<Value>("options", offsetof(Game, options));
        registry_.RegisterType(sizeof(Unmapped), "MatchmakingLcdsUnmapped", StaticType::Id<Unmapped>(), false)
            .Field<Participant>("inside", offsetof(Unmapped, inside));
        names_["MatchmakingLcdsGameDTO"] = "com.drexgames.platform.game.GameDTO";
        names_["MatchmakingLcdsPlayerParticipant"] = "com.drexgames.platform.game.PlayerParticipant";
    }

    template <class T>
    std::string Annotated(const T& native) {
        Drex::ValueResult converted;
        Drex::StructToValue(&converted, &native, registry_.FindType(StaticType::Id<T>()), &registry_);
        EXPECT_TRUE(converted.ok) << converted.GetError();
        Drex::AddLcdsClassNames(names_, converted.value, Drex::GetTypeRef(StaticType::Id<T>(), &registry_));
        return Drex::Json::Write(converted.value);
    }

    Drex::BindingRegistry registry_;
    Drex::LcdsClassNameMap names_;
};

TEST_F(LcdsClassNamesTest, MappedRecordsGetTheirClassAtEveryLevel) {
    Game game;
    game.id = 7;
    game.teamOne = {{"a", 1}, {"b", 2}};
    game.leader = {"c", 3};
    EXPECT_EQ(
        Annotated(game),
        R"({"__class":"com.drexgames.platform.game.GameDTO","id":7,)"
        R"("leader":{"__class":"com.drexgames.platform.game.PlayerParticipant","name":"c","summonerId":3},)"
        R"("options":null,)"
        R"("owner":{"__class":"com.drexgames.platform.game.PlayerParticipant"},)"
        R"("teamOne":[{"__class":"com.drexgames.platform.game.PlayerParticipant","name":"a","summonerId":1},)"
        R"({"__class":"com.drexgames.platform.game.PlayerParticipant","name":"b","summonerId":2}]})");
}

TEST_F(LcdsClassNamesTest, UnmappedOrUnregisteredTypesAreSentUnchanged) {
    Unmapped unmapped;
    unmapped.inside = {"x", 9};
    // The record's own name has no entry, so its mapped field is not visited either.
    EXPECT_EQ(Annotated(unmapped), R"({"inside":{"name":"x","summonerId":9}})");

    Value text;
    text = "plain";
    Drex::AddLcdsClassNames(names_, text, Drex::GetTypeRef(StaticType::Id<std::string>(), &registry_));
    EXPECT_EQ(Drex::Json::Write(text), R"("plain")");
}

TEST_F(LcdsClassNamesTest, AbsentMembersAreNotCreatedAndAnnotatingTwiceChangesNothing) {
    Value value = Drex::Json::Read(R"({"id":1,"teamOne":[]})").value;
    const Drex::TypeRef ref = Drex::GetTypeRef(StaticType::Id<Game>(), &registry_);
    Drex::AddLcdsClassNames(names_, value, ref);
    const std::string once = Drex::Json::Write(value);
    EXPECT_EQ(once, R"({"__class":"com.drexgames.platform.game.GameDTO","id":1,"teamOne":[]})");
    Drex::AddLcdsClassNames(names_, value, ref);
    EXPECT_EQ(Drex::Json::Write(value), once);
}

TEST_F(LcdsClassNamesTest, VectorAndMapReferencesAnnotateTheirElements) {
    const Drex::TypeInfo* participant = registry_.FindType(StaticType::Id<Participant>());
    const Drex::TypeRef vectorRef{static_cast<uint32_t>(Drex::BindingKind::Vector),
                                  static_cast<uint32_t>(Drex::BindingKind::Struct), participant};
    Value list = Drex::Json::Read(R"([{"name":"a"},{}])").value;
    Drex::AddLcdsClassNames(names_, list, vectorRef);
    EXPECT_EQ(Drex::Json::Write(list),
              R"([{"__class":"com.drexgames.platform.game.PlayerParticipant","name":"a"},)"
              R"({"__class":"com.drexgames.platform.game.PlayerParticipant"}])");

    const Drex::TypeRef mapRef{static_cast<uint32_t>(Drex::BindingKind::Map),
                               static_cast<uint32_t>(Drex::BindingKind::Struct), participant};
    Value map = Drex::Json::Read(R"({"x":{"name":"a"},"y":{}})").value;
    Drex::AddLcdsClassNames(names_, map, mapRef);
    EXPECT_EQ(Drex::Json::Write(map),
              R"({"x":{"__class":"com.drexgames.platform.game.PlayerParticipant","name":"a"},)"
              R"("y":{"__class":"com.drexgames.platform.game.PlayerParticipant"}})");

    // A vector reference over something that is not a collection leaves it alone instead of turning it into
    // one.
    Value notList = Drex::Json::Read(R"({"name":"a"})").value;
    Drex::AddLcdsClassNames(names_, notList, vectorRef);
    EXPECT_EQ(Drex::Json::Write(notList), R"({"name":"a"})");
}

TEST_F(LcdsClassNamesTest, ExistingClassMemberIsOverwritten) {
    Value value = Drex::Json::Read(R"({"__class":"wrong","name":"n"})").value;
    Drex::AddLcdsClassNames(names_, value, Drex::GetTypeRef(StaticType::Id<Participant>(), &registry_));
    EXPECT_EQ(Drex::Json::Write(value),
              R"({"__class":"com.drexgames.platform.game.PlayerParticipant","name":"n"})");
}

}  // namespace
