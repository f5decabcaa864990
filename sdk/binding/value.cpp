#include "sdk/binding/value.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>
#include <tuple>

#include "sdk/binding/strings.h"
#include "sdk/binding/value_number.h"

namespace Drex {

namespace {

using Blob = std::vector<uint8_t>;

static_assert(alignof(Value) <= 4, "pool blocks are 4-byte aligned");
static_assert(sizeof(Blob) <= ValuePool::kMaxBlockSize, "blob headers are pool-held");
static_assert(sizeof(EnumValue) <= ValuePool::kMaxBlockSize, "enum pairs are pool-held");
static_assert(sizeof(ValueMap) <= ValuePool::kMaxBlockSize, "map headers are pool-held");

// A part of a tree made in the tree's pool.
template <class T, class... Args>
T* NewPart(ValueContext* context, Args&&... args) {
    void* memory = context->Pool().Allocate(sizeof(T));
    try {
        return new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
        context->Pool().Free(memory, sizeof(T));
        throw;
    }
}

template <class T>
void DeletePart(ValueContext* context, T* part) noexcept {
    part->~T();
    context->Pool().Free(part, sizeof(T));
}

[[noreturn]] void ThrowTooManyElements() {
    throw std::length_error("Drex::Value: too many elements");
}

template <class T>
std::string DecimalText(T number) {
    // The longest 64-bit texts, such as -9223372036854775808, have 20 characters. to_chars writes
    // no NUL, so the end comes from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
    return std::string(buffer, result.ptr);
}

}  // namespace

constinit const Value Value::kEmpty{};

ValueVisitor::~ValueVisitor() = default;

const char* ValueKindName(ValueKind kind) {
    // The order must match the numeric codes of ValueKind: code 3 gives "unsigned". A code of 10
    // or more gives an empty text, not null.
    static const char* const kNames[] = {"empty",  "bool", "signed", "unsigned",   "float",
                                         "string", "blob", "enum",   "collection", "structure"};
    const auto code = static_cast<uint8_t>(kind);
    return code < sizeof(kNames) / sizeof(kNames[0]) ? kNames[code] : "";
}

// ---------------------------------------------------------------------------------------------------------
// ValueMap

static_assert(sizeof(ValueMapNode) <= ValuePool::kMaxBlockSize, "member nodes are pool-held");

ValueMap::~ValueMap() {
    for (ValueMapNode* node = first_; node != nullptr;) {
        ValueMapNode* next = node->next;
        node->member.~ValueMember();
        context_->Pool().Free(node, sizeof(ValueMapNode));
        node = next;
    }
}

namespace {

// Makes the n listed nodes from cursor on a balanced tree (halves that differ by one node at most, so that
// every level but the deepest is full) and returns its root; nodes at redDepth are red, the others black.
ValueMapNode* LayTree(ValueMapNode*& cursor, size_t n, uint32_t depth, uint32_t redDepth) {
    if (n == 0) return nullptr;
    const size_t before = n / 2;
    ValueMapNode* left = LayTree(cursor, before, depth + 1, redDepth);
    ValueMapNode* node = cursor;
    cursor = cursor->next;
    node->left = left;
    if (left != nullptr) left->parent = node;
    ValueMapNode* right = LayTree(cursor, n - 1 - before, depth + 1, redDepth);
    node->right = right;
    if (right != nullptr) right->parent = node;
    node->red = depth == redDepth;
    return node;
}

}  // namespace

void ValueMap::Index() const {
    uint32_t deepest = 0;  // the depth of the bottom level: floor(log2(size))
    while ((size_t{2} << deepest) <= size_) ++deepest;
    ValueMapNode* cursor = first_;
    root_ = LayTree(cursor, size_, 0, deepest);
    root_->parent = nullptr;
    root_->red = false;
}

ValueMapNode* ValueMap::Search(const char* key, size_t length, ValueMapNode*& before) const {
    before = nullptr;
    if (root_ == nullptr) {
        if (size_ <= kListed) {
            for (ValueMapNode* node = first_; node != nullptr; node = node->next) {
                const int order = CompareKey(key, length, node->member.first);
                if (order == 0) return node;
                if (order < 0) return nullptr;
                before = node;
            }
            return nullptr;
        }
        Index();
    }
    ValueMapNode* node = root_;
    while (node != nullptr) {
        const int order = CompareKey(key, length, node->member.first);
        if (order == 0) return node;
        if (order < 0) {
            node = node->left;
        } else {
            before = node;
            node = node->right;
        }
    }
    return nullptr;
}

ValueMapNode* ValueMap::InsertAfter(ValueMapNode* before, const InternedString* key) {
    if (before == last_) return Append(key);
    ValueMapNode* node = NewNode(key);
    ValueMapNode* after = before != nullptr ? before->next : first_;
    node->next = after;
    if (before == nullptr) {
        first_ = node;
    } else {
        before->next = node;
    }
    if (root_ != nullptr) {
        // In order the node goes between before and after: as the right child of before when it has none,
        // otherwise as the left child of after, which then has none.
        if (before != nullptr && before->right == nullptr) {
            node->parent = before;
            before->right = node;
        } else {
            node->parent = after;
            after->left = node;
        }
        Rebalance(node);
    }
    return node;
}

void ValueMap::RotateLeft(ValueMapNode* node) {
    ValueMapNode* child = node->right;
    node->right = child->left;
    if (child->left != nullptr) child->left->parent = node;
    child->parent = node->parent;
    if (node->parent == nullptr) {
        root_ = child;
    } else if (node == node->parent->left) {
        node->parent->left = child;
    } else {
        node->parent->right = child;
    }
    child->left = node;
    node->parent = child;
}

void ValueMap::RotateRight(ValueMapNode* node) {
    ValueMapNode* child = node->left;
    node->left = child->right;
    if (child->right != nullptr) child->right->parent = node;
    child->parent = node->parent;
    if (node->parent == nullptr) {
        root_ = child;
    } else if (node == node->parent->right) {
        node->parent->right = child;
    } else {
        node->parent->left = child;
    }
    child->right = node;
    node->parent = child;
}

// The red-black rules after a red node was linked in: no red node has a red parent, and every path from
// the root down meets as many black nodes; the root is black.
void ValueMap::Rebalance(ValueMapNode* node) {
    while (node != root_ && node->parent->red) {
        ValueMapNode* parent = node->parent;
        ValueMapNode* grandparent = parent->parent;  // a red parent is never the root
        if (parent == grandparent->left) {
            ValueMapNode* uncle = grandparent->right;
            if (uncle != nullptr && uncle->red) {
                parent->red = uncle->red = false;
                grandparent->red = true;
                node = grandparent;
                continue;
            }
            if (node == parent->right) {
                RotateLeft(parent);
                node = parent;
                parent = node->parent;
            }
            parent->red = false;
            grandparent->red = true;
            RotateRight(grandparent);
        } else {
            ValueMapNode* uncle = grandparent->left;
            if (uncle != nullptr && uncle->red) {
                parent->red = uncle->red = false;
                grandparent->red = true;
                node = grandparent;
                continue;
            }
            if (node == parent->left) {
                RotateRight(parent);
                node = parent;
                parent = node->parent;
            }
            parent->red = false;
            grandparent->red = true;
            RotateLeft(grandparent);
        }
    }
    root_->red = false;
}

// ---------------------------------------------------------------------------------------------------------
// Construction, storage

Value::Value(const Value& source) : Value() {
    // The delegated constructor has finished by now, so if CopyFrom throws, the destructor still
    // runs on this value.
    CopyFrom(source);
}

Value::Value(Value&& source) noexcept : Value() {
    MoveFrom(source);
}

Value& Value::operator=(const Value& source) {
    if (&source != this) CopyFrom(source);
    return *this;
}

Value& Value::operator=(Value&& source) noexcept {
    // Moved onto itself, an owning value would reach source.Reset() in MoveFrom and lose its
    // content.
    if (&source != this) MoveFrom(source);
    return *this;
}

void Value::DestroyContext() noexcept {
    ValueContext::Recycle(context_);
    context_ = nullptr;
}

void Value::ReleasePayload() noexcept {
    switch (kind_) {
        case ValueKind::String:
            if (payload_.s != EmptyInternedString()) context_->Release(payload_.s);
            break;
        case ValueKind::Blob:
            DeletePart(context_, payload_.blob);
            context_->CountOutsideParts(-1);
            break;
        case ValueKind::Enum:
            DeletePart(context_, payload_.e);
            break;
        case ValueKind::Collection: {
            Array* array = payload_.array;
            for (uint32_t i = 0; i < array->size; ++i) array->data[i].~Value();
            if (array->data != nullptr) {
                ::operator delete(array->data);
                context_->CountOutsideParts(-1);
            }
            DeletePart(context_, array);
            break;
        }
        case ValueKind::Structure: {
            ValueMap* map = payload_.map;
            for (const ValueMember& member : *map) context_->Release(member.first);
            DeletePart(context_, map);
            break;
        }
        default:
            break;
    }
    payload_.u = 0;
    kind_ = ValueKind::Empty;
}

void Value::FreeOutsidePool(uint32_t& left) noexcept {
    // left: the parts of the tree on the heap not found yet; the walk ends once all are.
    switch (kind_) {
        case ValueKind::Blob:
            payload_.blob->~Blob();
            --left;
            break;
        case ValueKind::Collection: {
            Array* array = payload_.array;
            if (array->data == nullptr) break;
            --left;
            for (uint32_t i = 0; i < array->size && left != 0; ++i) {
                if (array->data[i].kind_ > ValueKind::Float) array->data[i].FreeOutsidePool(left);
            }
            ::operator delete(array->data);
            break;
        }
        case ValueKind::Structure:
            for (ValueMember& member : *payload_.map) {
                if (left == 0) break;
                if (member.second.kind_ > ValueKind::Float) member.second.FreeOutsidePool(left);
            }
            break;
        default:
            break;
    }
}

// Takes over a reference the caller already holds and releases nothing, so the old payload must be
// gone before.
void Value::SetText(const InternedString* entry) noexcept {
    payload_.s = entry;
    kind_ = ValueKind::String;
}

// ---------------------------------------------------------------------------------------------------------
// Storing

// Each store makes its new content before it releases the old one, so that the argument may be a text or
// blob of this very value or of one of its members.

Value& Value::operator=(const char* text) {
    if (text == nullptr || *text == 0) {
        Reset();
        SetText(EmptyInternedString());
        return *this;
    }
    const InternedString* entry = GetContext()->Intern(text);
    // Reset() has to leave the context in place, since entry was interned in it and is stored on
    // the next line.
    Reset();
    SetText(entry);
    return *this;
}

Value& Value::operator=(const std::string& text) {
    // Only the part before the first NUL is stored: "ab", NUL, "cd" becomes "ab".
    return *this = text.c_str();
}

Value& Value::operator=(std::string&& text) {
    if (text.empty() || text[0] == 0) {
        Reset();
        SetText(EmptyInternedString());
        return *this;
    }
    const InternedString* entry = GetContext()->Intern(std::move(text));
    Reset();
    SetText(entry);
    return *this;
}

Value& Value::AssignText(const char* bytes, size_t length) {
    if (length == 0 || bytes[0] == 0) {
        Reset();
        SetText(EmptyInternedString());
        return *this;
    }
    const InternedString* entry = GetContext()->Intern(bytes, length);
    Reset();
    SetText(entry);
    return *this;
}

Value& Value::operator=(const std::vector<uint8_t>& bytes) {
    Blob* blob = NewPart<Blob>(GetContext(), bytes);
    context_->CountOutsideParts(1);
    Reset();
    payload_.blob = blob;
    kind_ = ValueKind::Blob;
    return *this;
}

Value& Value::operator=(std::vector<uint8_t>&& bytes) {
    Blob* blob = NewPart<Blob>(GetContext(), std::move(bytes));
    context_->CountOutsideParts(1);
    Reset();
    payload_.blob = blob;
    kind_ = ValueKind::Blob;
    return *this;
}

Value& Value::operator=(const EnumValue& value) {
    EnumValue* pair = NewPart<EnumValue>(GetContext(), value);
    Reset();
    payload_.e = pair;
    kind_ = ValueKind::Enum;
    return *this;
}

void Value::MakeCollection() {
    // A value that is already a collection keeps its elements; for other kinds the old content is
    // dropped, so a number 5 becomes a collection of size 0.
    if (kind_ == ValueKind::Collection) return;
    Array* array = NewPart<Array>(GetContext(), Array{nullptr, 0, 0});
    Reset();
    payload_.array = array;
    kind_ = ValueKind::Collection;
}

void Value::MakeStructure() {
    if (kind_ == ValueKind::Structure) return;
    ValueContext* context = GetContext();
    ValueMap* map = NewPart<ValueMap>(context, context);
    Reset();
    payload_.map = map;
    kind_ = ValueKind::Structure;
}

// ---------------------------------------------------------------------------------------------------------
// Copy and move

void Value::CopyFrom(const Value& source) {
    if (source.kind_ <= ValueKind::Float) {
        // Read first: the source may be a member that Reset() destroys.
        const Payload payload = source.payload_;
        const ValueKind kind = source.kind_;
        Reset();
        payload_ = payload;
        kind_ = kind;
        return;
    }
    if (source.context_ != nullptr && source.context_ == context_) {
        // Both in this tree: the source may be a descendant or an ancestor of this value. The copy is made
        // aside (sharing the tree's entries) before the old content goes.
        Value copy;
        // As a member of this tree the copy draws on its pool, and a failure leaves the old
        // content in place. With v holding x = 1, v["a"] = v first adds an Empty "a", then copies
        // both members aside and puts them under "a".
        copy.MakeMember(context_);
        copy.CopyInto(source);
        Reset();
        StealFrom(copy);
        return;
    }
    // No part of source can lie in this tree, so the old content may go first; if the copy then
    // fails, it is not restored.
    Reset();
    CopyInto(source);
}

void Value::CopyInto(const Value& source) {
    const bool sameContext = source.context_ == context_ && context_ != nullptr;
    switch (source.kind_) {
        case ValueKind::String: {
            const InternedString* entry = source.payload_.s;
            if (entry == EmptyInternedString()) {
                SetText(entry);
            } else if (sameContext) {
                ValueContext::AddRef(entry);
                SetText(entry);
            } else {
                SetText(GetContext()->Intern(*entry));
            }
            break;
        }
        case ValueKind::Blob:
            *this = *source.payload_.blob;
            break;
        case ValueKind::Enum:
            *this = *source.payload_.e;
            break;
        case ValueKind::Collection: {
            const Array* from = source.payload_.array;
            MakeCollection();
            Reserve(from->size);
            Array* to = payload_.array;
            for (uint32_t i = 0; i < from->size; ++i) {
                Value* element = new (&to->data[to->size]) Value();
                element->MakeMember(context_);
                ++to->size;  // counted before it is filled, so a failure part-way still frees it
                element->CopyInto(from->data[i]);
            }
            break;
        }
        case ValueKind::Structure: {
            MakeStructure();
            ValueMap* to = payload_.map;
            for (const ValueMember& member : *source.payload_.map) {
                const InternedString* key;
                if (sameContext) {
                    ValueContext::AddRef(member.first);
                    key = member.first;
                } else {
                    key = context_->Intern(*member.first);
                }
                ValueMapNode* node;
                try {
                    // Keys arrive in order: each goes at the end.
                    node = to->Append(key);
                } catch (...) {
                    context_->Release(key);
                    throw;
                }
                node->member.second.CopyInto(member.second);
            }
            break;
        }
        default:
            payload_ = source.payload_;
            kind_ = source.kind_;
            break;
    }
}

void Value::MoveFrom(Value& source) noexcept {
    if (ownsContext_ && source.ownsContext_) {
        // Both own their contexts, so whole trees change places in constant time, and source then
        // drops what this value held.
        std::swap(payload_, source.payload_);
        std::swap(context_, source.context_);
        std::swap(kind_, source.kind_);
        source.Reset();
        return;
    }
    if (source.context_ != nullptr && source.context_ == context_) {
        // Within one tree the content changes hands without a copy.
        Value moved;
        // The content is lifted out of source first, because Reset() below may destroy source
        // itself: in v = std::move(v["a"]) the member "a" lies inside v.
        moved.MakeMember(context_);
        moved.StealFrom(source);
        // Only these two kinds can contain another value. In v["a"] = std::move(v), moved holds
        // all of v's content, this value included.
        if (moved.kind_ >= ValueKind::Collection && moved.Contains(this)) {
            // This value lay inside the moved subtree: a copy followed by resetting the source would leave
            // nothing of either, and so does dropping the subtree here.
            return;
        }
        Reset();
        StealFrom(moved);
        return;
    }
    // With no common context, pool blocks and entries cannot change hands, so the content is
    // copied and the source emptied.
    CopyFrom(source);
    source.Reset();
}

bool Value::Contains(const Value* target) const {
    if (kind_ == ValueKind::Collection) {
        const Array* array = payload_.array;
        for (uint32_t i = 0; i < array->size; ++i) {
            const Value& element = array->data[i];
            if (&element == target) return true;
            if (element.kind_ >= ValueKind::Collection && element.Contains(target)) return true;
        }
    } else if (kind_ == ValueKind::Structure) {
        for (const ValueMember& member : *payload_.map) {
            if (&member.second == target) return true;
            if (member.second.kind_ >= ValueKind::Collection && member.second.Contains(target)) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------
// Reading

size_t Value::Size() const {
    switch (kind_) {
        case ValueKind::Empty:
            return 0;
        case ValueKind::String:
            return payload_.s->text.size();
        case ValueKind::Blob:
            return payload_.blob->size();
        case ValueKind::Collection:
            return payload_.array->size;
        case ValueKind::Structure:
            return payload_.map->size();
        default:
            return 1;
    }
}

int64_t Value::ToInt64(int64_t otherwise) const {
    switch (kind_) {
        case ValueKind::Signed:
            return payload_.i;
        case ValueKind::Unsigned:
            // Values past the signed range wrap: 18446744073709551615 becomes -1.
            return static_cast<int64_t>(payload_.u);
        case ValueKind::Float: {
            int64_t result;
            return FloatToInt64(payload_.f, result) ? result : otherwise;
        }
        default:
            return otherwise;
    }
}

double Value::ToDouble(double otherwise) const {
    switch (kind_) {
        case ValueKind::Bool:
            return payload_.b ? 1.0 : 0.0;
        case ValueKind::Signed:
            return static_cast<double>(payload_.i);
        case ValueKind::Unsigned:
            // Above 2^53 not every integer has a double: 9007199254740993 becomes
            // 9007199254740992.
            return static_cast<double>(payload_.u);
        case ValueKind::Float:
            return payload_.f;
        case ValueKind::String:
            // The caller's default plays no part for text; the result is whatever ParseDouble
            // returns.
            return ParseDouble(payload_.s->text.c_str());
        case ValueKind::Enum:
            return payload_.e->value;
        default:
            return otherwise;
    }
}

std::string Value::ToString() const {
    switch (kind_) {
        case ValueKind::Bool:
            return payload_.b ? "true" : "false";
        case ValueKind::Signed:
            return DecimalText(payload_.i);
        case ValueKind::Unsigned:
            return DecimalText(payload_.u);
        case ValueKind::Float: {
            // As printf "%f" prints in the "C" locale: six decimals, no length limit.
            char buffer[400];
            // The largest double has 309 digits before the point; with sign, point and six
            // decimals that is 317 characters, so the buffer holds every finite number. 0.5 gives
            // "0.500000".
            const auto result =
                std::to_chars(buffer, buffer + sizeof(buffer), payload_.f, std::chars_format::fixed, 6);
            return std::string(buffer, result.ptr);
        }
        case ValueKind::String:
            return payload_.s->text;
        case ValueKind::Blob: {
            std::string text;
            Base64Encode(text, payload_.blob->data(), static_cast<uint32_t>(payload_.blob->size()));
            return text;
        }
        case ValueKind::Enum:
            return DecimalText(payload_.e->value);
        default:
            return std::string();
    }
}

bool Value::HasMember(const char* key) const {
    if (kind_ != ValueKind::Structure) return false;
    if (key == nullptr) key = "";
    return payload_.map->Find(key, std::strlen(key)) != nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Lookups

Value& Value::FirstMember(const InternedString* key) {
    try {
        MakeStructure();
        return payload_.map->Append(key)->member.second;
    } catch (...) {
        context_->Release(key);
        throw;
    }
}

Value& Value::operator[](const char* key) {
    if (key == nullptr) key = "";
    if (kind_ != ValueKind::Structure) {
        // The key is interned before the old content goes: it may be a text of that content.
        return FirstMember(GetContext()->Intern(key));
    }
    ValueMap& map = *payload_.map;
    const size_t length = std::strlen(key);
    ValueMapNode* before = map.Last();
    if (before != nullptr) {
        const int order = CompareKey(key, length, before->member.first);
        if (order == 0) return before->member.second;
        if (order < 0) {
            // Not after the last key, as every key of sorted input is: search.
            if (ValueMapNode* node = map.Search(key, length, before)) return node->member.second;
        }
    }
    const InternedString* entry = context_->Intern(key);
    try {
        return map.InsertAfter(before, entry)->member.second;
    } catch (...) {
        context_->Release(entry);
        throw;
    }
}

Value& Value::FindOrAddMember(const InternedString* key, bool& existed) {
    existed = false;
    if (kind_ != ValueKind::Structure) return FirstMember(key);
    ValueMap& map = *payload_.map;
    ValueMapNode* before = map.Last();
    if (before != nullptr) {
        // Entries of one tree are one per text, so the same entry is the same key: a key repeated at the end
        // costs no comparison of texts.
        ValueMapNode* same = nullptr;
        if (before->member.first == key) {
            same = before;
        } else {
            const int order = CompareKey(key->text.data(), key->text.size(), before->member.first);
            if (order == 0) {
                same = before;
            } else if (order < 0) {
                same = map.Search(key->text.data(), key->text.size(), before);
            }
        }
        if (same != nullptr) {
            context_->Release(key);
            existed = true;
            return same->member.second;
        }
    }
    try {
        return map.InsertAfter(before, key)->member.second;
    } catch (...) {
        context_->Release(key);
        throw;
    }
}

Value& Value::operator[](size_t index) {
    // Checked before MakeCollection, so a refused index leaves the old content alone.
    if (index >= kMaxElements) ThrowTooManyElements();
    MakeCollection();
    Array* array = payload_.array;
    if (index >= array->size) {
        if (index >= array->capacity) {
            // Doubling keeps repeated appends cheap: 4, 8, 16. A far index overrides it: 20 with
            // capacity 4 gives 21, not 8.
            size_t grown = array->capacity < 4 ? 4 : size_t{array->capacity} * 2;
            if (grown > kMaxElements) grown = kMaxElements;
            GrowTo(array, grown > index + 1 ? grown : index + 1);
        }
        // Slots skipped over are filled with Empty members: index 3 on a size of 1 builds elements
        // 1, 2 and 3.
        for (uint32_t i = array->size; i <= index; ++i) {
            new (&array->data[i]) Value();
            array->data[i].MakeMember(context_);
        }
        array->size = static_cast<uint32_t>(index + 1);
    }
    // The reference holds until the array next grows, as GrowTo puts the elements at new
    // addresses.
    return array->data[index];
}

void Value::GrowTo(Array* array, size_t capacity) {
    if (capacity > kMaxElements) ThrowTooManyElements();
    Value* fresh = static_cast<Value*>(::operator new(capacity * sizeof(Value)));
    // Elements are moved by their fields: they stay members of this tree and nothing is copied.
    for (uint32_t i = 0; i < array->size; ++i) {
        Value* element = new (&fresh[i]) Value();
        Value& old = array->data[i];
        element->payload_ = old.payload_;
        element->kind_ = old.kind_;
        element->MakeMember(old.context_);
    }
    if (array->data != nullptr) {
        ::operator delete(array->data);
    } else {
        context_->CountOutsideParts(1);
    }
    array->data = fresh;
    array->capacity = static_cast<uint32_t>(capacity);
}

const Value& Value::operator[](const char* key) const {
    if (kind_ != ValueKind::Structure) return kEmpty;
    if (key == nullptr) key = "";
    const ValueMapNode* node = payload_.map->Find(key, std::strlen(key));
    return node != nullptr ? node->member.second : kEmpty;
}

const Value& Value::operator[](size_t index) const {
    if (kind_ != ValueKind::Collection || index >= payload_.array->size) return kEmpty;
    return payload_.array->data[index];
}

Value& Value::AppendGrowing() {
    MakeCollection();
    return (*this)[static_cast<size_t>(payload_.array->size)];
}

void Value::Reserve(size_t n) {
    // Other kinds are left untouched, not turned into a collection, and a smaller n does not
    // shrink the storage.
    if (kind_ != ValueKind::Collection) return;
    if (n > kMaxElements) ThrowTooManyElements();
    if (n > payload_.array->capacity) GrowTo(payload_.array, n);
}

ValueMemberIterator begin(const Value& value) {
    return value.kind_ == ValueKind::Structure ? std::as_const(*value.payload_.map).begin()
                                               : ValueMemberIterator();
}

ValueMemberIterator end(const Value&) {
    return ValueMemberIterator();
}

ValueMutableMemberIterator begin(Value& value) {
    return value.kind_ == ValueKind::Structure ? value.payload_.map->begin() : ValueMutableMemberIterator();
}

ValueMutableMemberIterator end(Value&) {
    return ValueMutableMemberIterator();
}

// ---------------------------------------------------------------------------------------------------------
// Walk

void Value::Visit(ValueVisitor& visitor) const {
    // Walks depth first, elements by index and members in key order. The visitor must not add or
    // remove anything in the tree meanwhile, as the walk holds an array pointer and map iterators.
    switch (kind_) {
        case ValueKind::Empty:
            visitor.VisitEmpty();
            break;
        case ValueKind::Bool:
            visitor.VisitBool(payload_.b);
            break;
        case ValueKind::Signed:
            visitor.VisitSigned(payload_.i);
            break;
        case ValueKind::Unsigned:
            visitor.VisitUnsigned(payload_.u);
            break;
        case ValueKind::Float:
            visitor.VisitFloat(payload_.f);
            break;
        case ValueKind::String:
            visitor.VisitString(payload_.s->text);
            break;
        case ValueKind::Blob:
            visitor.VisitBlob(*payload_.blob);
            break;
        case ValueKind::Enum:
            visitor.VisitEnum(*payload_.e);
            break;
        case ValueKind::Collection: {
            const Array* array = payload_.array;
            visitor.BeginCollection(array->size);
            for (uint32_t i = 0; i < array->size; ++i) {
                visitor.BeginElement(i);
                array->data[i].Visit(visitor);
                visitor.EndElement(i);
            }
            visitor.EndCollection();
            break;
        }
        case ValueKind::Structure: {
            const ValueMap& map = *payload_.map;
            // A structure with a = 1 calls BeginStructure(1), VisitKey("a"), VisitSigned(1),
            // EndMember("a"), EndStructure().
            visitor.BeginStructure(static_cast<uint32_t>(map.size()));
            for (const ValueMember& member : map) {
                visitor.VisitKey(member.first->text);
                member.second.Visit(visitor);
                visitor.EndMember(member.first->text);
            }
            visitor.EndStructure();
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// ValueResult

void ValueResult::SetError(const std::string& message) {
    std::string text(message);  // the message may be this result's own error text
    value.Reset();
    ok = false;
    // The emptied value becomes a structure with "error" as its one member, so an earlier result
    // is gone.
    value["error"] = std::move(text);
}

const std::string& ValueResult::GetError() const {
    if (!ok) {
        // The lookup is the const one, so a failed result without an error text gains no member;
        // the shared empty text is returned instead.
        if (const std::string* text = value["error"].GetString()) return *text;
    }
    return EmptyInternedString()->text;
}

}  // namespace Drex
