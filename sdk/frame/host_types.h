#pragma once
// The records and events that the host shares with every plugin: resource events of other plugins,
// legacy-service messages and invoke answers, service-proxy messages and the plugin manager's state.
//
// Each module registers them in its binding registry at load, before the plugin's own API, so that event
// payloads convert into these records and the API description lists them. All carry the tag "dclient".
#include <cstdint>
#include <string>

#include "sdk/binding/type_id.h"
#include "sdk/binding/value.h"

namespace Drex {
class BindingRegistry;
}

enum class PluginManagerState : int32_t {
    NotReady = 0,
    PluginsInitialized = 1,
};

enum class PluginResourceEventType : int32_t {
    Create = 0,
    Update = 1,
    Delete = 2,
};

// Declared for the host; nothing in the plugin reads or writes it.
struct PluginManagerResource {
    PluginManagerState state = PluginManagerState::NotReady;
};

// Payload of "OnJsonApiEvent" and its per-path forms: the resource path, what happened to it, and the
// resource's content.
struct PluginResourceEvent {
    std::string uri;
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    Drex::Value data;
};

// Payload of a legacy-service message event: typeName is the message's legacy class name.
struct PluginLcdsEvent {
    std::string clientId;
    std::string subtopic;
    std::string typeName;
    Drex::Value body;
};

// Answer of the legacy-service invoke request: the class name of the returned object and the object.
struct PluginLcdsResponse {
    std::string typeName;
    Drex::Value body;
};

// Payload of the three service-proxy events.
struct PluginServiceProxyResponse {
    std::string uuid;
    std::string serviceName;
    std::string methodName;
    std::string payload;
    std::string status;
    std::string error;
};

KUA_TYPE_SPELLING(PluginManagerState, "enum PluginManagerState");
KUA_TYPE_SPELLING(PluginResourceEventType, "enum PluginResourceEventType");
KUA_TYPE_SPELLING(PluginManagerResource, "struct PluginManagerResource");
KUA_TYPE_SPELLING(PluginResourceEvent, "struct PluginResourceEvent");
KUA_TYPE_SPELLING(PluginLcdsEvent, "struct PluginLcdsEvent");
KUA_TYPE_SPELLING(PluginLcdsResponse, "struct PluginLcdsResponse");
KUA_TYPE_SPELLING(PluginServiceProxyResponse, "struct PluginServiceProxyResponse");

namespace Drex {

// The tag of every host-interface type and event.
inline constexpr const char* kHostInterfaceTag = "dclient";

// The host events, in registration order.
inline constexpr const char* kOnJsonApiEvent = "OnJsonApiEvent";
inline constexpr const char* kOnLcdsEvent = "OnLcdsEvent";
inline constexpr const char* kOnServiceProxyUuidEvent = "OnServiceProxyUuidEvent";
inline constexpr const char* kOnServiceProxyMethodEvent = "OnServiceProxyMethodEvent";
inline constexpr const char* kOnServiceProxyAsyncEvent = "OnServiceProxyAsyncEvent";

// Registers, in this order, PluginManagerState, PluginManagerResource, PluginResourceEventType,
// PluginResourceEvent, PluginLcdsEvent, PluginLcdsResponse, PluginServiceProxyResponse and the five host
// events. Idempotent: what is registered already stays as it is.
void RegisterHostInterfaceTypes(BindingRegistry* registry);

}  // namespace Drex
