/*
 * Fills a registry with the built-in API description: the help records, the enum of asynchronous
 * states, five event data structs and the OnCallback event. The structs go through one helper
 * template that registers the type and lets a lambda add its fields; the enum and the event use
 * their builders directly. Data flows only into the given registry, which owns the resulting
 * records. The order matters at the end, where the event looks up a struct registered earlier.
 */
#include "sdk/binding/builtins.h"

#include <cstddef>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/help.h"

namespace Drex {

namespace {

// Shared by the asyncToken fields of the three async event structs, so their descriptions stay
// identical.
constexpr const char* kAsyncTokenText = "Asynchronous operation token";

// Registers the struct T under name; for a new record: the fields, the description, then the tags.
template <class T, class Fill>
void RegisterBuiltinRecord(BindingRegistry* registry, const char* name, const char* description, bool async,
                           Fill fill) {
    TypeBuilder builder = registry->RegisterType(sizeof(T), name, StaticType::Id<T>(), false);
    // The builder would ignore changes to an existing record anyway; returning here also avoids
    // running fill.
    if (!builder.IsNew()) return;
    fill(builder);
    // Tags keep the order of adding, so an async record lists "$builtin" first and "async" second.
    builder.Description(description).Tag("$builtin");
    if (async) builder.Tag("async");
}

}  // namespace

// The registry must not be null. A repeated call on the same registry finds the names below and
// leaves their records as they are.
void RegisterBuiltins(BindingRegistry* registry) {
    RegisterHelpRecords(registry);

    {
        // Registered without the helper, which passes false for the enum flag and adds fields
        // rather than enumerators.
        TypeBuilder builder = registry->RegisterType(sizeof(BindingAsyncState), "BindingAsyncState",
                                                     StaticType::Id<BindingAsyncState>(), true);
        if (builder.IsNew()) {
            // The values are literals, so a change to the native enum must be repeated here.
            // Enumerators are stored by name, so iteration gives Cancelled (3), Cancelling (2),
            // Failed (5), None (0), Running (1), Succeeded (4).
            builder.AddEnumValue("None", 0, "Invalid state")
                .AddEnumValue("Running", 1, "The operation is in flight")
                .AddEnumValue("Cancelling", 2, "A request to cancel the operation has been made")
                .AddEnumValue("Cancelled", 3, "The operation was cancelled")
                .AddEnumValue("Succeeded", 4, "The operation completed successfully")
                .AddEnumValue("Failed", 5, "The operation encountered an error")
                .Description("Possible states of an asynchronous operation.")
                .Tag("$builtin")
                .Tag("async");
        }
    }

    RegisterBuiltinRecord<BindingGenericEvent>(
        registry, "BindingGenericEvent", "Represents generic data for an event.", false,
        [](TypeBuilder& b) { b.Field<Value>("data", offsetof(BindingGenericEvent, data), "Event data"); });

    RegisterBuiltinRecord<BindingCallbackEvent>(
        registry, "BindingCallbackEvent", "Represents the parameters of a call to a provided callback.",
        false, [](TypeBuilder& b) {
            b.Field<uint32_t>("id", offsetof(BindingCallbackEvent, id), "ID of the callback being invoked")
                .Field<std::vector<Value>>("parameters", offsetof(BindingCallbackEvent, parameters),
                                           "Callback parameters");
        });

    RegisterBuiltinRecord<BindingGenericAsyncEvent>(
        registry, "BindingGenericAsyncEvent", "Represents generic data for an asynchronous event.", true,
        [](TypeBuilder& b) {
            b.Field<uint32_t>("asyncToken", offsetof(BindingGenericAsyncEvent, asyncToken), kAsyncTokenText)
                .Field<Value>("data", offsetof(BindingGenericAsyncEvent, data), "Event data");
        });

    RegisterBuiltinRecord<BindingAsyncFailureEvent>(
        registry, "BindingAsyncFailureEvent", "Represents a failed asynchronous operation.", true,
        [](TypeBuilder& b) {
            b.Field<uint32_t>("asyncToken", offsetof(BindingAsyncFailureEvent, asyncToken), kAsyncTokenText)
                .Field<std::string>("error", offsetof(BindingAsyncFailureEvent, error), "Error message");
        });

    RegisterBuiltinRecord<BindingAsyncCancelEvent>(
        registry, "BindingAsyncCancelEvent", "Represents a cancelled asynchronous operation.", true,
        [](TypeBuilder& b) {
            b.Field<uint32_t>("asyncToken", offsetof(BindingAsyncCancelEvent, asyncToken), kAsyncTokenText);
        });

    // BindingCallbackEvent must be registered by now, otherwise FindType returns null and the
    // event is recorded without a data type.
    EventBuilder event =
        registry->RegisterEvent("OnCallback", registry->FindType(StaticType::Id<BindingCallbackEvent>()));
    event.Description("Fired when a callback is invoked.").Tag("$builtin");
}

}  // namespace Drex
