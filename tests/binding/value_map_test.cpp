// The members of a structure (ValueMap: a key-ordered list with a red-black tree laid when searched) and
// the readers' reuse of keys from one structure to the next (MemberKeys).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "sdk/binding/member_keys.h"
#include "sdk/binding/messagepack.h"
#include "sdk/binding/value.h"
#include "sdk/binding/yaml.h"
#include "tests/binding/value_test_support.h"

namespace {

using Drex::InternedString;
using Drex::MemberKeys;
using Drex::Value;
using Drex::ValueContext;
using Drex::ValueMap;
using Drex::ValueMapNode;

// The black height of the subtree at node, or -1 when a rule of the tree is broken there: a child whose
// parent link is wrong, a red node with a red child.
int BlackHeight(const ValueMapNode* node, const ValueMapNode* parent,
                std::vector<const ValueMapNode*>& inOrder) {
    if (node == nullptr) return 1;
    if (node->parent != parent) return -1;
    if (node->red &&
        ((node->left != nullptr && node->left->red) || (node->right != nullptr && node->right->red)))
        return -1;
    const int left = BlackHeight(node->left, node, inOrder);
    inOrder.push_back(node);
    const int right = BlackHeight(node->right, node, inOrder);
    if (left < 0 || right < 0 || left != right) return -1;
    return left + (node->red ? 0 : 1);
}

// The members as listed, after checking that the list is in strict key order and that a tree, when laid,
// is a red-black tree over exactly the listed nodes in the same order.
std::vector<std::string> CheckedKeys(const ValueMap& map) {
    std::vector<std::string> keys;
    std::vector<const ValueMapNode*> listed;
    for (auto it = map.begin(); it != map.end(); ++it) {
        keys.push_back(it->first->text);
        if (keys.size() > 1) {
            EXPECT_LT(keys[keys.size() - 2], keys.back());
        }
    }
    if (map.Last() != nullptr) {
        EXPECT_EQ(map.Last()->next, nullptr);
    }
    EXPECT_EQ(keys.size(), map.size());
    if (const ValueMapNode* root = map.Root()) {
        EXPECT_FALSE(root->red);
        std::vector<const ValueMapNode*> inOrder;
        EXPECT_GT(BlackHeight(root, nullptr, inOrder), 0);
        std::vector<std::string> treeKeys;
        for (const ValueMapNode* node : inOrder) treeKeys.push_back(node->member.first->text);
        EXPECT_EQ(treeKeys, keys);
        EXPECT_EQ(inOrder.back(), map.Last());
    }
    return keys;
}

struct MapFixture : testing::Test {
    ValueContext context;
    ValueMap map{&context};

    // Adds key as Value's lookup does: appended when it sorts last, else searched for and inserted.
    const ValueMapNode* Add(const std::string& key) {
        ValueMapNode* before = map.Last();
        if (before == nullptr || Drex::CompareKey(key.data(), key.size(), before->member.first) > 0) {
            return map.Append(context.Intern(key.c_str()));
        }
        if (ValueMapNode* found = map.Search(key.data(), key.size(), before)) return found;
        return map.InsertAfter(before, context.Intern(key.c_str()));
    }
    ~MapFixture() override {
        for (const auto& member : map) context.Release(member.first);
    }
};

TEST_F(MapFixture, KeysInAnyOrderAreListedInByteOrderAndTheTreeStaysBalanced) {
    std::mt19937 random(7);
    std::set<std::string> expected;
    std::vector<std::string> keys;
    for (int i = 0; i < 600; ++i) keys.push_back("k" + std::to_string(random() % 1000));
    // Ascending, then descending, then random keys, then keys between existing ones.
    std::vector<std::string> order = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (char c = 'z'; c > 'p'; --c) order.push_back(std::string(1, c));
    order.insert(order.end(), keys.begin(), keys.end());
    for (const std::string& key : keys) order.push_back(key + "m");
    order.push_back("");
    order.push_back("B");
    for (const std::string& key : order) {
        const ValueMapNode* node = Add(key);
        EXPECT_EQ(node->member.first->text, key);
        expected.insert(key);
        EXPECT_EQ(map.Find(key.data(), key.size()), node);
    }
    EXPECT_NE(map.Root(), nullptr);
    EXPECT_EQ(CheckedKeys(map), std::vector<std::string>(expected.begin(), expected.end()));
}

TEST_F(MapFixture, ASortedListGetsItsTreeOnlyWhenSearchedBeyondTheListedSize) {
    for (uint32_t size = 1; size <= 130; ++size) {
        ValueContext context;
        ValueMap sized(&context);
        std::vector<std::string> keys;
        for (uint32_t i = 0; i < size; ++i) {
            char key[16];
            std::snprintf(key, sizeof key, "%04u", i);
            keys.push_back(key);
            sized.Append(context.Intern(key));
        }
        EXPECT_EQ(sized.Root(), nullptr);
        // A key that is not there, searched along the list or through the tree.
        ValueMapNode* before = nullptr;
        EXPECT_EQ(sized.Search("0000x", 5, before), nullptr);
        EXPECT_EQ(before->member.first->text, "0000");
        EXPECT_EQ(sized.Root() != nullptr, size > ValueMap::kListed) << size;
        EXPECT_EQ(CheckedKeys(sized), keys) << size;
        // Insertions keep the laid tree a red-black tree.
        sized.InsertAfter(before, context.Intern("0000x"));
        sized.InsertAfter(nullptr, context.Intern("!"));
        keys.insert(keys.begin() + 1, "0000x");
        keys.insert(keys.begin(), "!");
        EXPECT_EQ(CheckedKeys(sized), keys) << size;
        for (const auto& member : sized) context.Release(member.first);
    }
}

TEST(ValueMembers, BytesOrderKeysAndAPrefixSortsFirst) {
    Value v;
    for (const char* key : {"b", "ab", "a", "B", "\xff", "a\x7f", "abc", ""}) v[key] = key;
    std::vector<std::string> keys;
    for (const auto& [key, member] : v) keys.push_back(key->text);
    EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "abc", "a\x7f", "b", "\xff"}));
    EXPECT_TRUE(KuaTest::InternedTextsMatch(v));
}

