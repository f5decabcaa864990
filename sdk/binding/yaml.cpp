// YAML events to value trees.
#include "sdk/binding/yaml.h"

#include <yaml.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sdk/binding/format.h"
#include "sdk/binding/member_keys.h"
#include "sdk/binding/value_limits.h"

namespace Drex::Yaml {

namespace {

// How a node hangs from its parent: the steps from the root lead an alias back to its anchored node.
enum class StepKind : uint8_t { Element = 0, Member = 1, Root = 2 };

// What a frame has become once its node started.
enum class FrameKind : uint8_t { Slot, Sequence, Mapping };

// One step of the way from the root to an anchored node. Steps are shared: anchors under one parent
// reuse the parent's steps, so recording an anchor costs only the steps not recorded yet. A step keeps the
// node it led to while the tree has not changed in a way that could move that node (see Invalidate), so
// that aliases of one anchor, or of anchors on one path, walk the path only once.
struct PathStep {
    int32_t parent;  // the step before, or -1 for the root
    StepKind kind;
    uint32_t index;   // the element's index
    uint64_t cost;    // lookup work of this step alone: 1 plus the key's bytes (see kMaxAliasLookups)
    std::string key;  // the member's key
    const Value* node = nullptr;  // where the step led, valid while epoch is the reader's
    uint64_t epoch = 0;
};

// One node being filled. The member step's key is the parent mapping's last key: its member is made when the
// key is read (the value always follows at once), and the frame keeps the member's key entry of the tree,
// which stays while the member is open.
struct Frame {
    Value* target = nullptr;
    StepKind step = StepKind::Root;
    FrameKind kind = FrameKind::Slot;
    bool hasKey = false;  // a mapping has read a key and waits for its value (the key may be "")
    uint32_t keys = 0;    // keys a mapping has read
    int32_t anchor = -1;  // the anchor this open node bears
    int32_t path = -1;    // this node's recorded step, made when an anchor at or below it needs it
    uint32_t index = 0;   // the element's index, for an element step
    Value* member = nullptr;                   // a mapping's member for its last key
    bool memberExisted = false;                // that key repeated one before it
    const InternedString* keyEntry = nullptr;  // the member's key in the tree
    size_t keyLength = 0;                      // the key's bytes as written (zero bytes included)
};

// An anchored mapping key (its text), or an anchored node (its last step; -1 for the root).
//
// The aliases of a key copy its text. The first copy goes into the tree as a new string; the anchor then
// holds a count on that string's entry and remembers where the copy is, so that later aliases share the
// entry instead of interning the whole text again.
struct Anchor {
    bool isKey = false;
    bool open = false;  // the anchored node is still being built: an alias to it would be cyclic
    int32_t path = -1;
    std::string keyText;
    const InternedString* entry = nullptr;  // the key's entry in the tree, counted by the anchor
    bool hasCopy = false;                   // copyPath leads to a string value of the key (if unchanged)
    int32_t copyPath = -1;
};

// Values and container depth of a subtree, counted only while they stay within limit.
struct Extent {
    uint64_t nodes = 0;
    uint32_t depth = 0;
};

void Measure(const Value& value, uint32_t depth, uint64_t limit, Extent& extent) {
    if (++extent.nodes > limit) return;
    const ValueKind kind = value.Kind();
    if (kind != ValueKind::Collection && kind != ValueKind::Structure) return;
    if (depth + 1 > extent.depth) extent.depth = depth + 1;
    if (kind == ValueKind::Collection) {
        const size_t size = value.Size();
        for (size_t i = 0; i < size && extent.nodes <= limit; ++i)
            Measure(value[i], depth + 1, limit, extent);
    } else {
        for (auto it = begin(value), last = end(value); it != last && extent.nodes <= limit; ++it) {
            Measure(it->second, depth + 1, limit, extent);
        }
    }
}

uint64_t Line(const yaml_mark_t& mark) {
    return static_cast<uint64_t>(mark.line) + 1;
}

uint64_t Column(const yaml_mark_t& mark) {
    return static_cast<uint64_t>(mark.column) + 1;
}

const char* Text(const yaml_char_t* text) {
    return reinterpret_cast<const char*>(text);
}

class Reader {
public:
    explicit Reader(ValueResult& result) : result_(result) { frames_.reserve(16); }

