#pragma once
// Dynamic values.
//
// A Drex::Value is a tree of ten kinds of value: empty, bool, signed and unsigned 64-bit integers, double,
// text, byte blob, enum value, collection (an array of values) and structure (members ordered by the bytes
// of their keys). The root of a tree owns the tree's storage (Drex::ValueContext); members and elements
// live in that storage and refer to it. Every value made by a constructor is a root; the context is made
// on first need, so trees of scalars never allocate.
//
//     Drex::Value v;
//     v["name"] = "Lux";                 // v becomes a structure
//     v["ids"].Append() = uint64_t{7};    // member "ids" becomes a collection
//     for (const auto& [key, member] : v) { ... key->text ... }   // members in key order
//
// Copies between trees re-create every part in the target's storage, so two trees never share storage.
// Moving between two roots exchanges their storage; moving to or from a member copies.
// A tree has no lock: one tree is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "sdk/binding/value_storage.h"

namespace Drex {

struct TypeId;
class Value;

enum class ValueKind : uint8_t {
    Empty = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    String = 5,
    Blob = 6,
    Enum = 7,
    Collection = 8,
    Structure = 9,
};

// "empty", "bool", ... "structure"; "" for a code above 9.
const char* ValueKindName(ValueKind kind);

// An enum value: the enumerator's number and the identity of its native enum type.
struct EnumValue {
    int32_t value = 0;
    const TypeId* type = nullptr;
};

// Depth-first walk of a tree (Value::Visit). Texts, blobs and enum values are passed by reference into the
// tree and stay valid only during the call.
class ValueVisitor {
public:
    virtual void VisitEmpty() = 0;
    virtual void VisitBool(bool value) = 0;
    virtual void VisitSigned(int64_t value) = 0;
    virtual void VisitUnsigned(uint64_t value) = 0;
    virtual void VisitFloat(double value) = 0;
    virtual void VisitString(const std::string& value) = 0;
    virtual void VisitBlob(const std::vector<uint8_t>& value) = 0;
    virtual void VisitEnum(const EnumValue& value) = 0;
    virtual void BeginCollection(uint32_t count) = 0;
    virtual void BeginElement(uint32_t index) = 0;
    virtual void EndElement(uint32_t index) = 0;
    virtual void EndCollection() = 0;
    virtual void BeginStructure(uint32_t count) = 0;
    virtual void VisitKey(const std::string& key) = 0;
    virtual void EndMember(const std::string& key) = 0;
    virtual void EndStructure() = 0;
    virtual ~ValueVisitor();
};

class ValueMap;
struct ValueMapNode;
template <bool Mutable>
class MemberIterator;
// Iterators over the members of a structure in key order.
using ValueMemberIterator = MemberIterator<false>;
using ValueMutableMemberIterator = MemberIterator<true>;

// One member of a structure: its interned key (key->text is the text) and its value.
using ValueMember = std::pair<const InternedString* const, Value>;

// Order of structure keys: their texts compared byte by byte as unsigned values, a prefix before the longer
// text (so "B" < "a" < "ab" < "b"). key holds length bytes, none of them zero; so does every entry's text.
inline int CompareKey(const char* key, size_t length, const InternedString* entry) {
    const size_t size = entry->text.size();
    const size_t common = length < size ? length : size;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(key);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(entry->text.data());
    // Keys mostly differ early: short ones byte by byte in place, long ones by the library.
    if (common < 16) {
        for (size_t i = 0; i < common; ++i) {
            if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        }
    } else if (const int order = std::memcmp(a, b, common)) {
        return order;
    }
    return length < size ? -1 : (length > size ? 1 : 0);
}

class Value {
public:
    // The largest element count of a collection.
    static constexpr size_t kMaxElements = 268435455;

    constexpr Value() noexcept : payload_{}, context_(nullptr), kind_(ValueKind::Empty), ownsContext_(true) {}
    Value(const Value& source);
    // A member source is copied (and then reset); a root source hands its storage over. Only a copy under
    // exhausted memory can fail here, which ends the process.
    Value(Value&& source) noexcept;
    ~Value() {
        if (ownsContext_ && context_ != nullptr) {
            // The whole tree goes: only what lives outside its pool is freed part by part, and the pool's
            // pages go back together.
            uint32_t outside = context_->OutsideParts();
            if (kind_ > ValueKind::Float && outside != 0) FreeOutsidePool(outside);
            context_->DiscardAll();
            DestroyContext();
        } else if (kind_ > ValueKind::Float) {
            ReleasePayload();
        }
    }

