/*
 * Describes the host's shared enums and records to a binding registry, so that generic code can
 * reach them by name, type id and field offset. RegisterHostInterfaceTypes drives everything:
 * enums are registered in place, records through RegisterRecord, and the events last through
 * RegisterHostEvent. The order matters, since an event looks up its payload type by id in the same
 * registry. The registry holds all the state; nothing is kept here.
 */
#include "sdk/frame/host_types.h"

#include <cstddef>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"

namespace Drex {

namespace {

// T supplies the size and the type id, while fill adds the fields to the new builder. The final
// false marks a non-enum type; the enums below pass true and so don't go through this helper.
template <class T, class Fill>
void RegisterRecord(BindingRegistry* registry, const char* name, Fill fill) {
    TypeBuilder builder = registry->RegisterType(sizeof(T), name, StaticType::Id<T>(), false);
    // Leaving before fill keeps a repeated call from adding the fields and the tag a second time.
    if (!builder.IsNew()) return;
    fill(builder);
    builder.Tag(kHostInterfaceTag);
}

// T must already be registered, because the FindType result goes straight into the event as its
// payload type.
template <class T>
void RegisterHostEvent(BindingRegistry* registry, const char* name, const char* description) {
    EventBuilder builder = registry->RegisterEvent(name, registry->FindType(StaticType::Id<T>()));
    builder.Description(description).Tag(kHostInterfaceTag);
}

}  // namespace

void RegisterHostInterfaceTypes(BindingRegistry* registry) {
    if (registry == nullptr) return;

    {
        TypeBuilder builder = registry->RegisterType(sizeof(PluginManagerState), "PluginManagerState",
                                                     StaticType::Id<PluginManagerState>(), true);
        if (builder.IsNew()) {
            // The numbers are written out by hand and must match the enumerators in the header.
            builder.AddEnumValue("NotReady", 0).AddEnumValue("PluginsInitialized", 1).Tag(kHostInterfaceTag);
        }
    }
    // Each enum goes before the record that uses it, so that the field takes the enum's record.
    RegisterRecord<PluginManagerResource>(registry, "PluginManagerResource", [](TypeBuilder& b) {
        // The template argument must name the member's declared type, since offsetof supplies only
        // its position.
        b.Field<PluginManagerState>("state", offsetof(PluginManagerResource, state));
    });
    {
        TypeBuilder builder =
            registry->RegisterType(sizeof(PluginResourceEventType), "PluginResourceEventType",
                                   StaticType::Id<PluginResourceEventType>(), true);
        if (builder.IsNew()) {
            // A new enumerator needs an entry here too; ToHostValue sends an enum value without a
            // registered name as its number.
            builder.AddEnumValue("Create", 0)
                .AddEnumValue("Update", 1)
                .AddEnumValue("Delete", 2)
                .Tag(kHostInterfaceTag);
        }
    }
    RegisterRecord<PluginResourceEvent>(registry, "PluginResourceEvent", [](TypeBuilder& b) {
        b.Field<std::string>("uri", offsetof(PluginResourceEvent, uri))
            .Field<PluginResourceEventType>("eventType", offsetof(PluginResourceEvent, eventType))
            .Field<Value>("data", offsetof(PluginResourceEvent, data));
    });
    RegisterRecord<PluginLcdsEvent>(registry, "PluginLcdsEvent", [](TypeBuilder& b) {
        b.Field<std::string>("clientId", offsetof(PluginLcdsEvent, clientId))
            .Field<std::string>("subtopic", offsetof(PluginLcdsEvent, subtopic))
            .Field<std::string>("typeName", offsetof(PluginLcdsEvent, typeName))
            .Field<Value>("body", offsetof(PluginLcdsEvent, body));
    });
    RegisterRecord<PluginLcdsResponse>(registry, "PluginLcdsResponse", [](TypeBuilder& b) {
        b.Field<std::string>("typeName", offsetof(PluginLcdsResponse, typeName))
            .Field<Value>("body", offsetof(PluginLcdsResponse, body));
    });
    RegisterRecord<PluginServiceProxyResponse>(registry, "PluginServiceProxyResponse", [](TypeBuilder& b) {
        b.Field<std::string>("uuid", offsetof(PluginServiceProxyResponse, uuid))
            .Field<std::string>("serviceName", offsetof(PluginServiceProxyResponse, serviceName))
            .Field<std::string>("methodName", offsetof(PluginServiceProxyResponse, methodName))
            .Field<std::string>("payload", offsetof(PluginServiceProxyResponse, payload))
            .Field<std::string>("status", offsetof(PluginServiceProxyResponse, status))
            .Field<std::string>("error", offsetof(PluginServiceProxyResponse, error));
    });

    RegisterHostEvent<PluginResourceEvent>(registry, kOnJsonApiEvent, "Fired when a resource is changed.");
    RegisterHostEvent<PluginLcdsEvent>(registry, kOnLcdsEvent,
                                       "Fired when a message is received over the LCDS connection.");
    // This event and the next two look up the same type id, so they share one payload record.
    RegisterHostEvent<PluginServiceProxyResponse>(
        registry, kOnServiceProxyUuidEvent, "Fired when a uuid-based service proxy message is received.");
    RegisterHostEvent<PluginServiceProxyResponse>(
        registry, kOnServiceProxyMethodEvent, "Fired when a method-based service proxy message is received.");
    RegisterHostEvent<PluginServiceProxyResponse>(registry, kOnServiceProxyAsyncEvent,
                                                  "Fired when an async service proxy message is received.");
}

}  // namespace Drex
