// Host value trees as a faulty or hostile host could hand them over: random kinds (also above 10), random
// counts, null pointers, texts and bytes pointing anywhere into the input, arrays shared between parents
// or containing themselves, nesting past the readers' limit. FromHostValue must refuse what it cannot read
// and convert the rest; whatever it produced must walk with balanced calls, copy and cross to the host and
// back unchanged (trees of up to 65536 values: the rest only walk), and be released without a leak.
//
// Input: a stream of build instructions; the input itself (NUL-terminated) is also the pool that texts,
// keys and bytes point into. Each node takes one kind byte, then what its kind needs:
//   low nibble 0-10: that kind; 11: a kind code above 10; 12: an alias of an array built before (which may
//   be an ancestor: a cycle); 13-15: a collection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "sdk/binding/value.h"
#include "sdk/frame/host_value.h"
#include "tests/binding/value_test_support.h"

namespace {

// The builder's own recursion stops a little past the conversion's limit.
constexpr uint32_t kBuildDepth = 600;
// Trees up to this many values are also copied and sent to the host and back.
constexpr size_t kCheckedValues = 65536;

class TreeBuilder {
public:
    TreeBuilder(const uint8_t* data, size_t size) : data_(data), size_(size), pool_(data, data + size) {
        pool_.push_back(0);
    }

    PluginHostValue Build(uint32_t depth) {
        PluginHostValue value{};
        const uint8_t op = Next();
        const uint8_t code = op & 15;
        if (depth >= kBuildDepth && (code >= 9 || code == 12)) return value;
        switch (code) {
            case 0:
                return value;
            case 1:
                value.kind = PluginHostValueKind::Bool;
                value.boolValue = Next();
                return value;
            case 2:
            case 3:
            case 4: {
                value.kind = static_cast<PluginHostValueKind>(code);
                uint8_t payload[8];
                for (uint8_t& byte : payload) byte = Next();
                std::memcpy(value.raw, payload, sizeof payload);
                return value;
            }
            case 5:
            case 6:
                value.kind = static_cast<PluginHostValueKind>(code);
                value.string.text = Text();
                value.string.length = Next();
                return value;
            case 7:
            case 8:
                value.kind = static_cast<PluginHostValueKind>(code);
                Bytes(value);
                return value;
            case 10:
                return Structure(depth);
            case 11: {
                uint32_t kind = static_cast<uint32_t>(Next()) << 24 | Next();
                if (kind <= 10) kind += 11;
                value.kind = static_cast<PluginHostValueKind>(kind);
                return value;
            }
            case 12:
                return Alias();
            default:
                return Collection(depth);
        }
    }

private:
    uint8_t Next() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t Next16() { return Next() | static_cast<uint32_t>(Next()) << 8; }

    // A text somewhere in the pool (always NUL-terminated), or null.
    const char* Text() {
        const uint8_t flags = Next();
        if ((flags & 7) == 0) return nullptr;
        return reinterpret_cast<const char*>(pool_.data()) + Next16() % pool_.size();
    }

    void Bytes(PluginHostValue& value) {
        const uint8_t flags = Next();
        if ((flags & 7) == 0) {
            value.blob = {nullptr, Next()};
            return;
        }
        const uint32_t offset = Next16() % pool_.size();
        value.blob = {pool_.data() + offset, Next16() % (static_cast<uint32_t>(pool_.size()) - offset + 1)};
    }

    PluginHostValue Collection(uint32_t depth) {
        PluginHostValue value{};
        value.kind = PluginHostValueKind::Collection;
        const uint8_t flags = Next();
        const uint32_t count = Next() % 6;
        if ((flags & 15) == 0) {
            value.collection = {nullptr, count};
            return value;
        }
        // Made before the elements, so that an element can alias its own ancestors.
        std::vector<PluginHostValue>& items = items_.emplace_back(count == 0 ? 1 : count);
        itemArrays_.push_back(&items);
        for (uint32_t i = 0; i < count; ++i) items[i] = Build(depth + 1);
        // Counts beyond what a collection may hold are refused before the array is read, so a small array
        // may announce one.
        const uint32_t announced =
            flags == 0xFF ? static_cast<uint32_t>(Drex::Value::kMaxElements) + 1 + Next() : count;
        value.collection = {items.data(), announced};
        return value;
    }