    ~Reader() {
        ReleaseEntries();
        if (haveEvent_) yaml_event_delete(&event_);
        if (initialized_) yaml_parser_delete(&parser_);
    }

    // Gives back the counts that key anchors and remembered keys hold on entries of the tree.
    void ReleaseEntries() {
        for (Anchor& anchor : anchors_) {
            if (anchor.entry != nullptr) context_->Release(anchor.entry);
            anchor.entry = nullptr;
        }
        keys_.Release();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void Run(const std::string& text) {
        if (!yaml_parser_initialize(&parser_)) {
            result_.SetError(Format("YAML parser error: %1. At line: %2 col: %3", parser_.problem,
                                    uint64_t{0}, uint64_t{0}));
            return;
        }
        initialized_ = true;
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
        Push(&result_.value, StepKind::Root, 0);
        try {
            while (result_.ok) {
                if (!yaml_parser_parse(&parser_, &event_)) break;
                haveEvent_ = true;
                if (event_.type == YAML_STREAM_END_EVENT) break;
                Handle();
                yaml_event_delete(&event_);
                haveEvent_ = false;
            }
        } catch (const std::bad_alloc&) {
            ReleaseEntries();
            result_.SetError("Not enough memory to read the YAML document.");
            return;
        } catch (const std::length_error&) {
            ReleaseEntries();
            result_.SetError("Not enough memory to read the YAML document.");
            return;
        }
        ReleaseEntries();
        if (result_.ok && parser_.error != YAML_NO_ERROR) {
            result_.SetError(Format("YAML parser error: %1. At line: %2 col: %3", parser_.problem,
                                    static_cast<uint64_t>(parser_.problem_mark.line),
                                    static_cast<uint64_t>(parser_.problem_mark.column)));
        }
    }

private:
    void Handle() {
        switch (event_.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (documentRead_) {
                    result_.SetError("Multi-document YAML is not supported.");
                    return;
                }
                documentRead_ = true;
                return;
            case YAML_ALIAS_EVENT:
            case YAML_SCALAR_EVENT:
            case YAML_SEQUENCE_START_EVENT:
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_START_EVENT:
            case YAML_MAPPING_END_EVENT:
                HandleNode();
                return;
            default:
                // Stream start and document end carry nothing for the tree.
                return;
        }
    }

    void HandleNode() {
        // libyaml balances its events, so no node arrives once the root is done; one would be ignored.
        if (depth_ == 0) return;
        const yaml_event_type_t type = event_.type;
        bool keyPosition = false;
        bool reused = false;  // the slot is a member that a repeated key reopened
        {
            Frame& top = frames_[depth_ - 1];
            if (top.kind == FrameKind::Sequence) {
                if (type != YAML_SEQUENCE_END_EVENT) {
                    const size_t size = top.target->Size();
                    // A grown element array moves the elements, and the nodes below them, which recorded
                    // steps may lead to.
                    const Value* before =
                        size > 0 && !steps_.empty() ? &std::as_const(*top.target)[size_t{0}] : nullptr;
                    Value& element = top.target->Append();
                    if (before != nullptr && &element - size != before) Invalidate();
                    Push(&element, StepKind::Element, static_cast<uint32_t>(size));
                }
            } else if (top.kind == FrameKind::Mapping) {
                if (top.hasKey) {
                    top.hasKey = false;
                    Value& member = *top.member;
                    // A repeated key replaces or reopens a member that steps may lead into.
                    if (top.memberExisted && !steps_.empty()) {
                        Invalidate();
                        reused = true;
                    }
                    Push(&member, StepKind::Member, 0);
                } else {
                    keyPosition = type != YAML_MAPPING_END_EVENT;
                }
            }
        }
        Frame& slot = frames_[depth_ - 1];
        // Whatever replaces a reopened member's content frees the nodes below it, where steps may have been
        // led since the key (an alias is resolved before its copy is stored): they are forgotten once the
        // slot is written.
        ReplacedContent forget(*this, reused);
        switch (type) {
            case YAML_SCALAR_EVENT: {
                const auto& scalar = event_.data.scalar;
                if (keyPosition) {
                    if (scalar.tag != nullptr && std::strcmp(Text(scalar.tag), YAML_STR_TAG) != 0) {
                        Fail("Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2");
                        return;
                    }
                    slot.member = &keys_.Member(*slot.target, static_cast<uint32_t>(depth_ - 1), slot.keys++,
                                                Text(scalar.value), scalar.length, slot.memberExisted,
                                                &slot.keyEntry);
                    slot.keyLength = scalar.length;
                    slot.hasKey = true;
                    if (scalar.anchor != nullptr) {
                        RecordKeyAnchor(Text(scalar.anchor), std::string(Text(scalar.value), scalar.length));
                    }
                    return;
                }
                const bool quoted = scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
                                    scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
                TypeScalar(result_, *slot.target, Text(scalar.tag), Text(scalar.value), scalar.length,
                           quoted);
                if (!result_.ok) return;
                if (scalar.anchor != nullptr) RecordNodeAnchor(Text(scalar.anchor));
                Pop();
                return;
            }
            case YAML_SEQUENCE_START_EVENT:
                if (keyPosition) {
                    Fail("Unexpected start of sequence. At line: %1 col: %2");
                    return;
                }
                if (!CheckDepth(depth_)) return;
                slot.target->MakeCollection();
                slot.kind = FrameKind::Sequence;
                if (event_.data.sequence_start.anchor != nullptr) {
                    slot.anchor = RecordNodeAnchor(Text(event_.data.sequence_start.anchor));
                }
                return;
            case YAML_MAPPING_START_EVENT:
                if (keyPosition) {
                    Fail("Unexpected start of mapping. At line: %1 col: %2");
                    return;
                }
                if (!CheckDepth(depth_)) return;
                slot.target->MakeStructure();
                slot.kind = FrameKind::Mapping;
                slot.keys = 0;
                if (event_.data.mapping_start.anchor != nullptr) {
                    slot.anchor = RecordNodeAnchor(Text(event_.data.mapping_start.anchor));
                }
                return;
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT:
                Pop();
                return;
            case YAML_ALIAS_EVENT:
                ResolveAlias(keyPosition, slot);
                return;
            default:
                return;
        }
    }

    // Forgets the remembered nodes when it goes, if told to: wraps a write into a slot whose old content
    // the write may free.
    class ReplacedContent {
    public:
        ReplacedContent(Reader& reader, bool active) : reader_(reader), active_(active) {}
        ~ReplacedContent() {
            if (active_) reader_.Invalidate();
        }
        ReplacedContent(const ReplacedContent&) = delete;
        ReplacedContent& operator=(const ReplacedContent&) = delete;

    private:
        Reader& reader_;
        bool active_;
    };

    void ResolveAlias(bool keyPosition, Frame& slot) {
        const char* name = Text(event_.data.alias.anchor);
        const yaml_mark_t& mark = event_.start_mark;
        if (keyPosition) {
            // The copy would take the place of the mapping being built, whose end is still to come.
            result_.SetError(
                Format("Invalid mapping key. Aliases are not allowed as keys. Alias \"%1\". At line: "
                       "%2 col: %3",
                       name, Line(mark), Column(mark)));
            return;
        }
        const auto found = anchorIndex_.find(name);
        if (found != anchorIndex_.end() && anchors_[found->second].open) {
            result_.SetError(Format("Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3",
                                    name, Line(mark), Column(mark)));
            return;
        }
        if (found == anchorIndex_.end()) {
            result_.SetError(Format("Undefined alias encountered: \"%1\". At line: %2 col: %3", name,
                                    Line(mark), Column(mark)));
            return;
        }
        Anchor& anchor = anchors_[found->second];
        if (anchor.isKey) {
            if (!Spend(1, 0, name)) return;
            if (!CopyKey(anchor, slot, name)) return;
        } else {
            const Value* source = Follow(anchor.path, name);
            if (source == nullptr) return;
            Extent extent;
            Measure(*source, 0, kMaxAliasNodes - aliasNodes_ + uint64_t{1}, extent);
            if (!Spend(extent.nodes, extent.depth, name)) return;
            *slot.target = *source;
        }
        Pop();
    }

    // The anchored key's text into the slot: shared from an earlier copy when that is still in the tree,
    // else interned (its bytes charged to the lookup work) and remembered.
    bool CopyKey(Anchor& anchor, Frame& slot, const char* name) {
        if (anchor.hasCopy && anchor.entry != nullptr) {
            const Value* copy = Follow(anchor.copyPath, name);
            if (copy == nullptr) return false;
            if (copy->GetString() == &anchor.entry->text) {
                *slot.target = *copy;
                return true;
            }
        }
        if (!Charge(anchor.keyText.size(), name)) return false;
        *slot.target = anchor.keyText;
        if (anchor.entry == nullptr && !anchor.keyText.empty() && anchor.keyText[0] != 0) {
            context_ = result_.value.GetContext();
            anchor.entry = context_->Intern(anchor.keyText.c_str());
        }
        anchor.copyPath = RecordPath();
        anchor.hasCopy = depth_ > 1;
        return true;
    }

    // Charges an alias copy of nodes values and depth nested containers to the document.
    bool Spend(uint64_t nodes, uint32_t depth, const char* name) {
        const yaml_mark_t& mark = event_.start_mark;
        if (nodes > kMaxAliasNodes - aliasNodes_) {
            result_.SetError(Format("Alias \"%1\" expands the document beyond %2 values. At line: %3 col: %4",
                                    name, kMaxAliasNodes, Line(mark), Column(mark)));
            return false;
        }
        // The slot's own frame is not a container; the frames above it are.
        if (!CheckDepth(depth_ - 1 + depth)) return false;
        aliasNodes_ += static_cast<uint32_t>(nodes);
        return true;
    }

    // depth: the containers that would enclose the deepest node.
    bool CheckDepth(size_t depth) {
        if (depth <= kMaxValueDepth) return true;
        result_.SetError(Format("Nesting deeper than %1 levels is not supported. At line: %2 col: %3",
                                kMaxValueDepth, Line(event_.start_mark), Column(event_.start_mark)));
        return false;
    }

    // Fails with a message whose %1 and %2 are the event's line and column.
    void Fail(const char* format) {
        result_.SetError(Format(format, Line(event_.start_mark), Column(event_.start_mark)));
    }

    // Returns the anchor's index, or -1 after failing on a name recorded before.
    int32_t NewAnchor(const char* name) {
        const auto [it, added] = anchorIndex_.try_emplace(name, static_cast<uint32_t>(anchors_.size()));
        if (!added) {
            result_.SetError(Format("Duplicate occurrence of anchor \"%1\". At line: %2 col: %3", name,
                                    Line(event_.start_mark), Column(event_.start_mark)));
            return -1;
        }
        anchors_.emplace_back();
        return static_cast<int32_t>(it->second);
    }

    void RecordKeyAnchor(const char* name, const std::string& key) {
        const int32_t index = NewAnchor(name);
        if (index < 0) return;
        Anchor& anchor = anchors_[static_cast<size_t>(index)];
        anchor.isKey = true;
        anchor.keyText = key;
    }

    // Records the path of the node in the top frame; a container's anchor stays open until its end.
    int32_t RecordNodeAnchor(const char* name) {
        const int32_t index = NewAnchor(name);
        if (index < 0) return -1;
        Anchor& anchor = anchors_[static_cast<size_t>(index)];
        anchor.path = RecordPath();
        anchor.open = frames_[depth_ - 1].kind != FrameKind::Slot;
        return index;
    }

    // The step of the top frame, recording the steps of the frames below it that have none yet. Frames with
    // a step always form the bottom of the stack, frame 0 (the root) standing for the root itself.
    int32_t RecordPath() {
        size_t first = depth_;
        while (first > 1 && frames_[first - 1].path < 0) --first;
        for (size_t i = first; i < depth_; ++i) {
            Frame& frame = frames_[i];
            const int32_t parent = frames_[i - 1].path;
            // An open frame's target is where its step leads.
            if (frame.step == StepKind::Element) {
                steps_.push_back(
                    PathStep{parent, StepKind::Element, frame.index, 1, std::string(), frame.target, epoch_});
            } else {
                const Frame& mapping = frames_[i - 1];
                steps_.push_back(PathStep{parent, StepKind::Member, 0, 1 + mapping.keyLength,
                                          mapping.keyEntry->text, frame.target, epoch_});
            }
            frame.path = static_cast<int32_t>(steps_.size() - 1);
        }
        return depth_ > 1 ? frames_[depth_ - 1].path : -1;
    }

    // The node an anchor's steps lead to from the root (the static empty value when the tree no longer has
    // it), or null after failing on the lookup budget. Only the steps whose node is not known are walked,
    // from the nearest known one, and only they are charged.
    const Value* Follow(int32_t last, const char* name) {
        chain_.clear();
        uint64_t cost = 0;
        int32_t known = last;
        while (known >= 0 && steps_[static_cast<size_t>(known)].epoch != epoch_) {
            chain_.push_back(known);
            cost += steps_[static_cast<size_t>(known)].cost;
            known = steps_[static_cast<size_t>(known)].parent;
        }
        if (!Charge(cost, name)) return nullptr;
        const Value* node = known < 0 ? &result_.value : steps_[static_cast<size_t>(known)].node;
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
            PathStep& step = steps_[static_cast<size_t>(*it)];
            const Value& parent = *node;
            node = step.kind == StepKind::Element ? &parent[static_cast<size_t>(step.index)]
                                                  : &parent[step.key.c_str()];
            step.node = node;
            step.epoch = epoch_;
        }
        return node;
    }

