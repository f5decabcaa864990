// MessagePack reading of arbitrary bytes.
//
// A failure must carry one of the reader's texts with a position inside the input and leave only the
// message behind. A success must consume at least one byte of non-empty input, give a tree no deeper
// than the limit that copies, walks (Json::Write) and destroys cleanly, read the same from exactly the
// consumed bytes, fail from one byte fewer (the item is cut short), and come back unchanged when it is
// written out as MessagePack again and re-read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "sdk/binding/json.h"
#include "sdk/binding/messagepack.h"
#include "tests/binding/value_test_support.h"

namespace {

using Drex::Value;
using Drex::ValueKind;
using Drex::ValueResult;

void Check(bool condition) {
    if (!condition) std::abort();
}

// Doubles by their bits, so that NaN equals itself; the reader makes no enums.
constexpr KuaTest::SameRules kExact{.floats = KuaTest::FloatMatch::Bits, .enums = KuaTest::EnumMatch::None};

void PutBig(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Writes a tree in the widest form of each family, so that every kind reads back as itself.
void Encode(const Value& value, std::vector<uint8_t>& out) {
    switch (value.Kind()) {
        case ValueKind::Empty:
            out.push_back(0xC0);
            break;
        case ValueKind::Bool:
            out.push_back(value.GetBool() ? 0xC3 : 0xC2);
            break;
        case ValueKind::Signed:
            out.push_back(0xD3);
            PutBig(out, static_cast<uint64_t>(value.GetSigned()), 8);
            break;
        case ValueKind::Unsigned:
            out.push_back(0xCF);
            PutBig(out, value.GetUnsigned(), 8);
            break;
        case ValueKind::Float: {
            const double d = value.GetFloat();
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof(bits));
            out.push_back(0xCB);
            PutBig(out, bits, 8);
            break;
        }
        case ValueKind::String: {
            const std::string& text = *value.GetString();
            out.push_back(0xDB);
            PutBig(out, text.size(), 4);
            out.insert(out.end(), text.begin(), text.end());
            break;
        }
        case ValueKind::Blob: {
            const std::vector<uint8_t>& bytes = *value.GetBlob();
            out.push_back(0xC6);
            PutBig(out, bytes.size(), 4);
            out.insert(out.end(), bytes.begin(), bytes.end());
            break;
        }
        case ValueKind::Collection:
            out.push_back(0xDD);
            PutBig(out, value.Size(), 4);
            for (size_t i = 0; i < value.Size(); ++i) Encode(value[i], out);
            break;
        case ValueKind::Structure:
            out.push_back(0xDF);
            PutBig(out, value.Size(), 4);
            for (const auto& member : value) {
                const std::string& key = member.first->text;
                out.push_back(0xDB);
                PutBig(out, key.size(), 4);
                out.insert(out.end(), key.begin(), key.end());
                Encode(member.second, out);
            }
            break;
        default:
            Check(false);
    }
}

ValueResult ReadAll(const uint8_t* data, size_t size, uint32_t& consumed) {
    ValueResult result;
    consumed = 0xFFFFFFFFu;
    Drex::MessagePack::Read(result, consumed, data, static_cast<uint32_t>(size));
    Check(consumed <= size);
    return result;
}

void CheckError(const ValueResult& result, size_t size) {
    Check(result.value.Kind() == ValueKind::Structure && result.value.Size() == 1);
    const std::string& error = result.GetError();
    static const char kPrefix[] = "Invalid MessagePack data";
    static const char kPosition[] = "at position ";
    Check(error.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0);
    Check(error.back() == '.');
    const size_t at = error.find(kPosition);
    Check(at != std::string::npos);
    const char* digits = error.c_str() + at + sizeof(kPosition) - 1;
    char* end = nullptr;
    const unsigned long position = std::strtoul(digits, &end, 10);
    Check(end != digits && position <= size);
}

}  // namespace

int KuaFuzz::TestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    uint32_t consumed;
    ValueResult result = ReadAll(data, size, consumed);
    if (!result.IsOk()) {
        CheckError(result, size);
        return 0;
    }
    Check((consumed == 0) == (size == 0));

    Check(KuaTest::Depth(result.value) <= Drex::kMaxValueDepth);
    if (Drex::MessagePack::LooksLikeMessagePack(data, static_cast<uint32_t>(size))) {
        Check(result.value.Kind() == ValueKind::Collection || result.value.Kind() == ValueKind::Structure);
    }

    // Copy, walk and destroy.
    {
        const Value copy = result.value;
        Check(KuaTest::Same(copy, result.value, kExact));
        Check(Drex::Json::Write(copy) == Drex::Json::Write(result.value));
    }

    // The item lies in exactly the consumed bytes.
    uint32_t again = 0;
    const ValueResult exact = ReadAll(data, consumed, again);
    Check(exact.IsOk() && again == consumed && KuaTest::Same(exact.value, result.value, kExact));
    if (consumed > 1) {
        const ValueResult cut = ReadAll(data, consumed - 1, again);
        Check(!cut.IsOk());
        CheckError(cut, consumed - 1);
    }

    // What was read, written again, reads back unchanged.
    std::vector<uint8_t> encoded;
    Encode(result.value, encoded);
    const ValueResult back = ReadAll(encoded.data(), encoded.size(), again);
    Check(back.IsOk() && again == encoded.size() && KuaTest::Same(back.value, result.value, kExact));
    return 0;
}
