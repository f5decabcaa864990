/*
 * Builds three synthetic documents in memory and encodes each as JSON, MessagePack and YAML.
 * Inputs() does this on its first call and keeps the result in a static vector, so references to
 * it stay valid while benchmarks run. Make encodes one nlohmann tree three ways, which is what
 * keeps the encodings equal in content. Event is constant, while Resource and List each seed a
 * generator of their own and do not depend on each other. Helpers taking a Random& advance the
 * caller's generator, so adding or moving a draw changes the values drawn after it.
 */
#include "bench/codecs/inputs.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace CodecsBench {

namespace {

using nlohmann::json;

// A small linear congruential generator: the same numbers on every platform and run.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after very short periods, so the lowest 8 are
        // dropped. Results are therefore below 2^24.
        return state_ >> 8;
    }
    // n must not be 0. Whatever n is, the result also stays below 2^24, the range of Next().
    uint32_t Below(uint32_t n) { return Next() % n; }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    // Steps of one millionth from 0 up to 0.999999; 1.0 is not reached.
    double Fraction() { return static_cast<double>(Next() % 1000000) / 1000000.0; }
    std::string Word(uint32_t minLength, uint32_t maxLength) {
        static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
        std::string word;
        // Both bounds are included: Word(2, 9) takes 2 + Below(8), which is 2 to 9. maxLength must
        // not be less than minLength.
        const uint32_t length = minLength + Below(maxLength - minLength + 1);
        // 26 rather than sizeof(kLetters), which is 27 and would let the terminating zero into the
        // word.
        for (uint32_t i = 0; i < length; ++i) word += kLetters[Below(26)];
        return word;
    }
    std::string Sentence(uint32_t words) {
        std::string text;
        for (uint32_t i = 0; i < words; ++i) text += (i ? " " : "") + Word(2, 9);
        return text;
    }
    std::string Uuid() {
        // The text takes 32 hex digits, 4 dashes and the terminator, 37 bytes in all.
        char text[40];
        std::snprintf(text, sizeof(text), "%08x-%04x-%04x-%04x-%04x%08x", Next(), Next() & 0xFFFF,
                      Next() & 0xFFFF, Next() & 0xFFFF, Next() & 0xFFFF, Next());
        return text;
    }

private:
    uint32_t state_;
};

json Event() {
    // nlohmann turns a braced list into an object when its elements are all pairs that start with
    // a string, and into an array otherwise, as with the two acceptedIds. Empty lists need
    // json::array(), since empty braces would give null. The ids from 2^51 up do not fit 32 bits,
    // so readers must handle 64-bit integers.
    return json{{"uri", "/kua-matchmaking/v1/ready-check"},
                {"eventType", "Update"},
                {"data",
                 {{"state", "InProgress"},
                  {"playerResponse", "None"},
                  {"dodgeWarning", "None"},
                  {"timer", 4.5},
                  {"suppressUx", false},
                  {"declinerIds", json::array()},
                  {"acceptedIds", {2251799813685248ull, 2251799813685249ull}},
                  {"summonerId", 2251799813685250ull},
                  {"queueId", 420},
                  {"gameId", 6012345678ull}}}};
}

json SearchError(Random& random, int id) {
    static const char* const kTypes[] = {"QUEUE_DODGER", "LEAVER_BUSTED", "RANKED_RESTRICTED",
                                         "FAILED_TO_JOIN"};
    return json{{"id", id},
                {"errorType", kTypes[random.Below(4)]},
                {"penalizedSummonerId", 2251799813685248ull + random.Below(100000)},
                {"penaltyTimeRemaining", random.Fraction() * 600.0},
                {"message", random.Sentence(8 + random.Below(10))},
                {"isDodge", random.Chance(40)}};
}

json Resource() {
    Random random(0x5EA4C4);
    json search{{"searchState", "Searching"},
                {"isCurrentlyInQueue", true},
                {"lobbyId", random.Uuid()},
                {"queueId", 420},
                {"estimatedQueueTime", 123.25},
                {"timeInQueue", 17.0},
                {"lowPriorityData",
                 {{"reason", "LEAVER_BUSTED"},
                  {"penaltyTime", 300.0},
                  {"penaltyTimeRemaining", 212.5},
                  {"penalizedSummonerIds", {2251799813685248ull, 2251799813685251ull}},
                  {"bustedLeaverAccessToken", random.Word(120, 160)}}},
                {"readyCheck",
                 {{"state", "InProgress"},
                  {"playerResponse", "Accepted"},
                  {"dodgeWarning", "Warning"},
                  {"timer", 6.0},
                  {"suppressUx", false},
                  {"declinerIds", json::array()}}},
                {"dodgeData", {{"state", "Invalid"}, {"dodgerId", 0}}},
                {"errors", json::array()}};
    // The whole document is dumped again before each added error, which is affordable at this
    // size. The loop ends at the first length of 8000 bytes or more, so the overshoot is less than
    // one error with its comma.
    for (int id = 1; search.dump().size() < 8000; ++id) search["errors"].push_back(SearchError(random, id));
    return search;
}

