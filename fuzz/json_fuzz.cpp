// JSON reading and writing of arbitrary bytes.
//
// The input is read as a JSON text (up to its first NUL byte). A failure must name an offset inside the
// text; a success must give a tree no deeper than the limit that copies, walks and destroys cleanly, and
// whose JSON reads back into the same tree (doubles within the error of the library's default number
// conversion). The tree is also written inside a wrapper beside a blob of the input and the non-finite
// doubles, whose text must read back as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "sdk/binding/json.h"
#include "tests/binding/value_test_support.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// The same tree, where a double may differ by the error of reading its shortest text back with the
// library's default (not full-precision) conversion, the signed 0 of -0 comes back unsigned, and an enum
// is only its number.
constexpr KuaTest::SameRules kReadBack{
    .floats = KuaTest::FloatMatch::Near, .enums = KuaTest::EnumMatch::Number, .signedZeroAsUnsigned = true};

void CheckError(const std::string& error, size_t textLength) {
    static const char kPrefix[] = "Error: ";
    static const char kOffset[] = " at offset ";
    Check(error.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0);
    Check(error.size() > 1 && error.back() == '.');
    const size_t at = error.rfind(kOffset);
    Check(at != std::string::npos);
    const std::string digits =
        error.substr(at + sizeof(kOffset) - 1, error.size() - 1 - at - (sizeof(kOffset) - 1));
    Check(!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos);
    Check(std::strtoul(digits.c_str(), nullptr, 10) <= textLength);
    // Only the library's own texts and the depth refusal come out; "Unknown error." would mean a code that
    // is not mapped.
    Check(error.find("Unknown error.") == std::string::npos);
    Check(error.find("Terminate parsing") == std::string::npos);
    Check(error.find("The document is empty.") == std::string::npos);
}

}  // namespace

int KuaFuzz::TestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t textLength = std::strlen(input.c_str());

    Drex::ValueResult result = Drex::Json::Read(input);
    const bool looksLikeJson = Drex::Json::LooksLikeJson(input.c_str());
    if (!result.IsOk()) {
        CheckError(result.GetError(), textLength);
        return 0;
    }

    const uint32_t depth = KuaTest::Depth(result.value);
    Check(depth <= Drex::kMaxValueDepth);
    if (looksLikeJson) {
        Check(result.value.Kind() == Drex::ValueKind::Collection ||
              result.value.Kind() == Drex::ValueKind::Structure);
    }

    const std::string written = Drex::Json::Write(result.value);
    Check(written.empty() == result.value.IsEmpty());
    const Drex::Value copy = result.value;
    Check(Drex::Json::Write(copy) == written);

    const Drex::ValueResult again = Drex::Json::Read(written);
    Check(again.IsOk());
    Check(KuaTest::Same(result.value, again.value, kReadBack));

    if (depth < Drex::kMaxValueDepth) {
        Drex::Value wrapper;
        wrapper["blob"] = std::vector<uint8_t>(data, data + size);
        wrapper["nan"].Append() = std::numeric_limits<double>::quiet_NaN();
        wrapper["nan"].Append() = -std::numeric_limits<double>::infinity();
        wrapper["enum"] = Drex::EnumValue{static_cast<int32_t>(size) - 5, nullptr};
        wrapper["value"] = std::move(result.value);
        const Drex::ValueResult wrapped = Drex::Json::Read(Drex::Json::Write(wrapper));
        Check(wrapped.IsOk());
        Check(wrapped.value["nan"].Size() == 2 && wrapped.value["nan"][0].IsEmpty());
        Check(KuaTest::Same(copy, wrapped.value["value"], kReadBack));
    }
    return 0;
}
