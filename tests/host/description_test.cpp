/*
 * Checks the parts of the host that read a plugin's API description and match its routes. The
 * first tests call the template matcher and the method code tables directly. The fixture then
 * links a small set of type and event records by hand; its tests read them as they are, or damage
 * a link, count or text first and compare the problems reported.
 */
#include "host/description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// A plain placeholder stops at a slash, so {id} takes "7" but not "7/8". With + it runs across
// slashes, and with # it does so too but needs a "#" first. In "/{a}-{b}" either dash of "x-y-z"
// may be the literal one.
TEST(RouteTemplate, PlaceholdersTakeTheirRuns) {
    const struct {
        const char* routeTemplate;
        const char* path;
        bool matches;
    } cases[] = {
        {"/a/b", "/a/b", true},
        {"/a/b", "/a/b/", false},
        {"/a/{id}", "/a/7", true},
        {"/a/{id}", "/a/", true},  // a run may be empty
        {"/a/{id}", "/a/7/8", false},
        {"/a/{id}/c", "/a/x/c", true},
        {"/a/{+rest}", "/a/x/y/z", true},
        {"/a/{#frag}", "/a/#x/y", true},
        {"/a/{#frag}", "/a/x", false},
        {"/{a}{b}", "/xy", true},
        {"/{a}-{b}", "/x-y-z", true},
        {"/{a}-{b}", "/x/y", false},
        {"", "", true},
        {"/open/{unclosed", "/open/", true},  // an open placeholder contributes nothing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KuaHost::MatchRouteTemplate(c.routeTemplate, c.path), c.matches)
            << c.routeTemplate << " against " << c.path;
    }
}

// Thirty adjacent runs can share 5000 letters in an astronomical number of ways, and the missing
// "!" makes every one fail. A matcher that tried each split would not finish.
TEST(RouteTemplate, AdjacentRunsOnALongPathDoNotBacktrackForever) {
    std::string routeTemplate = "/";
    for (int i = 0; i < 30; ++i) routeTemplate += "{+p" + std::to_string(i) + "}";
    routeTemplate += "!";
    const std::string path = "/" + std::string(5000, 'a');
    EXPECT_FALSE(KuaHost::MatchRouteTemplate(routeTemplate, path));
    // The same input with the "!" added must match, which shows that the refusal above came from
    // the missing end and not from a limit on length.
    EXPECT_TRUE(KuaHost::MatchRouteTemplate(routeTemplate, path + "!"));
    // And a long path on an ordinary template.
    EXPECT_TRUE(KuaHost::MatchRouteTemplate("/x/{+rest}", "/x/" + std::string(1 << 20, 'b')));
}

// Codes 1 to 7 follow the names in alphabetical order, so GET is 2 and POST is 6.
TEST(MethodCodes, NamesAndCodesOfTheBoundary) {
    const char* names[] = {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT"};
    for (uint32_t code = 1; code <= 7; ++code) {
        EXPECT_EQ(KuaHost::MethodCode(names[code - 1]), code);
        EXPECT_STREQ(KuaHost::MethodText(code), names[code - 1]);
    }
    // Any other text gets code 8, lower case included, and only an empty one gets 0. Neither code
    // has a name, so the way back gives an empty string, not null.
    EXPECT_EQ(KuaHost::MethodCode("BREW"), 8u);
    EXPECT_EQ(KuaHost::MethodCode("get"), 8u);
    EXPECT_EQ(KuaHost::MethodCode(""), 0u);
    EXPECT_STREQ(KuaHost::MethodText(0), "");
    EXPECT_STREQ(KuaHost::MethodText(8), "");
}

// A small description laid out by hand, as a plugin would.
class DescriptionReaderTest : public testing::Test {
protected:
    // The records point at one another inside the fixture. The member initialisers have already
    // run when this body starts, so tags_ and the cleared arrays can be linked here.
    DescriptionReaderTest() {
        types_[0] = PluginApiType{&types_[1], "First", "", 4, "", nullptr, 0, nullptr, nullptr, 0};
        types_[1] = PluginApiType{nullptr, "Second", "", 8, "d", tags_, 1, nullptr, values_, 1};
        values_[0] = PluginApiEnumValue{nullptr, "One", "", 1};
        events_[0] = PluginApiEvent{nullptr, "OnThing", "", "Second", "Fired.", tags_, 1};
        description_ = PluginApiDescription{nullptr, 0, types_, 2, events_, 1};
    }

    const char* tags_[1] = {"t"};
    PluginApiType types_[2]{};
    PluginApiEnumValue values_[1]{};
    PluginApiEvent events_[1]{};
    PluginApiDescription description_{};
};

TEST_F(DescriptionReaderTest, AWellFormedDescriptionReadsWithoutProblems) {
    const KuaHost::ApiDescription read = KuaHost::ReadApiDescription(&description_);
    EXPECT_THAT(read.problems, IsEmpty());
    ASSERT_EQ(read.types.size(), 2u);
    EXPECT_EQ(read.types[1].name, "Second");
    EXPECT_EQ(read.types[1].size, 8u);
    EXPECT_THAT(read.types[1].tags, ElementsAre("t"));
    ASSERT_EQ(read.types[1].values.size(), 1u);
    EXPECT_EQ(read.types[1].values[0].value, 1);
    ASSERT_NE(read.FindEvent("OnThing"), nullptr);
    EXPECT_EQ(read.FindEvent("OnThing")->dataType, "Second");
    EXPECT_EQ(read.FindType("Nothing"), nullptr);
}

TEST_F(DescriptionReaderTest, BrokenTablesAreProblemsNotCrashes) {
    // The second type is now unreachable, so its null name below is not reported.
    types_[0].next = nullptr;  // the chain ends after one of two records
    types_[1].name = nullptr;
    // The event links to itself, so only the count of 1 ends the walk.
    events_[0].next = &events_[0];  // runs on past its count
    events_[0].tags = nullptr;      // a count without an array
    const KuaHost::ApiDescription read = KuaHost::ReadApiDescription(&description_);
    EXPECT_THAT(read.problems,
                ElementsAre(HasSubstr("types: chain ends after 1 of 2 records"),
                            HasSubstr("event 0 tags: text list of 1 entries without a readable array"),
                            HasSubstr("events: chain goes on after its 1 records")));
    EXPECT_EQ(read.types.size(), 1u);

    // The array holds two records; a count of 1073741824 has to be refused before anything is
    // walked or reserved by it.
    description_.typeCount = 1u << 30;
    EXPECT_THAT(KuaHost::ReadApiDescription(&description_).problems,
                testing::Contains(HasSubstr("absurd record count")));
    EXPECT_THAT(KuaHost::ReadApiDescription(nullptr).problems,
                ElementsAre(HasSubstr("no PluginApiDescription")));
}

// The chain is intact here, so record 1 is reached; the index in the message counts from zero.
TEST_F(DescriptionReaderTest, ANullTextIsAProblem) {
    types_[1].name = nullptr;
    const KuaHost::ApiDescription read = KuaHost::ReadApiDescription(&description_);
    EXPECT_THAT(read.problems, ElementsAre("type 1: null text for name"));
}

}  // namespace
