#include "sdk/frame/rest_client.h"

#include <algorithm>

#include "sdk/binding/json.h"
#include "sdk/frame/host_callback.h"
#include "sdk/frame/host_value.h"

namespace Drex {

namespace RestDetail {

ParameterList::ParameterList(size_t count) {
    if (count > 0) items_.reserve(count);
}

ParameterList::~ParameterList() {
    for (PluginHostParameter& item : items_) PluginHostValue::Reset(&item.value);
}

bool ParameterList::Add(const ValueResult& converted, const BindingRegistry* registry, std::string* error) {
    if (!converted.ok) {
        *error = converted.GetError();
        // Leaves before a slot is appended, so the list still holds just the parameters converted
        // earlier.
        return false;
    }
    // The slot joins the list before it is filled: if ToHostValue fails halfway, the destructor
    // still resets whatever was written into it.
    PluginHostParameter& item = items_.emplace_back();
    item.name = nullptr;
    item.value = PluginHostValue{};
    PluginHostResult status{};
    HostResultGuard statusGuard(&status);
    if (!ToHostValue(&status, &item.value, &converted.value, registry)) {
        *error = status.error != nullptr ? status.error : "";
        return false;
    }
    return true;
}

ValueResult ParameterValue(const std::string& text, const BindingRegistry*) {
    ValueResult result;
    result.value = text;
    return result;
}

ValueResult ParameterValue(const char* text, const BindingRegistry*) {
    ValueResult result;
    // A null pointer is sent as an empty string, not as a missing parameter.
    result.value = text != nullptr ? text : "";
    return result;
}

ValueResult ParameterValue(const std::vector<Value>& values, const BindingRegistry* registry) {
    ValueResult result;
    VectorToValue<Value>(&result, &values, nullptr, registry);
    return result;
}

ValueResult ParameterValue(const RequestFields& fields, const BindingRegistry*) {
    ValueResult result;
    // An empty map still gives a structure, one without members.
    result.value.MakeStructure();
    for (const auto& [name, text] : fields) result.value[name] = text;
    return result;
}

ResponseGuard::~ResponseGuard() {
    // If parameter conversion failed, the host was never called and the response Request zeroed
    // still has a null free, so nothing runs here.
    if (response_->free != nullptr) response_->free(response_);
}

Failure ParameterFailure(HttpMethod method, const std::string& url, const std::string& error) {
    // No host status exists at this point, so 400 is filled in locally.
    return Failure(400, RestMessage::kNotSent, HttpMethodName(method), url, error.c_str());
}

Failure ConversionFailure(HttpMethod method, const std::string& url, const std::string& error) {
    return Failure(RestMessage::kConvertFailed, HttpMethodName(method), url, error);
}

}  // namespace RestDetail

MaybeType<Failure, void> RestClient::Send(PluginHostResponse& response, HttpMethod method,
                                          const std::string& url, RestDetail::ParameterList& parameters) {
    // The request only borrows the url text and the parameter array; both belong to the callers
    // and must outlive the host call.
    PluginHostRequest request{};
    // Codes outside 1 to 8 go out as 0.
    request.method = ToHttpMethod(static_cast<uint32_t>(method));
    request.url = url.c_str();
    request.parameters = parameters.Data();
    request.parameterCount = parameters.Count();
    request.hostContext = RestHostContext();
    RestHostRequest(&response, &request);

    // Only the error text decides: a response without one is a success whatever its status.
    // Packed fields are read into locals: the failure takes its arguments by reference.
    const char* const error = response.result.error;
    if (error != nullptr) {
        const int32_t status = static_cast<int32_t>(response.status);
        return Failure(status, RestMessage::kErrorResponse, HttpMethodName(method), url, error);
    }
    return MaybeType<Failure, void>::Success();
}

bool RestClient::ReadBody(const PluginHostResponse& response, HttpMethod method, const std::string& url,
                          Value* body, Failure* failure) {
    // A stream takes precedence: when readStream is set, the inline value is not looked at.
    if (response.readStream != nullptr) {
        ValueResult streamed = ReadStream(response);
        if (!streamed.ok) {
            *failure =
                Failure(RestMessage::kStreamFailed, HttpMethodName(method), url, streamed.GetError().c_str());
            return false;
        }
        *body = std::move(streamed.value);
        return true;
    }
    PluginHostResult status{};
    HostResultGuard statusGuard(&status);
    if (!FromHostValue(&status, body, &response.result.value, "<result>")) {
        *failure = RestDetail::ConversionFailure(method, url, status.error != nullptr ? status.error : "");
        return false;
    }
    return true;
}

ValueResult RestClient::ReadStream(const PluginHostResponse& response) {
    struct ReleaseGuard {
        const PluginHostResponse& response;
        ~ReleaseGuard() {
            if (response.releaseStream != nullptr) response.releaseStream(response.stream);
        }
    } release{response};

    ValueResult result;
    std::string text;
    // The announced size is the host's word; it only sizes a bounded first reservation.
    const uint64_t announced = response.streamSize;
    text.reserve(static_cast<size_t>(std::min(announced, kStreamReserveLimit)));

    uint8_t buffer[kStreamPieceSize];
    bool more = true;
    while (true) {
        uint32_t length = kStreamPieceSize;
        if (!response.readStream(response.stream, buffer, &length, &more)) {
            result.SetError(RestMessage::kStreamReadError);
            return result;
        }
        // A reader that reports more than the buffer holds must not make us read past it.
        length = std::min(length, kStreamPieceSize);
        text.append(reinterpret_cast<const char*>(buffer), length);
        if (!more) break;
        if (length < kStreamPieceSize && !RestYield()) {
            result.SetError(kClosedDuringWait);
            return result;
        }
    }
    return Json::Read(text);
}

}  // namespace Drex
