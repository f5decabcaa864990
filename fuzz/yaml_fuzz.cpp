// YAML reading of arbitrary bytes.
//
// The whole input is read as a YAML text. A failure must leave only its message, worded as one of the
// reader's texts with a sane position; a success must give a tree within the depth limit and the alias
// budget that copies, moves, walks, writes as JSON and destroys cleanly, the copy equal to the original.
// Either way the reader must agree with a slow reference that resolves every alias from the root anew
// (fuzz/yaml_reference.h): the same failure text, or the same tree; and the tree's storage must intern
// exactly the texts the tree holds, each counted once per holder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/yaml_reference.h"
#include "sdk/binding/json.h"
#include "sdk/binding/value_limits.h"
#include "sdk/binding/yaml.h"
#include "tests/binding/value_test_support.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Extent {
    uint64_t nodes = 0;
    uint32_t depth = 0;  // levels of collections and structures, the root's included
};

void Measure(const Drex::Value& value, uint32_t depth, Extent& extent) {
    ++extent.nodes;
    if (value.Kind() != Drex::ValueKind::Collection && value.Kind() != Drex::ValueKind::Structure) return;
    if (depth + 1 > extent.depth) extent.depth = depth + 1;
    if (value.Kind() == Drex::ValueKind::Collection) {
        for (size_t i = 0; i < value.Size(); ++i) Measure(value[i], depth + 1, extent);
    } else {
        for (const auto& member : value) Measure(member.second, depth + 1, extent);
    }
}

// Doubles by value, any NaN equal to any NaN; the reader makes no blobs or enums.
constexpr KuaTest::SameRules kEqual{
    .floats = KuaTest::FloatMatch::ValueOrNaN, .enums = KuaTest::EnumMatch::None, .blobs = false};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// "At line: L col: C" at the end: the reader's own positions count from 1, the parser's from 0.
void CheckPosition(const std::string& error, uint64_t lines, uint64_t first) {
    const size_t at = error.rfind(" At line: ");
    Check(at != std::string::npos);
    char* end = nullptr;
    const unsigned long long line = std::strtoull(error.c_str() + at + 10, &end, 10);
    Check(std::strncmp(end, " col: ", 6) == 0);
    const unsigned long long column = std::strtoull(end + 6, &end, 10);
    Check(*end == '\0');
    Check(line >= first && line <= lines + first);
    Check(column >= first);
}

void CheckError(const Drex::ValueResult& result, const std::string& input) {
    const std::string& error = result.GetError();
    Check(!error.empty());
    // Only the message is left of the tree.
    Check(result.value.Kind() == Drex::ValueKind::Structure && result.value.Size() == 1);
    // An upper bound of the lines libyaml counts: CR and LF (a CR LF pair counts once there), NEL, LS, PS.
    uint64_t lines = 1;
    for (size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        lines += c == '\n' || c == '\r' || (c == '\xC2' && input.compare(i, 2, "\xC2\x85") == 0) ||
                 (c == '\xE2' &&
                  (input.compare(i, 3, "\xE2\x80\xA8") == 0 || input.compare(i, 3, "\xE2\x80\xA9") == 0));
    }
    static const char* const kOwn[] = {"Invalid mapping key. ",
                                       "Unexpected start of sequence. ",
                                       "Unexpected start of mapping. ",
                                       "Cannot deserialize cyclic aliases. ",
                                       "Undefined alias encountered: ",
                                       "Duplicate occurrence of anchor ",
                                       "Nesting deeper than 512 levels is not supported. ",
                                       "Alias \"",
                                       "Resolving alias \""};
    for (const char* prefix : kOwn) {
        if (StartsWith(error, prefix)) {
            CheckPosition(error, lines, 1);
            return;
        }
    }
    if (StartsWith(error, "YAML parser error: ")) {
        // Reader errors (bad encodings) come without a position, that is at 0, 0.
        CheckPosition(error, lines, 0);
        return;
    }
    Check(error == "Multi-document YAML is not supported." || StartsWith(error, "Unsupported YAML tag '") ||
          (StartsWith(error, "Value ") && error.find(" for 'yaml' of type ") != std::string::npos) ||
          error == "Not enough memory to read the YAML document.");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    (void)Drex::Yaml::LooksLikeYaml(input.c_str());

    Drex::ValueResult result = Drex::Yaml::Read(input);
    Check(KuaTest::InternedTextsMatch(result.value));
    const YamlReference::Outcome expected = YamlReference::Read(input);
    if (expected.conclusive && result.GetError() != "Not enough memory to read the YAML document.") {
        Check(result.IsOk() == expected.ok);
        if (result.IsOk()) {
            Check(YamlReference::Same(result.value, *expected.root));
        } else {
            Check(result.GetError() == expected.error);
        }
    }
    if (!result.IsOk()) {
        CheckError(result, input);
        return 0;
    }
    Check(result.GetError().empty());

    Extent extent;
    Measure(result.value, 0, extent);
    Check(extent.depth <= Drex::kMaxValueDepth);
    // Every value that no alias made takes some bytes of the input.
    Check(extent.nodes <= 2 * uint64_t{size} + 2 + Drex::Yaml::kMaxAliasNodes);

    Drex::Value copy(result.value);
    Check(KuaTest::Same(copy, result.value, kEqual));
    const std::string json = Drex::Json::Write(result.value);
    Check(Drex::Json::Write(copy) == json);

    Drex::Value moved(std::move(copy));
    Check(copy.IsEmpty());
    Check(KuaTest::Same(moved, result.value, kEqual));
    // A copy into a member lands in another tree's storage.
    Drex::Value holder;
    holder["doc"] = moved;
    Check(KuaTest::Same(holder["doc"], result.value, kEqual));
    return 0;
}
