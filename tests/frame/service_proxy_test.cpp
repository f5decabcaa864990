/*
 * Replays host events into the service-proxy tables and checks what they keep, log and call.
 * Module captures the handlers it is given to register, and Deliver calls one of them directly, so
 * its effects are visible as soon as Deliver returns. An answer is stored under its uuid or under
 * "service.method", depending on the event that brought it, and storing it also completes a
 * pending request with that key. An async message looks for a handler instead and is not stored.
 * The fixture subscribes before each test and records log lines, so silence can be checked as well
 * as errors.
 */
#include "sdk/frame/service_proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "log_test_support.h"
#include "sdk/frame/logging.h"

namespace {

using Drex::ServiceProxyHandler;
using logtest::RecordingTarget;
using logtest::ScopedLogger;

// The payload defaults to empty for tests that look at the key or at whether a handler runs.
PluginServiceProxyResponse Response(std::string uuid, std::string service, std::string method,
                                    std::string payload = "") {
    PluginServiceProxyResponse response;
    response.uuid = std::move(uuid);
    response.serviceName = std::move(service);
    response.methodName = std::move(method);
    response.payload = std::move(payload);
    return response;
}

// A module with the service-proxy tables: registrations are kept so that a test can deliver through
// them as the host would.
class Module : public Drex::ServiceProxyEvents {
public:
    struct Registration {
        std::string name;
        uint32_t flag;
    };

    // The handler runs inside this call. The assertion returns from Deliver alone, so with an
    // unknown name the failure is recorded and the calling test goes on without a delivery.
    void Deliver(const std::string& name, const PluginServiceProxyResponse& response) {
        const auto found = handlers_.find(name);
        ASSERT_NE(found, handlers_.end()) << name;
        found->second(response);
    }

    std::vector<Registration> registrations;

protected:
    const std::string& ServiceProxyShortName() const override { return shortName_; }
    // A repeated event name replaces the handler but still adds a registration, so the size check
    // on registrations would notice a double subscription.
    void ServiceProxyRegister(const char* eventName, ServiceProxyHandler handler, uint32_t flag) override {
        registrations.push_back({eventName, flag});
        handlers_[eventName] = std::move(handler);
    }

private:
    // Comes back as the prefix of the log line that the missing-handler test expects.
    std::string shortName_ = "kua-test";
    std::map<std::string, ServiceProxyHandler> handlers_;
};

class ServiceProxyTest : public ::testing::Test {
protected:
    // The target is attached before the subscription, so a line logged while subscribing would
    // also break the tests that expect silence.
    void SetUp() override {
        ScopedLogger::SilenceConsoles();
        target_.Attach();
        module_.SubscribeServiceProxyEvents();
    }

    // Members are destroyed in reverse order: the module first, then the target, and the logger
    // last.
    ScopedLogger logger_;
    RecordingTarget target_;
    Module module_;
};

TEST_F(ServiceProxyTest, SubscribesTheThreeEventsInOrderWithFlagOne) {
    // A fatal check, because the loop below indexes the first three registrations.
    ASSERT_EQ(module_.registrations.size(), 3u);
    const char* const names[] = {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent",
                                 "OnServiceProxyAsyncEvent"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(module_.registrations[i].name, names[i]);
        EXPECT_EQ(module_.registrations[i].flag, 1u);
    }
}

TEST_F(ServiceProxyTest, AsyncEventWithoutHandlerLogsOneErrorLine) {
    // The uuid is filled in but does not show in the message, which names the missing handler as
    // "s.m" from service and method.
    module_.Deliver("OnServiceProxyAsyncEvent", Response("u-1", "s", "m"));
    const auto lines = target_.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::ERROR);
    EXPECT_EQ(lines[0].groups, LogGroup::DBG);
    EXPECT_EQ(lines[0].message,
              "kua-test: Could not find registered handler for async service proxy event s.m");
    // An async message is not an answer: nothing is kept.
    EXPECT_EQ(module_.ReceivedServiceProxyResponseCount(), 0u);
}

TEST_F(ServiceProxyTest, AnswersAreKeptTheLastOnePerKey) {
    // Four deliveries leave three keys: "svc.get", where the second answer replaces the first,
    // "u-1" and the empty string. An empty uuid is a key like any other.
    module_.Deliver("OnServiceProxyMethodEvent", Response("u-1", "svc", "get", "first"));
    module_.Deliver("OnServiceProxyMethodEvent", Response("u-2", "svc", "get", "second"));
    module_.Deliver("OnServiceProxyUuidEvent", Response("u-1", "svc", "get", "by uuid"));
    module_.Deliver("OnServiceProxyUuidEvent", Response("", "", "", "empty uuid"));

    EXPECT_EQ(module_.ReceivedServiceProxyResponseCount(), 3u);
    const auto method = module_.ReceivedServiceProxyResponse("svc.get");
    ASSERT_TRUE(method.has_value());
    EXPECT_EQ(method->payload, "second");
    EXPECT_EQ(method->uuid, "u-2");
    EXPECT_EQ(module_.ReceivedServiceProxyResponse("u-1")->payload, "by uuid");
    EXPECT_EQ(module_.ReceivedServiceProxyResponse("")->payload, "empty uuid");
    // The answer with uuid u-2 came through the method event, so its uuid did not become a key.
    EXPECT_FALSE(module_.ReceivedServiceProxyResponse("u-2").has_value());
    EXPECT_TRUE(target_.Lines().empty());
}

