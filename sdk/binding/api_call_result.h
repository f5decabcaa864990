#pragma once
// Call results: what a bound API function or REST handler hands back to the request dispatcher.
//
// A Drex::ApiCallResult carries the answer's value with its ok flag (a failed answer has its message in
// the structure member "error"), a content flag and kind passed through to the host, the HTTP part
// (Drex::ResponseHead) and optionally a stream that produces the response body piece by piece. The result
// owns its stream: replacing, clearing or destroying the result deletes it, copies never share it, and the
// dispatcher takes it over by releasing the pointer (Stream().release()).
//
// Handlers that succeed without data return a copy of Drex::EmptySuccessResult(); error answers are made
// with the factories of sdk/frame/http_error.h and converted with the constructor from HttpErrorResult.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "sdk/binding/value.h"

namespace Drex {

struct HttpErrorResult;

// A response body produced piece by piece; the host reads it through the dispatcher's stream callbacks.
class ResponseStream {
public:
    // Fills buffer with up to *length bytes (its capacity on entry) and stores the count read in *length;
    // *more tells whether more follows. False on a read error.
    virtual bool Read(uint8_t* buffer, uint32_t* length, bool* more) = 0;
    // The announced total length in bytes.
    virtual uint32_t Size() = 0;
    virtual ~ResponseStream();
};

// The HTTP part of an answer. Status 0 leaves the host's default.
struct ResponseHead {
    int32_t status = 0;
    std::string statusText;
    std::unordered_map<std::string, std::string> headers;
};

class ApiCallResult {
public:
    // An empty successful body, flag and kind 0, status 0, no texts, no headers, no stream.
    ApiCallResult() = default;
    // Every field moves; the source is left without a stream.
    ApiCallResult(ApiCallResult&& other) noexcept = default;
    // Body, flag, kind and head are copied; a stream is never copied, so the copy has none.
    ApiCallResult(const ApiCallResult& other);
    // Takes flag, kind, head and stream from the error answer; when the answer is an error (ok false) the
    // body fails with its message and the stream is dropped. Defined with HttpErrorResult (sdk/frame).
    ApiCallResult(HttpErrorResult&& error);
    ~ApiCallResult() = default;

    // Takes every field of other; the stream held before is deleted. Self-assignment changes nothing.
    ApiCallResult& operator=(ApiCallResult&& other) noexcept;
    // As the copy constructor; the stream held before is deleted and none is copied.
    ApiCallResult& operator=(const ApiCallResult& other);
    // Replaces the body (value and ok flag) and deletes the stream; flag, kind and head stay.
    ApiCallResult& operator=(ValueResult&& result);

    // The body fails with message (ValueResult::SetError) and the stream is deleted.
    void SetError(const std::string& message);

    bool IsOk() const { return body.ok; }
    const std::string& GetError() const { return body.GetError(); }

    // The owned stream pointer; the dispatcher takes the stream over by releasing it.
    std::unique_ptr<ResponseStream>& Stream() { return stream; }

    uint8_t GetContentFlag() const { return contentFlag; }
    uint32_t GetContentKind() const { return contentKind; }
    const ResponseHead& GetHead() const { return head; }
    ResponseHead& GetHead() { return head; }

    // Declared in this order so that destruction deletes the stream first, then the head, then the body.
    ValueResult body;
    uint8_t contentFlag = 0;   // handed to the host unchanged
    uint32_t contentKind = 0;  // handed to the host as 1, 2 or 3, any other value as 0
    ResponseHead head;
    std::unique_ptr<ResponseStream> stream;
};

// The shared empty success result, built at load; handlers return copies of it. Usable from static
// initialisers (made on first use when called before its own initialiser has run).
const ApiCallResult& EmptySuccessResult();

}  // namespace Drex