    PluginHostValue Structure(uint32_t depth) {
        PluginHostValue value{};
        value.kind = PluginHostValueKind::Structure;
        const uint8_t flags = Next();
        const uint32_t count = Next() % 6;
        if ((flags & 15) == 0) {
            value.structure = {nullptr, count};
            return value;
        }
        std::vector<PluginHostField>& fields = fields_.emplace_back(count == 0 ? 1 : count);
        fieldArrays_.push_back(&fields);
        for (uint32_t i = 0; i < count; ++i) {
            fields[i].key = Text();
            fields[i].ownsKey = Next();
            fields[i].value = Build(depth + 1);
        }
        value.structure = {fields.data(), count};
        return value;
    }

    PluginHostValue Alias() {
        PluginHostValue value{};
        const uint8_t pick = Next();
        if ((pick & 1) == 0 && !itemArrays_.empty()) {
            std::vector<PluginHostValue>& items = *itemArrays_[Next() % itemArrays_.size()];
            value.kind = PluginHostValueKind::Collection;
            value.collection = {items.data(), Next() % static_cast<uint32_t>(items.size() + 1)};
        } else if (!fieldArrays_.empty()) {
            std::vector<PluginHostField>& fields = *fieldArrays_[Next() % fieldArrays_.size()];
            value.kind = PluginHostValueKind::Structure;
            value.structure = {fields.data(), Next() % static_cast<uint32_t>(fields.size() + 1)};
        }
        return value;
    }

    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
    std::vector<uint8_t> pool_;
    // Deques keep every array where it was made while more are added.
    std::deque<std::vector<PluginHostValue>> items_;
    std::deque<std::vector<PluginHostField>> fields_;
    std::vector<std::vector<PluginHostValue>*> itemArrays_;
    std::vector<std::vector<PluginHostField>*> fieldArrays_;
};

// Doubles by their bits: NaN must come back as the same NaN. Nothing from the host converts to an enum.
constexpr KuaTest::SameRules kExact{.floats = KuaTest::FloatMatch::Bits, .enums = KuaTest::EnumMatch::None};

// Walks the whole tree; balanced begin and end calls are part of the check.
class CountingVisitor : public Drex::ValueVisitor {
public:
    void VisitEmpty() override { ++nodes; }
    void VisitBool(bool) override { ++nodes; }
    void VisitSigned(int64_t) override { ++nodes; }
    void VisitUnsigned(uint64_t) override { ++nodes; }
    void VisitFloat(double) override { ++nodes; }
    void VisitString(const std::string&) override { ++nodes; }
    void VisitBlob(const std::vector<uint8_t>&) override { ++nodes; }
    void VisitEnum(const Drex::EnumValue&) override { ++nodes; }
    void BeginCollection(uint32_t) override {
        ++nodes;
        ++open;
    }
    void BeginElement(uint32_t) override {}
    void EndElement(uint32_t) override {}
    void EndCollection() override { --open; }
    void BeginStructure(uint32_t) override {
        ++nodes;
        ++open;
    }
    void VisitKey(const std::string&) override {}
    void EndMember(const std::string&) override {}
    void EndStructure() override { --open; }

    size_t nodes = 0;  // values of every kind, containers included
    long open = 0;
};

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TreeBuilder builder(data, size);
    const PluginHostValue root = builder.Build(0);

    PluginHostResult status{};
    Drex::Value value;
    const bool ok = Drex::FromHostValue(&status, &value, &root, "<result>");
    // A failure always carries a message; a success none.
    Check(ok == (status.error == nullptr));
    Check(status.value.kind == PluginHostValueKind::Null);
    PluginHostResult::Reset(&status);

    // Whatever was converted, also before a failure, is a sound tree.
    CountingVisitor visitor;
    value.Visit(visitor);
    Check(visitor.open == 0);
    // The copy and the round trip take the same paths whatever the size of the tree; only the trees that
    // shared arrays blow up towards the budget are larger than this, and checking those again and again
    // would take most of the run's time.
    if (visitor.nodes > kCheckedValues) return 0;
    const Drex::Value copy(value);
    Check(KuaTest::Same(copy, value, kExact));

    PluginHostValue host{};
    PluginHostResult hostStatus{};
    Check(Drex::ToHostValue(&hostStatus, &host, &value, nullptr));
    Drex::Value back;
    Check(Drex::FromHostValue(&hostStatus, &back, &host, "<result>"));
    Check(KuaTest::Same(back, value, kExact));
    PluginHostValue::Reset(&host);
    PluginHostResult::Reset(&hostStatus);
    return 0;
}
