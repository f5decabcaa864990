/*
 * Builds a host handle whose table entries append to one shared list, calls, so a test passes the
 * handle to the code it checks and then reads what was asked of the host. The static entries
 * receive only a table address and find their FakeModuleHost from it, so the object must outlive
 * every use of its handle. Subscriptions and scheduled tasks have no store of their own: Deliver
 * and RunTask search calls, and clearing that list drops them too. CountingModule and LoadModule
 * supply a module to drive.
 */
#pragma once
// A recording host function table for unit tests of AppModule: every call of the ten entries is kept in
// order with its arguments; scheduled tasks and subscriptions can be run and delivered by hand, and a
// test can script what a yield does.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sdk/binding/value.h"
#include "sdk/frame/app_module.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_value.h"

namespace ModuleTest {

// One record shape serves all entries. Each entry fills only the fields that match its own
// arguments; the rest keep the defaults below, so an unset field reads as 0 or null.
struct HostCall {
    std::string entry;  // "request", "function1", "send-event", "subscribe", ...
    std::string text;   // event name, label, url or log text
    uint32_t hostContext = 0;
    uint32_t flag = 0;
    double delay = 0;
    void* userData = nullptr;
    PluginHostEventCallback eventCallback = nullptr;
    PluginHostTaskCallback taskCallback = nullptr;
    int32_t level = 0;
    uint32_t first = 0;
    uint32_t second = 0;
    PluginHostApi* table = nullptr;  // the table address the entry was called with

    // Compares every field, including the callbacks, userData and table, so equal calls recorded
    // by two different hosts still differ.
    bool operator==(const HostCall& other) const = default;
};

class FakeModuleHost {
public:
    explicit FakeModuleHost(uint32_t hostContext = 0x1234) {
        // The list is positional and must follow the member order of PluginHostApi. Yield and
        // EndWait have the same signature, so the compiler would not notice if those two were
        // swapped.
        table_.api = {&Request,  &Function1, &SendEvent, &Subscribe, &Unsubscribe,
                      &Schedule, &Yield,     &BeginWait, &EndWait,   &Log};
        table_.self = this;
        handle_.api = &table_.api;
        handle_.hostContext = hostContext;
    }
    // handle_.api and table_.self point into this very object. A copy would carry pointers to the
    // source and record its calls there.
    FakeModuleHost(const FakeModuleHost&) = delete;
    FakeModuleHost& operator=(const FakeModuleHost&) = delete;

    const PluginHostHandle* Handle() const { return &handle_; }
    PluginHostHandle* MutableHandle() { return &handle_; }
    PluginHostApi* Api() { return &table_.api; }

    std::vector<HostCall> calls;
    // Runs at each yield, after the call is recorded.
    std::function<void()> onYield;

    // Returns copies, so the result stays valid when later host calls make the list grow.
    std::vector<HostCall> CallsOf(const std::string& entry) const {
        std::vector<HostCall> out;
        for (const HostCall& call : calls) {
            if (call.entry == entry) out.push_back(call);
        }
        return out;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const HostCall& call : calls) out.push_back(call.entry);
        return out;
    }
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> out;
        for (const HostCall& call : calls) {
            if (call.entry == "log") out.push_back(call.text);
        }
        return out;
    }

    // Runs the index-th scheduled task as the host would.
    void RunTask(size_t index) const {
        // The index counts schedule calls only, and at() throws std::out_of_range when there is no
        // such task. Working on a copy keeps the record intact if the task itself calls the host
        // and appends to calls. A task is not removed, so it can be run again.
        const std::vector<HostCall> tasks = CallsOf("schedule");
        tasks.at(index).taskCallback(tasks.at(index).userData);
    }

    // Delivers payload to the latest subscription of name.
    bool Deliver(const std::string& name, const Drex::Value& payload) const {
        // Searches backwards so that a repeated subscription to the same name wins over the older
        // one. Unsubscribe calls are not consulted: a subscription can still be delivered to after
        // it was cancelled.
        for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
            if (it->entry != "subscribe" || it->text != name) continue;
            PluginHostEvent event{};
            event.name = name.c_str();
            Drex::ToHostValue(nullptr, &event.data, &payload, nullptr);
            event.userData = it->userData;
            // The callback may append to calls and invalidate the iterator, which is why it is not
            // used after this line. The event is a local, so the callback must not keep its
            // address.
            it->eventCallback(&event);
            PluginHostValue::Reset(&event.data);
            return true;
        }
        return false;
    }

