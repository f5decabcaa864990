#pragma once
// A recording stand-in for the host's side of outgoing requests, for unit tests of the REST client and
// what is built on it. Requests are recorded with their parameters read back into values; answers are
// scripted per request. Responses carry a free function that counts its calls; streams are scripted
// piece by piece.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/binding/value.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_value.h"
#include "sdk/frame/resource_events.h"
#include "sdk/frame/rest_client.h"

namespace TalkTest {

// Holds copies, so a test can inspect a request after the caller's url and parameter memory is
// gone.
struct SentRequest {
    uint32_t method = 0;
    std::string url;
    bool parametersNull = false;
    uint32_t parameterCount = 0;
    std::vector<bool> namesNull;
    std::vector<uint32_t> kinds;  // PluginHostValueKind of each parameter
    std::vector<Drex::Value> parameters;
    uint32_t hostContext = 0;
    bool restZero = false;  // the words an outgoing request leaves 0 are 0
};

// One piece of a scripted stream: what a read gives back.
struct StreamRead {
    StreamRead(std::string bytes, bool more, bool fail = false, std::optional<uint32_t> reportedLength = {})
        : bytes(std::move(bytes)), more(more), fail(fail), reportedLength(reportedLength) {}

    std::string bytes;
    bool more = false;
    // A failing read returns false and leaves the buffer, the length and the more flag untouched.
    bool fail = false;
    std::optional<uint32_t> reportedLength;  // a length other than the bytes' own
};

// Belongs to the test. A response carries just its address, so it must live until the client has
// released the stream.
struct FakeStream {
    std::deque<StreamRead> reads;
    int readCalls = 0;
    int releases = 0;
    // The buffer size the client offered on each read, noted before the length is overwritten.
    std::vector<uint32_t> capacities;
};

class FakeHost {
public:
    using Responder = std::function<void(FakeHost&, PluginHostResponse*, const PluginHostRequest*)>;

    FakeHost() { current = this; }
    ~FakeHost() {
        for (auto& value : bodies_) PluginHostValue::Reset(value.get());
        // Clears the pointer only if it is still this host's, so destroying an older host does not
        // disconnect a newer one.
        if (current == this) current = nullptr;
    }

    // The next answers, in order; without one the response stays zero-filled (Null body, no free).
    void Then(Responder responder) { responders_.push_back(std::move(responder)); }

    // The converted value stays in bodies_ and is reset when the host is destroyed, not when the
    // client frees the response, because Free merely counts.
    void ReplyValue(PluginHostResponse* response, const Drex::Value& body, uint32_t status = 200) {
        auto value = std::make_unique<PluginHostValue>();
        *value = PluginHostValue{};
        Drex::ToHostValue(nullptr, value.get(), &body, nullptr);
        response->result.value = *value;
        bodies_.push_back(std::move(value));
        response->status = status;
        response->free = &FakeHost::Free;
    }
    // Nothing is kept for a later reset, so whatever the value points to remains the caller's to
    // release. The status is not touched and stays 0 in a zeroed response.
    void ReplyRaw(PluginHostResponse* response, const PluginHostValue& value) {
        response->result.value = value;
        response->free = &FakeHost::Free;
    }
    void ReplyError(PluginHostResponse* response, uint32_t status, const char* error) {
        // Adding at the end of a deque does not move its existing strings, so error pointers
        // handed out earlier stay valid; a vector could move them when it grows.
        errors_.emplace_back(error);
        response->result.error = errors_.back().c_str();
        response->status = status;
        response->free = &FakeHost::Free;
    }
    // The announced size is independent of the scripted pieces, so a test can make the two
    // disagree. The status is left as it is.
    void ReplyStream(PluginHostResponse* response, FakeStream* stream, uint64_t announced = 0) {
        response->readStream = &FakeHost::Read;
        response->releaseStream = &FakeHost::Release;
        response->stream = stream;
        response->streamSize = announced;
        response->free = &FakeHost::Free;
    }

