/*
 * Builds error answers and unpacks them into call results. The 404 and 500 factories choose a
 * default text for an empty message, then go through HttpError.
 */
#include "sdk/frame/http_error.h"

#include <utility>

namespace Drex {

HttpErrorResult HttpError(int32_t status, const std::string& message) {
    HttpErrorResult result;
    result.message = message;
    result.stream.reset();
    result.ok = false;
    result.head.status = status;
    return result;
}

HttpErrorResult InternalServerError(const std::string& message) {
    return HttpError(500, message.empty() ? std::string("Internal server error") : message);
}

HttpErrorResult NotFound(const std::string& message) {
    return HttpError(404, message.empty() ? std::string("Not found") : message);
}

// Declared with the call result; defined here, beside the record it takes apart.
ApiCallResult::ApiCallResult(HttpErrorResult&& error)
    : contentFlag(error.contentFlag),
      contentKind(error.contentKind),
      head(std::move(error.head)),
      stream(std::move(error.stream)) {
    // Only a record with ok false sets an error; a default record just hands over its flag, kind,
    // head and stream.
    if (!error.ok) SetError(error.message);
}

}  // namespace Drex