json Queue(Random& random, int id) {
    static const char* const kModes[] = {"CLASSIC", "ARAM", "TUTORIAL", "URF", "PRACTICETOOL"};
    static const char* const kCategories[] = {"PvP", "VersusAi", "Custom"};
    json sizes = json::array();
    const uint32_t maxSize = 1 + random.Below(5);
    // Counts up from 1, so a maxSize of 3 gives [1,2,3].
    for (uint32_t size = 1; size <= maxSize; ++size) sizes.push_back(size);
    return json{
        {"id", id},
        {"mapId", 10 + random.Below(3)},
        {"name", random.Sentence(2)},
        {"shortName", random.Word(4, 10)},
        {"description", random.Chance(30) ? random.Sentence(5) : ""},
        {"gameMode", kModes[random.Below(5)]},
        {"category", kCategories[random.Below(3)]},
        {"queueAvailability", random.Chance(80) ? "Available" : "PlatformDisabled"},
        {"isRanked", random.Chance(20)},
        {"numPlayersPerTeam", 1 + random.Below(5)},
        {"minLevel", random.Below(31)},
        {"allowablePremadeSizes", sizes},
        {"lastToggledOnTime", 1700000000000ull + random.Below(1000000000)},
        {"gameTypeConfig",
         {{"id", random.Below(30)}, {"maxAllowableBans", random.Below(11)}, {"reroll", random.Chance(50)}}},
        {"mainPickTimerDuration", 93.5}};
}

json List() {
    Random random(0x9A3E);
    json queues = json::array();
    // Tracks the length of the dump without dumping the growing list each time: 2 for the
    // brackets, then each entry plus a comma. Entries of 400 and 500 bytes give 904, one more than
    // the real 903, as the last entry has no comma.
    size_t bytes = 2;
    for (int id = 1; bytes < 1000000; ++id) {
        queues.push_back(Queue(random, id));
        bytes += queues.back().dump().size() + 1;
    }
    return queues;
}

// Block-style YAML of the data: mappings and sequences one entry per line, strings double-quoted (so
// that no text is typed as a number, bool or null), numbers, bools and null plain.
void AppendYamlScalar(std::string& out, const json& value) {
    if (value.is_string()) {
        out += '"';
        // Unsigned, because bytes of UTF-8 sequences from 0x80 up would be negative in a signed
        // char and be escaped as control characters below.
        for (unsigned char c : value.get_ref<const std::string&>()) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char escape[8];
                // A newline becomes \x0a, four characters that fit the buffer with the terminator.
                std::snprintf(escape, sizeof(escape), "\\x%02x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    } else if (value.is_null()) {
        out += "null";
    } else {
        // dump() keeps the decimal point of a whole double, so 17.0 stays a floating-point number
        // in the YAML too.
        out += value.dump();
    }
}

void AppendYaml(std::string& out, const json& value, size_t indent) {
    const std::string pad(indent, ' ');
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            // Keys go out unquoted, so they must be plain words that YAML does not read as
            // anything else. The nested value is indented by two more: {"a":[1]} becomes "a:" and
            // then "  - 1" on its own line.
            out += pad + key + ":";
            if (member.is_structured() && !member.empty()) {
                out += "\n";
                AppendYaml(out, member, indent + 2);
            } else {
                out += " ";
                if (member.is_structured()) {
                    // An empty container needs the bracket form, because a key with nothing after
                    // it would read as null.
                    out += member.is_object() ? "{}" : "[]";
                } else {
                    AppendYamlScalar(out, member);
                }
                out += "\n";
            }
        }
    } else if (value.is_array()) {
        for (const json& element : value) {
            if (element.is_structured() && !element.empty()) {
                out += pad + "-\n";
                AppendYaml(out, element, indent + 2);
            } else {
                out += pad + "- ";
                if (element.is_structured()) {
                    out += element.is_object() ? "{}" : "[]";
                } else {
                    AppendYamlScalar(out, element);
                }
                out += "\n";
            }
        }
    } else {
        // Reached only when the outermost value is itself a scalar, since the recursion passes
        // down non-empty containers alone.
        AppendYamlScalar(out, value);
        out += "\n";
    }
}

Input Make(const char* name, const json& data) {
    Input input;
    input.name = name;
    input.json = data.dump();
    input.messagePack = json::to_msgpack(data);
    AppendYaml(input.yaml, data, 0);
    return input;
}

}  // namespace

const std::vector<Input>& Inputs() {
    static const std::vector<Input> inputs{Make("event", Event()), Make("resource", Resource()),
                                           Make("list", List())};
    return inputs;
}

}  // namespace CodecsBench
