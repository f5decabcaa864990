#pragma once
// Route declaration.
//
// A module declares its REST API in RegisterApi: each registration names a method, a path template and a
// callable, and registers at once a function in the module's Drex::ApiRegistry and that function's
// endpoint record with its route handler. The returned builder goes on with the arguments and the place
// in the request where each is found:
//
//     Drex::ApiScope scope{registry, &tags};
//     scope.Get("/kua-matchmaking/v1/search/errors/{id}", Drex::BindMember(this, &Plugin::GetSearchError))
//         .AddPathArgument("id", "The error's id.");
//     scope.Put("/kua-matchmaking/v1/search", Drex::BindMember(this, &Plugin::PutSearch))
//         .AddBodyArgument("search");
//
// The function's name comes from the method and path (Drex::EndpointFunctionName: GET and
// "/kua-matchmaking/v1/search/errors/{id}" give GetKuaMatchmakingV1SearchErrorsById). Declaring the same
// method and path again keeps the first declaration whole: the second builder changes nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/frame/api_function_adapter.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/route.h"

namespace Drex {

// The name builder of functions and of the module's API: the prefix's first byte, the rest of it in lower
// case and '/', then the text; then ! + - . / _ are dropped and capitalise the next byte, '{' becomes
// "By" and capitalises, '}' is dropped. Null texts count as empty.
std::string MakeApiName(const char* prefix, const char* text);
// MakeApiName(HttpMethodName(method), path).
std::string EndpointFunctionName(uint32_t method, const char* path);

// Goes on with one route declaration. Every operation does nothing when the endpoint record existed
// before the declaration (or the builder has no record).
class ApiFunctionBuilder : public FunctionBuilder {
public:
    ApiFunctionBuilder(FunctionInfo* function, EndpointInfo* endpoint, bool existed)
        : FunctionBuilder(function, existed, 0), endpoint(endpoint) {}
    ApiFunctionBuilder(ApiFunctionBuilder&& other) noexcept;
    ApiFunctionBuilder& operator=(ApiFunctionBuilder&& other) noexcept;

    // The endpoint's route template; one trailing '/' is dropped from a path longer than one byte.
    ApiFunctionBuilder& SetPath(std::string path);
    // The endpoint's method; the method name is emptied.
    ApiFunctionBuilder& SetMethod(uint32_t method);
    ApiFunctionBuilder& SetMethod(HttpMethod method) { return SetMethod(static_cast<uint32_t>(method)); }
    // Replaces the function's tags.
    ApiFunctionBuilder& Tags(const std::vector<std::string>& list);
    // The next argument, found anywhere in the request.
    ApiFunctionBuilder& AddArgument(const char* name, const char* description = "",
                                    const TypeRef* declaredType = nullptr);
    // The next argument, bound from the path capture of its name.
    ApiFunctionBuilder& AddPathArgument(const char* name, const char* description = "",
                                        const TypeRef* declaredType = nullptr);
    // The next argument, bound from the request body.
    ApiFunctionBuilder& AddBodyArgument(const char* name, const char* description = "",
                                        const TypeRef* declaredType = nullptr);

    EndpointInfo* endpoint;

private:
    bool CanChange() const { return endpoint != nullptr && function != nullptr && !existed; }
    void SetNextLocation(ArgumentLocation location);
};

namespace ApiBinding {

// The signature R(A...) of a callable: a function, a function pointer or a class with one call operator.
template <class F>
struct CallableSignature : CallableSignature<decltype(&F::operator())> {};
template <class R, class... A>
struct CallableSignature<R(A...)> {
    using Type = R(A...);
};
template <class R, class... A>
struct CallableSignature<R (*)(A...)> : CallableSignature<R(A...)> {};
template <class C, class R, class... A>
struct CallableSignature<R (C::*)(A...)> : CallableSignature<R(A...)> {};
template <class C, class R, class... A>
struct CallableSignature<R (C::*)(A...) const> : CallableSignature<R(A...)> {};
template <class C, class R, class... A>
struct CallableSignature<R (C::*)(A...) noexcept> : CallableSignature<R(A...)> {};
template <class C, class R, class... A>
struct CallableSignature<R (C::*)(A...) const noexcept> : CallableSignature<R(A...)> {};

}  // namespace ApiBinding

// A callable that calls member function method on object (which must outlive it).
template <class C, class R, class... A>
auto BindMember(C* object, R (C::*method)(A...)) {
    return [object, method](A... arguments) -> R { return (object->*method)(std::forward<A>(arguments)...); };
}
template <class C, class R, class... A>
auto BindMember(const C* object, R (C::*method)(A...) const) {
    return [object, method](A... arguments) -> R { return (object->*method)(std::forward<A>(arguments)...); };
}

// The registration scope of one declaration: the module's registry and its API tags (may be null).
struct ApiScope {
    ApiRegistry* registry = nullptr;
    const std::vector<std::string>* tags = nullptr;

    template <class F>
    ApiFunctionBuilder Get(const char* path, F callable) {
        return Register(static_cast<uint32_t>(HttpMethod::Get), path, std::move(callable));
    }
    template <class F>
    ApiFunctionBuilder Post(const char* path, F callable) {
        return Register(static_cast<uint32_t>(HttpMethod::Post), path, std::move(callable));
    }
    template <class F>
    ApiFunctionBuilder Put(const char* path, F callable) {
        return Register(static_cast<uint32_t>(HttpMethod::Put), path, std::move(callable));
    }
    template <class F>
    ApiFunctionBuilder Delete(const char* path, F callable) {
        return Register(static_cast<uint32_t>(HttpMethod::Delete), path, std::move(callable));
    }

    // The registration that the four above share.
    template <class F>
    ApiFunctionBuilder Register(uint32_t method, const char* path, F callable);
};

template <class F>
ApiFunctionBuilder ApiScope::Register(uint32_t method, const char* path, F callable) {
    using Signature = typename ApiBinding::CallableSignature<F>::Type;
    using Shape = ApiBinding::CallShape<Signature>;
    if (registry == nullptr) return ApiFunctionBuilder(nullptr, nullptr, true);
    const char* routePath = path != nullptr ? path : "";
    const std::string name = EndpointFunctionName(method, routePath);

    FunctionInfo* function = registry->FindFunction(name.c_str());
    if (function == nullptr) {
        function = registry->AddFunction(name.c_str(), Shape::kArgumentCount);
        ApiBinding::DescribeFunction<Signature>(function, registry);
        function->handler = std::make_unique<BoundFunctionHandler<Signature>>(
            function, registry, std::function<Signature>(callable));
    }

    EndpointInfo* endpoint = registry->FindEndpoint(function);
    const bool existed = endpoint != nullptr;
    if (!existed) {
        endpoint = registry->AddEndpoint(function);
        endpoint->handler = std::make_unique<TypedApiFunctionAdapter<Signature>>(
            endpoint, registry, std::function<Signature>(std::move(callable)));
    }

    ApiFunctionBuilder builder(function, endpoint, existed);
    builder.SetPath(routePath).SetMethod(method);
    if (tags != nullptr) builder.Tags(*tags);
    return builder;
}

}  // namespace Drex