    uint32_t OnRequest(PluginHostResponse* response, const PluginHostRequest* request) {
        SentRequest sent;
        sent.method = request->method;
        sent.url = request->url != nullptr ? request->url : "";
        sent.parametersNull = request->parameters == nullptr;
        sent.parameterCount = request->parameterCount;
        for (uint32_t i = 0; i < request->parameterCount; ++i) {
            const PluginHostParameter& parameter = request->parameters[i];
            sent.namesNull.push_back(parameter.name == nullptr);
            sent.kinds.push_back(static_cast<uint32_t>(parameter.value.kind));
            Drex::Value value;
            Drex::FromHostValue(nullptr, &value, &parameter.value, "parameter");
            sent.parameters.push_back(std::move(value));
        }
        sent.hostContext = request->hostContext;
        sent.restZero = request->dispatchRecord == nullptr && request->headers == nullptr &&
                        request->headerCount == 0 && request->contentType == nullptr &&
                        request->body == nullptr && request->bodyLength == 0 &&
                        request->methodName == nullptr;
        // Recorded before the responder runs, so a responder can already find its own request at
        // the end of the list.
        requests.push_back(std::move(sent));
        // Must come before the responder, which writes into the response.
        responseZeroOnEntry.push_back(IsZero(response));
        if (!responders_.empty()) {
            // Removed from the queue before the call, so a request made from inside the responder
            // gets the next answer and not this one again.
            Responder responder = std::move(responders_.front());
            responders_.pop_front();
            responder(*this, response, request);
        }
        // The call itself reports 0 even after ReplyError; an error shows in the status and text
        // of the response.
        return 0;
    }

    // Compares raw bytes, padding included, so the caller has to clear the whole structure;
    // setting each member to 0 might not be enough.
    static bool IsZero(const PluginHostResponse* response) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(response);
        for (size_t i = 0; i < sizeof(PluginHostResponse); ++i) {
            if (bytes[i] != 0) return false;
        }
        return true;
    }

    std::vector<SentRequest> requests;
    std::vector<bool> responseZeroOnEntry;
    int frees = 0;
    // Kept for comparing addresses; the responses themselves may no longer exist.
    std::vector<const PluginHostResponse*> freed;

    static inline FakeHost* current = nullptr;

private:
    static void KUA_HOST_CALL Free(PluginHostResponse* response) {
        // A response freed after its host is gone is ignored rather than counted.
        if (current == nullptr) return;
        ++current->frees;
        current->freed.push_back(response);
    }
    static bool KUA_HOST_CALL Read(void* stream, uint8_t* buffer, uint32_t* length, bool* more) {
        auto* s = static_cast<FakeStream*>(stream);
        ++s->readCalls;
        // On entry the length is the room in the buffer, on return the number of bytes reported.
        s->capacities.push_back(*length);
        // A script that has run out acts as a normal end of stream: success, 0 bytes and nothing
        // more to come.
        if (s->reads.empty()) {
            *length = 0;
            *more = false;
            return true;
        }
        StreamRead read = std::move(s->reads.front());
        s->reads.pop_front();
        if (read.fail) return false;
        // A piece larger than the buffer is cut: 10 scripted bytes with room for 4 deliver 4, and
        // the other 6 are lost because the piece has already left the queue.
        const uint32_t copied = static_cast<uint32_t>(std::min<size_t>(read.bytes.size(), *length));
        // The amount copied never exceeds the buffer. A scripted reportedLength changes just the
        // number given back, so a read can claim more or fewer bytes than it delivered.
        std::memcpy(buffer, read.bytes.data(), copied);
        *length = read.reportedLength.value_or(copied);
        *more = read.more;
        return true;
    }
    static void KUA_HOST_CALL Release(void* stream) { ++static_cast<FakeStream*>(stream)->releases; }

    std::deque<Responder> responders_;
    std::vector<std::unique_ptr<PluginHostValue>> bodies_;
    std::deque<std::string> errors_;
};

