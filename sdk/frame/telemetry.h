#pragma once
// Telemetry: noteworthy moments of the plugin (a dodge, for one) reported to the client's telemetry
// resource. The module owns one sender, made when the host initialises it; sending is a POST of
// "/telemetry/v1/events/" plus the event name through the module's own REST client.
#include <future>
#include <string>

#include "sdk/binding/failure.h"
#include "sdk/frame/rest_client.h"

namespace Drex {

// Field name to text.
using TelemetryFields = RequestFields;

class TelemetrySender {
public:
    virtual ~TelemetrySender();
    // The future is settled when Send returns: the request is synchronous.
    virtual std::future<MaybeType<Failure, void>> Send(const std::string& eventName,
                                                       const TelemetryFields& fields) = 0;
};

class RestTelemetrySender final : public TelemetrySender {
public:
    static constexpr const char* kEventsUrl = "/telemetry/v1/events/";

    // client is the module; it is not owned and must outlive the sender.
    explicit RestTelemetrySender(RestClient* client) : client_(client) {}

    // One POST with the fields as one structure parameter; the response body is ignored and a failure is
    // only carried in the future.
    std::future<MaybeType<Failure, void>> Send(const std::string& eventName,
                                               const TelemetryFields& fields) override;

private:
    RestClient* client_;
};

}  // namespace Drex