    Value& operator=(const Value& source);
    Value& operator=(Value&& source) noexcept;

    Value& operator=(bool value) {
        Reset();
        payload_.b = value;
        kind_ = ValueKind::Bool;
        return *this;
    }
    Value& operator=(int64_t value) {
        Reset();
        payload_.i = value;
        kind_ = ValueKind::Signed;
        return *this;
    }
    Value& operator=(uint64_t value) {
        Reset();
        payload_.u = value;
        kind_ = ValueKind::Unsigned;
        return *this;
    }
    // 32-bit integers store as their 64-bit kinds (plain literals would otherwise be ambiguous).
    Value& operator=(int32_t value) { return *this = static_cast<int64_t>(value); }
    Value& operator=(uint32_t value) { return *this = static_cast<uint64_t>(value); }
    Value& operator=(double value) {
        Reset();
        payload_.f = value;
        kind_ = ValueKind::Float;
        return *this;
    }
    // Texts end at their first zero byte; a null or empty text never makes a context.
    Value& operator=(const char* text);
    Value& operator=(const std::string& text);
    Value& operator=(std::string&& text);
    // For readers: the text of length bytes (up to the first zero byte among them), interned straight from
    // the input.
    Value& AssignText(const char* bytes, size_t length);
    Value& operator=(const std::vector<uint8_t>& bytes);
    Value& operator=(std::vector<uint8_t>&& bytes);
    Value& operator=(const EnumValue& value);

    // Unless the value already has that kind: Reset() and install an empty collection or structure.
    void MakeCollection();
    void MakeStructure();

    // Releases the content; the kind becomes Empty. The context stays.
    void Reset() {
        if (kind_ > ValueKind::Float) ReleasePayload();
        payload_.u = 0;
        kind_ = ValueKind::Empty;
    }

    ValueKind Kind() const { return kind_; }
    bool IsEmpty() const { return kind_ == ValueKind::Empty; }
    // Empty 0; text bytes; blob bytes; elements; members; 1 for the other kinds.
    size_t Size() const;

    // The payload when the kind matches exactly, else the default; nothing converts.
    bool GetBool(bool otherwise = false) const { return kind_ == ValueKind::Bool ? payload_.b : otherwise; }
    int64_t GetSigned(int64_t otherwise = 0) const {
        return kind_ == ValueKind::Signed ? payload_.i : otherwise;
    }
    uint64_t GetUnsigned(uint64_t otherwise = 0) const {
        return kind_ == ValueKind::Unsigned ? payload_.u : otherwise;
    }
    double GetFloat(double otherwise = 0.0) const {
        return kind_ == ValueKind::Float ? payload_.f : otherwise;
    }
    const std::string* GetString(const std::string* otherwise = nullptr) const {
        return kind_ == ValueKind::String ? &payload_.s->text : otherwise;
    }
    const std::vector<uint8_t>* GetBlob(const std::vector<uint8_t>* otherwise = nullptr) const {
        return kind_ == ValueKind::Blob ? payload_.blob : otherwise;
    }
    const EnumValue* GetEnum(const EnumValue* otherwise = nullptr) const {
        return kind_ == ValueKind::Enum ? payload_.e : otherwise;
    }

    // Converting reads. ToInt64: signed as is, unsigned's bits, a finite float within the int64 range
    // truncated toward zero; anything else gives the default. ToDouble: numbers, enum numbers, bools as
    // 0/1, the leading number of a text (0.0 when none). ToString: the display text of a scalar.
    int64_t ToInt64(int64_t otherwise) const;
    double ToDouble(double otherwise) const;
    std::string ToString() const;

    bool HasMember(const char* key) const;

