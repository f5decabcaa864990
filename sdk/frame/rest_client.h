#pragma once
// The REST client: how the plugin talks to the rest of the client program.
//
// Every outgoing request (a GET of another plugin's resource, a POST of a gameflow event, a legacy-service
// invoke, a telemetry event) is one synchronous call of host function 0 with a PluginHostRequest and a
// zeroed PluginHostResponse. The client turns typed parameters into host values, sends, checks the host's
// error text, reads the body (inline value or stream), converts it to the caller's native type through the
// binding layer, and hands back a Drex::MaybeType<Drex::Failure, T>; it never throws.
//
//     Drex::MaybeType<Drex::Failure, std::vector<Api::Queue>> queues =
//         Request<std::vector<Api::Queue>>(Drex::HttpMethod::Get, "/kua-game-queues/v1/queues");
//     if (queues.IsFailed()) ... queues.GetFailure().Message() ...
//
// Parameters are positional (their names are null) and travel in argument order; each is a registered
// record (a structure through its type record), a std::string or const char* (a string), a
// std::vector<Drex::Value> (a collection) or a Drex::RequestFields map (one structure with a string member
// per entry: the untyped form, Request<void>(method, url, fields)). How the host reads them is the host's
// business.
//
// The module mixes RestClient in and supplies the four hooks: the host request, the yield between pieces
// of a streamed body, its binding registry and its host context.
#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/failure.h"
#include "sdk/binding/value.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/route.h"

namespace Drex {

// Field name to text: the untyped parameter of telemetry events.
using RequestFields = std::unordered_map<std::string, std::string>;

namespace RestMessage {
inline constexpr const char* kNotSent =
    "Request not sent: Error converting parameters for {method} {url}: {error}";
inline constexpr const char* kErrorResponse = "Error response for {method} {url}: {error}";
inline constexpr const char* kStreamFailed = "Error reading streamed response for {method} {url}: {error}";
inline constexpr const char* kConvertFailed = "Error converting response for {method} {url}: {error}";
inline constexpr const char* kStreamReadError = "Stream read error";
}  // namespace RestMessage

// Size of one read of a streamed body.
inline constexpr uint32_t kStreamPieceSize = 4096;
// The most that is reserved up front for a streamed body, whatever size the host announces; a larger body
// still arrives whole, the text just grows as it comes.
inline constexpr uint64_t kStreamReserveLimit = 1u << 20;

namespace RestDetail {

// The positional parameters of one request. The host values are the plugin's and are Reset when the list
// goes, after the host call or after a conversion failure.
class ParameterList {
public:
    explicit ParameterList(size_t count);
    ~ParameterList();
    ParameterList(const ParameterList&) = delete;
    ParameterList& operator=(const ParameterList&) = delete;

    // Appends converted as a host value. False, with the message in *error, when converted failed (or no
    // memory was left for the host value).
    bool Add(const ValueResult& converted, const BindingRegistry* registry, std::string* error);

