/*
 * Posts a telemetry event through the REST client and returns the outcome in a future that is
 * already settled.
 */
#include "sdk/frame/telemetry.h"

#include <utility>

namespace Drex {

TelemetrySender::~TelemetrySender() = default;

std::future<MaybeType<Failure, void>> RestTelemetrySender::Send(const std::string& eventName,
                                                                const TelemetryFields& fields) {
    std::promise<MaybeType<Failure, void>> promise;
    std::future<MaybeType<Failure, void>> future = promise.get_future();
    // An event named "dodge" is posted to "/telemetry/v1/events/dodge".
    promise.set_value(client_->Request<void>(HttpMethod::Post, kEventsUrl + eventName, fields));
    return future;
}

}  // namespace Drex