TEST(ValueMembers, MembersStayInPlaceWhileOthersAreAdded) {
    Value v;
    Value& first = v["m500"];
    first = uint64_t{1};
    std::vector<Value*> members;
    for (int i = 0; i < 1000; ++i) members.push_back(&v["m" + std::to_string((i * 7919) % 1000)]);
    EXPECT_EQ(&v["m500"], &first);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(members[i], &v["m" + std::to_string((i * 7919) % 1000)]);
    EXPECT_EQ(v["m500"].GetUnsigned(), 1u);
    EXPECT_EQ(v.Size(), 1000u);
}

// MemberOf takes a key entry that the caller interned: the count goes to a new member, or back when the
// member exists.
TEST(ValueMembers, MemberOfTakesOverOrGivesBackTheCallersCount) {
    Value v;
    v.MakeStructure();
    ValueContext* context = v.GetContext();
    bool existed = true;
    v.MemberOf(context->Intern("b"), existed) = uint64_t{1};
    EXPECT_FALSE(existed);
    v.MemberOf(context->Intern("a"), existed) = uint64_t{2};
    EXPECT_FALSE(existed);
    v.MemberOf(context->Intern("b"), existed) = uint64_t{3};
    EXPECT_TRUE(existed);
    v.MemberOf(context->Intern("a"), existed);
    EXPECT_TRUE(existed);
    EXPECT_EQ(KuaTest::Describe(v), "{a:u2,b:u3}");
    EXPECT_TRUE(KuaTest::InternedTextsMatch(v));
    // On a value of another kind it makes a structure, like the key lookup.
    Value scalar;
    scalar = int64_t{4};
    Value other;
    other.MakeStructure();
    other.MemberOf(other.GetContext()->Intern("x"), existed);
    EXPECT_FALSE(existed);
    scalar.MemberOf(scalar.GetContext()->Intern("y"), existed) = true;
    EXPECT_EQ(KuaTest::Describe(scalar), "{y:true}");
}

// A list of records whose keys repeat, as readers see them: each record's keys are found by level and
// position in the record before.
struct KeysFixture : testing::Test {
    Value root;
    MemberKeys keys;

    Value& Member(Value& structure, uint32_t level, uint32_t position, const std::string& key) {
        bool existed;
        return keys.Member(structure, level, position, key.data(), key.size(), existed);
    }
};

TEST_F(KeysFixture, RecordsOfRepeatedKeysShareTheirEntries) {
    const std::vector<std::string> fields = {"id", "name", "tags", "zone"};
    for (int record = 0; record < 5; ++record) {
        Value& item = root.Append();
        item.MakeStructure();
        for (uint32_t position = 0; position < fields.size(); ++position) {
            Member(item, 1, position, fields[position]) = int64_t{record};
        }
    }
    keys.Release();
    EXPECT_EQ(root[size_t{4}]["zone"].GetSigned(), 4);
    const auto first = begin(root[size_t{0}]);
    const auto last = begin(root[size_t{4}]);
    EXPECT_EQ(first->first, last->first);  // one entry of the tree
    EXPECT_EQ(first->first->refCount, 5u);
    EXPECT_TRUE(KuaTest::InternedTextsMatch(root));
}

