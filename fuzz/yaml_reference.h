#pragma once
// A slow, plainly written YAML reader that the YAML fuzz target compares Drex::Yaml::Read against.
//
// It reads the same libyaml events into a tree of its own (nodes owned through unique_ptr, members in a
// std::map of their key bytes) and resolves every alias by walking its anchor's path from the root anew:
// it remembers no node but the open ones, which are the ancestors of the node being filled and so cannot go
// while they are open. Only the typing of one scalar is borrowed from the reader (Drex::Yaml::TypeScalar);
// building, repeated keys, anchors, aliases, limits and every error text are its own.
//
// Its work is bounded below the reader's, and where a bound stops it its verdict is left open: the lookup
// work of walking paths (charged without any reuse, so never less than the reader's) stops it at
// kMaxAliasLookups, where the reader may legitimately have gone on, and it copies at most kCopiedValues
// values for aliases, a tenth of the reader's budget, so that a document of exploding aliases costs the
// fuzz target little memory beyond the reader's own.
#include <yaml.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sdk/binding/format.h"
#include "sdk/binding/value.h"
#include "sdk/binding/value_limits.h"
#include "sdk/binding/yaml.h"

namespace YamlReference {

// The most values the reference copies for the aliases of one document.
inline constexpr uint64_t kCopiedValues = Drex::Yaml::kMaxAliasNodes / 10;

struct Node {
    Drex::ValueKind kind = Drex::ValueKind::Empty;
    Drex::Value scalar;  // the typed scalar (kinds Bool to String)
    std::vector<std::unique_ptr<Node>> elements;
    std::map<std::string, std::unique_ptr<Node>> members;

    void Clear() {
        kind = Drex::ValueKind::Empty;
        scalar.Reset();
        elements.clear();
        members.clear();
    }
};

inline std::unique_ptr<Node> Copy(const Node& from) {
    auto node = std::make_unique<Node>();
    node->kind = from.kind;
    node->scalar = from.scalar;
    for (const auto& element : from.elements) node->elements.push_back(Copy(*element));
    for (const auto& [key, member] : from.members) node->members.emplace(key, Copy(*member));
    return node;
}

// Values of a subtree (counting stops past limit) and its levels of containers.
inline void Extent(const Node& node, uint64_t limit, uint64_t& nodes, uint32_t depth, uint32_t& deepest) {
    if (++nodes > limit) return;
    if (node.kind != Drex::ValueKind::Collection && node.kind != Drex::ValueKind::Structure) return;
    if (depth + 1 > deepest) deepest = depth + 1;
    for (const auto& element : node.elements) Extent(*element, limit, nodes, depth + 1, deepest);
    for (const auto& member : node.members) Extent(*member.second, limit, nodes, depth + 1, deepest);
}

// Whether value is the same tree as node: kinds, scalars bit for bit, elements in order, members by key.
inline bool Same(const Drex::Value& value, const Node& node) {
    using Drex::ValueKind;
    if (value.Kind() != node.kind) return false;
    switch (node.kind) {
        case ValueKind::Empty:
            return true;
        case ValueKind::Bool:
            return value.GetBool() == node.scalar.GetBool();
        case ValueKind::Signed:
            return value.GetSigned() == node.scalar.GetSigned();
        case ValueKind::Unsigned:
            return value.GetUnsigned() == node.scalar.GetUnsigned();
        case ValueKind::Float: {
            const double a = value.GetFloat();
            const double b = node.scalar.GetFloat();
            return std::memcmp(&a, &b, sizeof a) == 0;
        }
        case ValueKind::String:
            return *value.GetString() == *node.scalar.GetString();
        case ValueKind::Collection:
            if (value.Size() != node.elements.size()) return false;
            for (size_t i = 0; i < node.elements.size(); ++i) {
                if (!Same(value[i], *node.elements[i])) return false;
            }
            return true;
        case ValueKind::Structure: {
            if (value.Size() != node.members.size()) return false;
            auto it = node.members.begin();
            for (const auto& [key, member] : value) {
                if (key->text != it->first || !Same(member, *it->second)) return false;
                ++it;
            }
            return true;
        }
        default:
            return false;
    }
}

struct Outcome {
    bool conclusive = true;  // false: the lookup limit stopped the reference, which then says nothing
    bool ok = true;
    std::string error;
    std::unique_ptr<Node> root = std::make_unique<Node>();
};

class Reader {
public:
    Outcome Read(const std::string& text) {
        if (!yaml_parser_initialize(&parser_)) {
            out_.conclusive = false;
            return std::move(out_);
        }
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        frames_.push_back(Frame(out_.root.get()));
        while (out_.ok && out_.conclusive) {
            if (!yaml_parser_parse(&parser_, &event_)) break;
            const bool end = event_.type == YAML_STREAM_END_EVENT;
            if (!end) Handle();
            yaml_event_delete(&event_);
            if (end) break;
        }
        if (out_.ok && out_.conclusive && parser_.error != YAML_NO_ERROR) {
            Fail(Drex::Format("YAML parser error: %1. At line: %2 col: %3", parser_.problem,
                              static_cast<uint64_t>(parser_.problem_mark.line),
                              static_cast<uint64_t>(parser_.problem_mark.column)));
        }
        yaml_parser_delete(&parser_);
        return std::move(out_);
    }

private:
    enum class Kind { Slot, Sequence, Mapping };

