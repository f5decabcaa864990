#pragma once
// Legacy-service calls.
//
// The legacy platform service ("LCDS") is reached only through the login plugin's invoke resource: a call
// is a POST of "/kua-login/v1/session/invoke" whose three positional parameters are the service
// destination, the method and a collection of the call's arguments, and whose answer is a
// PluginLcdsResponse {typeName, body}. Native arguments go out as values annotated with their legacy class
// names (the member "__class"); the answer comes back as a native T after its class has been checked
// against the class that T is registered under.
//
//     std::future<Drex::MaybeType<Drex::Failure, Lcds::SearchingForMatchNotification>> attached =
//         Drex::LcdsCall<Lcds::SearchingForMatchNotification>(module, registry, classNames,
//                                                             "matchmakerService", "attachToQueue", params);
//
// The host request is synchronous, so the future is settled when the call returns; awaiting it never
// gives the host a turn. Nothing here logs: callers decide what a failure means.
#include <cstdint>
#include <future>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/failure.h"
#include "sdk/binding/json.h"
#include "sdk/binding/lcds_class_names.h"
#include "sdk/binding/type_id.h"
#include "sdk/binding/value.h"
#include "sdk/frame/host_types.h"
#include "sdk/frame/rest_client.h"

namespace Drex {

inline constexpr const char* kLcdsInvokeUrl = "/kua-login/v1/session/invoke";

namespace LcdsMessage {
inline constexpr const char* kParameters = "Couldn't convert LCDS call parameters: {error}";
inline constexpr const char* kUnexpectedClass =
    "Expected '{expected}' as LCDS response for {destination}.{method}, but got '{actual}'";
inline constexpr const char* kNotConverted = "Couldn't convert LCDS DTO {name} to C++ from {json}";
}  // namespace LcdsMessage

// Native type id (StaticType::Id(...)->id) to legacy class name.
using LcdsTypeClassMap = std::unordered_map<uint32_t, std::string>;

// The module's two class-name tables, filled when the plugin registers its legacy-service types and only
// read afterwards.
class LcdsClassNames {
public:
    // Notes className under the registered name, then under the native type's id.
    void Add(const std::string& registeredName, const TypeId* type, const std::string& className);

    // The class a reply of type must carry; null when the type has none.
    const std::string* FindByType(const TypeId* type) const;
    const LcdsClassNameMap& ByName() const { return byName_; }
    const LcdsTypeClassMap& ByTypeId() const { return byTypeId_; }

    // Annotates value as an instance of ref's type (lcds_class_names.h).
    void Annotate(Value& value, const TypeRef& ref) const { AddLcdsClassNames(byName_, value, ref); }

private:
    LcdsClassNameMap byName_;
    LcdsTypeClassMap byTypeId_;
};

namespace LcdsDetail {

// One call argument as a value: a registered record through its type record, a text, a bool or an int32.
template <class A>
void ArgumentValue(ValueResult* result, const A& argument, const BindingRegistry* registry) {
    if constexpr (std::is_same_v<A, std::string> || std::is_same_v<A, bool>) {
        result->value = argument;
    } else if constexpr (std::is_same_v<A, int32_t>) {
        result->value = static_cast<int64_t>(argument);
    } else {
        static_assert(ConversionDetail::Record<A>,
                      "legacy-service arguments are records, texts, bools or int32");
        StructToValue(result, &argument, FindType(StaticType::Id<A>(), registry), registry);
    }
}

template <class A>
bool AppendArgument(std::vector<Value>& arguments, const A& argument, const BindingRegistry* registry,
                    const LcdsClassNames& classNames, std::string* error) {
    ValueResult converted;
    ArgumentValue(&converted, argument, registry);
    if (!converted.ok) {
        *error = converted.GetError();
        return false;
    }
    classNames.Annotate(converted.value, GetTypeRef(StaticType::Id<A>(), registry));
    arguments.push_back(std::move(converted.value));
    return true;
}

}  // namespace LcdsDetail

// The typed call. client sends (the module), registry converts, classNames annotates and checks.
template <class T, class... A>
std::future<MaybeType<Failure, T>> LcdsCall(RestClient& client, const BindingRegistry* registry,
                                            const LcdsClassNames& classNames, const std::string& destination,
                                            const std::string& method, const A&... arguments) {
    std::promise<MaybeType<Failure, T>> promise;
    std::future<MaybeType<Failure, T>> future = promise.get_future();

    std::vector<Value> list;
    list.reserve(sizeof...(A));
    std::string error;
    // Left fold over &&: the first argument that fails stops the conversion, and nothing is sent.
    const bool converted =
        (true && ... && LcdsDetail::AppendArgument(list, arguments, registry, classNames, &error));
    if (!converted) {
        promise.set_value(Failure(LcdsMessage::kParameters, error.c_str()));
        return future;
    }

    if constexpr (std::is_void_v<T>) {
        // The reply is not read at all.
        promise.set_value(client.Request<void>(HttpMethod::Post, kLcdsInvokeUrl, destination, method, list));
    } else {
        MaybeType<Failure, PluginLcdsResponse> reply =
            client.Request<PluginLcdsResponse>(HttpMethod::Post, kLcdsInvokeUrl, destination, method, list);
        if (reply.IsFailed()) {
            promise.set_value(std::move(reply.GetFailure()));
            return future;
        }
        const PluginLcdsResponse& response = reply.GetValue();
        if (response.body.IsEmpty()) {
            // An empty failure: failed, without a message.
            promise.set_value(MaybeType<Failure, T>());
            return future;
        }
        if (const std::string* expected = classNames.FindByType(StaticType::Id<T>());
            expected != nullptr && *expected != response.typeName) {
            promise.set_value(
                Failure(LcdsMessage::kUnexpectedClass, *expected, destination, method, response.typeName));
            return future;
        }
        T result{};
        ValueResult status;
        ConversionDetail::FromValue<T>(&status, result, &response.body, "<value>",
                                       NativeTypeRef<T>(registry).type, registry);
        if (!status.ok) {
            // The conversion's own message is not carried; the body is, as compact JSON.
            const std::string json = Json::Write(response.body);
            promise.set_value(Failure(LcdsMessage::kNotConverted, StaticType::Name<T>()->text, json.c_str()));
            return future;
        }
        promise.set_value(MaybeType<Failure, T>(std::move(result)));
    }
    return future;
}

// The call followed by the module's Await on its future; since the future is settled, nothing waits.
// module is the AppModule, whose LcdsCall and Await are used.
template <class T, class Module, class... A>
MaybeType<Failure, T> LcdsCallSync(Module& module, const std::string& destination, const std::string& method,
                                   const A&... arguments) {
    return module.template Await<T>(module.template LcdsCall<T>(destination, method, arguments...));
}

}  // namespace Drex
