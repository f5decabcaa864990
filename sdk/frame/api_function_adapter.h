#pragma once
// Route handlers: the objects that hold an endpoint's callable and turn argument values into its native
// arguments, call it and turn what it returns into a Drex::ApiCallResult.
//
// A callable returns either a Drex::HandlerResult<T> (a T, or an error answer) or a Drex::ApiCallResult.
// Its parameters are native types that conversion.h converts (numbers, texts, Drex::Value, registered
// enums and records, optionals and vectors of these); a first parameter of type Drex::ApiCallContext& (or
// const&) receives the per-call request record instead of a converted argument.
//
//     Drex::HandlerResult<Resource> GetResource(int32_t id) {
//         if (id != 1) return Drex::NotFound("No such resource.");
//         return resource;
//     }
//
// The route declaration (api_scope.h) makes one Drex::TypedApiFunctionAdapter<Signature> per endpoint;
// the endpoint record owns it. The dispatcher uses it in this order: ParseArguments, then (while the
// result is ok) GetParameterTypeId and Invoke, then FreeArguments of the pack ParseArguments returned.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/binding/api_call_result.h"
#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/type_id.h"
#include "sdk/binding/value.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/http_error.h"

namespace Drex {

// The two parameter identities through which a handler asks for the request context: that of
// ApiCallContext (a callable taking ApiCallContext&) and that of const ApiCallContext&.
const TypeId* RequestContextTypeId();
const TypeId* ConstRequestContextTypeId();
// True for either identity (compared by id).
bool IsRequestContextType(const TypeId* typeId);

// The answer of a typed handler: a value, or an error answer (error.ok false).
template <class T>
struct HandlerResult {
    HandlerResult() = default;
    HandlerResult(T result) : value(std::move(result)) {}
    HandlerResult(HttpErrorResult&& answer) : error(std::move(answer)) {}

    T value{};
    HttpErrorResult error;
};

class ApiFunctionAdapter {
public:
    ApiFunctionAdapter(EndpointInfo* endpoint, ApiRegistry* registry)
        : endpoint_(endpoint), registry_(registry) {}
    ApiFunctionAdapter(const ApiFunctionAdapter&) = delete;
    ApiFunctionAdapter& operator=(const ApiFunctionAdapter&) = delete;

    // Converts the argument values into a new native argument pack; failures go into result. The pack is
    // returned also when a conversion failed and must be given to FreeArguments.
    virtual void* ParseArguments(ApiCallResult& result, std::vector<Value>& arguments,
                                 uint32_t hostContext) = 0;
    // Calls the callable with the pack (and context, for a handler that asks for it) and fills result.
    virtual void Invoke(ApiCallResult& result, ApiCallContext* context, void* arguments,
                        uint32_t hostContext) = 0;
    virtual void FreeArguments(void* arguments) = 0;
    virtual const void* GetCallable() const = 0;
    // The identity of the callable's request-context parameter; that of void when it takes none.
    virtual const TypeId* GetParameterTypeId() const = 0;
    virtual ~ApiFunctionAdapter();

    ApiRegistry* GetRegistry() const { return registry_; }
    EndpointInfo* GetEndpoint() const { return endpoint_; }
    // The function record reached through the endpoint; null without an endpoint record.
    FunctionInfo* GetFunction() const;
    // The record of the function's result type reference; null when there is none.
    const TypeInfo* GetResultTypeId() const;
    // Argument i's name; "" without an endpoint record or such an argument.
    const char* GetArgumentName(uint32_t index) const;
    // The record of argument i's native type reference; null when there is none.
    const TypeInfo* GetArgumentType(uint32_t index) const;

private:
    EndpointInfo* endpoint_;
    ApiRegistry* registry_;
};

namespace ApiBinding {

template <class A>
inline constexpr bool kIsContextParameter =
    std::is_reference_v<A>&& std::is_same_v<std::remove_cvref_t<A>, ApiCallContext>;

// How a callable of one signature is called: its converted arguments, its request-context parameter.
template <class Signature>
struct CallShape;

template <class R, class... A>
struct CallShape<R(A...)> {
    static_assert((!kIsContextParameter<A> && ...), "the request context can only be the first parameter");
    using Result = R;
    using Arguments = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr uint32_t kArgumentCount = sizeof...(A);

