#pragma once
// Built-in binding records.
//
// Every binding registry registers these when it is initialised (Drex::BindingRegistry::Initialize),
// before anything else: the help records (help.h), the states of an asynchronous operation, the data of
// generic, callback and asynchronous events, and the event "OnCallback". Every one carries the tag
// "$builtin"; the asynchronous ones also "async".
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/binding/type_id.h"
#include "sdk/binding/value.h"

namespace Drex {
class BindingRegistry;

// Registers the built-in records in order; a record already registered is left as it is.
void RegisterBuiltins(BindingRegistry* registry);
}  // namespace Drex

enum class BindingAsyncState : int32_t {
    None = 0,        // invalid state
    Running = 1,     // in flight
    Cancelling = 2,  // cancelling has been asked for
    Cancelled = 3,
    Succeeded = 4,
    Failed = 5,
};

struct BindingGenericEvent {
    Drex::Value data;
};

struct BindingCallbackEvent {
    uint32_t id = 0;
    std::vector<Drex::Value> parameters;
};

struct BindingGenericAsyncEvent {
    uint32_t asyncToken = 0;
    Drex::Value data;
};

struct BindingAsyncFailureEvent {
    uint32_t asyncToken = 0;
    std::string error;
};

struct BindingAsyncCancelEvent {
    uint32_t asyncToken = 0;
};

KUA_TYPE_SPELLING(BindingAsyncState, "enum BindingAsyncState");
KUA_TYPE_SPELLING(BindingGenericEvent, "struct BindingGenericEvent");
KUA_TYPE_SPELLING(BindingCallbackEvent, "struct BindingCallbackEvent");
KUA_TYPE_SPELLING(BindingGenericAsyncEvent, "struct BindingGenericAsyncEvent");
KUA_TYPE_SPELLING(BindingAsyncFailureEvent, "struct BindingAsyncFailureEvent");
KUA_TYPE_SPELLING(BindingAsyncCancelEvent, "struct BindingAsyncCancelEvent");