// The remembered key is only a guess: every kind of difference from it gives the key's own entry.
TEST_F(KeysFixture, AKeyIsReusedOnlyWhenItsTextIsTheRemembered) {
    struct Case {
        std::string remembered, key, expected;  // expected: the member's key text
    };
    const std::vector<Case> cases = {
        {"ab", "ab", "ab"},
        {"ab", "abc", "abc"},
        {"abc", "ab", "ab"},
        {"ab", std::string("ab\0cd", 5), "ab"},  // a key ends at its first zero byte
        {"ab", std::string("a\0b", 3), "a"},
        {"ab", "ba", "ba"},
        {"", "", ""},
        {"", std::string("\0x", 2), ""},
        {"x", "", ""},
        {"a-long-key-of-more-than-32-bytes-1", "a-long-key-of-more-than-32-bytes-2",
         "a-long-key-of-more-than-32-bytes-2"},
        {"a-long-key-of-more-than-32-bytes-1", "a-long-key-of-more-than-32-bytes-1",
         "a-long-key-of-more-than-32-bytes-1"},
    };
    for (const Case& c : cases) {
        Value tree;
        MemberKeys local;
        Value& first = tree.Append();
        bool existed;
        local.Member(first, 1, 0, c.remembered.data(), c.remembered.size(), existed) = "first";
        Value& second = tree.Append();
        local.Member(second, 1, 0, c.key.data(), c.key.size(), existed) = "second";
        local.Release();
        ASSERT_EQ(second.Size(), 1u);
        EXPECT_EQ(begin(second)->first->text, c.expected) << c.remembered << " / " << c.key;
        EXPECT_TRUE(KuaTest::InternedTextsMatch(tree)) << c.remembered << " / " << c.key;
    }
}

// Remembered entries hold no count: once the members that held one went (a repeated key replaced their
// structure), the entry is gone from the tree, and the next structure's key is interned anew rather than
// taken from the freed block, which still holds the text.
TEST_F(KeysFixture, AnEntryWhoseMembersWentIsNeverTakenAgain) {
    Value& x = Member(root, 0, 0, "x");
    Member(x, 1, 0, "only-here") = int64_t{1};
    Value& y = Member(root, 0, 1, "y");
    y.MakeStructure();
    x = int64_t{5};  // "only-here" has no member left
    EXPECT_EQ(root.GetContext()->Find("only-here"), nullptr);
    Member(y, 1, 0, "only-here") = int64_t{2};
    Member(y, 1, 1, "z") = int64_t{3};
    keys.Release();
    EXPECT_EQ(KuaTest::Describe(root), "{x:i5,y:{only-here:i2,z:i3}}");
    EXPECT_TRUE(KuaTest::InternedTextsMatch(root));
    root["y"] = int64_t{0};
    EXPECT_EQ(root.GetContext()->Find("only-here"), nullptr);
    EXPECT_TRUE(KuaTest::InternedTextsMatch(root));
}

TEST_F(KeysFixture, RepeatedKeysAddressOneMemberAndLevelsBeyondTheRememberedStillWork) {
    bool existed = true;
    keys.Member(root, 0, 0, "a", 1, existed) = int64_t{1};
    EXPECT_FALSE(existed);
    keys.Member(root, 0, 1, "a", 1, existed) = int64_t{2};
    EXPECT_TRUE(existed);
    Value* deep = &root;
    for (uint32_t level = 0; level < MemberKeys::kLevels + 3; ++level) deep = &Member(*deep, level, 40, "k");
    *deep = "bottom";
    keys.Release();
    EXPECT_EQ(root["a"].GetSigned(), 2);
    EXPECT_TRUE(KuaTest::InternedTextsMatch(root));
}

TEST(MemberKeysPlain, ThePlainWayGivesTheSameTree) {
    const std::vector<std::string> fields = {"b", "a", std::string("c\0d", 3), "", "b"};
    std::string described[2];
    for (bool plain : {false, true}) {
        MemberKeys::SetPlainForTesting(plain);
        Value tree;
        {
            MemberKeys keys;
            for (int record = 0; record < 3; ++record) {
                Value& item = tree.Append();
                for (uint32_t position = 0; position < fields.size(); ++position) {
                    bool existed;
                    keys.Member(item, 1, position, fields[position].data(), fields[position].size(),
                                existed) = int64_t{record * 10 + position};
                }
            }
        }
        EXPECT_TRUE(KuaTest::InternedTextsMatch(tree));
        described[plain] = KuaTest::Describe(tree);
    }
    MemberKeys::SetPlainForTesting(false);
    EXPECT_EQ(described[0], described[1]);
    EXPECT_EQ(described[0], "[{:i3,a:i1,b:i4,c:i2},{:i13,a:i11,b:i14,c:i12},{:i23,a:i21,b:i24,c:i22}]");
}

}  // namespace