    // The member of key, made on demand; a value of another kind becomes a structure first.
    Value& operator[](const char* key);
    // For builders that intern keys themselves (readers, conversion): the member of key, an entry of this
    // value's tree on which the caller holds one count. A new member takes that count over; when the member
    // exists already the count is given back and existed is set. A value of another kind becomes a
    // structure first. A key that sorts after the last one costs one comparison of keys.
    Value& MemberOf(const InternedString* key, bool& existed);
    Value& operator[](const std::string& key) { return (*this)[key.c_str()]; }
    // The element at index, made on demand (with empty elements before it); a value of another kind becomes
    // a collection first. References to elements are invalidated when the collection grows. An index
    // beyond kMaxElements throws std::length_error.
    Value& operator[](size_t index);
    Value& operator[](int index) { return (*this)[static_cast<size_t>(index)]; }

    // The member or element when the kind fits and it exists, else the static empty value.
    const Value& operator[](const char* key) const;
    const Value& operator[](const std::string& key) const { return (*this)[key.c_str()]; }
    const Value& operator[](size_t index) const;
    const Value& operator[](int index) const { return (*this)[static_cast<size_t>(index)]; }

    // A new empty element at the end (the value becomes a collection first when it is not one).
    Value& Append() {
        if (kind_ == ValueKind::Collection) {
            Array* array = payload_.array;
            if (array->size < array->capacity) {
                Value* element = new (&array->data[array->size++]) Value();
                element->MakeMember(context_);
                return *element;
            }
        }
        return AppendGrowing();
    }
    // For a collection: room for n elements; other kinds ignore it. Above kMaxElements it throws
    // std::length_error, so readers check counts from input before asking.
    void Reserve(size_t n);

    void Visit(ValueVisitor& visitor) const;

    // The tree's storage, made on first need; a member's context is its root's.
    ValueContext* GetContext() {
        if (context_ == nullptr) context_ = ValueContext::Make();
        return context_;
    }
    // True once the tree's storage exists (never for a root that held only scalars and empty texts).
    bool HasContext() const { return context_ != nullptr; }
    // True for a root (a value made by a constructor).
    bool OwnsContext() const { return ownsContext_; }

    // Makes this empty root a scratch value in tree's storage: what it then stores lives in tree's context,
    // so that it can later go into tree by AdoptFrom without a copy. A scratch never owns the storage and
    // must not outlive tree; until adopted it belongs to no structure or collection.
    void ShareStorageOf(Value& tree) {
        context_ = tree.GetContext();
        ownsContext_ = false;
    }
    // The content of scratch (a value of ShareStorageOf in this value's tree) replaces this value's, without
    // a copy; scratch is left empty. A value of other storage is moved as by move assignment.
    void AdoptFrom(Value& scratch) noexcept {
        if (scratch.context_ == nullptr || scratch.context_ != context_ || scratch.ownsContext_ ||
            &scratch == this) {
            *this = std::move(scratch);
            return;
        }
        Reset();
        StealFrom(scratch);
    }

    // The process-wide empty value that the const lookups return.
    static const Value& EmptyValue() { return kEmpty; }

    friend ValueMemberIterator begin(const Value& value);
    friend ValueMemberIterator end(const Value& value);
    friend ValueMutableMemberIterator begin(Value& value);
    friend ValueMutableMemberIterator end(Value& value);

private:
    // The element array of a collection (pool-held header; the elements are on the general heap). Elements
    // are relocated by their fields so that they stay members of their tree.
    struct Array {
        Value* data;
        uint32_t size;
        uint32_t capacity;
    };

    // Values live in pool blocks, which are 4-byte aligned: the 64-bit members keep to that also where
    // the ABI aligns them to 8 inside structures (32-bit Windows).
    using Signed64 = int64_t __attribute__((aligned(4)));
    using Unsigned64 = uint64_t __attribute__((aligned(4)));
    using Float64 = double __attribute__((aligned(4)));

    union Payload {
        bool b;
        Signed64 i;
        Unsigned64 u;
        Float64 f;
        const InternedString* s;
        std::vector<uint8_t>* blob;
        EnumValue* e;
        Array* array;
        ValueMap* map;
    };

