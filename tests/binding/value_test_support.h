#pragma once
// Value-tree helpers shared by the tests and fuzz targets: deep equality with the rules each reader's
// round trip needs, nesting depth, and the one-line text that table tests compare against.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "sdk/binding/value.h"

namespace KuaTest {

// How two doubles match.
enum class FloatMatch {
    // Bit for bit: a NaN matches the same NaN, -0 does not match 0.
    Bits,
    // By ==: a NaN matches nothing, -0 matches 0.
    Value,
    // By ==, and any NaN matches any NaN.
    ValueOrNaN,
    // Within the error of reading a double's shortest text back with a conversion that is not
    // full-precision: a relative 1e-9; two values the larger of whose magnitudes is below 1e-300 always
    // match.
    Near,
};

// How two enums match.
enum class EnumMatch {
    // Never: for sources that make no enums, where one is a fault.
    None,
    // By number alone, the way JSON writes them.
    Number,
    // By number and type.
    NumberAndType,
};

struct SameRules {
    FloatMatch floats = FloatMatch::Value;
    EnumMatch enums = EnumMatch::NumberAndType;
    // False: a blob matches nothing, for sources that make none.
    bool blobs = true;
    // A signed 0 on the left also matches an unsigned 0 on the right (JSON writes -0 as 0).
    bool signedZeroAsUnsigned = false;
};

inline bool SameFloat(double x, double y, FloatMatch match) {
    switch (match) {
        case FloatMatch::Bits:
            return std::memcmp(&x, &y, sizeof x) == 0;
        case FloatMatch::Value:
            return x == y;
        case FloatMatch::ValueOrNaN:
            return x == y || (std::isnan(x) && std::isnan(y));
        case FloatMatch::Near: {
            const double scale = std::fmax(std::fabs(x), std::fabs(y));
            return x == y || std::fabs(x - y) <= 1e-9 * scale || scale < 1e-300;
        }
    }
    return false;
}

// Deep equality of two trees: kinds exact (but see SameRules), elements in order, members by key and
// value in iteration order.
inline bool Same(const Drex::Value& a, const Drex::Value& b, const SameRules& rules = {}) {
    using Drex::ValueKind;
    if (rules.signedZeroAsUnsigned && a.Kind() == ValueKind::Signed && b.Kind() == ValueKind::Unsigned)
        return a.GetSigned() == 0 && b.GetUnsigned() == 0;
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
        case ValueKind::Empty:
            return true;
        case ValueKind::Bool:
            return a.GetBool() == b.GetBool();
        case ValueKind::Signed:
            return a.GetSigned() == b.GetSigned();
        case ValueKind::Unsigned:
            return a.GetUnsigned() == b.GetUnsigned();
        case ValueKind::Float:
            return SameFloat(a.GetFloat(), b.GetFloat(), rules.floats);
        case ValueKind::String:
            return *a.GetString() == *b.GetString();
        case ValueKind::Blob:
            return rules.blobs && *a.GetBlob() == *b.GetBlob();
        case ValueKind::Enum:
            switch (rules.enums) {
                case EnumMatch::None:
                    return false;
                case EnumMatch::Number:
                    return a.GetEnum()->value == b.GetEnum()->value;
                case EnumMatch::NumberAndType:
                    return a.GetEnum()->value == b.GetEnum()->value && a.GetEnum()->type == b.GetEnum()->type;
            }
            return false;
        case ValueKind::Collection:
            if (a.Size() != b.Size()) return false;
            for (size_t i = 0; i < a.Size(); ++i) {
                if (!Same(a[i], b[i], rules)) return false;
            }
            return true;
        case ValueKind::Structure: {
            if (a.Size() != b.Size()) return false;
            auto other = begin(b);
            for (const auto& [key, member] : a) {
                if (key->text != other->first->text || !Same(member, other->second, rules)) return false;
                ++other;
            }
            return true;
        }
    }
    return false;
}

