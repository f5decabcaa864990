/*
 * Checks who owns the response stream while ApiCallResult objects are copied, moved and
 * overwritten, and which other fields survive. The evidence is a counter in each test:
 * TrackedStream adds one when destroyed, so 0 means the stream still lives and 1 that it was
 * deleted exactly once. WithStreamAndHead builds the filled result those tests start from, with
 * values that differ from the defaults.
 */
#include "sdk/binding/api_call_result.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {

using Drex::ApiCallResult;

// A stream that reports when it is deleted.
class TrackedStream : public Drex::ResponseStream {
public:
    // The counter is borrowed and must outlive the stream, so tests declare it before the result
    // that owns the stream.
    explicit TrackedStream(int* deletions) : deletions_(deletions) {}
    ~TrackedStream() override { ++*deletions_; }
    // Succeeds at once with no bytes and nothing to follow; these tests look at the stream's
    // lifetime, not its content.
    bool Read(uint8_t*, uint32_t* length, bool* more) override {
        *length = 0;
        *more = false;
        return true;
    }
    uint32_t Size() override { return 0; }

private:
    int* deletions_;
};

ApiCallResult WithStreamAndHead(int* deletions) {
    ApiCallResult result;
    result.body.value["answer"] = int64_t{42};
    result.contentFlag = 1;
    result.contentKind = 2;
    result.head.status = 201;
    result.head.statusText = "Created";
    result.head.headers["X-Test"] = "yes";
    result.Stream() = std::make_unique<TrackedStream>(deletions);
    return result;
}

TEST(ApiCallResultTest, DefaultIsAnEmptySuccess) {
    const ApiCallResult result;
    EXPECT_TRUE(result.IsOk());
    EXPECT_TRUE(result.body.value.IsEmpty());
    EXPECT_EQ(result.GetContentFlag(), 0);
    EXPECT_EQ(result.GetContentKind(), 0u);
    EXPECT_EQ(result.GetHead().status, 0);
    EXPECT_TRUE(result.GetHead().statusText.empty());
    EXPECT_TRUE(result.GetHead().headers.empty());
    EXPECT_EQ(result.stream, nullptr);

    const ApiCallResult& shared = Drex::EmptySuccessResult();
    // Equal addresses show that both calls return one shared object, not a fresh result each time.
    EXPECT_EQ(&shared, &Drex::EmptySuccessResult());
    const ApiCallResult copy = shared;
    EXPECT_TRUE(copy.IsOk());
    EXPECT_TRUE(copy.body.value.IsEmpty());
    EXPECT_EQ(copy.GetHead().status, 0);
}

TEST(ApiCallResultTest, CopiesNeverTakeTheStream) {
    int deletions = 0;
    {
        ApiCallResult original = WithStreamAndHead(&deletions);
        const ApiCallResult copy(original);
        EXPECT_EQ(copy.stream, nullptr);
        EXPECT_NE(original.stream, nullptr);
        EXPECT_EQ(copy.body.value["answer"].GetSigned(), 42);
        EXPECT_EQ(copy.contentFlag, 1);
        EXPECT_EQ(copy.contentKind, 2u);
        EXPECT_EQ(copy.head.statusText, "Created");
        EXPECT_EQ(copy.head.headers.at("X-Test"), "yes");

        // A second counter tells the stream lost by the assignment's target apart from the
        // original's.
        int otherDeletions = 0;
        ApiCallResult assigned = WithStreamAndHead(&otherDeletions);
        assigned = copy;
        EXPECT_EQ(otherDeletions, 1);  // the stream it held goes
        EXPECT_EQ(assigned.stream, nullptr);
        EXPECT_EQ(assigned.head.status, 201);
        // The copies neither took nor deleted the original's stream; it goes when the original
        // leaves this scope, which makes the count 1.
        EXPECT_EQ(deletions, 0);
    }
    EXPECT_EQ(deletions, 1);
}

TEST(ApiCallResultTest, MovesHandTheStreamOver) {
    int deletions = 0;
    ApiCallResult source = WithStreamAndHead(&deletions);
    // Noted before the move, so the later comparisons prove that the same stream object travels
    // from result to result.
    Drex::ResponseStream* stream = source.stream.get();
    ApiCallResult moved(std::move(source));
    EXPECT_EQ(source.stream, nullptr);
    EXPECT_EQ(moved.stream.get(), stream);
    EXPECT_EQ(moved.head.status, 201);
    EXPECT_EQ(moved.body.value["answer"].GetSigned(), 42);

    int targetDeletions = 0;
    ApiCallResult target = WithStreamAndHead(&targetDeletions);
    target = std::move(moved);
    EXPECT_EQ(targetDeletions, 1);
    EXPECT_EQ(target.stream.get(), stream);
    // The reference names target itself, making this a self-move, which must leave both stream and
    // head in place.
    ApiCallResult& self = target;
    target = std::move(self);
    EXPECT_EQ(target.stream.get(), stream);
    EXPECT_EQ(target.head.statusText, "Created");
    EXPECT_EQ(deletions, 0);

    // The dispatcher takes the stream over by releasing it.
    std::unique_ptr<Drex::ResponseStream> taken(target.Stream().release());
    // Releasing gives up ownership without deleting, so the count rises only when the new owner is
    // reset.
    EXPECT_EQ(target.stream, nullptr);
    taken.reset();
    EXPECT_EQ(deletions, 1);
}

TEST(ApiCallResultTest, AssigningABodyOrAnErrorDropsTheStreamAndKeepsTheHead) {
    int deletions = 0;
    ApiCallResult result = WithStreamAndHead(&deletions);
    Drex::ValueResult body;
    body.value = "replacement";
    // Replaces the body alone: the old stream is deleted, while status 201, the one header and
    // content kind 2 stay.
    result = std::move(body);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(result.stream, nullptr);
    EXPECT_EQ(*result.body.value.GetString(), "replacement");
    EXPECT_EQ(result.head.status, 201);
    EXPECT_EQ(result.head.headers.size(), 1u);
    EXPECT_EQ(result.contentKind, 2u);

    int errorDeletions = 0;
    ApiCallResult failed = WithStreamAndHead(&errorDeletions);
    // An error drops the stream in the same way and also keeps the head.
    failed.SetError("Not attached to a matchmaking queue.");
    EXPECT_EQ(errorDeletions, 1);
    EXPECT_FALSE(failed.IsOk());
    EXPECT_EQ(failed.GetError(), "Not attached to a matchmaking queue.");
    EXPECT_EQ(failed.head.status, 201);
}

}  // namespace
