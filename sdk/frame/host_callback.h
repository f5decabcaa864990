#pragma once
// The door through which every host callback enters a module.
//
// The host calls into a module through plain functions: Init, Shutdown, endpoint handlers, event callbacks
// and task callbacks. A call may wait cooperatively, and while it waits the host may run any other callback
// of the module, Shutdown included. So the module cannot be destroyed by Shutdown itself when something
// else of it is still running: each callback enters through the module's gate and leaves through it, and
// the module goes when the outermost callback that was running inside it leaves.
//
//     HostCallbackScope scope(gate, HostCallbackKind::Call);
//     if (!scope.Admitted()) { ... answer scope.Refusal() ...; return; }
//     ... the callback's work ...
//     // the scope's end is the last touch of the module: it may destroy it
#include <cstdint>

namespace Drex {

// The texts of a callback the module does not take, and of what the module answers its own requests with
// when it has no host to send them to.
inline constexpr const char* kCalledBeforeInit =
    "The plugin is not initialised: the host has not called Init.";
inline constexpr const char* kCalledAfterShutdown = "The plugin was shut down.";
// The failure of a wait that a Shutdown ended.
inline constexpr const char* kClosedDuringWait = "The plugin was shut down during the wait.";

enum class HostCallbackKind : uint8_t {
    Init,      // may come before the module has a host
    Shutdown,  // closes the module
    Call,      // an endpoint, event or task callback: needs a host
};

class HostCallbackGate {
public:
    // Admits one callback (null: it runs and ends with LeaveHostCallback) or gives the reason it may not
    // run; a refused callback touches nothing more of the module.
    virtual const char* EnterHostCallback(HostCallbackKind kind) = 0;
    // Ends an admitted callback: the last touch of the module, which may be destroyed here.
    virtual void LeaveHostCallback() = 0;

protected:
    HostCallbackGate() = default;
    ~HostCallbackGate() = default;
    HostCallbackGate(const HostCallbackGate&) = default;
    HostCallbackGate& operator=(const HostCallbackGate&) = default;
};

// One callback through a gate, left when the scope ends. Without a gate (a registry or an event table that
// belongs to no module) every callback is admitted.
class HostCallbackScope {
public:
    HostCallbackScope(HostCallbackGate* gate, HostCallbackKind kind)
        : gate_(gate), refusal_(gate != nullptr ? gate->EnterHostCallback(kind) : nullptr) {}
    ~HostCallbackScope() {
        if (gate_ != nullptr && refusal_ == nullptr) gate_->LeaveHostCallback();
    }
    HostCallbackScope(const HostCallbackScope&) = delete;
    HostCallbackScope& operator=(const HostCallbackScope&) = delete;

    bool Admitted() const { return refusal_ == nullptr; }
    const char* Refusal() const { return refusal_; }

private:
    HostCallbackGate* gate_;
    const char* refusal_;
};

}  // namespace Drex
