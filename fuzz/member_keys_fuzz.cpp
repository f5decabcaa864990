// The readers' members, made with the reuse of keys from one structure to the next (MemberKeys) and without
// it, on documents made to repeat keys.
//
// The input drives a generator of documents whose structures repeat, reorder, duplicate and vary their
// keys (empty keys, keys with zero bytes, keys that share prefixes, long keys), nested in lists of records
// the way real resources are; the document is written as JSON, MessagePack and YAML, whole or cut short at
// a point the input chooses. The raw input is read as each format too. For every text, each reader must
// give the same result both ways: the same failure text (and MessagePack's consumed count), or the same
// tree with the same texts, and its storage must intern exactly the texts it holds, each counted once per
// holder. A whole document must also read as an independent builder (nodes of std::map and std::vector,
// fuzz/yaml_reference.h) expects under each format's rules for repeated keys; YAML texts, whole or not, are
// read by the YAML reference reader as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/yaml_reference.h"
#include "sdk/binding/json.h"
#include "sdk/binding/member_keys.h"
#include "sdk/binding/messagepack.h"
#include "sdk/binding/yaml.h"
#include "tests/binding/value_test_support.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

class Choices {
public:
    Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Below(uint32_t n) { return Next() % n; }
    bool Done() const { return at_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

struct Model {
    enum Kind { Null, Bool, Int, String, Array, Object } kind = Null;
    bool flag = false;
    int64_t number = 0;
    std::string text;
    std::vector<Model> elements;    // an array's elements, an object's values
    std::vector<std::string> keys;  // an object's keys, one per value

    void Add(std::string key, Model value) {
        keys.push_back(std::move(key));
        elements.push_back(std::move(value));
    }
};

const std::vector<std::string>& KeyPool() {
    static const std::vector<std::string> keys = {"id",
                                                  "name",
                                                  "a",
                                                  "b",
                                                  "ab",
                                                  "abc",
                                                  "",
                                                  std::string("\0", 1),
                                                  std::string("a\0", 2),
                                                  std::string("a\0b", 3),
                                                  std::string("ab\0x", 4),
                                                  "B",
                                                  "zz",
                                                  "queueId",
                                                  "~",
                                                  "\x7f",
                                                  "a b",
                                                  "aVeryLongKeyOfMoreThanThirtyTwoBytes-1",
                                                  "aVeryLongKeyOfMoreThanThirtyTwoBytes-2"};
    return keys;
}

std::string Key(Choices& in) {
    const auto& pool = KeyPool();
    const uint32_t choice = in.Below(static_cast<uint32_t>(pool.size()) + 2);
    if (choice < pool.size()) return pool[choice];
    // A short key of its own, of bytes below 0x80 (zero included).
    std::string key;
    for (uint32_t n = in.Below(4); n > 0; --n) key += static_cast<char>(in.Next() & 0x7F);
    return key;
}

Model Generate(Choices& in, uint32_t depth);

Model Scalar(Choices& in) {
    Model m;
    switch (in.Below(4)) {
        case 0:
            break;
        case 1:
            m.kind = Model::Bool;
            m.flag = in.Next() & 1;
            break;
        case 2: {
            m.kind = Model::Int;
            const uint32_t high = in.Next();
            m.number = static_cast<int64_t>((uint64_t{high} << 56) | (uint64_t{in.Next()} << 8) | in.Next());
            if ((high & 0x0F) == 0) m.number >>= 48;
            break;
        }
        default:
            m.kind = Model::String;
            m.text = Key(in);
            break;
    }
    return m;
}

Model Object(Choices& in, uint32_t depth) {
    Model m;
    m.kind = Model::Object;
    for (uint32_t n = in.Below(7); n > 0 && !in.Done(); --n) {
        std::string key = Key(in);
        m.Add(std::move(key), Generate(in, depth + 1));
    }
    return m;
}

// Records after the first take the keys of the record before, with a change now and then.
Model Records(Choices& in, uint32_t depth) {
    Model m;
    m.kind = Model::Array;
    m.elements.push_back(Object(in, depth + 1));
    for (uint32_t n = in.Below(6); n > 0 && !in.Done(); --n) {
        const Model& before = m.elements.back();
        Model record;
        record.kind = Model::Object;
        for (const std::string& key : before.keys) {
            switch (in.Below(10)) {
                case 0:
                    break;  // dropped
                case 1: {
                    std::string other = Key(in);
                    record.Add(std::move(other), Generate(in, depth + 2));
                    break;
                }
                case 2:
                    record.Add(key, Generate(in, depth + 2));
                    record.Add(key, Generate(in, depth + 2));  // repeated
                    break;
                case 3: {
                    std::string inserted = Key(in);
                    record.Add(std::move(inserted), Generate(in, depth + 2));
                    record.Add(key, Generate(in, depth + 2));
                    break;
                }
                default:
                    record.Add(key, Generate(in, depth + 2));
                    break;
            }
        }
        m.elements.push_back(std::move(record));
    }
    return m;
}

Model Generate(Choices& in, uint32_t depth) {
    if (depth >= 12 || in.Done()) return Scalar(in);
    switch (in.Below(8)) {
        case 0:
        case 1:
        case 2:
            return Scalar(in);
        case 3:
        case 4:
            return Object(in, depth);
        case 5: {
            Model m;
            m.kind = Model::Array;
            for (uint32_t n = in.Below(5); n > 0 && !in.Done(); --n)
                m.elements.push_back(Generate(in, depth + 1));
            return m;
        }
        default:
            return Records(in, depth);
    }
}

// --- the three texts of a document ----------------------------------------------------------------------

// JSON, and YAML in flow style: the same shape, texts double-quoted with each one's escape of a control
// byte, YAML's null as ~.
struct TextStyle {
    const char* escape;  // followed by two hex digits
    const char* null;
    const char* separator;
    const char* colon;
};

constexpr TextStyle kJson{"\\u00", "null", ",", ":"};
constexpr TextStyle kYaml{"\\x", "~", ", ", ": "};

void Quoted(const std::string& text, const TextStyle& style, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            out += style.escape;
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void Text(const Model& m, const TextStyle& style, std::string& out) {
    switch (m.kind) {
        case Model::Null:
            out += style.null;
            return;
        case Model::Bool:
            out += m.flag ? "true" : "false";
            return;
        case Model::Int:
            out += std::to_string(m.number);
            return;
        case Model::String:
            Quoted(m.text, style, out);
            return;
        case Model::Array:
            out += '[';
            for (size_t i = 0; i < m.elements.size(); ++i) {
                if (i > 0) out += style.separator;
                Text(m.elements[i], style, out);
            }
            out += ']';
            return;
        case Model::Object:
            out += '{';
            for (size_t i = 0; i < m.keys.size(); ++i) {
                if (i > 0) out += style.separator;
                Quoted(m.keys[i], style, out);
                out += style.colon;
                Text(m.elements[i], style, out);
            }
            out += '}';
            return;
    }
}

void Big(uint64_t value, int bytes, std::string& out) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void MessagePackText(const std::string& text, std::string& out) {
    if (text.size() < 32) {
        out += static_cast<char>(0xA0 | text.size());
    } else {
        out += '\xD9';
        out += static_cast<char>(text.size());
    }
    out += text;
}

void MessagePack(const Model& m, std::string& out) {
    switch (m.kind) {
        case Model::Null:
            out += '\xC0';
            return;
        case Model::Bool:
            out += m.flag ? '\xC3' : '\xC2';
            return;
        case Model::Int:
            if (m.number >= -32 && m.number <= 127) {
                out += static_cast<char>(m.number);
            } else {
                out += '\xD3';
                Big(static_cast<uint64_t>(m.number), 8, out);
            }
            return;
        case Model::String:
            MessagePackText(m.text, out);
            return;
        case Model::Array:
            out += '\xDC';
            Big(m.elements.size(), 2, out);
            for (const Model& element : m.elements) MessagePack(element, out);
            return;
        case Model::Object:
            out += '\xDE';
            Big(m.keys.size(), 2, out);
            for (size_t i = 0; i < m.keys.size(); ++i) {
                MessagePackText(m.keys[i], out);
                MessagePack(m.elements[i], out);
            }
            return;
    }
}

// --- what a whole document gives, by each format's rules ------------------------------------------------

using YamlReference::Node;

std::string UpToZero(const std::string& key) {
    return std::string(key.c_str());
}

void Become(Node& node, Drex::ValueKind kind) {
    if (node.kind == kind) return;
    node.Clear();
    node.kind = kind;
}

void Store(const Model& m, Node& node) {
    node.Clear();
    switch (m.kind) {
        case Model::Bool:
            node.kind = Drex::ValueKind::Bool;
            node.scalar = m.flag;
            return;
        case Model::Int:
            node.kind = m.number < 0 ? Drex::ValueKind::Signed : Drex::ValueKind::Unsigned;
            if (m.number < 0) {
                node.scalar = m.number;
            } else {
                node.scalar = static_cast<uint64_t>(m.number);
            }
            return;
        case Model::String:
            node.kind = Drex::ValueKind::String;
            node.scalar = UpToZero(m.text);
            return;
        default:
            return;
    }
}

Node& Member(Node& node, const std::string& key) {
    std::unique_ptr<Node>& member = node.members[UpToZero(key)];
    if (member == nullptr) member = std::make_unique<Node>();
    return *member;
}

Node& Append(Node& node) {
    node.elements.push_back(std::make_unique<Node>());
    return *node.elements.back();
}

// JSON: null leaves its slot; an array appends every value; a repeated object or array merges.
void ExpectJson(const Model& m, Node& slot) {
    switch (m.kind) {
        case Model::Null:
            return;
        case Model::Array:
            Become(slot, Drex::ValueKind::Collection);
            for (const Model& element : m.elements) ExpectJson(element, Append(slot));
            return;
        case Model::Object:
            Become(slot, Drex::ValueKind::Structure);
            for (size_t i = 0; i < m.keys.size(); ++i) ExpectJson(m.elements[i], Member(slot, m.keys[i]));
            return;
        default:
            Store(m, slot);
            return;
    }
}

// MessagePack: as JSON, but the integers (fixints and int 64 as written here) are signed and an array
// writes its elements from index 0 over an existing collection.
void ExpectMessagePack(const Model& m, Node& slot) {
    switch (m.kind) {
        case Model::Null:
            return;
        case Model::Int:
            slot.Clear();
            slot.kind = Drex::ValueKind::Signed;
            slot.scalar = m.number;
            return;
        case Model::Array:
            Become(slot, Drex::ValueKind::Collection);
            for (size_t i = 0; i < m.elements.size(); ++i) {
                if (i == slot.elements.size()) Append(slot);
                ExpectMessagePack(m.elements[i], *slot.elements[i]);
            }
            return;
        case Model::Object:
            Become(slot, Drex::ValueKind::Structure);
            for (size_t i = 0; i < m.keys.size(); ++i)
                ExpectMessagePack(m.elements[i], Member(slot, m.keys[i]));
            return;
        default:
            Store(m, slot);
            return;
    }
}

// --- the comparisons ------------------------------------------------------------------------------------

constexpr KuaTest::SameRules kExact{.floats = KuaTest::FloatMatch::Bits, .enums = KuaTest::EnumMatch::None};

struct Read {
    Drex::ValueResult result;
    uint32_t consumed = 0;
};

template <class Reader>
Read Both(const Reader& reader, const std::string& text) {
    Read ways[2];
    for (int plain = 0; plain < 2; ++plain) {
        Drex::MemberKeys::SetPlainForTesting(plain == 1);
        ways[plain] = reader(text);
    }
    Drex::MemberKeys::SetPlainForTesting(false);
    const Read& reused = ways[0];
    const Read& plain = ways[1];
    Check(reused.result.IsOk() == plain.result.IsOk());
    Check(reused.result.GetError() == plain.result.GetError());
    Check(reused.consumed == plain.consumed);
    Check(KuaTest::Same(reused.result.value, plain.result.value, kExact));
    Check(KuaTest::InternedTextsMatch(ways[0].result.value));
    Check(KuaTest::InternedTextsMatch(ways[1].result.value));
    return std::move(ways[0]);
}

Read ReadJson(const std::string& text) {
    return Read{Drex::Json::Read(text)};
}

Read ReadMessagePack(const std::string& bytes) {
    Read read;
    Drex::MessagePack::Read(read.result, read.consumed, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()));
    return read;
}

Read ReadYaml(const std::string& text) {
    Read read{Drex::Yaml::Read(text)};
    const YamlReference::Outcome expected = YamlReference::Read(text);
    if (expected.conclusive) {
        Check(read.result.IsOk() == expected.ok);
        if (expected.ok) {
            Check(YamlReference::Same(read.result.value, *expected.root));
        } else {
            Check(read.result.GetError() == expected.error);
        }
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < 0x20) {
        // The input itself, as each format.
        Both(ReadJson, raw);
        Both(ReadMessagePack, raw);
        Both(ReadYaml, raw);
        return 0;
    }
    Choices in(data + 1, size - 1);
    const Model document = Generate(in, 0);
    std::string json, messagePack, yaml;
    Text(document, kJson, json);
    MessagePack(document, messagePack);
    Text(document, kYaml, yaml);
    // From 0x80 on, each text is cut short, at a point of its own that the first byte sets.
    if (data[0] >= 0x80) {
        const size_t cut = data[0] - 0x80;
        json.resize(json.size() * cut / 128);
        messagePack.resize(messagePack.size() * cut / 128);
        yaml.resize(yaml.size() * cut / 128);
        Both(ReadJson, json);
        Both(ReadMessagePack, messagePack);
        Both(ReadYaml, yaml);
        return 0;
    }
    const Read fromJson = Both(ReadJson, json);
    Node expected;
    ExpectJson(document, expected);
    Check(fromJson.result.IsOk() && YamlReference::Same(fromJson.result.value, expected));

    const Read fromMessagePack = Both(ReadMessagePack, messagePack);
    Node expectedMessagePack;
    ExpectMessagePack(document, expectedMessagePack);
    Check(fromMessagePack.result.IsOk() && fromMessagePack.consumed == messagePack.size());
    Check(YamlReference::Same(fromMessagePack.result.value, expectedMessagePack));

    const Read fromYaml = Both(ReadYaml, yaml);
    Check(fromYaml.result.IsOk());
    return 0;
}
