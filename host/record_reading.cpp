/*
 * Answers questions about a recorded run from its entries and their values alone. Small readers
 * pick a member, a text or a number out of a Value, and the predicates build on them:
 * SearchPublication first asks IsPublication, then compares the payload's uri. Context alone needs
 * the whole record, since it relates an entry to earlier ones by depth. No state is kept and the
 * record is not changed.
 */
#include "host/record_reading.h"

#include "host/invariants.h"

namespace KuaHost::RecordReading {

namespace {

constexpr size_t kShownBytes = 240;

}  // namespace

std::string Shorten(std::string text) {
    // The dots come on top of the limit: 240 bytes pass unchanged, while 241 become 243.
    if (text.size() > kShownBytes) text = text.substr(0, kShownBytes) + "...";
    return text;
}

const Value& Field(const Value& value, const char* key) {
    return value[key];
}

std::string TextOf(const Value& value) {
    return value.IsString() ? value.Text() : value.ToJson();
}

std::string TextParameter(const Entry& e, size_t i) {
    // A parameter that is there but is not a text gives "" too, so callers cannot tell it from a
    // missing one.
    return i < e.parameters.size() && e.parameters[i].value.IsString() ? e.parameters[i].value.Text() : "";
}

std::string Label(const Entry& entry) {
    return entry.method + " " + entry.name;
}

double Number(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Float:
            return value.AsFloat();
        case Value::Kind::Signed:
            return static_cast<double>(value.AsSigned());
        case Value::Kind::Unsigned:
            return static_cast<double>(value.AsUnsigned());
        default:
            return 0;
    }
}

std::string Context(const std::vector<Entry>& record, size_t i) {
    // The nearest earlier entry exactly one level shallower is taken as the surroundings; siblings
    // and deeper entries in between are passed over.
    const int outer = record[i].depth - 1;
    // The test comes before the decrement, so the unsigned index runs from i - 1 down to 0 and i =
    // 0 looks at nothing.
    for (size_t j = i; j-- > 0;) {
        const Entry& e = record[j];
        if (e.depth != outer) continue;
        switch (e.kind) {
            case EntryKind::Call:
                return "call " + e.method + " " + e.name;
            case EntryKind::Task:
                return "task " + e.name;
            case EntryKind::Deliver:
                return "delivery of " + e.name;
            case EntryKind::Init:
                return "Init";
            case EntryKind::Shutdown:
                return "Shutdown";
            case EntryKind::Load:
                return "the export";
            default:
                // Another kind at the outer depth does not end the search; the loop goes on to
                // older entries.
                break;
        }
    }
    return "no callback";
}

bool IsPublication(const Entry& entry) {
    return entry.kind == EntryKind::SendEvent &&
           (entry.name == Published::kSearchEvent || entry.name == Published::kReadyCheckEvent);
}

std::string SearchPublication(const Entry& e) {
    if (!IsPublication(e) || TextOf(Field(e.payload, "uri")) != Published::kSearch) return "";
    return TextOf(Field(e.payload, "eventType"));
}

bool BeginsReadyCheck(const Value& data) {
    const Value& timer = Field(data, "timer");
    // Number() would not do here: it gives 0 for a missing timer as well, which would then count
    // as a beginning.
    const bool zero = (timer.kind() == Value::Kind::Float && timer.AsFloat() == 0) ||
                      (timer.kind() == Value::Kind::Signed && timer.AsSigned() == 0) ||
                      (timer.kind() == Value::Kind::Unsigned && timer.AsUnsigned() == 0);
    return TextOf(Field(data, "state")) == "InProgress" && zero;
}

bool IsCancelRequest(const Entry& e) {
    if (e.kind != EntryKind::Request) return false;
    if (e.method == "DELETE" && e.name == "/kua-lobby-team-builder/v1/matchmaking/search") return true;
    // The size test guards the access to the second parameter.
    return e.method == "POST" && e.name == "/kua-login/v1/session/invoke" && e.parameters.size() > 1 &&
           e.parameters[1].value.IsString() && e.parameters[1].value.Text() == "cancelFromQueueIfPossible";
}

}  // namespace KuaHost::RecordReading
