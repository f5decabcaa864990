/*
 * Builds scripted answers and picks the one that a request gets. The tables own the routes: On
 * adds one and returns it for chained calls such as Reply or Fail, which all end in Then, and Find
 * looks up the route whose Next gives the answer. Both tables search from the newest entry back,
 * so a later registration hides an earlier equal one.
 */
#include "host/routes.h"

#include <stdexcept>

namespace KuaHost {

Answer Answer::WithBody(Value body, uint32_t status) {
    Answer a;
    a.kind = Kind::Body;
    a.body = std::move(body);
    a.status = status;
    return a;
}

Answer Answer::WithError(uint32_t status, std::string error) {
    Answer a;
    a.kind = Kind::Error;
    a.status = status;
    a.error = std::move(error);
    return a;
}

Answer Answer::WithStream(std::vector<std::string> pieces, std::optional<size_t> failAtPiece) {
    // With two pieces, 0, 1 and 2 are accepted and 3 throws.
    if (failAtPiece && *failAtPiece > pieces.size()) {
        throw std::invalid_argument("a stream of " + std::to_string(pieces.size()) +
                                    " pieces cannot fail at piece " + std::to_string(*failAtPiece));
    }
    Answer a;
    a.kind = Kind::Stream;
    a.pieces = std::move(pieces);
    a.failAtPiece = failAtPiece;
    return a;
}

Answer Answer::Lcds(std::string typeName, Value body) {
    return WithBody(Value::Structure({{"typeName", Value::String(std::move(typeName))}, {"body", std::move(body)}}));
}

Route& Route::Then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
}

Route& Route::Reply(Value body, uint32_t status) { return Then(Answer::WithBody(std::move(body), status)); }

Route& Route::Reply(std::string_view json, uint32_t status) { return Reply(Value::FromJson(json), status); }

Route& Route::Fail(uint32_t status, std::string error) { return Then(Answer::WithError(status, std::move(error))); }

Route& Route::Stream(std::vector<std::string> pieces, std::optional<size_t> failAtPiece) {
    return Then(Answer::WithStream(std::move(pieces), failAtPiece));
}

Route& Route::StreamJson(std::string_view json, size_t pieceSize) {
    std::vector<std::string> pieces;
    // A size of 0 would never move the loop forward, so it counts as 1.
    if (pieceSize == 0) pieceSize = 1;
    // Ten bytes in pieces of 4 give 4, 4 and 2; an empty text gives no pieces at all.
    for (size_t at = 0; at < json.size(); at += pieceSize) pieces.emplace_back(json.substr(at, pieceSize));
    return Stream(std::move(pieces));
}

Route& Route::ReplyLcds(std::string typeName, Value body) {
    return Then(Answer::Lcds(std::move(typeName), std::move(body)));
}

Route& Route::ReplyLcds(std::string typeName, std::string_view bodyJson) {
    return ReplyLcds(std::move(typeName), Value::FromJson(bodyJson));
}

Route& Route::Handle(Handler handler) {
    handler_ = std::move(handler);
    return *this;
}

Answer Route::Next(const Entry& request) {
    // Counted before an answer is chosen, so requests that go to a handler or find no answers
    // count too.
    const size_t index = hits_++;
    // A handler takes precedence over listed answers, whichever was set first.
    if (handler_) return handler_(request);
    if (answers_.empty()) return Answer::WithBody(Value());
    // With two answers, the third request has index 2 and gets the second answer again. A copy is
    // returned, so the list stays usable.
    return answers_[index < answers_.size() ? index : answers_.size() - 1];
}

Route& RouteTable::On(std::string method, std::string url) {
    // The route lives on the heap so that the returned reference survives growth of the vector; it
    // ends with Clear or the table.
    routes_.push_back({std::move(method), std::move(url), std::make_unique<Route>()});
    return *routes_.back().route;
}

Route* RouteTable::Find(std::string_view method, std::string_view url) {
    const std::string_view path = url.substr(0, url.find('?'));
    Route* byPath = nullptr;
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
        if (it->method != method) continue;
        // An exact match ends the search even when a newer path route was already seen: for
        // "/a?x=1", an older "/a?x=1" beats a newer "/a".
        if (it->url == url) return it->route.get();
        // Only the first path match is kept, which is the newest because the loop runs backwards.
        if (!byPath && it->url.find('?') == std::string::npos && it->url == path) byPath = it->route.get();
    }
    return byPath;
}

Route& InvokeTable::On(std::string destination, std::string method) {
    responders_.push_back({std::move(destination), std::move(method), std::make_unique<Route>()});
    return *responders_.back().route;
}

Route* InvokeTable::Find(std::string_view destination, std::string_view method) {
    for (auto it = responders_.rbegin(); it != responders_.rend(); ++it) {
        if (it->destination == destination && it->method == method) return it->route.get();
    }
    return nullptr;
}

}  // namespace KuaHost