    // Charges lookup work to the document; fails beyond kMaxAliasLookups.
    bool Charge(uint64_t cost, const char* name) {
        if (cost > kMaxAliasLookups - lookups_) {
            const yaml_mark_t& mark = event_.start_mark;
            result_.SetError(
                Format("Resolving alias \"%1\" exceeds the limit of %2 lookup steps. At line: %3 col: %4",
                       name, kMaxAliasLookups, Line(mark), Column(mark)));
            return false;
        }
        lookups_ += cost;
        return true;
    }

    // Forgets the nodes that steps led to, after a change that may have moved or replaced nodes. The open
    // frames' own steps stay known: their targets are in place.
    void Invalidate() {
        if (steps_.empty()) return;
        ++epoch_;
        for (size_t i = 1; i < depth_; ++i) {
            const int32_t path = frames_[i].path;
            if (path < 0) continue;
            PathStep& step = steps_[static_cast<size_t>(path)];
            step.node = frames_[i].target;
            step.epoch = epoch_;
        }
    }

    void Push(Value* target, StepKind step, uint32_t index) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& frame = frames_[depth_++];
        frame.target = target;
        frame.step = step;
        frame.kind = FrameKind::Slot;
        frame.hasKey = false;
        frame.anchor = -1;
        frame.path = -1;
        frame.index = index;
    }

