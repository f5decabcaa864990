/*
 * Checks the text, level and group of the line that ReportAssertion logs, and the logger settings
 * that hold it back. The fixture silences the consoles and attaches a recording target, while the
 * last test keeps the consoles and captures their output. Both insist on a fresh logger, since
 * settings left by an earlier holder would change the result.
 */
#include "sdk/frame/assertion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/frame/log_test_support.h"

namespace {

using logtest::RecordingTarget;
using logtest::ScopedLogger;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class AssertionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(logger_.Fresh()) << "another reference keeps an old logger alive";
        ScopedLogger::SilenceConsoles();
        target_.Attach();
    }

    ScopedLogger logger_;
    RecordingTarget target_;
};

TEST_F(AssertionTest, ReportHoldsThePartsThatArePresentInTheirFixedForm) {
    struct Case {
        const char* expression;
        const char* description;
        const char* file;
        int32_t line;
        const char* function;
        const char* expected;
    };
    const Case cases[] = {
        {"VTZ-EECF0606", "", "", 0, "", "Assertion failed!\n\nExpression: VTZ-EECF0606"},
        {"VTZ-6D828C10", nullptr, nullptr, 0, nullptr, "Assertion failed!\n\nExpression: VTZ-6D828C10"},
        {nullptr, nullptr, nullptr, 0, nullptr, "Assertion failed!\n\n"},
        {"x > 0", "", "frame.cpp", 12, "",
         "Assertion failed!\n\nFile: frame.cpp\nLine: 12\n\nExpression: x > 0"},
        {"", "why it broke", "", 0, "", "Assertion failed!\n\n\n\nDescription: why it broke"},
        {"", "", "", -7, "", "Assertion failed!\n\nLine: -7\n\n"},
        {"", "", "", INT32_MIN, "", "Assertion failed!\n\nLine: -2147483648\n\n"},
        {"ok", "bad", "a.cpp", 3, "Run",
         "Assertion failed!\n\nFile: a.cpp\nLine: 3\n\nFunction: Run\n\nExpression: ok\n\nDescription: bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        target_.Clear();
        Drex::ReportAssertion(c.expression, c.description, c.file, c.line, c.function);
        const auto lines = target_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, c.expected);
        EXPECT_EQ(lines[0].level, LogLevel::ERROR);
        EXPECT_EQ(lines[0].groups, LogGroup::DBG);
    }
}

TEST_F(AssertionTest, TextPassesThroughUnformattedAndIsCutLikeAnyLine) {
    // Used as a format string, this text would make %s and %n read arguments that do not exist.
    Drex::ReportAssertion("100% %s %n", "", "", 0, "");
    EXPECT_THAT(target_.Messages(), ElementsAre("Assertion failed!\n\nExpression: 100% %s %n"));

    target_.Clear();
    const std::string description(10000, 'd');
    Drex::ReportAssertion("id", description.c_str(), "", 0, "");
    const auto messages = target_.Messages();
    ASSERT_EQ(messages.size(), 1u);
    // The text before the description takes 48 characters, so 4047 of the 10000 remain.
    EXPECT_EQ(messages[0].size(), 4095u);
    EXPECT_EQ(messages[0].rfind("Assertion failed!\n\nExpression: id\n\nDescription: ddd", 0), 0u);
}

TEST_F(AssertionTest, AMutedOrStricterLoggerSuppressesTheReport) {
    Logger::Mute();
    Drex::ReportAssertion("VTZ-EECF0606", "", "", 0, "");
    // Unmuted again so that the second report is stopped by the minimum level alone: ERROR does
    // not reach ALWAYS.
    Logger::Unmute();
    Logger::SetMinLevel(LogLevel::ALWAYS);
    Drex::ReportAssertion("VTZ-EECF0606", "", "", 0, "");
    EXPECT_THAT(target_.Lines(), IsEmpty());
}

// Before the host's target is installed the report reaches the console.
TEST(AssertionConsoleTest, BeforeInitTheReportGoesToStandardError) {
    ScopedLogger logger;
    ASSERT_TRUE(logger.Fresh());
    logtest::DebugCapture debugger;
    ::testing::internal::CaptureStderr();
    Drex::ReportAssertion("VTZ-EECF0606", "", "", 0, "");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Only a part is matched, because other fields come before the level.
    EXPECT_THAT(err, HasSubstr(" ERROR| Assertion failed!\n\nExpression: VTZ-EECF0606\n"));
    EXPECT_EQ(debugger.Text(), err);
}

}  // namespace