    struct Step {
        bool element = false;
        uint32_t index = 0;
        std::string key;    // up to its first zero byte, as members are keyed
        uint64_t cost = 0;  // 1 plus the bytes of the key as written
    };

    struct Frame {
        explicit Frame(Node* target) : node(target) {}
        Node* node;
        Kind kind = Kind::Slot;
        bool hasKey = false;
        std::string key;  // a mapping's last key, all its bytes
        std::string anchor;
        bool anchored = false;  // an anchored container: aliases of it inside are cyclic
        Step step{};            // how the node hangs from the frame below (not for the root)
    };

    struct Anchor {
        bool isKey = false;
        std::string keyText;
        std::vector<Step> path;
        uint64_t copyCost = 0;  // the costliest path of a copy of the key so far
    };

    static std::string UpToZero(const std::string& text) { return std::string(text.c_str()); }

    uint64_t Line() const { return static_cast<uint64_t>(event_.start_mark.line) + 1; }
    uint64_t Column() const { return static_cast<uint64_t>(event_.start_mark.column) + 1; }

    void Fail(std::string message) {
        out_.ok = false;
        out_.error = std::move(message);
    }

    // Charges path lookups; past the reader's limit the reference stops without a verdict.
    bool Charge(uint64_t cost) {
        lookups_ += cost;
        if (lookups_ <= Drex::Yaml::kMaxAliasLookups) return true;
        out_.conclusive = false;
        return false;
    }

    std::vector<Step> Path() const {
        std::vector<Step> path;
        for (size_t i = 1; i < frames_.size(); ++i) path.push_back(frames_[i].step);
        return path;
    }

    static uint64_t Cost(const std::vector<Step>& path) {
        uint64_t cost = 0;
        for (const Step& step : path) cost += step.cost;
        return cost;
    }

    // The node path leads to from the root now, or null when the tree has none there.
    const Node* Follow(const std::vector<Step>& path) const {
        const Node* node = out_.root.get();
        for (const Step& step : path) {
            if (step.element) {
                if (node->kind != Drex::ValueKind::Collection || step.index >= node->elements.size())
                    return nullptr;
                node = node->elements[step.index].get();
            } else {
                if (node->kind != Drex::ValueKind::Structure) return nullptr;
                const auto it = node->members.find(step.key);
                if (it == node->members.end()) return nullptr;
                node = it->second.get();
            }
        }
        return node;
    }

    bool DepthFits(size_t levels) {
        if (levels <= Drex::kMaxValueDepth) return true;
        Fail(Drex::Format("Nesting deeper than %1 levels is not supported. At line: %2 col: %3",
                          Drex::kMaxValueDepth, Line(), Column()));
        return false;
    }