    void ReleasePayload() noexcept;
    // Frees what this value and its descendants hold on the general heap (element arrays, blob bytes),
    // leaving their pool blocks and texts alone; the tree is unusable afterwards. left counts the parts of
    // the tree on the heap not freed yet: the walk stops when it reaches 0.
    void FreeOutsidePool(uint32_t& left) noexcept;
    void DestroyContext() noexcept;
    void CopyFrom(const Value& source);
    void MoveFrom(Value& source) noexcept;
    // Deep copy of source into this empty value, sharing entries when both are of one context.
    void CopyInto(const Value& source);
    // Takes over another value's content of the same context (this must be empty).
    void StealFrom(Value& source) noexcept {
        payload_ = source.payload_;
        kind_ = source.kind_;
        source.payload_.u = 0;
        source.kind_ = ValueKind::Empty;
    }
    void MakeMember(ValueContext* context) {
        context_ = context;
        ownsContext_ = false;
    }
    bool Contains(const Value* target) const;
    // Makes this value a structure of one member, key (whose count it takes over), and returns the member.
    Value& FirstMember(const InternedString* key);
    // MemberOf apart from its quick case; AppendMember: a new last member of key (which sorts last).
    Value& FindOrAddMember(const InternedString* key, bool& existed);
    Value& AppendMember(const InternedString* key);
    void GrowTo(Array* array, size_t capacity);
    // Append where the value is no collection yet or its elements fill their array.
    Value& AppendGrowing();
    void SetText(const InternedString* entry) noexcept;

    static const Value kEmpty;

    friend class ValueMap;

    Payload payload_;
    ValueContext* context_;
    ValueKind kind_;
    bool ownsContext_;
};

static_assert(sizeof(Value) == 16, "a value is an 8-byte payload, a context pointer, a kind and a flag");

// A member of a structure: a block of the tree's pool, linked into the structure's list of members in key
// order and, once the structure is searched, into its red-black tree.
struct ValueMapNode {
    ValueMember member;
    ValueMapNode* next;  // the next member in key order; null after the last
    ValueMapNode* left;
    ValueMapNode* right;
    ValueMapNode* parent;
    bool red;
};

// Rounded to its size class, a member node is as large as a text entry (ValueContext pads its entries so).
static_assert(sizeof(void*) != 4 || (sizeof(ValueMapNode) > 36 && sizeof(ValueMapNode) <= 40),
              "a member node takes the size class of a text entry");

// An iterator over the members of a structure in key order, of constant members or not; the default one is
// the end of every structure (and the whole range of a value of another kind).
template <bool Mutable>
class MemberIterator {
public:
    using Node = std::conditional_t<Mutable, ValueMapNode, const ValueMapNode>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = ValueMember;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Mutable, ValueMember*, const ValueMember*>;
    using reference = std::conditional_t<Mutable, ValueMember&, const ValueMember&>;

    MemberIterator() = default;
    explicit MemberIterator(Node* node) : node_(node) {}
    // A mutable iterator serves as a constant one.
    template <bool Other, class = std::enable_if_t<Other && !Mutable>>
    MemberIterator(const MemberIterator<Other>& other) : node_(other.NodeOf()) {}

    reference operator*() const { return node_->member; }
    pointer operator->() const { return &node_->member; }
    MemberIterator& operator++() {
        node_ = node_->next;
        return *this;
    }
    MemberIterator operator++(int) {
        MemberIterator before = *this;
        node_ = node_->next;
        return before;
    }
    bool operator==(const MemberIterator& other) const { return node_ == other.node_; }
    Node* NodeOf() const { return node_; }

private:
    Node* node_ = nullptr;
};

// The members of a structure, one per key, ordered by key (CompareKey). Members are a list in key order, so
// that keys arriving in order (as readers and copies mostly see them) are appended with no tree to keep;
// the first search of a structure of more than kListed members lays a red-black tree over the same nodes,
// which later insertions keep. Members stay where they are while others are added, so references to them
// hold until the structure is reset. The map does not count its keys: the structure releases them.
class ValueMap {
public:
    using iterator = ValueMutableMemberIterator;
    using const_iterator = ValueMemberIterator;

    // Structures up to this size are searched along their list.
    static constexpr uint32_t kListed = 8;

    explicit ValueMap(ValueContext* context) noexcept : context_(context) {}
    // Destroys every member and gives its node back to the pool.
    ~ValueMap();
    ValueMap(const ValueMap&) = delete;
    ValueMap& operator=(const ValueMap&) = delete;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    iterator begin() { return iterator(first_); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(first_); }
    const_iterator end() const { return const_iterator(); }
    ValueMapNode* Last() const { return last_; }

