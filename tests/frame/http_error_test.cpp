/*
 * Checks the error answers that the HTTP error factories build and what an ApiCallResult makes of
 * such an answer. A failed answer turns into a result that carries its status and message but no
 * stream, while a successful one hands over its head, content fields and stream. Ownership of the
 * stream is followed through a test double that counts its own deletions.
 */
#include "sdk/frame/http_error.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "sdk/binding/api_call_result.h"

namespace {

using Drex::ApiCallResult;
using Drex::HttpErrorResult;

// Adds one to the caller's counter when destroyed, so a test can see when the stream dies. The
// counter has to outlive the stream, which is why the tests declare it before the objects that own
// the stream.
class TrackedStream : public Drex::ResponseStream {
public:
    explicit TrackedStream(int* deletions) : deletions_(deletions) {}
    ~TrackedStream() override { ++*deletions_; }
    bool Read(uint8_t*, uint32_t*, bool*) override { return false; }
    uint32_t Size() override { return 3; }

private:
    int* deletions_;
};

// A factory sets the failed flag, the status and the message; the remaining parts must come out
// empty, as they would otherwise leak into the result built from the answer.
void ExpectAnswer(const HttpErrorResult& answer, int32_t status, const std::string& message) {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.head.status, status);
    EXPECT_EQ(answer.message, message);
    EXPECT_TRUE(answer.head.statusText.empty());
    EXPECT_TRUE(answer.head.headers.empty());
    EXPECT_EQ(answer.stream, nullptr);
    EXPECT_EQ(answer.contentFlag, 0);
    EXPECT_EQ(answer.contentKind, 0u);
}

TEST(HttpErrorTest, DefaultRecordIsNoError) {
    const HttpErrorResult record;
    EXPECT_TRUE(record.ok);
    EXPECT_TRUE(record.message.empty());
    EXPECT_EQ(record.head.status, 0);
    EXPECT_EQ(record.stream, nullptr);
}

TEST(HttpErrorTest, FactoriesGiveStatusAndText) {
    struct Case {
        HttpErrorResult answer;
        int32_t status;
        const char* message;
    };
    // Empty text is replaced by a default in NotFound and InternalServerError, but HttpError has
    // no default to offer: 418 with an empty string keeps an empty message.
    const Case cases[] = {
        {Drex::NotFound(std::string()), 404, "Not found"},
        {Drex::NotFound(""), 404, "Not found"},
        {Drex::NotFound("Not attached to a matchmaking queue."), 404, "Not attached to a matchmaking queue."},
        {Drex::InternalServerError(std::string()), 500, "Internal server error"},
        {Drex::InternalServerError(""), 500, "Internal server error"},
        {Drex::HttpError(500, "Can't accept ready check for invalid queueId"), 500,
         "Can't accept ready check for invalid queueId"},
        {Drex::HttpError(418, std::string()), 418, ""},
        {Drex::InternalServerError("Couldn't create search: %s", "no queue"), 500,
         "Couldn't create search: no queue"},
        // A text that comes from outside goes in as an argument: its '%' stays.
        {Drex::InternalServerError("%s", "100% sure"), 500, "100% sure"},
        // The plain form takes the text as it is; the formatted form without arguments ends at a spec.
        {Drex::NotFound(std::string("50%s")), 404, "50%s"},
        {Drex::NotFound("Missing %s here"), 404, "Missing "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectAnswer(c.answer, c.status, c.message);
    }
}

TEST(HttpErrorTest, CallResultFromAFailedAnswer) {
    ApiCallResult result(Drex::NotFound("Not attached to a matchmaking queue."));
    EXPECT_FALSE(result.IsOk());
    EXPECT_EQ(result.GetError(), "Not attached to a matchmaking queue.");
    EXPECT_EQ(result.body.value["error"].Kind(), Drex::ValueKind::String);
    EXPECT_EQ(result.GetHead().status, 404);
    EXPECT_EQ(result.stream, nullptr);

    int deletions = 0;
    // The factories leave the stream null, so it is attached by hand to get a failed answer that
    // owns one.
    HttpErrorResult withStream = Drex::HttpError(503, "busy");
    withStream.stream = std::make_unique<TrackedStream>(&deletions);
    const ApiCallResult dropped(std::move(withStream));
    // Counted while dropped is still alive, so the stream went away during the conversion and not
    // with the result.
    EXPECT_EQ(deletions, 1);  // an error answer carries no body stream
    EXPECT_EQ(dropped.stream, nullptr);
    EXPECT_EQ(dropped.GetError(), "busy");
}

TEST(HttpErrorTest, CallResultFromASuccessfulAnswerTakesItsHttpPart) {
    int deletions = 0;
    HttpErrorResult answer;
    // The text is set while ok keeps its default of true, which shows that the flag alone decides
    // between success and failure.
    answer.message = "ignored while ok";
    answer.contentFlag = 1;
    answer.contentKind = 3;
    answer.head.status = 202;
    answer.head.statusText = "Accepted";
    answer.head.headers["Retry-After"] = "1";
    answer.stream = std::make_unique<TrackedStream>(&deletions);
    ApiCallResult result(std::move(answer));
    EXPECT_TRUE(result.IsOk());
    EXPECT_TRUE(result.body.value.IsEmpty());
    EXPECT_EQ(result.GetContentFlag(), 1);
    EXPECT_EQ(result.GetContentKind(), 3u);
    EXPECT_EQ(result.GetHead().status, 202);
    EXPECT_EQ(result.GetHead().statusText, "Accepted");
    EXPECT_EQ(result.GetHead().headers.at("Retry-After"), "1");
    ASSERT_NE(result.stream, nullptr);
    EXPECT_EQ(result.stream->Size(), 3u);
    // Still zero after the move: the stream changed owner without being destroyed and now lives as
    // long as result.
    EXPECT_EQ(deletions, 0);

    // A default record, as a successful typed handler carries it, leaves status 0.
    const ApiCallResult plain{HttpErrorResult{}};
    EXPECT_TRUE(plain.IsOk());
    EXPECT_EQ(plain.GetHead().status, 0);
}

}  // namespace