    Anchor* NewAnchor(const char* name) {
        const auto [it, added] = anchors_.try_emplace(name);
        if (!added) {
            Fail(Drex::Format("Duplicate occurrence of anchor \"%1\". At line: %2 col: %3", name, Line(),
                              Column()));
            return nullptr;
        }
        return &it->second;
    }

    bool Open(const std::string& name) const {
        for (const Frame& frame : frames_) {
            if (frame.anchored && frame.anchor == name) return true;
        }
        return false;
    }

    void Handle() {
        switch (event_.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (documentRead_) Fail("Multi-document YAML is not supported.");
                documentRead_ = true;
                return;
            case YAML_ALIAS_EVENT:
            case YAML_SCALAR_EVENT:
            case YAML_SEQUENCE_START_EVENT:
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_START_EVENT:
            case YAML_MAPPING_END_EVENT:
                if (!frames_.empty()) HandleNode();
                return;
            default:
                return;
        }
    }

    void HandleNode() {
        const yaml_event_type_t type = event_.type;
        bool keyPosition = false;
        Frame& top = frames_.back();
        if (top.kind == Kind::Sequence && type != YAML_SEQUENCE_END_EVENT) {
            Step step;
            step.element = true;
            step.index = static_cast<uint32_t>(top.node->elements.size());
            step.cost = 1;
            top.node->elements.push_back(std::make_unique<Node>());
            Node* element = top.node->elements.back().get();
            frames_.push_back(Frame(element));
            frames_.back().step = step;
        } else if (top.kind == Kind::Mapping) {
            if (top.hasKey) {
                top.hasKey = false;
                Step step;
                step.key = UpToZero(top.key);
                step.cost = 1 + top.key.size();
                std::unique_ptr<Node>& member = top.node->members[step.key];
                if (member == nullptr) member = std::make_unique<Node>();
                Node* node = member.get();
                frames_.push_back(Frame(node));
                frames_.back().step = std::move(step);
            } else {
                keyPosition = type != YAML_MAPPING_END_EVENT;
            }
        }
        Frame& slot = frames_.back();
        switch (type) {
            case YAML_SCALAR_EVENT:
                Scalar(slot, keyPosition);
                return;
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                const bool sequence = type == YAML_SEQUENCE_START_EVENT;
                if (keyPosition) {
                    Fail(Drex::Format(sequence ? "Unexpected start of sequence. At line: %1 col: %2"
                                               : "Unexpected start of mapping. At line: %1 col: %2",
                                      Line(), Column()));
                    return;
                }
                if (!DepthFits(frames_.size())) return;
                const Drex::ValueKind kind =
                    sequence ? Drex::ValueKind::Collection : Drex::ValueKind::Structure;
                if (slot.node->kind != kind) {
                    slot.node->Clear();
                    slot.node->kind = kind;
                }
                slot.kind = sequence ? Kind::Sequence : Kind::Mapping;
                const yaml_char_t* anchor =
                    sequence ? event_.data.sequence_start.anchor : event_.data.mapping_start.anchor;
                if (anchor != nullptr) {
                    const char* name = reinterpret_cast<const char*>(anchor);
                    Anchor* record = NewAnchor(name);
                    if (record == nullptr) return;
                    record->path = Path();
                    slot.anchor = name;
                    slot.anchored = true;
                }
                return;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                frames_.pop_back();
                return;
            case YAML_ALIAS_EVENT:
                Alias(slot, keyPosition);
                return;
            default:
                return;
        }
    }

