#pragma once
// HTTP error answers of REST handlers.
//
// A Drex::HttpErrorResult is a handler's error answer: a message and the HTTP part. Typed handlers return
// it as the error part of their result; others convert it into a Drex::ApiCallResult. The dispatcher
// hands the host the message as the response's error text and the status as its status. A default record
// (ok true, status 0) is no error.
//
//     return Drex::NotFound("Not attached to a matchmaking queue.");
//     return Drex::InternalServerError("Couldn't create search: %s", reason);
//
// The formatted forms take a Drex::Format text: a '%' spec in the text of a form without arguments ends
// the text there, so texts that come from outside go in as arguments, never as the format.
#include <cstdint>
#include <memory>
#include <string>

#include "sdk/binding/api_call_result.h"
#include "sdk/binding/format.h"

namespace Drex {

// The tail of a call result (flag, kind, head, stream) with the message in front and the ok flag behind.
struct HttpErrorResult {
    std::string message;
    uint8_t contentFlag = 0;   // passed on to the call result unchanged
    uint32_t contentKind = 0;  // passed on to the call result unchanged
    ResponseHead head;
    std::unique_ptr<ResponseStream> stream;  // dropped by the factories
    bool ok = true;                          // false once a factory made the record an error answer
};

// An error answer with status and message; the status text and headers stay empty.
HttpErrorResult HttpError(int32_t status, const std::string& message);
// Status 500; "Internal server error" when message is empty.
HttpErrorResult InternalServerError(const std::string& message);
// Status 404; "Not found" when message is empty.
HttpErrorResult NotFound(const std::string& message);

// The formatted forms: the message is Drex::Format(format, arguments...).
template <class... Args>
HttpErrorResult HttpError(int32_t status, const char* format, const Args&... arguments) {
    return HttpError(status, Format(format, arguments...));
}

template <class... Args>
HttpErrorResult InternalServerError(const char* format, const Args&... arguments) {
    return InternalServerError(Format(format, arguments...));
}

template <class... Args>
HttpErrorResult NotFound(const char* format, const Args&... arguments) {
    return NotFound(Format(format, arguments...));
}

}  // namespace Drex
