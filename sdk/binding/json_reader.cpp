#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "sdk/binding/format.h"
#include "sdk/binding/json.h"
#include "sdk/binding/json_rapidjson.h"
#include "sdk/binding/member_keys.h"

namespace Drex {

// Builds the tree straight from the reader's events. The value an event fills is `current`, except inside
// an array, where every value goes into a new element at the end.
class JsonValueHandler {
public:
    JsonValueHandler() : current_(&root_) {}

    bool Null() {
        if (inCollection_) Innermost().Append();
        return true;
    }
    bool Bool(bool value) {
        Slot() = value;
        return true;
    }
    bool Int(int value) {
        Slot() = static_cast<int64_t>(value);
        return true;
    }
    bool Uint(unsigned value) {
        Slot() = static_cast<uint64_t>(value);
        return true;
    }
    bool Int64(int64_t value) {
        Slot() = value;
        return true;
    }
    bool Uint64(uint64_t value) {
        Slot() = value;
        return true;
    }
    // The library's default conversion can overflow to infinity (a large integer part times a large
    // exponent) where it means "too big"; JSON has no infinite numbers, so reading stops there.
    bool Double(double value) {
        // Through memory: on x87 the argument may still carry extended range, where it is finite.
        const volatile double stored = value;
        if (!std::isfinite(stored)) {
            numberTooBig_ = true;
            return false;
        }
        Slot() = value;
        return true;
    }
    // Only numbers-as-strings parsing reports raw numbers, which is never asked for; kept as text.
    bool RawNumber(const char* text, rapidjson::SizeType, bool) {
        Slot() = text;
        return true;
    }
    // Texts and names end at their first NUL, as every text of a tree does.
    bool String(const char* text, rapidjson::SizeType, bool) {
        Slot() = text;
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        const uint32_t level = openCount_ - 1;
        bool existed;
        current_ = &keys_.Member(Innermost(), level, positions_[level]++, text, length, existed);
        return true;
    }

    // A container already of the kind (a repeated member name) is kept, so the two merge.
    bool StartObject() {
        if (openCount_ >= kMaxValueDepth) return Refuse();
        Value& slot = Slot();
        slot.MakeStructure();
        Push(slot, false);
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        Pop();
        return true;
    }
    bool StartArray() {
        if (openCount_ >= kMaxValueDepth) return Refuse();
        Value& slot = Slot();
        slot.MakeCollection();
        Push(slot, true);
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        Pop();
        return true;
    }

    // The tree, once the counts that reading held in it are given back.
    Value& Root() {
        keys_.Release();
        return root_;
    }
    // True when reading stopped because the input nests too deeply.
    bool TooDeep() const { return tooDeep_; }
    // True when reading stopped at a number beyond the range of a double.
    bool NumberTooBig() const { return numberTooBig_; }

private:
    Value& Innermost() { return *open_[openCount_ - 1]; }

    void Push(Value& container, bool collection) {
        positions_[openCount_] = 0;
        open_[openCount_++] = &container;
        inCollection_ = collection;
    }
    void Pop() {
        --openCount_;
        inCollection_ = openCount_ != 0 && Innermost().Kind() == ValueKind::Collection;
    }

    Value& Slot() {
        if (inCollection_) current_ = &Innermost().Append();
        return *current_;
    }

    bool Refuse() {
        tooDeep_ = true;
        return false;
    }

