#pragma once
// Host values: the packed value trees that cross the boundary with the host, and their conversion to and
// from Drex::Value.
//
// The records are laid out in host_records.h; their operations (PluginHostValue::Reset, the setters,
// PluginHostResult::SetError and ::Reset) are defined in host_value.cpp. Ownership: a tree the plugin
// builds is the plugin's and is released with PluginHostValue::Reset (exactly one copy of the 12 bytes
// may be Reset); a tree the host hands in is only read, and is never trusted: counts, kinds and pointers
// are checked before they are followed.
//
//     PluginHostValue body{};
//     PluginHostResult status{};
//     Drex::ToHostValue(&status, &body, &value, registry);   // enums cross as their names
//     ... hand body to the host ...
//     PluginHostValue::Reset(&body);
#include <cstdint>

#include "sdk/frame/host_records.h"

// "bool", "signed", ..., "structure"; "" for Null and for any code above 10.
const char* PluginHostValueKindName(uint32_t kind);

namespace Drex {

class BindingRegistry;
class Value;

// Converts a host value tree into target. On failure returns false and stores the message in status
// (PluginHostResult::SetError; status may be null); target then keeps what was converted before the
// failing element or member. name only appears in messages: "<result>" for event payloads and response
// bodies, the parameter's name for request parameters.
//
// The tree is the host's input: a kind above 10, a null text, a null array with a count above 0, a
// member without a key, more than Value::kMaxElements elements and more than kMaxValueDepth containers
// nested in one another are refused, never followed. Arrays shared by several parts of the tree are
// read each time they are reached; a tree that makes more than 262144 values or 16 MiB of texts, keys
// and blobs in all is refused (so is a cycle, at the depth bound). A null source converts like a Null
// value.
bool FromHostValue(PluginHostResult* status, Value* target, const PluginHostValue* source, const char* name);

// Converts a value tree into target, which must be zero-filled (or Reset) on entry; the caller releases it
// with PluginHostValue::Reset. With a registry, enum values whose enumerator is registered cross as its
// name, any other enum value as its number. Fails only when no memory is left: the parts that could not
// be allocated stay Null, the message is stored in status (when given; SetError Resets status->value) and
// the result is false.
bool ToHostValue(PluginHostResult* status, PluginHostValue* target, const Value* source,
                 const BindingRegistry* registry);

// Resets a plugin-owned host value when the scope ends, also on early returns.
class HostValueGuard {
public:
    explicit HostValueGuard(PluginHostValue* value) : value_(value) {}
    ~HostValueGuard() {
        if (value_ != nullptr) PluginHostValue::Reset(value_);
    }
    HostValueGuard(const HostValueGuard&) = delete;
    HostValueGuard& operator=(const HostValueGuard&) = delete;

    // Hands the value on: the guard no longer releases it.
    void Release() { value_ = nullptr; }

private:
    PluginHostValue* value_;
};

// Releases a standalone status record (value and owned error text) when the scope ends.
class HostResultGuard {
public:
    explicit HostResultGuard(PluginHostResult* result) : result_(result) {}
    ~HostResultGuard() {
        if (result_ != nullptr) PluginHostResult::Reset(result_);
    }
    HostResultGuard(const HostResultGuard&) = delete;
    HostResultGuard& operator=(const HostResultGuard&) = delete;

    void Release() { result_ = nullptr; }

private:
    PluginHostResult* result_;
};

}  // namespace Drex