    static const TypeId* ParameterTypeId() { return StaticType::Id<void>(); }
    template <class F>
    static R Call(F& callable, ApiCallContext*, Arguments& arguments) {
        return std::apply(callable, arguments);
    }
};

template <class R, class... A>
struct CallShape<R(ApiCallContext&, A...)> : CallShape<R(A...)> {
    static const TypeId* ParameterTypeId() { return RequestContextTypeId(); }
    template <class F>
    static R Call(F& callable, ApiCallContext* context, typename CallShape<R(A...)>::Arguments& arguments) {
        ApiCallContext empty;
        ApiCallContext& request = context != nullptr ? *context : empty;
        return std::apply([&](auto&... native) { return callable(request, native...); }, arguments);
    }
};

template <class R, class... A>
struct CallShape<R(const ApiCallContext&, A...)> : CallShape<R(ApiCallContext&, A...)> {
    static const TypeId* ParameterTypeId() { return ConstRequestContextTypeId(); }
};

// head becomes answer; the texts and headers move only when either side has some (a typed handler's
// success answers with an empty head).
inline void StoreHead(ResponseHead& head, ResponseHead&& answer) {
    head.status = answer.status;
    if (!head.statusText.empty() || !answer.statusText.empty())
        head.statusText = std::move(answer.statusText);
    if (!head.headers.empty() || !answer.headers.empty()) head.headers = std::move(answer.headers);
}

// What a callable's answer becomes in the call result.
template <class R>
struct ResultShape {
    static_assert(std::is_same_v<R, ApiCallResult>,
                  "a handler returns Drex::HandlerResult<T> or Drex::ApiCallResult");
    static TypeRef NativeRef(const BindingRegistry*) {
        return TypeRef{static_cast<uint32_t>(BindingKind::Object), 0, nullptr};
    }
    static void Store(ApiCallResult& result, ApiCallResult&& answer, const FunctionInfo*,
                      const BindingRegistry*) {
        result = std::move(answer);
    }
};

template <class T>
struct ResultShape<HandlerResult<T>> {
    static TypeRef NativeRef(const BindingRegistry* registry) { return NativeTypeRef<T>(registry); }
    static void Store(ApiCallResult& result, HandlerResult<T>&& answer, const FunctionInfo* function,
                      const BindingRegistry* registry) {
        if (!answer.error.ok) {
            result.SetError(answer.error.message);
        } else {
            // The function's result record; a handler without one looks the type up itself.
            const TypeInfo* type =
                function != nullptr ? function->result.type : NativeTypeRef<T>(registry).type;
            // Converted straight into the body, which the answer replaces together with any stream.
            result.body.Reset();
            result.Stream().reset();
            ConversionDetail::ToValue<T>(&result.body, answer.value, type, registry);
        }
        result.contentFlag = answer.error.contentFlag;
        result.contentKind = answer.error.contentKind;
        StoreHead(result.head, std::move(answer.error.head));
    }
};

// Converts the argument values into the pack, argument by argument, up to the first failure. Names and
// type records come from the function record; without one, types are looked up in the registry.
template <class Arguments, size_t... I>
void ParseEach(ValueResult& status, Arguments& pack, const std::vector<Value>& values,
               const FunctionInfo* function, const BindingRegistry* registry, std::index_sequence<I...>) {
    [[maybe_unused]] auto parseOne = [&](auto& native, size_t index) {
        using T = std::remove_cvref_t<decltype(native)>;
        if (!status.ok) return;
        const Value* input = index < values.size() ? &values[index] : &Value::EmptyValue();
        const ArgumentInfo* argument =
            function != nullptr && index < function->arguments.size() ? &function->arguments[index] : nullptr;
        const char* name = argument != nullptr ? argument->name.c_str() : "";
        const TypeInfo* type = function != nullptr ? (argument != nullptr ? argument->type.type : nullptr)
                                                   : NativeTypeRef<T>(registry).type;
        ConversionDetail::FromValue<T>(&status, native, input, name, type, registry);
    };
    (parseOne(std::get<I>(pack), I), ...);
}

template <class Shape>
typename Shape::Arguments* ParseArguments(ApiCallResult& result, const std::vector<Value>& values,
                                          const FunctionInfo* function, const BindingRegistry* registry) {
    using Arguments = typename Shape::Arguments;
    auto* pack = new Arguments();
    ValueResult status;
    ParseEach(status, *pack, values, function, registry,
              std::make_index_sequence<std::tuple_size_v<Arguments>>());
    if (!status.ok) result.SetError(status.GetError());
    return pack;
}

// Sets the function's result reference and the native references of its arguments.
template <class Arguments, size_t... I>
void DescribeArguments([[maybe_unused]] FunctionInfo* function,
                       [[maybe_unused]] const BindingRegistry* registry, std::index_sequence<I...>) {
    (FunctionInfo::SetArgumentType(function, static_cast<uint32_t>(I),
                                   NativeTypeRef<std::tuple_element_t<I, Arguments>>(registry),
                                   kNativeOptional<std::tuple_element_t<I, Arguments>>),
     ...);
}

template <class Signature>
void DescribeFunction(FunctionInfo* function, const BindingRegistry* registry) {
    using Shape = CallShape<Signature>;
    function->result = ResultShape<typename Shape::Result>::NativeRef(registry);
    DescribeArguments<typename Shape::Arguments>(
        function, registry, std::make_index_sequence<std::tuple_size_v<typename Shape::Arguments>>());
}

}  // namespace ApiBinding

// The route handler of one callable signature; holds a copy of the callable.
template <class Signature>
class TypedApiFunctionAdapter final : public ApiFunctionAdapter {
    using Shape = ApiBinding::CallShape<Signature>;
    using Arguments = typename Shape::Arguments;

public:
    TypedApiFunctionAdapter(EndpointInfo* endpoint, ApiRegistry* registry, std::function<Signature> callable)
        : ApiFunctionAdapter(endpoint, registry), callable_(std::move(callable)) {}