    void Scalar(Frame& slot, bool keyPosition) {
        const auto& scalar = event_.data.scalar;
        const char* tag = reinterpret_cast<const char*>(scalar.tag);
        const char* value = reinterpret_cast<const char*>(scalar.value);
        if (keyPosition) {
            if (tag != nullptr && std::strcmp(tag, YAML_STR_TAG) != 0) {
                Fail(Drex::Format(
                    "Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2", Line(),
                    Column()));
                return;
            }
            slot.key.assign(value, scalar.length);
            slot.hasKey = true;
            if (scalar.anchor != nullptr) {
                Anchor* record = NewAnchor(reinterpret_cast<const char*>(scalar.anchor));
                if (record == nullptr) return;
                record->isKey = true;
                record->keyText = slot.key;
            }
            return;
        }
        // A blob stands for "untouched": the typing never makes one, and leaves the target alone only for
        // a !!bool text that is no bool literal.
        Drex::ValueResult typed;
        typed.value = std::vector<uint8_t>{1};
        const bool quoted = scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                            scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
        Drex::Yaml::TypeScalar(typed, typed.value, tag, value, scalar.length, quoted);
        if (!typed.IsOk()) {
            Fail(typed.GetError());
            return;
        }
        if (typed.value.Kind() != Drex::ValueKind::Blob) {
            slot.node->Clear();
            slot.node->kind = typed.value.Kind();
            slot.node->scalar = typed.value;
        }
        if (scalar.anchor != nullptr) {
            Anchor* record = NewAnchor(reinterpret_cast<const char*>(scalar.anchor));
            if (record == nullptr) return;
            record->path = Path();
        }
        frames_.pop_back();
    }

    void Alias(Frame& slot, bool keyPosition) {
        const char* name = reinterpret_cast<const char*>(event_.data.alias.anchor);
        if (keyPosition) {
            Fail(Drex::Format(
                "Invalid mapping key. Aliases are not allowed as keys. Alias \"%1\". At line: %2 col: %3",
                name, Line(), Column()));
            return;
        }
        const auto found = anchors_.find(name);
        if (found != anchors_.end() && Open(name)) {
            Fail(Drex::Format("Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3", name,
                              Line(), Column()));
            return;
        }
        if (found == anchors_.end()) {
            Fail(Drex::Format("Undefined alias encountered: \"%1\". At line: %2 col: %3", name, Line(),
                              Column()));
            return;
        }
        Anchor& anchor = found->second;
        if (anchor.isKey) {
            if (!Spend(name, 1, 0)) return;
            if (!Charge(anchor.copyCost + anchor.keyText.size())) return;
            const uint64_t here = Cost(Path());
            if (here > anchor.copyCost) anchor.copyCost = here;
            slot.node->Clear();
            slot.node->kind = Drex::ValueKind::String;
            slot.node->scalar = anchor.keyText;
        } else {
            if (!Charge(Cost(anchor.path))) return;
            const Node* source = Follow(anchor.path);
            uint64_t nodes = 0;
            uint32_t depth = 0;
            if (source != nullptr) {
                Extent(*source, Drex::Yaml::kMaxAliasNodes - aliasNodes_ + uint64_t{1}, nodes, 0, depth);
            } else {
                nodes = 1;
            }
            if (!Spend(name, nodes, depth)) return;
            if (aliasNodes_ > kCopiedValues) {
                out_.conclusive = false;
                return;
            }
            if (source != slot.node) {
                std::unique_ptr<Node> copy = source != nullptr ? Copy(*source) : std::make_unique<Node>();
                *slot.node = std::move(*copy);
            }
        }
        frames_.pop_back();
    }

    bool Spend(const char* name, uint64_t nodes, uint32_t depth) {
        if (nodes > Drex::Yaml::kMaxAliasNodes - aliasNodes_) {
            Fail(Drex::Format("Alias \"%1\" expands the document beyond %2 values. At line: %3 col: %4", name,
                              Drex::Yaml::kMaxAliasNodes, Line(), Column()));
            return false;
        }
        // The slot itself is no container; the frames below it are.
        if (!DepthFits(frames_.size() - 1 + depth)) return false;
        aliasNodes_ += nodes;
        return true;
    }

    yaml_parser_t parser_;
    yaml_event_t event_;
    Outcome out_;
    bool documentRead_ = false;
    uint64_t aliasNodes_ = 0;
    uint64_t lookups_ = 0;
    std::vector<Frame> frames_;
    std::map<std::string, Anchor> anchors_;
};

inline Outcome Read(const std::string& text) {
    Reader reader;
    return reader.Read(text);
}

}  // namespace YamlReference
