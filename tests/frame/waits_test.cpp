/*
 * Tests how Await turns waiting for a future into turns of the host: it announces a wait, yields
 * until the future is ready and then ends the wait. The test promises are fulfilled inside the
 * onYield hook, because nothing else runs while Await holds the thread. Futures that are ready or
 * deferred are taken without a host call, and a failure inside one is an ordinary result. Futures
 * that cannot deliver a result stop the process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>

#include "sdk/frame/app_module.h"
#include "tests/frame/module_fake_host.h"

namespace {

using ModuleTest::FakeModuleHost;
using ModuleTest::LoadModule;
using testing::ElementsAre;
using testing::IsEmpty;

using BoolResult = Drex::MaybeType<Drex::Failure, bool>;
using VoidResult = Drex::MaybeType<Drex::Failure, void>;

class WaitsTest : public testing::Test {
protected:
    WaitsTest() {
        LoadModule(module_);
        module_.Init(host_.Handle());
        // Removes the calls made during Init, so that the first recorded call is the start of the
        // wait under test.
        host_.calls.clear();
    }

    FakeModuleHost host_;
    AppModule module_;
};

TEST_F(WaitsTest, AFutureReadyAfterThreeYieldsIsOneAnnouncedWait) {
    std::promise<BoolResult> promise;
    int yields = 0;
    host_.onYield = [&] {
        // Fulfilled on the third yield and not again, since a second set_value would throw. Await
        // has to look at the future after each yield to stop at exactly three.
        if (++yields == 3) promise.set_value(BoolResult(true));
    };
    BoolResult result = module_.Await(promise.get_future());
    ASSERT_FALSE(result.IsFailed());
    EXPECT_TRUE(result.GetValue());
    EXPECT_THAT(host_.Entries(), ElementsAre("begin-wait", "yield", "yield", "yield", "end-wait"));
    // The label is compared in full, so its spacing and the spelled type name are fixed text that
    // a change to the label must keep.
    EXPECT_EQ(host_.calls[0].text,
              "Wait: future<const char *__cdecl StaticType::Name<class Drex::MaybeType<class "
              "Drex::Failure,bool>>(void)>");
    EXPECT_EQ(host_.calls[0].flag, 0u);
}

TEST_F(WaitsTest, TheVoidLabelNamesTheVoidMaybeType) {
    std::promise<VoidResult> promise;
    // The hook fulfils the promise on each call, so a second yield would throw. The test thereby
    // also holds the wait to a single yield.
    host_.onYield = [&] { promise.set_value(VoidResult::Success()); };
    VoidResult result = module_.Await(promise.get_future());
    EXPECT_FALSE(result.IsFailed());
    ASSERT_FALSE(host_.calls.empty());
    EXPECT_EQ(host_.calls[0].text,
              "Wait: future<const char *__cdecl StaticType::Name<class Drex::MaybeType<class "
              "Drex::Failure,void>>(void)>");
}

TEST_F(WaitsTest, AReadyFutureCostsNoHostCall) {
    std::promise<BoolResult> promise;
    // A successful result whose value is false, which must not be mistaken for a failure.
    promise.set_value(BoolResult(false));
    BoolResult result = module_.Await(promise.get_future());
    ASSERT_FALSE(result.IsFailed());
    EXPECT_FALSE(result.GetValue());
    EXPECT_THAT(host_.calls, IsEmpty());
}

TEST_F(WaitsTest, AFailureInTheFutureIsReturnedUnchanged) {
    std::promise<BoolResult> promise;
    promise.set_value(BoolResult(Drex::Failure(std::string("no luck"))));
    BoolResult result = module_.Await(promise.get_future());
    ASSERT_TRUE(result.IsFailed());
    EXPECT_STREQ(result.GetFailure().Message(), "no luck");
    EXPECT_THAT(host_.calls, IsEmpty());
}

TEST_F(WaitsTest, ADeferredFutureRunsWhenTakenInsteadOfWaitingForever) {
    // A deferred function starts only when its result is asked for, so yielding until the future
    // is ready would never end. Taking the result runs it on this thread.
    auto future = std::async(std::launch::deferred, [] { return BoolResult(true); });
    BoolResult result = module_.Await(std::move(future));
    ASSERT_FALSE(result.IsFailed());
    EXPECT_TRUE(result.GetValue());
    EXPECT_THAT(host_.calls, IsEmpty());
}

TEST_F(WaitsTest, ACallbackDuringTheWaitMayWaitItselfAndWaitsNest) {
    std::promise<BoolResult> outer;
    std::promise<BoolResult> inner;
    int yields = 0;
    // The first yield starts the nested wait, whose own yield is the second and fulfils inner. The
    // nested wait ends, control returns to the outer loop, and the third yield fulfils outer. The
    // inner wait therefore closes before the outer one.
    host_.onYield = [&] {
        ++yields;
        if (yields == 1) {
            // Another callback of the module runs during the yield and waits for its own future.
            BoolResult nested = module_.Await(inner.get_future());
            EXPECT_FALSE(nested.IsFailed());
        } else if (yields == 2) {
            inner.set_value(BoolResult(true));
        } else {
            outer.set_value(BoolResult(true));
        }
    };
    module_.Await(outer.get_future());
    EXPECT_THAT(host_.Entries(),
                ElementsAre("begin-wait", "yield", "begin-wait", "yield", "end-wait", "yield", "end-wait"));
}

TEST_F(WaitsTest, YieldIsOneAnnouncedTurn) {
    // Without a future there is no condition to test, so the turn is one yield and the label is a
    // fixed word.
    module_.Yield();
    EXPECT_THAT(host_.Entries(), ElementsAre("begin-wait", "yield", "end-wait"));
    EXPECT_EQ(host_.calls[0].text, "Wait: yield");
    EXPECT_EQ(host_.calls[0].flag, 0u);
}

// The future errors stop the process; the assertion report goes to the console targets before Init.
TEST(WaitsDeathTest, AFutureWithoutStateStopsTheProcess) {
    // A default-constructed future has no shared state, and using one is undefined in the standard
    // library, so it has to be caught before any wait. The pattern allows any whitespace, line
    // breaks included, between the two parts of the report.
    EXPECT_DEATH(
        {
            AppModule module;
            module.Await(std::future<BoolResult>());
        },
        "Assertion failed!\\s+Expression: VTZ-6D828C10");
}

TEST(WaitsDeathTest, ABrokenPromiseStopsTheProcess) {
    // Leaving the inner scope destroys the promise unfulfilled. That makes the future ready with
    // an exception, so the error appears when the result is taken and not as an endless wait.
    EXPECT_DEATH(
        {
            AppModule module;
            std::future<BoolResult> future;
            {
                std::promise<BoolResult> promise;
                future = promise.get_future();
            }
            module.Await(std::move(future));
        },
        "Expression: VTZ-6D828C10");
}

TEST(WaitsDeathTest, AFutureTakenBeforeStopsTheProcess) {
    // The first get releases the shared state, which leaves the future as invalid as a
    // default-constructed one.
    EXPECT_DEATH(
        {
            AppModule module;
            std::promise<BoolResult> promise;
            promise.set_value(BoolResult(true));
            std::future<BoolResult> future = promise.get_future();
            future.get();
            module.Await(std::move(future));
        },
        "Expression: VTZ-6D828C10");
}

}  // namespace