// Levels of collections and structures, the root's included (0 for a scalar).
inline uint32_t Depth(const Drex::Value& value) {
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

namespace Detail {

struct Holders {
    uint32_t count = 0;
    bool sameEntry = true;              // every holder points at one entry of the text
    const std::string* text = nullptr;  // the text of that entry
};

// Counts the holders of each non-empty text of a tree; false when an empty text is not the shared empty
// entry, or a non-empty one is.
inline bool CountTexts(const Drex::Value& value, std::map<std::string, Holders>& texts) {
    using Drex::ValueKind;
    const Drex::InternedString* empty = Drex::EmptyInternedString();
    if (value.Kind() == ValueKind::String) {
        const std::string* text = value.GetString();
        if (text->empty() != (text == &empty->text)) return false;
        if (text->empty()) return true;
        Holders& h = texts[*text];
        ++h.count;
        if (h.text == nullptr) h.text = text;
        h.sameEntry = h.sameEntry && h.text == text;
        return true;
    }
    if (value.Kind() == ValueKind::Collection) {
        for (size_t i = 0; i < value.Size(); ++i) {
            if (!CountTexts(value[i], texts)) return false;
        }
        return true;
    }
    if (value.Kind() == ValueKind::Structure) {
        for (const auto& [key, member] : value) {
            if (key->text.empty() != (key == empty)) return false;
            if (!key->text.empty()) {
                Holders& h = texts[key->text];
                ++h.count;
                if (h.text == nullptr) h.text = &key->text;
                h.sameEntry = h.sameEntry && h.text == &key->text;
            }
            if (!CountTexts(member, texts)) return false;
        }
    }
    return true;
}

}  // namespace Detail

// Whether the texts interned in a root's storage are exactly those its tree holds: one entry per distinct
// non-empty text, every key and string of that text pointing at it, its count equal to its holders, and no
// entry that nothing holds. Empty texts are the shared entry, never in the set.
inline bool InternedTextsMatch(Drex::Value& root) {
    std::map<std::string, Detail::Holders> texts;
    if (!root.OwnsContext() || !Detail::CountTexts(root, texts)) return false;
    if (!root.HasContext()) return texts.empty();
    const Drex::ValueContext* context = root.GetContext();
    if (context->InternedCount() != texts.size()) return false;
    for (const auto& [text, holders] : texts) {
        const Drex::InternedString* entry = context->Find(text.c_str());
        if (entry == nullptr || !holders.sameEntry || &entry->text != holders.text ||
            entry->refCount != holders.count ||
            entry->hash != Drex::Fnv1a(text.c_str(), Drex::kFnv1aOffsetBasis)) {
            return false;
        }
    }
    return true;
}

// A text that shows every kind: ~ empty, u/i/f numbers, 'text' (bytes outside printable ASCII as \xHH),
// b<hex> blobs, [elements] and {key:member} in iteration order; ? for an enum.
inline std::string Describe(const Drex::Value& value) {
    using Drex::ValueKind;
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    switch (value.Kind()) {
        case ValueKind::Empty:
            return "~";
        case ValueKind::Bool:
            return value.GetBool() ? "true" : "false";
        case ValueKind::Signed:
            return "i" + std::to_string(value.GetSigned());
        case ValueKind::Unsigned:
            return "u" + std::to_string(value.GetUnsigned());
        case ValueKind::Float: {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value.GetFloat()).ptr;
            return "f" + std::string(buffer, end);
        }
        case ValueKind::String:
            out = "'";
            for (unsigned char c : *value.GetString()) {
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
            }
            return out + "'";
        case ValueKind::Blob:
            out = "b";
            for (uint8_t c : *value.GetBlob()) {
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
            return out;
        case ValueKind::Collection:
            out = "[";
            for (size_t i = 0; i < value.Size(); ++i) out += (i ? "," : "") + Describe(value[i]);
            return out + "]";
        case ValueKind::Structure:
            out = "{";
            for (const auto& [key, member] : value) {
                if (out.size() > 1) out += ",";
                out += key->text + ":" + Describe(member);
            }
            return out + "}";
        default:
            return "?";
    }
}

}  // namespace KuaTest
