#pragma once
// Scripted answers of the simulated host to the plugin's requests (host function 0).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/record.h"
#include "host/value.h"

namespace KuaHost {

// One answer to one request.
struct Answer {
    enum class Kind { Body, Error, Stream };
    Kind kind = Kind::Body;
    Value body;           // Body: the response value
    uint32_t status = 200;
    std::string error;    // Error: the error text
    std::vector<std::string> pieces;     // Stream: what each read gives (a piece longer than the
                                         // reader's buffer is given over several reads)
    std::optional<size_t> failAtPiece;   // Stream: the read of this piece fails (at most the number
                                         // of pieces: that one is the read after the last piece)
    std::optional<uint64_t> streamSize;  // Stream: announced size; default the pieces' total

    static Answer WithBody(Value body, uint32_t status = 200);
    static Answer WithError(uint32_t status, std::string error);
    // Throws std::invalid_argument for a failAtPiece beyond the read after the last piece: no read would
    // ever fail, and the stream would announce more forever without giving a byte.
    static Answer WithStream(std::vector<std::string> pieces, std::optional<size_t> failAtPiece = {});
    // A PluginLcdsResponse {typeName, body}, as the login plugin's invoke resource answers.
    static Answer Lcds(std::string typeName, Value body);
};

// The answers of one route (or invoke responder): used in order, the last one repeating; or a handler
// that makes each answer from the recorded request.
class Route {
public:
    using Handler = std::function<Answer(const Entry& request)>;

    Route& Reply(Value body, uint32_t status = 200);
    Route& Reply(std::string_view json, uint32_t status = 200);
    Route& Fail(uint32_t status, std::string error);
    Route& Stream(std::vector<std::string> pieces, std::optional<size_t> failAtPiece = {});
    // The streamed answer of a JSON value, cut into pieces of pieceSize bytes.
    Route& StreamJson(std::string_view json, size_t pieceSize);
    Route& ReplyLcds(std::string typeName, Value body);
    Route& ReplyLcds(std::string typeName, std::string_view bodyJson);
    Route& Then(Answer answer);
    Route& Handle(Handler handler);

    // The answer to the next request; counts the requests.
    Answer Next(const Entry& request);
    size_t Hits() const { return hits_; }

private:
    std::vector<Answer> answers_;
    Handler handler_;
    size_t hits_ = 0;
};

// Routes by method and url. A route whose url holds a '?' answers exactly that url; any other route
// answers its path whatever the query. The exact url wins; among equals, the latest route.
class RouteTable {
public:
    Route& On(std::string method, std::string url);
    Route& OnGet(std::string url) { return On("GET", std::move(url)); }
    Route& OnPost(std::string url) { return On("POST", std::move(url)); }
    Route& OnPut(std::string url) { return On("PUT", std::move(url)); }
    Route& OnDelete(std::string url) { return On("DELETE", std::move(url)); }
    Route* Find(std::string_view method, std::string_view url);
    void Clear() { routes_.clear(); }

private:
    struct Item {
        std::string method;
        std::string url;
        std::unique_ptr<Route> route;
    };
    std::vector<Item> routes_;
};

// Responders of POST "/kua-login/v1/session/invoke" by legacy-service destination and method (its first
// two positional parameters; the third is the collection of call arguments). The latest wins.
class InvokeTable {
public:
    static constexpr const char* kUrl = "/kua-login/v1/session/invoke";

    Route& On(std::string destination, std::string method);
    Route* Find(std::string_view destination, std::string_view method);
    void Clear() { responders_.clear(); }

private:
    struct Item {
        std::string destination;
        std::string method;
        std::unique_ptr<Route> route;
    };
    std::vector<Item> responders_;
};

}  // namespace KuaHost