namespace {

// Records whose keys repeat, vary, vanish and come back, read by each reader: the tree is the same with
// and without the reuse of keys, and its storage holds exactly its texts.
struct ReaderCase {
    const char* name;
    Drex::ValueResult (*read)(const std::string&);
    std::string text;
};

Drex::ValueResult ReadMessagePack(const std::string& bytes) {
    Drex::ValueResult result;
    uint32_t consumed = 0;
    Drex::MessagePack::Read(result, consumed, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
    return result;
}

// MessagePack of short texts and small numbers.
std::string Str(const std::string& text) {
    return std::string(1, static_cast<char>(0xA0 | text.size())) + text;
}
std::string Map(int pairs) {
    return std::string(1, static_cast<char>(0x80 | pairs));
}

TEST(ReadersReuseKeys, RecordsReadTheSameWithAndWithoutReuse) {
    const char* expected =
        "[{id:u1,name:'a',x:{k:u1}},{id:u2,name:'b',x:u5},{id:u3,nam:'c',x:{k:u2}},{:u0,id:u4,name:'d'}]";
    const std::string messagePack =
        "\x94" + Map(3) + Str("id") + "\x01" + Str("name") + Str("a") + Str("x") + Map(1) + Str("k") +
        "\x01" + Map(3) + Str("id") + "\x02" + Str("name") + Str("b") + Str("x") + "\x05" +            //
        Map(3) + Str("id") + "\x03" + Str("nam") + Str("c") + Str("x") + Map(1) + Str("k") + "\x02" +  //
        Map(3) + Str("id") + "\x04" + Str(std::string("name\0z", 6)) + Str("d") + Str("") +
        std::string(1, '\0');
    const std::vector<ReaderCase> cases = {
        {"JSON", [](const std::string& t) { return Drex::Json::Read(t); },
         R"([{"id":1,"name":"a","x":{"k":1}},{"id":2,"name":"b","x":5},{"id":3,"nam":"c","x":{"k":2}},)"
         R"({"id":4,"name\u0000z":"d","":0}])"},
        {"YAML", [](const std::string& t) { return Drex::Yaml::Read(t); },
         "- {id: 1, name: a, x: {k: 1}}\n- {id: 2, name: b, x: 5}\n- {id: 3, nam: c, x: {k: 2}}\n"
         "- {id: 4, \"name\\0z\": d, '': 0}\n"},
        {"MessagePack", ReadMessagePack, messagePack},
    };
    for (const ReaderCase& c : cases) {
        std::string described[2];
        for (bool plain : {false, true}) {
            MemberKeys::SetPlainForTesting(plain);
            Drex::ValueResult r = c.read(c.text);
            ASSERT_TRUE(r.IsOk()) << c.name << ": " << r.GetError();
            EXPECT_TRUE(KuaTest::InternedTextsMatch(r.value)) << c.name;
            described[plain] = KuaTest::Describe(r.value);
        }
        MemberKeys::SetPlainForTesting(false);
        EXPECT_EQ(described[0], described[1]) << c.name;
        // MessagePack's positive fixints are signed.
        std::string want = expected;
        if (std::string(c.name) == "MessagePack") {
            for (size_t at; (at = want.find(":u")) != std::string::npos;) want[at + 1] = 'i';
        }
        EXPECT_EQ(described[0], want) << c.name;
    }
}

// A failure part-way leaves only its message, whose texts are all the storage holds: the counts that the
// reuse kept are given back.
TEST(ReadersReuseKeys, AFailureLeavesOnlyTheMessagesTexts) {
    Drex::ValueResult json = Drex::Json::Read(R"([{"id":1,"name":"a"},{"id":2,"name":)");
    EXPECT_FALSE(json.IsOk());
    EXPECT_TRUE(KuaTest::InternedTextsMatch(json.value));
    Drex::ValueResult yaml = Drex::Yaml::Read("- {id: 1, name: a}\n- {id: 2, name: *nope}\n");
    EXPECT_FALSE(yaml.IsOk());
    EXPECT_TRUE(KuaTest::InternedTextsMatch(yaml.value));
    Drex::ValueResult messagePack =
        ReadMessagePack("\x92" + Map(1) + Str("id") + "\x01" + Map(2) + Str("id"));
    EXPECT_FALSE(messagePack.IsOk());
    EXPECT_TRUE(KuaTest::InternedTextsMatch(messagePack.value));
}

}  // namespace
