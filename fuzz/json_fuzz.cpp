// JSON reading and writing of arbitrary bytes.
//
// The input is read as a JSON text (up to its first NUL byte). A failure must name an offset inside the
// text; a success must give a tree no deeper than the limit that copies, walks and destroys cleanly, and
// whose JSON reads back into the same tree (doubles within the error of the library's default number
// conversion). The tree is also written inside a wrapper beside a blob of the input and the non-finite
// doubles, whose text must read back as well.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sdk/binding/json.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Levels of collections and structures, the root's included (0 for a scalar).
uint32_t Depth(const Drex::Value& value) {
    uint32_t deepest = 0;
    if (value.Kind() == Drex::ValueKind::Collection) {
        for (size_t i = 0; i < value.Size(); ++i) {
            const uint32_t d = Depth(value[i]);
            if (d > deepest) deepest = d;
        }
        return deepest + 1;
    }
    if (value.Kind() == Drex::ValueKind::Structure) {
        for (const auto& member : value) {
            const uint32_t d = Depth(member.second);
            if (d > deepest) deepest = d;
        }
        return deepest + 1;
    }
    return 0;
}

// The same tree, where a double may differ by the error of reading its shortest text back with the
// library's default (not full-precision) conversion, and the signed 0 of -0 comes back unsigned.
bool Same(const Drex::Value& a, const Drex::Value& b) {
    using Drex::ValueKind;
    if (a.Kind() == ValueKind::Signed && b.Kind() == ValueKind::Unsigned)
        return a.GetSigned() == 0 && b.GetUnsigned() == 0;
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
        case ValueKind::Float: {
            const double x = a.GetFloat();
            const double y = b.GetFloat();
            const double scale = std::fmax(std::fabs(x), std::fabs(y));
            return x == y || std::fabs(x - y) <= 1e-9 * scale || scale < 1e-300;
        }
        case ValueKind::Collection:
            if (a.Size() != b.Size()) return false;
            for (size_t i = 0; i < a.Size(); ++i) {
                if (!Same(a[i], b[i])) return false;
            }
            return true;
        case ValueKind::Structure: {
            if (a.Size() != b.Size()) return false;
            auto other = begin(b);
            for (const auto& member : a) {
                if (member.first->text != other->first->text || !Same(member.second, other->second))
                    return false;
                ++other;
            }
            return true;
        }
        default:
            return Drex::Json::Write(a) == Drex::Json::Write(b);
    }
}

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t textLength = std::strlen(input.c_str());

    Drex::ValueResult result = Drex::Json::Read(input);
    const bool looksLikeJson = Drex::Json::LooksLikeJson(input.c_str());
    if (!result.IsOk()) {
        CheckError(result.GetError(), textLength);
        return 0;
    }

    const uint32_t depth = Depth(result.value);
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
    Check(Same(result.value, again.value));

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
        Check(Same(copy, wrapped.value["value"]));
    }
    return 0;
}