private:
    struct Table {
        PluginHostApi api;  // first: the table's address leads back here
        FakeModuleHost* self;
    };

    // Valid only for the api member inside a Table. A separate copy of a PluginHostApi has no self
    // behind it, and the cast would read past its end.
    static FakeModuleHost* Self(PluginHostApi* api) { return reinterpret_cast<Table*>(api)->self; }
    // The returned reference points into calls and lasts only until the next recorded call, so
    // entries fill in their fields at once.
    static HostCall& Add(PluginHostApi* api, const char* entry) {
        HostCall call;
        call.entry = entry;
        call.table = api;
        Self(api)->calls.push_back(call);
        return Self(api)->calls.back();
    }

    static uint32_t KUA_HOST_CALL Request(PluginHostApi* api, PluginHostResponse* response,
                                          const PluginHostRequest* request) {
        // A null url is recorded as "", because a std::string cannot be assigned from a null
        // pointer.
        Add(api, "request").text = request->url != nullptr ? request->url : "";
        *response = PluginHostResponse{};
        return 0;
    }
    static uint32_t KUA_HOST_CALL Function1(PluginHostApi* api, uint32_t first, uint32_t second) {
        HostCall& call = Add(api, "function1");
        call.first = first;
        call.second = second;
        // The only entry that does not return 0, so a test can tell this result from that of the
        // others.
        return 0x51;
    }
    static uint32_t KUA_HOST_CALL SendEvent(PluginHostApi* api, const PluginHostEvent* event) {
        HostCall& call = Add(api, "send-event");
        // The name must not be null. The payload of the event is not recorded, only its name and
        // flag.
        call.text = event->name;
        call.flag = event->flag;
        return 0;
    }
    static uint32_t KUA_HOST_CALL Subscribe(PluginHostApi* api, const char* name, uint32_t context,
                                            PluginHostEventCallback callback, void* userData, uint32_t flag) {
        HostCall& call = Add(api, "subscribe");
        call.text = name;
        call.hostContext = context;
        call.eventCallback = callback;
        call.userData = userData;
        call.flag = flag;
        return 0;
    }
    static uint32_t KUA_HOST_CALL Unsubscribe(PluginHostApi* api, const char* name, uint32_t context) {
        HostCall& call = Add(api, "unsubscribe");
        call.text = name;
        call.hostContext = context;
        return 0;
    }
    static uint32_t KUA_HOST_CALL Schedule(PluginHostApi* api, const char* label,
                                           PluginHostTaskCallback callback, void* userData, double delay,
                                           uint32_t flag) {
        HostCall& call = Add(api, "schedule");
        call.text = label;
        call.taskCallback = callback;
        call.userData = userData;
        call.delay = delay;
        call.flag = flag;
        return 0;
    }
    static uint32_t KUA_HOST_CALL Yield(PluginHostApi* api) {
        Add(api, "yield");
        // The check matters because calling an empty std::function throws. The hook may call the
        // host again; a hook that itself yields runs recursively unless it clears or guards
        // itself.
        if (Self(api)->onYield) Self(api)->onYield();
        return 0;
    }
    static uint32_t KUA_HOST_CALL BeginWait(PluginHostApi* api, const char* label, uint32_t flag) {
        HostCall& call = Add(api, "begin-wait");
        call.text = label;
        call.flag = flag;
        return 0;
    }
    static uint32_t KUA_HOST_CALL EndWait(PluginHostApi* api) {
        Add(api, "end-wait");
        return 0;
    }
    static uint32_t KUA_HOST_CALL Log(PluginHostApi* api, int32_t level, const char* text) {
        HostCall& call = Add(api, "log");
        call.level = level;
        call.text = text;
        return 0;
    }

    Table table_{};
    PluginHostHandle handle_{};
};

// A module that counts its RegisterApi and OnStart calls.
class CountingModule : public AppModule {
public:
    void RegisterApi() override { ++registerApiCalls; }
    bool OnStart() override {
        ++onStartCalls;
        return startResult;
    }

    int registerApiCalls = 0;
    int onStartCalls = 0;
    // What OnStart returns; set it to false before the start to act out a module that refuses to
    // start.
    bool startResult = true;
};

// A loaded and initialised module on a fake host.
inline PluginHostInfo LoadModule(AppModule& module, const char* shortName = "kua-test") {
    // The three version fields are set before Load, and everything else starts zeroed. The struct
    // is returned after Load, so a test sees it as Load left it.
    PluginHostInfo info{};
    info.apiMajor = Drex::kPluginApiMajor;
    info.apiMinor = Drex::kPluginApiMinor;
    info.apiPatch = Drex::kPluginApiPatch;
    module.Load(&info, shortName);
    return info;
}

}  // namespace ModuleTest
