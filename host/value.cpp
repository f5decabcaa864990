/*
 * Converts the Value tree to and from JSON text and PluginHostValue trees. Two recursive readers,
 * FromDocument for parsed JSON and CopyFromHost for host memory, build the tree bottom-up through
 * the static factories; two recursive writers, Write and MarshalledValue::Fill, walk it by kind on
 * the way out. The readers treat bad input differently: FromDocument throws and the whole
 * conversion fails, while CopyFromHost notes the first problem, puts a replacement in the bad spot
 * and carries on. Lookups that miss share one static Null, so they can return references. A
 * marshalled tree points into storage held by its MarshalledValue and must not be used after that
 * object is gone.
 */
#include "host/value.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>
#include <stdexcept>

namespace KuaHost {

namespace {

// The static gives the indexing operators something that outlives the call to refer to when
// nothing is found.
const Value& NullValue() {
    static const Value null;
    return null;
}

// Returns 0 to 15, or -1 for any other character; 'b' gives 'b' - 'a' + 10 = 11.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, high digit first: "4a" gives 4 * 16 + 10 = 74. Empty text succeeds
// with no bytes. After a bad digit, bytes still holds what was decoded before it, so callers use
// it only on true.
bool FromHexText(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

std::string ToHexText(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The loop variable must be unsigned: where char is signed, byte 0xF0 would be negative and
    // its shift would index before the table. As 240 it gives 240 >> 4 = 15 and 240 & 15 = 0, so
    // "f0".
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

// The root has depth 0, so values down to depth 256 are read and one at depth 257 throws. The
// exception drops the partly built tree and is turned into an error text by TryFromJson.
Value FromDocument(const rapidjson::Value& json, int depth) {
    if (depth > Value::kMaxDepth) throw std::invalid_argument("JSON nested deeper than the host reads");
    switch (json.GetType()) {
        case rapidjson::kNullType:
            return Value();
        case rapidjson::kFalseType:
            return Value::Bool(false);
        case rapidjson::kTrueType:
            return Value::Bool(true);
        case rapidjson::kNumberType:
            // The order decides the kind, because a small positive integer passes both tests: 5
            // becomes Signed, 9223372036854775808 (one above the signed range) becomes Unsigned,
            // and 5.0 becomes Float.
            if (json.IsInt64()) return Value::Signed(json.GetInt64());
            if (json.IsUint64()) return Value::Unsigned(json.GetUint64());
            return Value::Float(json.GetDouble());
        case rapidjson::kStringType:
            return Value::String(std::string(json.GetString(), json.GetStringLength()));
        case rapidjson::kArrayType: {
            std::vector<Value> items;
            items.reserve(json.Size());
            for (const auto& item : json.GetArray()) items.push_back(FromDocument(item, depth + 1));
            return Value::Collection(std::move(items));
        }
        case rapidjson::kObjectType: {
            // Only this exact shape is a blob: {"$blob":5} or an object with a second member stays
            // a plain structure. Once the shape matches, bad hex is an error and does not fall
            // back to a structure.
            if (json.MemberCount() == 1 && json.MemberBegin()->name == "$blob" &&
                json.MemberBegin()->value.IsString()) {
                const auto& hex = json.MemberBegin()->value;
                std::string bytes;
                if (!FromHexText(std::string_view(hex.GetString(), hex.GetStringLength()), bytes)) {
                    throw std::invalid_argument("\"$blob\" needs an even number of hex digits");
                }
                return Value::Blob(std::move(bytes));
            }
            // Repeated keys are all kept in text order; Find later returns the first of them.
            std::vector<Member> members;
            members.reserve(json.MemberCount());
            for (const auto& member : json.GetObject()) {
                members.emplace_back(std::string(member.name.GetString(), member.name.GetStringLength()),
                                     FromDocument(member.value, depth + 1));
            }
            return Value::Structure(std::move(members));
        }
    }
    return Value();
}

// Keeps the first problem only, and tells that by the text being empty. A caller's string that
// already holds something is therefore left as it is, and new problems go unrecorded.
void Note(std::string* problem, const std::string& text) {
    if (problem && problem->empty()) *problem = text;
}

// Bad parts do not stop the copy: each is replaced by an empty or Null value in its own place, and
// its siblings are still read. Kinds are kept as found, owned ones included.
Value CopyFromHost(const PluginHostValue& source, std::string* problem, int depth) {
    using Kind = PluginHostValueKind;
    // Checked before source is looked at, so a tree that links back to itself ends here instead of
    // recursing without end.
    if (depth > Value::kMaxDepth) {
        Note(problem, "value nested deeper than " + std::to_string(Value::kMaxDepth) + " levels");
        return Value();
    }
    switch (source.kind) {
        case Kind::Null:
            return Value();
        case Kind::Bool:
            return Value::Bool(source.boolValue != 0);
        case Kind::Signed:
            return Value::Signed(source.signedValue);
        case Kind::Unsigned:
            return Value::Unsigned(source.unsignedValue);
        case Kind::Float:
            return Value::Float(source.floatValue);
        case Kind::String:
        case Kind::OwnedString: {
            const bool owned = source.kind == Kind::OwnedString;
            // The kind survives even without text, so the record still shows whether the string
            // was owned.
            if (!source.string.text) {
                Note(problem, "string value with a null text pointer");
                return Value::String("", owned);
            }
            // The copy runs to the terminating NUL, so the text must have one; the length field
            // plays no part here.
            return Value::String(source.string.text, owned);
        }
        case Kind::Blob:
        case Kind::OwnedBlob: {
            const bool owned = source.kind == Kind::OwnedBlob;
            const uint32_t count = source.blob.count;
            // Tested before the pointer, so an empty blob may carry a null pointer without being
            // noted as a problem.
            if (count == 0) return Value::Blob("", owned);
            // The limit is 1048576 * 16 = 16777216 bytes, and a blob of exactly that size is still
            // copied.
            if (!source.blob.data || count > Value::kMaxCount * 16) {
                Note(problem, "blob value with a null pointer or an absurd count " + std::to_string(count));
                return Value::Blob("", owned);
            }
            return Value::Blob(std::string(reinterpret_cast<const char*>(source.blob.data), count), owned);
        }
        case Kind::Collection: {
            const uint32_t count = source.collection.count;
            std::vector<Value> items;
            // Must come before the reserve, which would otherwise allocate for whatever count the
            // source claims. A count over 1048576 yields an empty collection, not a shortened one;
            // a zero count is fine with a null array.
            if (count != 0 && (!source.collection.items || count > Value::kMaxCount)) {
                Note(problem, "collection with a null array or an absurd count " + std::to_string(count));
                return Value::Collection();
            }
            items.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                items.push_back(CopyFromHost(source.collection.items[i], problem, depth + 1));
            }
            return Value::Collection(std::move(items));
        }
        case Kind::Structure: {
            const uint32_t count = source.structure.count;
            std::vector<Member> members;
            if (count != 0 && (!source.structure.fields || count > Value::kMaxCount)) {
                Note(problem, "structure with a null array or an absurd count " + std::to_string(count));
                return Value::Structure();
            }
            members.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                const PluginHostField& field = source.structure.fields[i];
                std::string key;
                // A std::string must not be built from a null pointer. The field is kept under an
                // empty key, so the other members keep their positions and its value is still
                // recorded.
                if (field.key) {
                    key = field.key;
                } else {
                    Note(problem, "structure field with a null key");
                }
                members.emplace_back(std::move(key), CopyFromHost(field.value, problem, depth + 1));
            }
            return Value::Structure(std::move(members));
        }
    }
    // Reached only by a kind that no case above handles. The code is kept in the result, so ToJson
    // can show it and operator== can compare it.
    Note(problem, "value of unknown kind " + std::to_string(static_cast<uint32_t>(source.kind)));
    return Value::Invalid(static_cast<uint32_t>(source.kind));
}

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                     rapidjson::CrtAllocator, rapidjson::kWriteNanAndInfFlag>;

// Borrowed and owned kinds print alike, so text read back through FromJson gives borrowed ones.
void Write(JsonWriter& writer, const Value& value) {
    using Kind = PluginHostValueKind;
    switch (value.kind()) {
        case Kind::Null:
            writer.Null();
            return;
        case Kind::Bool:
            writer.Bool(value.AsBool());
            return;
        case Kind::Signed:
            writer.Int64(value.AsSigned());
            return;
        case Kind::Unsigned:
            writer.Uint64(value.AsUnsigned());
            return;
        case Kind::Float:
            // The writer's NaN and infinity flag matters here: without it Double would refuse such
            // numbers and leave a gap in the output.
            writer.Double(value.AsFloat());
            return;
        case Kind::String:
        case Kind::OwnedString:
            writer.String(value.Text().data(), static_cast<rapidjson::SizeType>(value.Text().size()));
            return;
        case Kind::Blob:
        case Kind::OwnedBlob: {
            writer.StartObject();
            writer.Key("$blob");
            // Bytes 01 and ff print as {"$blob":"01ff"}, the shape FromDocument turns back into a
            // blob.
            const std::string hex = ToHexText(value.Text());
            writer.String(hex.data(), static_cast<rapidjson::SizeType>(hex.size()));
            writer.EndObject();
            return;
        }
        case Kind::Collection:
            writer.StartArray();
            for (const Value& item : value.Items()) Write(writer, item);
            writer.EndArray();
            return;
        case Kind::Structure:
            writer.StartObject();
            for (const auto& [key, member] : value.Members()) {
                writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                Write(writer, member);
            }
            writer.EndObject();
            return;
    }
    // Kinds without a case end up here, so code 42 prints as {"$kind":42}. Reading that back gives
    // an ordinary structure, since FromDocument has no special case for it.
    writer.StartObject();
    writer.Key("$kind");
    writer.Uint(value.kindCode());
    writer.EndObject();
}

}  // namespace

// Like the other factories, starts from a default Value and sets just the kind and its payload.
// The accessors do not check the kind, so they rely on the rest staying at defaults: AsSigned on
// this value gives 0.
Value Value::Bool(bool value) {
    Value v;
    v.kind_ = Kind::Bool;
    v.boolean_ = value;
    return v;
}

Value Value::Signed(int64_t value) {
    Value v;
    v.kind_ = Kind::Signed;
    v.signed_ = value;
    return v;
}

Value Value::Unsigned(uint64_t value) {
    Value v;
    v.kind_ = Kind::Unsigned;
    v.unsigned_ = value;
    return v;
}

Value Value::Float(double value) {
    Value v;
    v.kind_ = Kind::Float;
    v.float_ = value;
    return v;
}

// The owned flag only picks the kind that is recorded; the Value holds its own text either way.
Value Value::String(std::string text, bool owned) {
    Value v;
    v.kind_ = owned ? Kind::OwnedString : Kind::String;
    v.bytes_ = std::move(text);
    return v;
}

Value Value::Blob(std::string bytes, bool owned) {
    Value v;
    v.kind_ = owned ? Kind::OwnedBlob : Kind::Blob;
    v.bytes_ = std::move(bytes);
    return v;
}

Value Value::Collection(std::vector<Value> items) {
    Value v;
    v.kind_ = Kind::Collection;
    v.items_ = std::move(items);
    return v;
}

Value Value::Structure(std::vector<Member> members) {
    Value v;
    v.kind_ = Kind::Structure;
    v.members_ = std::move(members);
    return v;
}

// The code is not checked: one that belongs to a known kind gives a value of that kind with a
// default payload.
Value Value::Invalid(uint32_t kindCode) {
    Value v;
    v.kind_ = static_cast<Kind>(kindCode);
    return v;
}

// On failure out is left untouched and error is set; on success error is left untouched. Empty
// text counts as a parse error.
bool Value::TryFromJson(std::string_view json, Value& out, std::string& error) {
    rapidjson::Document document;
    // The iterative parser does not recurse on nested input, so deep nesting reaches the depth
    // check in FromDocument instead of using up the stack first.
    document.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag>(json.data(),
                                                                                       json.size());
    if (document.HasParseError()) {
        error = std::string(rapidjson::GetParseError_En(document.GetParseError())) + " at offset " +
                std::to_string(document.GetErrorOffset());
        return false;
    }
    try {
        out = FromDocument(document, 0);
    } catch (const std::invalid_argument& e) {
        error = e.what();
        return false;
    }
    return true;
}

Value Value::FromJson(std::string_view json) {
    Value value;
    std::string error;
    if (!TryFromJson(json, value, error)) {
        // At most the first 200 characters of the input are quoted, to keep the message short.
        throw std::invalid_argument("bad JSON (" + error + "): " + std::string(json.substr(0, 200)));
    }
    return value;
}

Value Value::FromHost(const PluginHostValue& source, std::string* problem) {
    return CopyFromHost(source, problem, 0);
}

// A linear search that does not look at the kind: other kinds normally have no members and so find
// nothing. The pointer leads into members_ and is lost when that vector reallocates.
const Value* Value::Find(std::string_view key) const {
    for (const auto& [name, member] : members_) {
        if (name == key) return &member;
    }
    return nullptr;
}

const Value& Value::operator[](std::string_view key) const {
    const Value* found = Find(key);
    return found ? *found : NullValue();
}

const Value& Value::operator[](size_t index) const { return index < items_.size() ? items_[index] : NullValue(); }

std::string Value::ToJson() const {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    Write(writer, *this);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Signed 5 and Unsigned 5 differ, while a borrowed and an owned "a" are equal. Floats follow the
// language's ==, so a NaN makes a tree unequal even to itself.
bool Value::operator==(const Value& other) const {
    auto family = [](Kind kind) {
        if (kind == Kind::OwnedString) return Kind::String;
        if (kind == Kind::OwnedBlob) return Kind::Blob;
        return kind;
    };
    if (family(kind_) != family(other.kind_)) return false;
    switch (family(kind_)) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return boolean_ == other.boolean_;
        case Kind::Signed:
            return signed_ == other.signed_;
        case Kind::Unsigned:
            return unsigned_ == other.unsigned_;
        case Kind::Float:
            return float_ == other.float_;
        case Kind::String:
        case Kind::Blob:
            return bytes_ == other.bytes_;
        case Kind::Collection:
            return items_ == other.items_;
        case Kind::Structure:
            return members_ == other.members_;
        default:
            return true;  // same unknown kind code
    }
}

MarshalledValue::MarshalledValue(const Value& value) { Fill(root_, value); }

// The deque is what keeps earlier pointers good: push_back leaves its existing elements in place.
// A growing vector would move its strings, and short ones usually keep their characters inside the
// object.
const char* MarshalledValue::Keep(std::string text) {
    texts_.push_back(std::move(text));
    return texts_.back().c_str();
}

// Works top-down into slots that are already allocated, so a child is filled where it will stay.
// Zeroing first leaves whatever the chosen kind does not set at zero.
void MarshalledValue::Fill(PluginHostValue& target, const Value& source) {
    using Kind = PluginHostValueKind;
    std::memset(&target, 0, sizeof target);
    target.kind = source.kind();
    switch (source.kind()) {
        case Kind::Null:
            break;
        case Kind::Bool:
            target.boolValue = source.AsBool() ? 1 : 0;
            break;
        case Kind::Signed:
            target.signedValue = source.AsSigned();
            break;
        case Kind::Unsigned:
            target.unsignedValue = source.AsUnsigned();
            break;
        case Kind::Float:
            target.floatValue = source.AsFloat();
            break;
        case Kind::String:
        case Kind::OwnedString: {
            const char* text = Keep(source.Text());
            target.string.text = text;
            // Counts to the first NUL: a text of 'a', 'b', NUL, 'c' gets length 2, though all four
            // characters are kept. Blobs take their full size instead.
            target.string.length = static_cast<uint32_t>(std::strlen(text));
            break;
        }
        case Kind::Blob:
        case Kind::OwnedBlob: {
            const char* bytes = Keep(source.Text());
            target.blob.data = reinterpret_cast<const uint8_t*>(bytes);
            target.blob.count = static_cast<uint32_t>(source.Text().size());
            break;
        }
        case Kind::Collection: {
            const size_t count = source.Items().size();
            auto items = std::make_unique<PluginHostValue[]>(count);
            PluginHostValue* array = items.get();
            // The array is handed over before the children are filled, because they may add arrays
            // of their own. If arrays_ then reallocates, only the owning pointers move, so the raw
            // pointer taken above stays valid.
            arrays_.push_back(std::move(items));
            for (size_t i = 0; i < count; ++i) Fill(array[i], source.Items()[i]);
            target.collection.items = array;
            target.collection.count = static_cast<uint32_t>(count);
            break;
        }
        case Kind::Structure: {
            const size_t count = source.Members().size();
            auto fields = std::make_unique<PluginHostField[]>(count);
            PluginHostField* array = fields.get();
            fieldArrays_.push_back(std::move(fields));
            for (size_t i = 0; i < count; ++i) {
                array[i].key = Keep(source.Members()[i].first);
                // The key lives in texts_ and is released with this object, so the receiver is
                // told that it does not own it.
                array[i].ownsKey = 0;
                Fill(array[i].value, source.Members()[i].second);
            }
            target.structure.fields = array;
            target.structure.count = static_cast<uint32_t>(count);
            break;
        }
        default:
            break;  // an invalid kind crosses as its bare code with a zero payload
    }
}

}  // namespace KuaHost