    void* ParseArguments(ApiCallResult& result, std::vector<Value>& arguments, uint32_t) override {
        return ApiBinding::ParseArguments<Shape>(result, arguments, GetFunction(), GetRegistry());
    }

    void Invoke(ApiCallResult& result, ApiCallContext* context, void* arguments, uint32_t) override {
        if (arguments == nullptr || !callable_) return;
        ApiBinding::ResultShape<typename Shape::Result>::Store(
            result, Shape::Call(callable_, context, *static_cast<Arguments*>(arguments)), GetFunction(),
            GetRegistry());
    }

    void FreeArguments(void* arguments) override { delete static_cast<Arguments*>(arguments); }
    const void* GetCallable() const override { return &callable_; }
    const TypeId* GetParameterTypeId() const override { return Shape::ParameterTypeId(); }

private:
    std::function<Signature> callable_;
};

// The function record's own handler: the same callable, called without a request context. The
// dispatcher goes through the endpoint's route handler; this one serves callers of the binding registry.
template <class Signature>
class BoundFunctionHandler final : public FunctionHandler {
    using Shape = ApiBinding::CallShape<Signature>;
    using Arguments = typename Shape::Arguments;

public:
    BoundFunctionHandler(FunctionInfo* function, BindingRegistry* registry, std::function<Signature> callable)
        : FunctionHandler(function, registry), callable_(std::move(callable)) {}

    void* ParseArguments(ApiCallResult& result, std::vector<Value>& arguments) override {
        return ApiBinding::ParseArguments<Shape>(result, arguments, GetFunction(), GetRegistry());
    }

    void Invoke(ApiCallResult& result, void* arguments) override {
        if (arguments == nullptr || !callable_) return;
        ApiBinding::ResultShape<typename Shape::Result>::Store(
            result, Shape::Call(callable_, nullptr, *static_cast<Arguments*>(arguments)), GetFunction(),
            GetRegistry());
    }

    void FreeArguments(void* arguments) override { delete static_cast<Arguments*>(arguments); }
    const void* GetCallable() const override { return &callable_; }

private:
    std::function<Signature> callable_;
};

}  // namespace Drex
