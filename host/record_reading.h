#pragma once
// Reading the record of a run of the matchmaking plugin: what the invariants (invariants.h) and the checks
// of its final state (final_state.h) ask of its entries.
#include <cstddef>
#include <string>
#include <vector>

#include "host/record.h"
#include "host/value.h"

namespace KuaHost::RecordReading {

// A text cut to a length that a line of the tools' output can carry.
std::string Shorten(std::string text);
// The member of a structure (a Null value when there is none), and the text of a value (JSON unless a text).
const Value& Field(const Value& value, const char* key);
std::string TextOf(const Value& value);
// A text parameter of a request, "" when there is none.
std::string TextParameter(const Entry& e, size_t i);
// "METHOD url" of a call, a request or an answer.
std::string Label(const Entry& entry);
// A number of any kind as a double (0 for anything else).
double Number(const Value& value);

// The host action whose callback made entry i ("call PUT /kua-matchmaking/v1/search", "task <label>",
// "delivery of <event>", "Init", "Shutdown", "the export"; "no callback").
std::string Context(const std::vector<Entry>& record, size_t i);

// A publication of the search or the ready check (under the path's own event name).
bool IsPublication(const Entry& entry);
// The event type of entry e when it publishes the search, else "".
std::string SearchPublication(const Entry& e);
// A ready-check publication that begins a ready check: in progress, no time counted.
bool BeginsReadyCheck(const Value& data);
// A request that cancels a search on its service: the legacy service's or the team builder's.
bool IsCancelRequest(const Entry& e);

}  // namespace KuaHost::RecordReading