    // Null when there is no parameter.
    PluginHostParameter* Data() { return items_.empty() ? nullptr : items_.data(); }
    uint32_t Count() const { return static_cast<uint32_t>(items_.size()); }

private:
    std::vector<PluginHostParameter> items_;
};

// Parameter values by native type.
ValueResult ParameterValue(const std::string& text, const BindingRegistry* registry);
ValueResult ParameterValue(const char* text, const BindingRegistry* registry);
ValueResult ParameterValue(const std::vector<Value>& values, const BindingRegistry* registry);
ValueResult ParameterValue(const RequestFields& fields, const BindingRegistry* registry);

template <class P>
requires ConversionDetail::Record<P> &&(!std::is_same_v<P, RequestFields>)ValueResult
    ParameterValue(const P& record, const BindingRegistry* registry) {
    ValueResult result;
    StructToValue(&result, &record, FindType(StaticType::Id<P>(), registry), registry);
    return result;
}

// Calls the response's free function, when the host set one, as the scope ends.
class ResponseGuard {
public:
    explicit ResponseGuard(PluginHostResponse* response) : response_(response) {}
    ~ResponseGuard();
    ResponseGuard(const ResponseGuard&) = delete;
    ResponseGuard& operator=(const ResponseGuard&) = delete;

private:
    PluginHostResponse* response_;
};

Failure ParameterFailure(HttpMethod method, const std::string& url, const std::string& error);
Failure ConversionFailure(HttpMethod method, const std::string& url, const std::string& error);

}  // namespace RestDetail

class RestClient {
public:
    // Converts the parameters, sends, checks the error text. The response stays filled for the caller, who
    // hands it back through its free function.
    template <class... P>
    MaybeType<Failure, void> SendRequest(PluginHostResponse& response, HttpMethod method,
                                         const std::string& url, const P&... parameters) {
        [[maybe_unused]] const BindingRegistry* registry = RestRegistry();
        RestDetail::ParameterList list(sizeof...(P));
        std::string error;
        // Left fold over &&: the first parameter that fails stops the conversion.
        const bool converted =
            (true && ... && list.Add(RestDetail::ParameterValue(parameters, registry), registry, &error));
        if (!converted) return RestDetail::ParameterFailure(method, url, error);
        return Send(response, method, url, list);
    }

    // SendRequest, then the body read and converted to T (nothing of it for T = void), then the response
    // released.
    template <class T, class... P>
    MaybeType<Failure, T> Request(HttpMethod method, const std::string& url, const P&... parameters) {
        PluginHostResponse response{};
        // Declared before the result is made, so the host's free runs after the body has been dealt with.
        RestDetail::ResponseGuard release(&response);
        MaybeType<Failure, void> sent = SendRequest(response, method, url, parameters...);
        if constexpr (std::is_void_v<T>) {
            return sent;
        } else {
            if (sent.IsFailed()) return MaybeType<Failure, T>(std::move(sent.GetFailure()));
            Value body;
            Failure failure;
            if (!ReadBody(response, method, url, &body, &failure))
                return MaybeType<Failure, T>(std::move(failure));
            const BindingRegistry* registry = RestRegistry();
            T result{};
            ValueResult status;
            ConversionDetail::FromValue<T>(&status, result, &body, "<result>",
                                           NativeTypeRef<T>(registry).type, registry);
            if (!status.ok) return RestDetail::ConversionFailure(method, url, status.GetError());
            return MaybeType<Failure, T>(std::move(result));
        }
    }

    // Reads a streamed body as JSON, in pieces of kStreamPieceSize bytes, giving the host a turn after a
    // short piece while more is announced. A Shutdown during such a turn ends the read with the failure
    // kClosedDuringWait. The stream is released in every outcome.
    ValueResult ReadStream(const PluginHostResponse& response);

protected:
    RestClient() = default;
    ~RestClient() = default;
    RestClient(const RestClient&) = default;
    RestClient& operator=(const RestClient&) = default;

    // Host function 0; returns when the response is filled.
    virtual uint32_t RestHostRequest(PluginHostResponse* response, const PluginHostRequest* request) = 0;
    // One turn for the host between pieces of a streamed body. False when the module was shut down
    // (during the turn or before it): the rest of the body is not read.
    virtual bool RestYield() = 0;
    // Converts records and enums; may be null.
    virtual const BindingRegistry* RestRegistry() const = 0;
    // Word 1 of the host handle, written into every request.
    virtual uint32_t RestHostContext() const = 0;

private:
    MaybeType<Failure, void> Send(PluginHostResponse& response, HttpMethod method, const std::string& url,
                                  RestDetail::ParameterList& parameters);
    // The body of a filled response as a value: the stream when there is one, else the inline value.
    bool ReadBody(const PluginHostResponse& response, HttpMethod method, const std::string& url, Value* body,
                  Failure* failure);
};

}  // namespace Drex
