#pragma once
// The simulated host's own value tree: what it records of every value that crosses the boundary (deep
// copies, so the record outlives the plugin's buffers) and what it hands to the plugin (marshalled into
// host-owned PluginHostValue trees). Kinds are those of PluginHostValueKind, borrowed and owned kept apart,
// so a test can see exactly what the plugin produced.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/frame/host_records.h"

namespace KuaHost {

class Value;
using Member = std::pair<std::string, Value>;

class Value {
public:
    using Kind = PluginHostValueKind;

    Value() = default;

    static Value Bool(bool value);
    static Value Signed(int64_t value);
    static Value Unsigned(uint64_t value);
    static Value Float(double value);
    // Borrowed kinds by default, as the host delivers them.
    static Value String(std::string text, bool owned = false);
    static Value Blob(std::string bytes, bool owned = false);
    static Value Collection(std::vector<Value> items = {});
    static Value Structure(std::vector<Member> members = {});
    // A value of a kind outside 0..10, as read from a faulty peer.
    static Value Invalid(uint32_t kindCode);

    // JSON text to a value: objects become structures (members in text order), arrays collections,
    // texts borrowed strings, integers Signed (Unsigned above the signed range), other numbers Float.
    // An object with the single member "$blob" holding hex digits becomes a borrowed blob.
    // Throws std::invalid_argument with the parser's message and offset.
    static Value FromJson(std::string_view json);
    static bool TryFromJson(std::string_view json, Value& out, std::string& error);

    // Deep copy of a PluginHostValue tree. Never trusts the source: a null pointer with a count, an
    // absurd count or nesting deeper than kMaxDepth is not followed and is described in *problem (the
    // first one found); the copy then holds what could be read.
    static Value FromHost(const PluginHostValue& source, std::string* problem = nullptr);

    static constexpr int kMaxDepth = 256;
    static constexpr uint32_t kMaxCount = 1u << 20;

    Kind kind() const { return kind_; }
    uint32_t kindCode() const { return static_cast<uint32_t>(kind_); }
    bool IsNull() const { return kind_ == Kind::Null; }
    bool IsString() const { return kind_ == Kind::String || kind_ == Kind::OwnedString; }
    bool IsBlob() const { return kind_ == Kind::Blob || kind_ == Kind::OwnedBlob; }
    bool IsCollection() const { return kind_ == Kind::Collection; }
    bool IsStructure() const { return kind_ == Kind::Structure; }

    bool AsBool() const { return boolean_; }
    int64_t AsSigned() const { return signed_; }
    uint64_t AsUnsigned() const { return unsigned_; }
    double AsFloat() const { return float_; }
    // Text of a string, bytes of a blob; "" otherwise.
    const std::string& Text() const { return bytes_; }
    const std::vector<Value>& Items() const { return items_; }
    std::vector<Value>& Items() { return items_; }
    const std::vector<Member>& Members() const { return members_; }
    std::vector<Member>& Members() { return members_; }

    // First member of that key, or null.
    const Value* Find(std::string_view key) const;
    // First member of that key; a Null value when there is none (also for non-structures).
    const Value& operator[](std::string_view key) const;
    // Element i of a collection; a Null value when out of range.
    const Value& operator[](size_t index) const;

    // Compact JSON. Blobs print as {"$blob":"<hex>"}, kinds outside 0..10 as {"$kind":<code>}.
    std::string ToJson() const;

    // Same meaning: kinds equal up to borrowed/owned, numbers equal by kind and value, members in order.
    bool operator==(const Value& other) const;

private:
    Kind kind_ = Kind::Null;
    bool boolean_ = false;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
    double float_ = 0;
    std::string bytes_;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

// A Value laid out as a PluginHostValue tree in memory owned by this object; valid while it lives and
// is not moved from. Strings and blobs keep the kind of their Value (borrowed or owned): either way the
// memory is the host's, and nothing in it is for the plugin to free.
class MarshalledValue {
public:
    explicit MarshalledValue(const Value& value);
    MarshalledValue(const MarshalledValue&) = delete;
    MarshalledValue& operator=(const MarshalledValue&) = delete;

    const PluginHostValue& Root() const { return root_; }
    // Copies of texts that must live as long as the tree (event names, keys, ...).
    const char* Keep(std::string text);

private:
    void Fill(PluginHostValue& target, const Value& source);

    PluginHostValue root_{};
    std::deque<std::string> texts_;
    std::vector<std::unique_ptr<PluginHostValue[]>> arrays_;
    std::vector<std::unique_ptr<PluginHostField[]>> fieldArrays_;
};

}  // namespace KuaHost