// A RestClient whose host is a FakeHost.
class FakeRestModule : public Drex::RestClient {
public:
    explicit FakeRestModule(FakeHost& host, const Drex::BindingRegistry* registry = nullptr)
        : host_(host), registry_(registry) {}

    int yields = 0;
    // Runs inside each yield, after the count has gone up, so a test can change things while the
    // client waits.
    std::function<void()> onYield;
    uint32_t hostContext = 0x5150;

protected:
    uint32_t RestHostRequest(PluginHostResponse* response, const PluginHostRequest* request) override {
        return host_.OnRequest(response, request);
    }
    bool RestYield() override {
        ++yields;
        if (onYield) onYield();
        return true;
    }
    const Drex::BindingRegistry* RestRegistry() const override { return registry_; }
    uint32_t RestHostContext() const override { return hostContext; }

private:
    FakeHost& host_;
    const Drex::BindingRegistry* registry_;
};

// A HostEvents module whose host is a FakeHost (requests) plus recorded subscriptions, sent events and a
// queue of scheduled tasks that the test runs.
class FakeEventModule : public Drex::HostEvents {
public:
    // The callback and user data are stored as received, so that Deliver can later call back with
    // the same pointer.
    struct Subscribed {
        std::string name;
        PluginHostEventCallback callback = nullptr;
        void* userData = nullptr;
        uint32_t flag = 0;
    };
    struct Sent {
        std::string name;
        std::string payload;  // JSON
        uint32_t flag = 0;
        bool userDataNull = false;
    };
    struct Task {
        std::string label;
        std::function<void()> body;
    };

    FakeEventModule(FakeHost& host, const Drex::BindingRegistry* registry)
        : host_(host), registry_(registry) {}

    // Delivers an event as the host would: to the callback of the latest subscription of that name.
    void Deliver(const std::string& name, const Drex::Value& payload);
    void DeliverRaw(const std::string& name, const PluginHostValue& payload);
    // Runs the oldest scheduled task; false when none is queued.
    bool RunTask();

    std::vector<Subscribed> subscribes;
    std::vector<std::string> unsubscribes;
    std::vector<Sent> sent;
    std::deque<Task> tasks;
    std::vector<std::string> scheduled;  // labels, in order
    std::vector<std::string> subscribedPaths;
    // What the host does in the turn between two pieces of a streamed answer.
    std::function<void()> onYield;

protected:
    uint32_t RestHostRequest(PluginHostResponse* response, const PluginHostRequest* request) override {
        return host_.OnRequest(response, request);
    }
    bool RestYield() override {
        // Taken out for its run: what it does may set the next one.
        std::function<void()> turn = std::move(onYield);
        onYield = nullptr;
        if (turn) turn();
        return true;
    }
    const Drex::BindingRegistry* RestRegistry() const override { return registry_; }
    uint32_t RestHostContext() const override { return 7; }

    // Notes the path and subscribes at once, so the resulting host subscription is made within the
    // same call.
    void ObserveSubscribe(const std::string& path) override {
        subscribedPaths.push_back(path);
        SubscribePath(path);
    }
    uint32_t EventsHostSubscribe(const char* name, PluginHostEventCallback callback, void* userData,
                                 uint32_t flag) override {
        subscribes.push_back({name, callback, userData, flag});
        return 0;
    }
    // Just noted: the entry in subscribes stays, so Deliver still reaches the callback after an
    // unsubscribe.
    uint32_t EventsHostUnsubscribe(const char* name) override {
        unsubscribes.push_back(name);
        return 0;
    }
    uint32_t EventsHostSendEvent(const PluginHostEvent* event) override;
    // Nothing runs here. The task waits until the test calls RunTask, which lets a test look at
    // the state between scheduling and running.
    void EventsScheduleTask(const std::string& label, std::function<void()> task) override {
        scheduled.push_back(label);
        tasks.push_back({label, std::move(task)});
    }

private:
    FakeHost& host_;
    const Drex::BindingRegistry* registry_;
};

}  // namespace TalkTest
