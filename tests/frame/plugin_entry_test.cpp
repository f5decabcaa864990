/*
 * Checks the naming and version rules for plugins: how versions and types turn into text, which
 * host versions a plugin accepts, and how a short name and a type form the full name. The first
 * tests call plain functions and compare results. The full name tests use a fixture that also
 * captures log lines, since an unknown type must give both a fallback name and an error.
 */
#include "sdk/frame/plugin_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/frame/log_test_support.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// One row: the result expected from IsPluginApiCompatible(plugin, host). The order matters, as the
// rule is not symmetric.
struct CompatibilityCase {
    Drex::SemVer plugin;
    Drex::SemVer host;
    bool compatible;
};

TEST(PluginIdentityFormatting, VersionsAndTypesFormatAsTheirText) {
    const Drex::SemVer plain{18, 0, 0, "", ""};
    const Drex::SemVer full{1, 2, 3, "rc.1", "b5"};
    // An empty pre-release or build text also drops its "-" or "+" sign.
    EXPECT_EQ(Drex::Format("%1 needs %2 or %3", "x", plain, full), "x needs 18.0.0 or 1.2.3-rc.1+b5");
    // Width and precision apply to the finished text: "18.0.0" is padded on the right to 8
    // characters, and "1.2.3-rc.1+b5" is cut to its first 4, "1.2.".
    EXPECT_EQ(Drex::Format("[%1$-8s] [%2$.4s]", plain, full), "[18.0.0  ] [1.2.]");
    EXPECT_EQ(Drex::Format("%1 is %2", std::string("p"), Drex::PluginType{"backend", ""}), "p is backend:");
    EXPECT_EQ(Drex::Format("%1", Drex::PluginType{"frontend", "lite"}), "frontend:lite");
}

TEST(PluginApiCompatibility, MajorMustMatchAndMinorPatchMayNotBeLower) {
    const Drex::SemVer p18{18, 0, 0, "", ""};
    const Drex::SemVer p1825{18, 2, 5, "", ""};
    // Minor is compared before patch: for plugin 18.2.5, host 18.3.0 passes because 3 > 2, while
    // 18.2.4 fails because the minors are equal and 4 < 5.
    const CompatibilityCase cases[] = {
        {p18, {18, 0, 0, "", ""}, true},
        {p18, {18, 0, 7, "", ""}, true},
        {p18, {18, 3, 0, "", ""}, true},
        {p18, {18, 3, 1, "", ""}, true},
        {p18, {17, 9, 9, "", ""}, false},
        {p18, {19, 0, 0, "", ""}, false},
        {p1825, {18, 2, 4, "", ""}, false},
        {p1825, {18, 2, 5, "", ""}, true},
        {p1825, {18, 3, 0, "", ""}, true},  // a higher minor wins over a lower patch
        {p1825, {18, 1, 9, "", ""}, false},
        // Pre-release and build texts take no part.
        {p18, {18, 0, 0, "beta", "42"}, true},
        {{18, 0, 1, "rc1", ""}, {18, 0, 0, "", ""}, false},
    };
    for (const CompatibilityCase& c : cases) {
        EXPECT_EQ(Drex::IsPluginApiCompatible(c.plugin, c.host), c.compatible)
            << "plugin " << c.plugin.major << "." << c.plugin.minor << "." << c.plugin.patch << ", host "
            << c.host.major << "." << c.host.minor << "." << c.host.patch;
    }
}

TEST(PluginType, TextIsTypeColonVariant) {
    // The colon stays even when the variant is empty.
    EXPECT_EQ((Drex::PluginType{"backend", ""}).ToString(), "backend:");
    EXPECT_EQ((Drex::PluginType{"frontend", "beta"}).ToString(), "frontend:beta");
}

class FullNameTest : public testing::Test {
protected:
    void SetUp() override {
        logtest::ScopedLogger::SilenceConsoles();
        target_.Attach();
    }

    logtest::ScopedLogger logger_;
    // Declared after logger_, so it is destroyed first.
    logtest::RecordingTarget target_;
};

TEST_F(FullNameTest, KnownTypesGetTheirPrefixWithoutALogLine) {
    EXPECT_EQ(GetFullNameFromShortNameAndType("kua-matchmaking", {"backend", ""}), "dnx-be-kua-matchmaking");
    EXPECT_EQ(GetFullNameFromShortNameAndType("kua-matchmaking", {"frontend", ""}), "dnx-fe-kua-matchmaking");
    // The variant takes no part.
    EXPECT_EQ(GetFullNameFromShortNameAndType("kua-x", {"backend", "beta"}), "dnx-be-kua-x");
    EXPECT_THAT(target_.Lines(), IsEmpty());
}

TEST_F(FullNameTest, AnyOtherTypeGetsTheUnknownPrefixAndOneErrorLine) {
    // Compared exactly: a difference in letter case is another type.
    EXPECT_EQ(GetFullNameFromShortNameAndType("kua-x", {"Frontend", "v2"}), "dnx-xx-kua-x");
    const auto lines = target_.Lines();
    // An ASSERT, because the checks below index lines[0].
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::ERROR);
    EXPECT_EQ(lines[0].groups, LogGroup::DBG);
    EXPECT_EQ(lines[0].message,
              "            Plugin Manager| GetFullNameFromShortNameAndType(\"kua-x\", \"Frontend:v2\") "
              "called with an "
              "unknown type");

    // Drops the line of the first call, so that the next check sees only what the second call
    // logs. With type and variant both empty, the type text is just ":".
    target_.Clear();
    EXPECT_EQ(GetFullNameFromShortNameAndType("kua-x", {"", ""}), "dnx-xx-kua-x");
    EXPECT_THAT(
        target_.Messages(),
        ElementsAre("            Plugin Manager| GetFullNameFromShortNameAndType(\"kua-x\", \":\") called "
                    "with an unknown type"));
}

}  // namespace