TEST_F(ServiceProxyTest, KeysOfLongNamesStayDistinct) {
    // Far beyond the formatter's 4095 characters: the two keys differ only at their ends.
    const std::string service(5000, 's');
    // Each key has 5000 + 1 + 1 = 5002 characters. Cut at 4095, both would be the same run of "s"
    // and the second answer would replace the first, leaving a count of 1.
    module_.Deliver("OnServiceProxyMethodEvent", Response("", service, "a", "1"));
    module_.Deliver("OnServiceProxyMethodEvent", Response("", service, "b", "2"));
    EXPECT_EQ(module_.ReceivedServiceProxyResponseCount(), 2u);
    EXPECT_EQ(module_.ReceivedServiceProxyResponse(service + ".b")->payload, "2");
    EXPECT_EQ(Drex::ServiceProxyMethodKey(Response("", "s", "m")), "s.m");
    // The separator stays even when both names are empty, so this key differs from that of an
    // empty uuid.
    EXPECT_EQ(Drex::ServiceProxyMethodKey(Response("", "", "")), ".");
}

TEST_F(ServiceProxyTest, AsyncHandlerGetsTheMessageAndMayUseTheTables) {
    std::vector<std::string> seen;
    module_.SetServiceProxyAsyncHandler("chat.message", [&](const PluginServiceProxyResponse& response) {
        seen.push_back(response.payload);
        // Re-entering the tables from the handler, as a handler that yields to the host would, must not
        // deadlock.
        module_.SetServiceProxyAsyncHandler("chat.other", [&](const PluginServiceProxyResponse&) {});
        // This answer is stored under "chat.message", the very name the running handler is
        // registered for. Answers and async handlers are separate tables, so the handler is not
        // called again and seen keeps one entry.
        module_.Deliver("OnServiceProxyMethodEvent", Response("", "chat", "message", "answer"));
    });
    module_.Deliver("OnServiceProxyAsyncEvent", Response("", "chat", "message", "hello"));
    EXPECT_EQ(seen, std::vector<std::string>{"hello"});
    EXPECT_EQ(module_.ReceivedServiceProxyResponse("chat.message")->payload, "answer");
    EXPECT_TRUE(target_.Lines().empty());

    // Finds the handler that was registered from inside the first one, hence no log line. The
    // message for "gone" then adds the single error.
    module_.Deliver("OnServiceProxyAsyncEvent", Response("", "chat", "other"));
    EXPECT_TRUE(target_.Lines().empty());
    module_.Deliver("OnServiceProxyAsyncEvent", Response("", "chat", "gone"));
    EXPECT_EQ(target_.Lines().size(), 1u);
}

TEST_F(ServiceProxyTest, PendingRequestsTakeTheirAnswers) {
    std::vector<std::string> completed;
    const auto complete = [&](const PluginServiceProxyResponse& response) {
        completed.push_back(response.payload);
    };
    // No request waits for this key yet, so the answer is stored and has to survive the matching
    // steps of the deliveries that follow.
    module_.Deliver("OnServiceProxyUuidEvent", Response("early", "", "", "kept"));
    // Requests use the same keys as answers: a bare uuid here, service and method joined by a dot
    // in the next line.
    module_.AddServiceProxyRequest("u-7", complete);
    module_.AddServiceProxyRequest("svc.put", complete);

    // An answer without a pending request stays; the matching step runs after each stored answer.
    module_.Deliver("OnServiceProxyUuidEvent", Response("u-8", "", "", "other"));
    EXPECT_TRUE(completed.empty());
    module_.Deliver("OnServiceProxyUuidEvent", Response("u-7", "", "", "by uuid"));
    module_.Deliver("OnServiceProxyMethodEvent", Response("x", "svc", "put", "by method"));
    EXPECT_EQ(completed, (std::vector<std::string>{"by uuid", "by method"}));
    EXPECT_FALSE(module_.ReceivedServiceProxyResponse("u-7").has_value());
    EXPECT_FALSE(module_.ReceivedServiceProxyResponse("svc.put").has_value());
    // The two left are "early" and "u-8"; a completed request takes its answer out of the table.
    EXPECT_EQ(module_.ReceivedServiceProxyResponseCount(), 2u);

    // A request made after its answer arrived is matched at the next step.
    module_.AddServiceProxyRequest("early", complete);
    module_.FulfilServiceProxyRequests();
    EXPECT_EQ(completed.back(), "kept");
    EXPECT_EQ(module_.ReceivedServiceProxyResponseCount(), 1u);

    // Each completion runs once.
    module_.Deliver("OnServiceProxyUuidEvent", Response("u-7", "", "", "again"));
    EXPECT_EQ(completed.size(), 3u);
}

TEST_F(ServiceProxyTest, ClearingEmptiesEveryTable) {
    // One counter serves the async handler and the pending request, so zero at the end shows that
    // neither outlived the clearing.
    int calls = 0;
    module_.Deliver("OnServiceProxyUuidEvent", Response("u-1", "", ""));
    module_.SetServiceProxyAsyncHandler("s.m", [&](const PluginServiceProxyResponse&) { ++calls; });
    module_.AddServiceProxyRequest("u-2", [&](const PluginServiceProxyResponse&) { ++calls; });
    module_.ClearServiceProxyTables();

    EXPECT_EQ(module_.ReceivedServiceProxyResponseCount(), 0u);
    module_.Deliver("OnServiceProxyUuidEvent", Response("u-2", "", ""));
    module_.Deliver("OnServiceProxyAsyncEvent", Response("", "s", "m"));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(target_.Lines().size(), 1u);  // the async message found no handler
}

}  // namespace