    void Pop() {
        if (depth_ == 0) return;
        Frame& frame = frames_[--depth_];
        if (frame.anchor >= 0) anchors_[static_cast<size_t>(frame.anchor)].open = false;
    }

    ValueResult& result_;
    yaml_parser_t parser_;
    yaml_event_t event_;
    bool initialized_ = false;
    bool haveEvent_ = false;
    bool documentRead_ = false;
    uint32_t aliasNodes_ = 0;
    uint64_t lookups_ = 0;
    uint64_t epoch_ = 1;
    ValueContext* context_ = nullptr;  // the tree's storage, once a key anchor holds an entry of it
    std::vector<Frame> frames_;
    size_t depth_ = 0;
    std::vector<Anchor> anchors_;
    std::vector<PathStep> steps_;
    std::vector<int32_t> chain_;
    std::unordered_map<std::string, uint32_t> anchorIndex_;
    MemberKeys keys_;
};

}  // namespace

ValueResult Read(const std::string& text) {
    ValueResult result;
    Reader reader(result);
    reader.Run(text);
    return result;
}

bool LooksLikeYaml(const char* text) {
    if (text == nullptr) return false;
    while (*text == ' ') ++text;
    return std::strncmp(text, "---", 3) == 0;
}

}  // namespace Drex::Yaml
