// The REST dispatcher: from the host's request record to the route handler and back into the response.
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdk/frame/api_function_adapter.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/host_allocator.h"
#include "sdk/frame/host_value.h"
#include "sdk/frame/request_binding.h"
#include "sdk/frame/route.h"

namespace Drex {

namespace {

constexpr const char* kInvalidFunction = "Invalid function";
constexpr const char* kHandlerFailed = "Internal server error";
// A call that the module does not take now (before Init, after Shutdown): Service Unavailable.
constexpr uint32_t kRefusedStatus = 503;

// The status text of responses without one; never freed.
constinit const char kEmptyText[] = "";

// The wall-clock time of a call in 100-nanosecond units since 1970-01-01 00:00 UTC.
int64_t RequestTimeNow() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    // The cast truncates to whole ticks: 1.5 seconds after the epoch gives 15000000.
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An answer of the dispatcher itself. Like every response it carries a status text, the empty one.
void Answer(PluginHostResponse& response, const char* error, uint32_t status) {
    PluginHostResult::SetError(&response.result, error);
    response.status = status;
    response.statusText = kEmptyText;
}

// Releases what the response holds and marks it as the plugin's, so that the host can release it.
void PrepareResponse(PluginHostResponse& response) {
    // The release reads and frees the pointers already in the record, so the host must pass a
    // response that is either zeroed or filled by an earlier call, not uninitialised memory.
    FreeHostResponse(&response);
    // Set after the release, which zeroes the whole record including this pointer.
    response.free = &PluginHostResponse::Free;
}

// The empty map of texts, for a request without headers or query.
const TextMap& NoTexts() {
    static const TextMap none;
    return none;
}

// Frees the native argument pack of a call when the call ends, also when it ends by an exception.
class ArgumentPackGuard {
public:
    ArgumentPackGuard(ApiFunctionAdapter* handler, void* pack) : handler_(handler), pack_(pack) {}
    ~ArgumentPackGuard() {
        // The pack is null when binding failed before the arguments were parsed; there is nothing
        // to free then.
        if (pack_ != nullptr) handler_->FreeArguments(pack_);
    }
    // Not copyable, because two guards on one pack would free it twice.
    ArgumentPackGuard(const ArgumentPackGuard&) = delete;
    ArgumentPackGuard& operator=(const ArgumentPackGuard&) = delete;

private:
    // Not owned: the endpoint holds the handler and must outlive the call.
    ApiFunctionAdapter* handler_;
    void* pack_;
};

}  // namespace

// Frees the parts of a response that came from HostAllocator and zeroes the record, so a second
// call finds only null pointers and zero counts. The record itself stays the caller's. A stream is
// not released here, only its pointer is cleared, so its holder calls releaseStream first.
void KUA_HOST_CALL FreeHostResponse(PluginHostResponse* response) {
    if (response == nullptr) return;
    PluginHostValue::Reset(&response->result.value);
    // The error text is freed only when the record says it owns it; otherwise the pointer belongs
    // to someone else.
    if (response->result.ownsError != 0 && response->result.error != nullptr) {
        HostAllocator::Free(const_cast<char*>(response->result.error));
    }
    // kEmptyText is a static array and must not reach the allocator. An empty text of any other
    // origin is left alone too, which is why WriteResponse duplicates a status text only when
    // there is one.
    if (response->statusText != nullptr && response->statusText != kEmptyText &&
        response->statusText[0] != '\0') {
        HostAllocator::Free(const_cast<char*>(response->statusText));
    }
    if (response->headerPairs != nullptr) {
        // The strings go before the array that holds their addresses. A name or value can be null
        // where its duplication failed; both the counting hook and std::free accept that.
        for (uint32_t i = 0; i < response->headerCount; ++i) {
            HostAllocator::Free(const_cast<char*>(response->headerPairs[i].name));
            HostAllocator::Free(const_cast<char*>(response->headerPairs[i].value));
        }
        HostAllocator::Free(response->headerPairs);
    }
    std::memset(static_cast<void*>(response), 0, sizeof *response);
}

bool KUA_HOST_CALL StreamRead(void* stream, uint8_t* buffer, uint32_t* length, bool* more) {
    // A null buffer is allowed only with a length of 0. The length is read before the stream is,
    // so the caller must set it on every call.
    if (stream == nullptr || length == nullptr || more == nullptr || (buffer == nullptr && *length != 0)) {
        return false;
    }
    return static_cast<ResponseStream*>(stream)->Read(buffer, length, more);
}

void KUA_HOST_CALL StreamRelease(void* stream) {
    // Takes back the ownership that WriteResponse gave away, so the host calls this once per
    // stream and does not read from it afterwards.
    delete static_cast<ResponseStream*>(stream);
}

void KUA_HOST_CALL ApiRegistry::HandleEndpoint(PluginHostResponse* response,
                                               const PluginHostRequest* request) {
    if (response == nullptr) return;
    const auto* record =
        request != nullptr ? static_cast<const ApiDispatchRecord*>(request->dispatchRecord) : nullptr;
    // Declared first, so it ends last: leaving the module may destroy it, and this registry with it.
    HostCallbackScope scope(
        record != nullptr && record->registry != nullptr ? record->registry->GetHostCallbackGate() : nullptr,
        HostCallbackKind::Call);
    if (!scope.Admitted()) {
        PrepareResponse(*response);
        Answer(*response, scope.Refusal(), kRefusedStatus);
        return;
    }
    // An exception must never unwind into the host: whatever a handler throws ends as an error answer.
    try {
        EndpointInfo* endpoint = record != nullptr ? record->endpoint : nullptr;
        if (endpoint == nullptr || endpoint->function == nullptr || endpoint->handler == nullptr) {
            PrepareResponse(*response);
            Answer(*response, kInvalidFunction, 404);
            return;
        }
        const std::string& routeTemplate = endpoint->path.empty() ? endpoint->function->name : endpoint->path;
        // The list of the one route of the endpoint, built for this call.
        const Route route(endpoint->function, endpoint, routeTemplate);
        Dispatch(*response, *request, std::span<const Route>(&route, 1));
    } catch (...) {
        PrepareResponse(*response);
        Answer(*response, kHandlerFailed, 500);
    }
}

void ApiRegistry::Dispatch(PluginHostResponse& response, const PluginHostRequest& request,
                           std::span<const Route> routes) {
    PrepareResponse(response);

    RouteMatch match;
    match.path = request.url != nullptr ? request.url : "";
    match.method = ToHttpMethod(request.method);
    if (request.method == static_cast<uint32_t>(HttpMethod::Other) && request.methodName != nullptr) {
        match.methodName = request.methodName;
    }
    // A route without a function or handler cannot be called: it is no route for the request.
    if (!SelectRoute(match, routes) || match.function == nullptr || match.endpoint == nullptr ||
        match.endpoint->handler == nullptr) {
        Answer(response, kInvalidFunction, 404);
        return;
    }
    CallFunction(response, request, match);
}

void ApiRegistry::CallFunction(PluginHostResponse& response, const PluginHostRequest& request,
                               const RouteMatch& match) {
    const FunctionInfo& function = *match.function;
    const EndpointInfo* endpoint = match.endpoint;
    ApiFunctionAdapter* handler = endpoint->handler.get();

    ApiCallResult result;
    ApiCallContext context;

    // The maps of header arguments and query entries are made only for a request that has some.
    std::optional<TextMap> headerArguments;
    if (request.headers != nullptr && request.headerCount != 0) {
        for (uint32_t i = 0; i < request.headerCount; ++i) {
            const PluginHostHeader& header = request.headers[i];
            if (header.name == nullptr) continue;
            context.headers.insert_or_assign(header.name, header.value != nullptr ? header.value : "");
        }
        BindHeaderArguments(headerArguments.emplace(), context.headers, function, endpoint);
    }

    std::optional<TextMap> query;
    const size_t mark = match.path.find('?');
    if (mark != std::string::npos) ParseQueryString(query.emplace(), match.path.substr(mark + 1));

    BindTextArguments(result, context.arguments, function, endpoint, query ? *query : NoTexts(),
                      match.captures, headerArguments ? *headerArguments : NoTexts());
    BindHostParameters(result, context.arguments, function, request.parameters, request.parameterCount,
                       match.captures.size());
    if (request.body != nullptr) {
        BindBody(result, context.arguments, function, endpoint, request.contentType, request.body,
                 request.bodyLength);
    }

    void* pack = nullptr;
    if (result.IsOk()) pack = handler->ParseArguments(result, context.arguments, request.hostContext);
    ArgumentPackGuard packGuard(handler, pack);
    if (result.IsOk()) {
        if (IsRequestContextType(handler->GetParameterTypeId())) {
            context.hostContext = request.hostContext;
            context.registry = function.registry;
            context.requestTime = RequestTimeNow();
            context.method = match.method;
            context.methodName = match.methodName;
            context.url = match.path;
            handler->Invoke(result, &context, pack, request.hostContext);
        } else {
            handler->Invoke(result, nullptr, pack, request.hostContext);
        }
    }
    WriteResponse(response, result, function.registry);
}

void ApiRegistry::WriteResponse(PluginHostResponse& response, ApiCallResult& result,
                                const BindingRegistry* registry) {
    if (result.IsOk()) {
        PluginHostResult status{};
        HostResultGuard guard(&status);
        // The value goes straight into the response, while a conversion error lands in the
        // separate status record and is then set on the response, as an empty text if there is
        // none.
        if (!ToHostValue(&status, &response.result.value, &result.body.value, registry)) {
            PluginHostResult::SetError(&response.result, status.error != nullptr ? status.error : "");
        }
    } else {
        PluginHostResult::SetError(&response.result, result.GetError());
    }

    response.contentFlag = result.contentFlag;
    // Kinds 1 to 3 pass through; anything else, such as 4, is sent as 0.
    response.contentKind = result.contentKind >= 1 && result.contentKind <= 3 ? result.contentKind : 0;
    const ResponseHead& head = result.head;
    response.status = static_cast<uint32_t>(head.status);
    // Set first, so that a failed duplication still leaves a valid text.
    response.statusText = kEmptyText;
    if (!head.statusText.empty()) {
        char* text = HostAllocator::Duplicate(head.statusText.c_str());
        if (text != nullptr) response.statusText = text;
    }

    response.headerCount = 0;
    response.headerPairs = nullptr;
    if (!head.headers.empty()) {
        const auto count = static_cast<uint32_t>(head.headers.size());
        auto* pairs =
            static_cast<PluginHostHeader*>(HostAllocator::Allocate(count * sizeof(PluginHostHeader)));
        if (pairs != nullptr) {
            std::memset(static_cast<void*>(pairs), 0, count * sizeof(PluginHostHeader));
            uint32_t i = 0;
            for (const auto& [name, value] : head.headers) {
                pairs[i].name = HostAllocator::Duplicate(name.c_str());
                pairs[i].value = HostAllocator::Duplicate(value.c_str());
                ++i;
            }
            // Pointer and count are published together once the array is filled. If its allocation
            // failed, both keep their zero values and the response goes out without headers.
            response.headerPairs = pairs;
            response.headerCount = count;
        }
    }

    if (result.Stream() != nullptr) {
        // Ownership leaves the result here and passes to the host, which ends it through
        // releaseStream.
        ResponseStream* stream = result.Stream().release();
        response.stream = stream;
        response.streamSize = stream->Size();
        response.readStream = &StreamRead;
        response.releaseStream = &StreamRelease;
    } else {
        response.stream = nullptr;
        response.streamSize = 0;
        response.readStream = nullptr;
        response.releaseStream = nullptr;
    }
}

}  // namespace Drex

// The function PrepareResponse stores in each response, so the host releases it with the same
// allocator that filled it.
void KUA_HOST_CALL PluginHostResponse::Free(PluginHostResponse* response) {
    Drex::FreeHostResponse(response);
}