    Value root_;
    Value* current_;
    // Open arrays and objects, innermost last; the depth limit bounds them, so they need no heap. The
    // pointers stay valid: only the innermost container grows, and it is never an element of itself.
    Value* open_[kMaxValueDepth];
    uint32_t positions_[kMaxValueDepth];  // keys read so far in each open object
    uint32_t openCount_ = 0;
    bool inCollection_ = false;  // the innermost open container is an array
    bool tooDeep_ = false;
    bool numberTooBig_ = false;
    // Destroyed before the tree, into whose storage it gives its counts back.
    MemberKeys keys_;
};

namespace {

using JsonReader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, JsonHeapAllocator>;

// A negative exponent with at least this many significant digits makes any number 0.
constexpr uint32_t kHugeExponentDigits = 8;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Length of the run of digits at text whose value reaches 10^(kHugeExponentDigits - 1); 0 otherwise.
size_t HugeExponentRun(const char* text) {
    const char* p = text;
    while (*p == '0') ++p;
    const char* significant = p;
    while (IsDigit(*p)) ++p;
    return static_cast<size_t>(p - significant) >= kHugeExponentDigits ? static_cast<size_t>(p - text) : 0;
}

// RapidJSON 1.1.0 adds a negative exponent to the count of fraction digits in a plain int: with an exponent
// near -2^31 and a few fraction digits the sum wraps and its power-of-ten table is read out of bounds.
// Exponents of that size give 0 whatever their digits, so they are rewritten in place (same length, so
// error offsets stay) into one that gives the same 0. Only numbers are touched: the rare candidate found
// by the quick scan is confirmed by a pass that skips strings.
bool MayHoldHugeExponent(const char* text) {
    for (const char* p = std::strchr(text, '-'); p != nullptr; p = std::strchr(p + 1, '-')) {
        if (p != text && (p[-1] == 'e' || p[-1] == 'E') && HugeExponentRun(p + 1) != 0) return true;
    }
    return false;
}

void ShortenHugeExponents(std::string& text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if ((c == 'e' || c == 'E') && i + 1 < text.size() && text[i + 1] == '-') {
            const size_t run = HugeExponentRun(text.c_str() + i + 2);
            if (run != 0) {
                // -0...01000: far below the smallest double, and as long as the digits it replaces.
                text.replace(i + 2, run - 4, run - 4, '0');
                text.replace(i + 2 + run - 4, 4, "1000");
                i += 1 + run;
            }
        }
    }
}

}  // namespace

namespace Json {

ValueResult Read(const char* text) {
    if (text == nullptr) text = "";
    std::string shortened;
    if (MayHoldHugeExponent(text)) {
        shortened = text;
        ShortenHugeExponents(shortened);
        text = shortened.c_str();
    }

    JsonHeapAllocator allocator;
    JsonReader reader(&allocator);
    JsonValueHandler handler;
    rapidjson::StringStream stream(text);
    const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseDefaultFlags>(stream, handler);

    ValueResult result;
    if (!parsed.IsError() || parsed.Code() == rapidjson::kParseErrorDocumentEmpty) {
        result.value = std::move(handler.Root());
        return result;
    }

    const uint32_t offset = static_cast<uint32_t>(parsed.Offset());
    if (handler.TooDeep()) {
        // The reader stops just past the bracket that would open one level too many; name the bracket.
        const std::string reason = Format("The document is nested deeper than %1 levels.", kMaxValueDepth);
        result.SetError(Format("Error: %s at offset %u.", reason, offset - 1));
        return result;
    }
    rapidjson::ParseErrorCode code = parsed.Code();
    // Reported, like the library's own overflow check, at the start of the number.
    if (handler.NumberTooBig()) code = rapidjson::kParseErrorNumberTooBig;
    // RapidJSON 1.1.0 reports a raw control character in a string as an invalid escape; an invalid escape
    // is reported at its backslash, the control character at itself.
    if (code == rapidjson::kParseErrorStringEscapeInvalid && text[offset] != '\\') {
        code = rapidjson::kParseErrorStringInvalidEncoding;
    }
    result.SetError(Format("Error: %s at offset %u.", rapidjson::GetParseError_En(code), offset));
    return result;
}

ValueResult Read(const std::string& text) {
    return Read(text.c_str());
}

bool LooksLikeJson(const char* text) {
    if (text == nullptr) return false;
    while (*text == ' ') ++text;
    return *text == '{' || *text == '[';
}

}  // namespace Json
}  // namespace Drex