    // The node of a key of length bytes (no zero byte among them), or null.
    ValueMapNode* Find(const char* key, size_t length) const {
        ValueMapNode* before;
        return Search(key, length, before);
    }
    // The node of the key, or null with before set to the node the key would follow (null: the first).
    ValueMapNode* Search(const char* key, size_t length, ValueMapNode*& before) const;
    // A new member of key, which sorts after every key of the map, with no comparison of keys.
    ValueMapNode* Append(const InternedString* key);
    // A new member of key (not present) right after before (null: at the front), as Search found it.
    ValueMapNode* InsertAfter(ValueMapNode* before, const InternedString* key);

    // The root of the tree, null while the members are only listed (for tests).
    const ValueMapNode* Root() const { return root_; }

private:
    ValueMapNode* NewNode(const InternedString* key);
    // Lays the tree over the listed members: balanced, black but for a red bottom level.
    void Index() const;
    void Rebalance(ValueMapNode* node);
    void RotateLeft(ValueMapNode* node);
    void RotateRight(ValueMapNode* node);

    ValueContext* context_;
    ValueMapNode* first_ = nullptr;
    ValueMapNode* last_ = nullptr;
    // The tree is a cache of the order the list holds, laid by a search of a const structure too.
    mutable ValueMapNode* root_ = nullptr;
    uint32_t size_ = 0;
};

inline ValueMapNode* ValueMap::NewNode(const InternedString* key) {
    ValueMapNode* node = static_cast<ValueMapNode*>(context_->Pool().Allocate(sizeof(ValueMapNode)));
    new (&node->member)
        ValueMember(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
    node->member.second.MakeMember(context_);
    node->next = node->left = node->right = nullptr;
    node->red = true;
    ++size_;
    return node;
}

inline ValueMapNode* ValueMap::Append(const InternedString* key) {
    ValueMapNode* node = NewNode(key);
    ValueMapNode* last = last_;
    if (last == nullptr) {
        first_ = node;
    } else {
        last->next = node;
    }
    last_ = node;
    if (root_ != nullptr) {
        // The last node is the tree's rightmost.
        node->parent = last;
        last->right = node;
        Rebalance(node);
    }
    return node;
}

inline Value& Value::AppendMember(const InternedString* key) {
    try {
        return payload_.map->Append(key)->member.second;
    } catch (...) {
        context_->Release(key);
        throw;
    }
}

inline Value& Value::MemberOf(const InternedString* key, bool& existed) {
    if (kind_ == ValueKind::Structure) {
        // After the last key, as the keys of sorted input are: appended at once.
        const ValueMapNode* last = payload_.map->Last();
        if (last != nullptr && last->member.first != key &&
            CompareKey(key->text.data(), key->text.size(), last->member.first) > 0) {
            existed = false;
            return AppendMember(key);
        }
    }
    return FindOrAddMember(key, existed);
}

ValueMemberIterator begin(const Value& value);
ValueMemberIterator end(const Value& value);
ValueMutableMemberIterator begin(Value& value);
ValueMutableMemberIterator end(Value& value);

// A value with an ok flag: what conversions and readers return. A failure is ok = false with the message
// in the structure member "error".
struct ValueResult {
    Value value;
    bool ok = true;

    ValueResult() = default;
    ValueResult(const Value& source) : value(source) {}
    ValueResult(Value&& source) noexcept : value(std::move(source)) {}
    ValueResult(const ValueResult& other) = default;
    ValueResult(ValueResult&& other) noexcept = default;
    ValueResult& operator=(const ValueResult& other) {
        if (this != &other) {
            ok = other.ok;
            value = other.value;
        }
        return *this;
    }
    ValueResult& operator=(ValueResult&& other) noexcept {
        ok = other.ok;
        if (this != &other) value = std::move(other.value);
        return *this;
    }

    bool IsOk() const { return ok; }
    void Reset() {
        value.Reset();
        ok = true;
    }
    void SetError(const std::string& message);
    // "" when ok; else the text of the member "error" when it is a string, else "".
    const std::string& GetError() const;
};

}  // namespace Drex
