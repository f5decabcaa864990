/*
 * Implements copying, assignment and failure of call results around one rule: a stream has a
 * single owner and goes with the body it was set for. Moves hand the stream on, while copies, new
 * bodies and errors leave the result without one.
 */
#include "sdk/binding/api_call_result.h"

#include <utility>

namespace Drex {

ResponseStream::~ResponseStream() = default;

ApiCallResult::ApiCallResult(const ApiCallResult& other)
    : body(other.body), contentFlag(other.contentFlag), contentKind(other.contentKind), head(other.head) {}

ApiCallResult& ApiCallResult::operator=(ApiCallResult&& other) noexcept {
    if (this != &other) {
        body = std::move(other.body);
        contentFlag = other.contentFlag;
        contentKind = other.contentKind;
        head = std::move(other.head);
        stream = std::move(other.stream);
    }
    return *this;
}

ApiCallResult& ApiCallResult::operator=(const ApiCallResult& other) {
    // Without this test, assigning a result to itself would delete its own stream in the reset
    // below.
    if (this != &other) {
        body = other.body;
        contentFlag = other.contentFlag;
        contentKind = other.contentKind;
        head = other.head;
        stream.reset();
    }
    return *this;
}

ApiCallResult& ApiCallResult::operator=(ValueResult&& result) {
    body = std::move(result);
    stream.reset();
    return *this;
}

void ApiCallResult::SetError(const std::string& message) {
    body.SetError(message);
    stream.reset();
}

const ApiCallResult& EmptySuccessResult() {
    static const ApiCallResult result;
    return result;
}

namespace {
// Built at load like any other static, so that the first handler does not pay for it.
[[maybe_unused]] const ApiCallResult& kBuiltAtLoad = EmptySuccessResult();
}  // namespace

}  // namespace Drex
