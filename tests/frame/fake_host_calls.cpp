/*
 * Moves events and tasks between a test and the module under test: incoming payloads are turned
 * into host values for the callback, outgoing ones are recorded as JSON text.
 */
#include "tests/frame/fake_host_calls.h"

#include "sdk/binding/json.h"

namespace TalkTest {

void FakeEventModule::Deliver(const std::string& name, const Drex::Value& payload) {
    PluginHostValue value{};
    Drex::ToHostValue(nullptr, &value, &payload, nullptr);
    DeliverRaw(name, value);
    // The payload is released once the callback returns, so a callback must copy what it wants to
    // keep.
    PluginHostValue::Reset(&value);
}

void FakeEventModule::DeliverRaw(const std::string& name, const PluginHostValue& payload) {
    // Searches from the newest subscription back; an event nobody subscribed to is dropped
    // silently.
    for (auto it = subscribes.rbegin(); it != subscribes.rend(); ++it) {
        if (it->name != name) continue;
        PluginHostEvent event{};
        event.name = name.c_str();
        event.data = payload;
        event.flag = 0;
        event.userData = it->userData;
        // The callback may subscribe again and so reallocate the vector, so the iterator is not
        // used after this.
        PluginHostEventCallback callback = it->callback;
        callback(&event);
        return;
    }
}

bool FakeEventModule::RunTask() {
    if (tasks.empty()) return false;
    // Taken off the queue before it runs, so the body may schedule further tasks.
    Task task = std::move(tasks.front());
    tasks.pop_front();
    task.body();
    return true;
}

uint32_t FakeEventModule::EventsHostSendEvent(const PluginHostEvent* event) {
    Drex::Value payload;
    Drex::FromHostValue(nullptr, &payload, &event->data, "<result>");
    sent.push_back({event->name, Drex::Json::Write(payload), event->flag, event->userData == nullptr});
    return 0;
}

}  // namespace TalkTest
