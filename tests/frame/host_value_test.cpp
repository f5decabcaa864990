#include "sdk/frame/host_value.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/value.h"
#include "sdk/binding/value_limits.h"
#include "sdk/frame/host_allocator.h"
#include "tests/binding/value_test_support.h"

namespace {

using Kind = PluginHostValueKind;

// Wraps the installed allocation hooks for one test: records every block given back (in a fixed array,
// so that recording never allocates) and can make one allocation of a given size, or one copy of a given
// text, fail.
class HookSpy {
public:
    // The hooks in force are saved before SetHooks replaces them, and current_ is set first so
    // that a hook call can find the spy at once. There is a single current_, so one spy must end
    // before the next begins.
    HookSpy() : saved_(HostAllocator::CurrentHooks()) {
        current_ = this;
        HostAllocator::SetHooks(&Allocate, &Free, &Reallocate, &Duplicate, &BlockSize, nullptr);
    }
    ~HookSpy() {
        // The old hooks go back before current_ is cleared: a hook that ran with current_ null
        // would dereference it.
        HostAllocator::SetHooks(saved_.allocate, saved_.free, saved_.reallocate, saved_.duplicate,
                                saved_.blockSize, saved_.context);
        current_ = nullptr;
    }
    // A copy would put the saved hooks back a second time when it is destroyed.
    HookSpy(const HookSpy&) = delete;
    HookSpy& operator=(const HookSpy&) = delete;

    // Compares addresses only. An address stays recorded after the allocator hands it out again,
    // so the answer means "given back at some time since this spy began".
    bool WasFreed(const void* pointer) const {
        for (size_t i = 0; i < freedCount_; ++i) {
            if (freed_[i] == pointer) return true;
        }
        return false;
    }
    size_t FreedCount() const { return freedCount_; }

    // The next allocation of exactly size bytes gives null.
    void FailNextAllocationOf(uint32_t size) { failSize_ = size; }
    // The next copy of exactly text gives null.
    void FailNextDuplicateOf(const char* text) { failText_ = text; }

private:
    // The failure is used up by the first request of exactly the armed size; later requests of
    // that size succeed. Everything else goes to the saved hook with its own context, or to the C
    // runtime when no hook was installed, so blocks may outlive the spy.
    static void* Allocate(uint32_t size, void*) {
        HookSpy& spy = *current_;
        if (spy.failSize_ == size) {
            spy.failSize_ = kNoFailure;
            return nullptr;
        }
        return spy.saved_.allocate != nullptr ? spy.saved_.allocate(size, spy.saved_.context)
                                              : std::malloc(size);
    }
    static void Free(void* pointer, void*) {
        HookSpy& spy = *current_;
        // Null is not recorded, so FreedCount counts real blocks only. Once the array is full,
        // further blocks are still freed but no longer recorded.
        if (pointer != nullptr && spy.freedCount_ < spy.freed_.size())
            spy.freed_[spy.freedCount_++] = pointer;
        if (spy.saved_.free != nullptr) {
            spy.saved_.free(pointer, spy.saved_.context);
        } else {
            std::free(pointer);
        }
    }
    // Passed through without a record: a block that moves here does not count as freed.
    static void* Reallocate(void* pointer, uint32_t size, void*) {
        HookSpy& spy = *current_;
        return spy.saved_.reallocate != nullptr ? spy.saved_.reallocate(pointer, size, spy.saved_.context)
                                                : std::realloc(pointer, size);
    }
    static char* Duplicate(const char* text, void*) {
        HookSpy& spy = *current_;
        // Matches the content, not the pointer, so a test can name a text that the converter
        // passes from its own storage. Like the size failure, it fires once.
        if (spy.failText_ != nullptr && text != nullptr && std::strcmp(spy.failText_, text) == 0) {
            spy.failText_ = nullptr;
            return nullptr;
        }
        return spy.saved_.duplicate != nullptr ? spy.saved_.duplicate(text, spy.saved_.context)
                                               : strdup(text);
    }
    static uint32_t BlockSize(void* pointer, void*) {
        HookSpy& spy = *current_;
        return spy.saved_.blockSize != nullptr ? spy.saved_.blockSize(pointer, spy.saved_.context) : 0;
    }

    // Marks that no failure is armed. Zero would not do, since it would make a request for zero
    // bytes fail.
    static constexpr uint32_t kNoFailure = 0xFFFFFFFFu;
    // The hooks are static functions and are installed with a null context, so this is their way
    // to the spy's state.
    static inline HookSpy* current_ = nullptr;

    HostAllocator::Hooks saved_;
    std::array<const void*, 4096> freed_{};
    size_t freedCount_ = 0;
    uint32_t failSize_ = kNoFailure;
    const char* failText_ = nullptr;
};

// Fields of packed records are read by value: a reference to one may be misaligned.
template <class T>
T Read(T field) {
    return field;
}

// Copies the whole record, 4 bytes of kind and 8 of payload, so that a comparison also covers the
// bytes a short payload leaves unused, such as the seven after a bool.
std::array<uint8_t, 12> BytesOf(const PluginHostValue& value) {
    std::array<uint8_t, 12> bytes;
    std::memcpy(bytes.data(), &value, bytes.size());
    return bytes;
}

// Looks at raw bytes instead of fields, so a leftover pointer, length or flag anywhere in the
// record is noticed. A size of zero gives true.
bool IsAllZero(const void* record, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(record);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Host-side values as a host lays them out: everything borrowed from the test.
PluginHostValue HostOfKind(uint32_t code) {
    // Takes a raw code so that tests can also build kinds that do not exist, such as 11. The
    // braces zero the payload, which leaves pointers null and counts zero until a helper fills
    // them.
    PluginHostValue value{};
    value.kind = static_cast<Kind>(code);
    return value;
}
PluginHostValue HostBool(uint8_t flag) {
    // The byte is stored as given, so a test can pass 2 and check that a non-zero flag other than
    // 1 is read as true.
    PluginHostValue value = HostOfKind(1);
    value.boolValue = flag;
    return value;
}
PluginHostValue HostSigned(int64_t number) {
    PluginHostValue value = HostOfKind(2);
    value.signedValue = number;
    return value;
}
PluginHostValue HostUnsigned(uint64_t number) {
    PluginHostValue value = HostOfKind(3);
    value.unsignedValue = number;
    return value;
}
PluginHostValue HostFloat(double number) {
    PluginHostValue value = HostOfKind(4);
    value.floatValue = number;
    return value;
}
// Neither pointer nor length is checked, so a test can pair a text with a wrong length or with
// null. With Kind::OwnedString the text is still borrowed, so such a value must not be given to
// Reset, which would free it.
PluginHostValue HostText(const char* text, uint32_t length, Kind kind = Kind::String) {
    PluginHostValue value = HostOfKind(static_cast<uint32_t>(kind));
    value.string = {text, length};
    return value;
}
PluginHostValue HostBytes(const uint8_t* data, uint32_t count, Kind kind = Kind::Blob) {
    PluginHostValue value = HostOfKind(static_cast<uint32_t>(kind));
    value.blob = {data, count};
    return value;
}
// The value points at the caller's array, which has to outlive it. It must not be given to Reset:
// collections and structures have no borrowed kind, and Reset frees their array even when the
// count is zero.
PluginHostValue HostArray(PluginHostValue* items, uint32_t count) {
    PluginHostValue value = HostOfKind(9);
    value.collection = {items, count};
    return value;
}
PluginHostValue HostMembers(PluginHostField* fields, uint32_t count) {
    PluginHostValue value = HostOfKind(10);
    value.structure = {fields, count};
    return value;
}

std::string Text(const PluginHostValue& value) {
    // Reads up to the NUL and ignores the length word, which tests check separately. Null becomes
    // a visible marker because building a std::string from a null pointer is undefined.
    return value.string.text != nullptr ? std::string(value.string.text) : std::string("<null>");
}

// --- Records -----------------------------------------------------------------------------------------

TEST(PluginHostValueTest, KindNamesFollowTheKindCodes) {
    // Owned and borrowed forms share one name, since the name describes the content. Null and
    // unknown codes both give an empty text, which is why a refusal of kind 11 reports the type as
    // ''.
    const struct {
        uint32_t kind;
        const char* name;
    } cases[] = {{0, ""},           {1, "bool"},   {2, "signed"}, {3, "unsigned"},  {4, "float"},
                 {5, "string"},     {6, "string"}, {7, "blob"},   {8, "blob"},      {9, "collection"},
                 {10, "structure"}, {11, ""},      {12, ""},      {0xFFFFFFFFu, ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(PluginHostValueKindName(c.kind), c.name) << "kind " << c.kind;
    }
}

TEST(PluginHostValueTest, ZeroFilledValueIsNullAndResetOnlyZeroesIt) {
    HookSpy spy;
    PluginHostValue value{};
    EXPECT_EQ(Read(value.kind), Kind::Null);
    PluginHostValue::Reset(&value);
    EXPECT_TRUE(IsAllZero(&value, sizeof value));
    EXPECT_EQ(spy.FreedCount(), 0u);

    // Scalars own nothing either; Reset wipes their payload.
    PluginHostValue number = HostSigned(-1);
    PluginHostValue::Reset(&number);
    EXPECT_TRUE(IsAllZero(&number, sizeof number));
    EXPECT_EQ(spy.FreedCount(), 0u);
}

TEST(PluginHostValueTest, ResetOfBorrowedKindsFreesNothing) {
    static const char text[] = "borrowed";
    static const uint8_t bytes[] = {1, 2, 3};
    HookSpy spy;
    // The plain String and Blob kinds point at static arrays, so Reset may only zero the record;
    // freeing them would hand the allocator memory it never gave out.
    PluginHostValue values[] = {HostText(text, 8), HostBytes(bytes, 3)};
    for (PluginHostValue& value : values) {
        PluginHostValue::Reset(&value);
        EXPECT_EQ(Read(value.kind), Kind::Null);
        EXPECT_TRUE(IsAllZero(&value, sizeof value));
    }
    EXPECT_EQ(spy.FreedCount(), 0u);
}

TEST(PluginHostValueTest, ResetReleasesAnOwnedTreeButNotBorrowedKeys) {
    static const char borrowedKey[] = "kept";
    auto* items = static_cast<PluginHostValue*>(HostAllocator::Allocate(2 * sizeof(PluginHostValue)));
    // The setters release what a value held before, so the fresh block has to hold Null values
    // first. With random bytes, a setter could take garbage for an owned kind and free a wild
    // pointer.
    std::memset(items, 0, 2 * sizeof(PluginHostValue));
    const uint8_t bytes[] = {9, 8};
    ASSERT_TRUE(PluginHostValue::SetBlob(&items[0], bytes, 2));
    PluginHostValue::SetSigned(&items[1], 5);

    auto* fields = static_cast<PluginHostField*>(HostAllocator::Allocate(2 * sizeof(PluginHostField)));
    // Zeroed for the same reason as the items: SetString and SetCollection below first release the
    // old content of these values.
    std::memset(fields, 0, 2 * sizeof(PluginHostField));
    char* ownedKey = HostAllocator::Duplicate("owned");
    fields[0].key = ownedKey;
    fields[0].ownsKey = 1;
    ASSERT_TRUE(PluginHostValue::SetString(&fields[0].value, "text"));
    fields[1].key = borrowedKey;
    fields[1].ownsKey = 0;
    // The array itself is handed over, not copied: from here on, the member owns items, and the
    // Reset of root gives it back.
    PluginHostValue::SetCollection(&fields[1].value, items, 2);

    PluginHostValue root{};
    PluginHostValue::SetStructure(&root, fields, 2);
    // The addresses are noted now because Reset clears root and frees the records that hold them.
    const void* text = fields[0].value.string.text;
    const void* blob = items[0].blob.data;

    // The spy starts only after the tree is built, so every recorded block was freed by this
    // Reset.
    HookSpy spy;
    PluginHostValue::Reset(&root);
    EXPECT_TRUE(IsAllZero(&root, sizeof root));
    for (const void* pointer : {static_cast<const void*>(ownedKey), text, blob,
                                static_cast<const void*>(items), static_cast<const void*>(fields)}) {
        EXPECT_TRUE(spy.WasFreed(pointer));
    }
    EXPECT_FALSE(spy.WasFreed(borrowedKey));
    // Five blocks: the owned key, the text, the blob, the items and the fields. The number in
    // items[1] has no block of its own, and the key with ownsKey 0 stays with the test.
    EXPECT_EQ(spy.FreedCount(), 5u);
}

TEST(PluginHostValueTest, ResetFreesTheArrayOfAnEmptyContainer) {
    for (Kind kind : {Kind::Collection, Kind::Structure}) {
        // Any block will do, as a count of zero means no element is read. The point is that Reset
        // decides by the pointer and not by the count; otherwise the arrays of empty containers
        // would leak.
        void* array = HostAllocator::Allocate(sizeof(PluginHostField));
        PluginHostValue value{};
        if (kind == Kind::Collection) {
            PluginHostValue::SetCollection(&value, static_cast<PluginHostValue*>(array), 0);
        } else {
            PluginHostValue::SetStructure(&value, static_cast<PluginHostField*>(array), 0);
        }
        HookSpy spy;
        PluginHostValue::Reset(&value);
        EXPECT_TRUE(spy.WasFreed(array)) << PluginHostValueKindName(static_cast<uint32_t>(kind));
        EXPECT_TRUE(IsAllZero(&value, sizeof value));
    }
}

TEST(PluginHostValueTest, SettersWriteKindAndPayload) {
    PluginHostValue value{};

    PluginHostValue::SetBool(&value, 7);
    // The kind comes first as a little-endian 32-bit 1, then the flag byte. The 7 is stored as it
    // is and not turned into 1.
    std::array<uint8_t, 12> expectedBool{1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(BytesOf(value), expectedBool);

    PluginHostValue::SetSigned(&value, -2);
    EXPECT_EQ(Read(value.kind), Kind::Signed);
    EXPECT_EQ(Read(value.signedValue), -2);

    PluginHostValue::SetUnsigned(&value, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(Read(value.kind), Kind::Unsigned);
    EXPECT_EQ(Read(value.unsignedValue), std::numeric_limits<uint64_t>::max());

    const std::string name = "Lux";
    // No Reset is needed between these steps, because each setter releases the previous content.
    // The checks show a copy: the pointer differs from the source text, and the length 3 leaves
    // out the NUL.
    ASSERT_TRUE(PluginHostValue::SetString(&value, name.c_str()));
    EXPECT_EQ(Read(value.kind), Kind::OwnedString);
    EXPECT_NE(Read(value.string.text), name.c_str());
    EXPECT_EQ(Text(value), "Lux");
    EXPECT_EQ(Read(value.string.length), 3u);

    // A null text still gives a readable text: the host never expects a null one.
    ASSERT_TRUE(PluginHostValue::SetString(&value, nullptr));
    EXPECT_EQ(Text(value), "");
    EXPECT_EQ(Read(value.string.length), 0u);

    const uint8_t bytes[] = {0, 255, 3};
    ASSERT_TRUE(PluginHostValue::SetBlob(&value, bytes, 3));
    EXPECT_EQ(Read(value.kind), Kind::OwnedBlob);
    ASSERT_NE(Read(value.blob.data), nullptr);
    EXPECT_NE(Read(value.blob.data), bytes);
    EXPECT_EQ(std::vector<uint8_t>(value.blob.data, value.blob.data + value.blob.count),
              std::vector<uint8_t>(bytes, bytes + 3));

    // The requested 5 becomes a count of 0 when there is no data, so a reader that goes by the
    // count never follows a null pointer for five bytes.
    ASSERT_TRUE(PluginHostValue::SetBlob(&value, nullptr, 5));
    EXPECT_EQ(Read(value.kind), Kind::OwnedBlob);
    EXPECT_EQ(Read(value.blob.count), 0u);

    PluginHostValue::Reset(&value);
}

TEST(PluginHostValueTest, SettersReleaseWhatTheValueHeldBefore) {
    PluginHostValue value{};
    ASSERT_TRUE(PluginHostValue::SetString(&value, "first"));
    const void* first = value.string.text;
    {
        // Each spy has its own block so that the first hooks are restored before the second spy
        // saves them.
        HookSpy spy;
        PluginHostValue::SetSigned(&value, 1);
        EXPECT_TRUE(spy.WasFreed(first));
    }
    auto* items = static_cast<PluginHostValue*>(HostAllocator::Allocate(sizeof(PluginHostValue)));
    std::memset(items, 0, sizeof(PluginHostValue));
    // The value held a number, which needs no release. The next step replaces this collection by a
    // text and must give back the item array.
    PluginHostValue::SetCollection(&value, items, 1);
    {
        HookSpy spy;
        ASSERT_TRUE(PluginHostValue::SetString(&value, "second"));
        EXPECT_TRUE(spy.WasFreed(items));
    }
    PluginHostValue::Reset(&value);
}

TEST(PluginHostValueTest, CopyingSettersReportExhaustedMemoryAndLeaveNull) {
    PluginHostValue value{};
    // Starting from a number shows that a failed copy does not keep the old value: the 3 is gone
    // and the record is Null.
    PluginHostValue::SetSigned(&value, 3);
    {
        HookSpy spy;
        // SetString copies through the Duplicate hook, while SetBlob below asks Allocate for
        // exactly as many bytes as the blob has. So one failure is armed by text and the other by
        // the size 7.
        spy.FailNextDuplicateOf("nope");
        EXPECT_FALSE(PluginHostValue::SetString(&value, "nope"));
    }
    EXPECT_TRUE(IsAllZero(&value, sizeof value));

    const uint8_t bytes[7] = {};
    {
        HookSpy spy;
        spy.FailNextAllocationOf(7);
        EXPECT_FALSE(PluginHostValue::SetBlob(&value, bytes, 7));
    }
    EXPECT_TRUE(IsAllZero(&value, sizeof value));
}

TEST(PluginHostResultTest, SetErrorResetsTheValueAndOwnsACopy) {
    PluginHostResult result{};
    ASSERT_TRUE(PluginHostValue::SetString(&result.value, "body"));
    const void* body = result.value.string.text;
    const std::string message = "Invalid function";

    HookSpy spy;
    // An error result carries no value, so the text "body" is released and the value becomes Null.
    // The message is copied, so the caller's string may end before the result does.
    PluginHostResult::SetError(&result, message);
    EXPECT_TRUE(spy.WasFreed(body));
    EXPECT_TRUE(IsAllZero(&result.value, sizeof result.value));
    EXPECT_STREQ(result.error, "Invalid function");
    EXPECT_NE(Read(result.error), message.c_str());
    EXPECT_EQ(Read(result.ownsError), 1);

    // A second error replaces the first without leaking it.
    const void* first = result.error;
    PluginHostResult::SetError(&result, "second");
    EXPECT_TRUE(spy.WasFreed(first));
    EXPECT_STREQ(result.error, "second");

    const void* second = result.error;
    PluginHostResult::Reset(&result);
    EXPECT_TRUE(spy.WasFreed(second));
    EXPECT_TRUE(IsAllZero(&result, sizeof result));
}

TEST(PluginHostResultTest, ResetLeavesABorrowedErrorText) {
    static const char text[] = "static";
    PluginHostResult result{};
    result.error = text;
    // ownsError alone decides whether Reset frees the text; the pointer is cleared in both cases.
    result.ownsError = 0;
    HookSpy spy;
    PluginHostResult::Reset(&result);
    EXPECT_FALSE(spy.WasFreed(text));
    EXPECT_TRUE(IsAllZero(&result, sizeof result));
}

TEST(PluginHostResultTest, SetErrorWithoutMemoryStillReportsAFailure) {
    PluginHostResult result{};
    HookSpy spy;
    spy.FailNextDuplicateOf("lost");
    PluginHostResult::SetError(&result, "lost");
    ASSERT_NE(Read(result.error), nullptr);
    // When the message cannot be copied, a fixed text stands in for it. A non-null error is what
    // marks a failure, so it must not be left null, and ownsError 0 keeps Reset from freeing
    // memory that was not allocated.
    EXPECT_STREQ(result.error, "Out of memory");
    EXPECT_EQ(Read(result.ownsError), 0);
    PluginHostResult::Reset(&result);
}

TEST(HostGuardTest, GuardsReleaseAtScopeEndUnlessReleased) {
    PluginHostValue value{};
    PluginHostResult result{};
    {
        // The guards hold only pointers, so value and result may be filled after the guards are
        // made and must outlive them.
        Drex::HostValueGuard valueGuard(&value);
        Drex::HostResultGuard resultGuard(&result);
        ASSERT_TRUE(PluginHostValue::SetString(&value, "scoped"));
        PluginHostResult::SetError(&result, "scoped error");
    }
    EXPECT_TRUE(IsAllZero(&value, sizeof value));
    EXPECT_TRUE(IsAllZero(&result, sizeof result));

    {
        Drex::HostValueGuard valueGuard(&value);
        PluginHostValue::SetSigned(&value, 4);
        // Release gives up the guard's duty without touching the value, so the number is still
        // there after the block. From then on the caller has to Reset the value.
        valueGuard.Release();
    }
    EXPECT_EQ(Read(value.kind), Kind::Signed);
}

// --- FromHostValue -----------------------------------------------------------------------------------

TEST(FromHostValueTest, ConvertsEveryScalarKind) {
    static const char text[] = "Lux";
    static const uint8_t bytes[] = {1, 0, 2};
    struct Case {
        const char* label;
        PluginHostValue source;
        Drex::Value expected;
    };
    // The expected values are set by assignment, and the type on the right picks the kind: int64_t
    // gives signed, uint64_t unsigned. The kind is part of what a case checks.
    std::vector<Case> cases;
    cases.push_back({"null", HostOfKind(0), Drex::Value()});
    cases.push_back({"bool true", HostBool(2), Drex::Value()});
    cases.back().expected = true;
    cases.push_back({"bool false", HostBool(0), Drex::Value()});
    cases.back().expected = false;
    cases.push_back({"signed", HostSigned(std::numeric_limits<int64_t>::min()), Drex::Value()});
    cases.back().expected = std::numeric_limits<int64_t>::min();
    cases.push_back({"unsigned", HostUnsigned(std::numeric_limits<uint64_t>::max()), Drex::Value()});
    cases.back().expected = std::numeric_limits<uint64_t>::max();
    cases.push_back({"float", HostFloat(-1.5), Drex::Value()});
    cases.back().expected = -1.5;
    // The length word is not trusted: the text ends at its NUL.
    cases.push_back({"string, wrong length", HostText(text, 99), Drex::Value()});
    cases.back().expected = "Lux";
    cases.push_back({"owned string", HostText(text, 3, Kind::OwnedString), Drex::Value()});
    cases.back().expected = "Lux";
    cases.push_back({"empty string", HostText("", 0), Drex::Value()});
    // An empty text must arrive as a text and not as Null; the two are different values on both
    // sides.
    cases.back().expected = "";
    cases.push_back({"blob", HostBytes(bytes, 3), Drex::Value()});
    cases.back().expected = std::vector<uint8_t>{1, 0, 2};
    // Three bytes exist but the count says 2, so only 1 and 0 may arrive. For blobs the count
    // rules, unlike for texts, which end at their NUL.
    cases.push_back({"owned blob", HostBytes(bytes, 2, Kind::OwnedBlob), Drex::Value()});
    cases.back().expected = std::vector<uint8_t>{1, 0};
    // Null data is accepted only because the count is zero. The same holds for the two empty
    // containers below; a null array with a positive count is refused in a later test.
    cases.push_back({"empty blob without data", HostBytes(nullptr, 0), Drex::Value()});
    cases.back().expected = std::vector<uint8_t>{};
    cases.push_back({"empty collection without array", HostArray(nullptr, 0), Drex::Value()});
    cases.back().expected.MakeCollection();
    cases.push_back({"empty structure without array", HostMembers(nullptr, 0), Drex::Value()});
    cases.back().expected.MakeStructure();

    for (const Case& c : cases) {
        PluginHostResult status{};
        Drex::Value target;
        // A target that already holds something shows that it is replaced, even by Null, which
        // could otherwise pass by leaving the target alone.
        target = "previous";
        EXPECT_TRUE(Drex::FromHostValue(&status, &target, &c.source, "<result>")) << c.label;
        EXPECT_TRUE(KuaTest::Same(target, c.expected)) << c.label;
        EXPECT_TRUE(IsAllZero(&status, sizeof status)) << c.label;
    }
}

TEST(FromHostValueTest, ConvertsNestedContainers) {
    PluginHostValue inner[] = {HostSigned(1), HostText("two", 3), HostOfKind(0)};
    // The set ownsKey flag on a literal key does no harm here: the flag matters to Reset, and
    // reading neither releases nor changes the source.
    PluginHostField innerFields[] = {{"z", HostBool(1), 0}, {"a", HostUnsigned(9), 1}};
    PluginHostField fields[] = {
        {"list", HostArray(inner, 3), 0},
        {"object", HostMembers(innerFields, 2), 0},
        {"", HostFloat(0.25), 0},
    };
    const PluginHostValue source = HostMembers(fields, 3);

    Drex::Value expected;
    expected["list"][0] = int64_t{1};
    expected["list"][1] = "two";
    // Indexing alone creates the element and leaves it empty, which is the counterpart of the Null
    // at the end of inner.
    expected["list"][2];
    expected["object"]["z"] = true;
    expected["object"]["a"] = uint64_t{9};
    expected[""] = 0.25;

    PluginHostResult status{};
    Drex::Value target;
    ASSERT_TRUE(Drex::FromHostValue(&status, &target, &source, "<result>"));
    EXPECT_TRUE(KuaTest::Same(target, expected));
}

TEST(FromHostValueTest, ContainersMergeIntoATargetOfTheSameKind) {
    // A target that already is a collection keeps the elements beyond the source's.
    PluginHostValue items[] = {HostSigned(9)};
    const PluginHostValue list = HostArray(items, 1);
    Drex::Value collection;
    // Builds 1, 2, 3. The source has the single element 9, so the result is 9, 2, 3: elements are
    // overwritten by position and the rest stays.
    for (int i = 1; i <= 3; ++i) collection.Append() = int64_t{i};
    PluginHostResult status{};
    ASSERT_TRUE(Drex::FromHostValue(&status, &collection, &list, "<result>"));
    ASSERT_EQ(collection.Size(), 3u);
    EXPECT_EQ(collection[0].GetSigned(), 9);
    EXPECT_EQ(collection[2].GetSigned(), 3);

    // A structure keeps its members; a repeated key takes the last value.
    PluginHostField fields[] = {{"b", HostSigned(2), 0}, {"b", HostSigned(3), 0}};
    const PluginHostValue object = HostMembers(fields, 2);
    Drex::Value structure;
    structure["a"] = int64_t{1};
    ASSERT_TRUE(Drex::FromHostValue(&status, &structure, &object, "<result>"));
    ASSERT_EQ(structure.Size(), 2u);
    EXPECT_EQ(structure["a"].GetSigned(), 1);
    EXPECT_EQ(structure["b"].GetSigned(), 3);

    // Any other target is emptied first.
    Drex::Value text;
    text = "text";
    const PluginHostValue empty = HostArray(nullptr, 0);
    ASSERT_TRUE(Drex::FromHostValue(&status, &text, &empty, "<result>"));
    EXPECT_EQ(text.Kind(), Drex::ValueKind::Collection);
    EXPECT_EQ(text.Size(), 0u);
}

// The kind argument is the name from PluginHostValueKindName, so it is empty for unknown codes.
// The full sentences are written out here, so a change of wording in the converter has to be made
// here too.
std::string Incompatible(const char* name, const char* kind) {
    return std::string("Couldn't assign value to '") + name +
           "' of type object because the input is of an incompatible type '" + kind + "'.";
}
std::string NoData(const char* name, const char* kind) {
    return std::string("Couldn't assign value to '") + name + "' of type object because the input of type '" +
           kind + "' points to no data.";
}
std::string TooDeep(const char* name) {
    return std::string("Couldn't assign value to '") + name +
           "' of type object because the input is nested deeper than 512 levels.";
}

TEST(FromHostValueTest, RefusesInputItCannotRead) {
    static PluginHostValue one[] = {HostSigned(1)};
    // The first member is readable and the second has no key, so the failure comes up in the
    // middle of the array and not at its start.
    static PluginHostField nullKey[] = {{"fine", HostSigned(1), 0}, {nullptr, HostSigned(2), 0}};
    // Arrays that contain themselves.
    static PluginHostValue cycle[1];
    // The only element is a collection over the very array it lies in, so following it never
    // reaches an end. No count or pointer is wrong; only the depth limit stops the reader, hence
    // the TooDeep message expected below.
    cycle[0] = HostArray(cycle, 1);
    static PluginHostField loop[1];
    loop[0] = {"self", HostMembers(loop, 1), 0};

    // Texts and arrays treat null differently: a null text is refused even with length 0, while
    // null bytes, elements or members are refused because their count is positive.
    const struct {
        const char* label;
        PluginHostValue source;
        const char* name;
        std::string message;
    } cases[] = {
        {"kind 11", HostOfKind(11), "<result>", Incompatible("<result>", "")},
        {"kind 0xFFFFFFFF", HostOfKind(0xFFFFFFFFu), "queueId", Incompatible("queueId", "")},
        {"null text", HostText(nullptr, 0), "<result>", NoData("<result>", "string")},
        {"null owned text", HostText(nullptr, 4, Kind::OwnedString), "p", NoData("p", "string")},
        {"null bytes", HostBytes(nullptr, 2), "<result>", NoData("<result>", "blob")},
        {"null owned bytes", HostBytes(nullptr, 1, Kind::OwnedBlob), "<result>", NoData("<result>", "blob")},
        {"null elements", HostArray(nullptr, 1), "<result>", NoData("<result>", "collection")},
        {"null members", HostMembers(nullptr, 3), "<result>", NoData("<result>", "structure")},
        {"member without key", HostMembers(nullKey, 2), "body",
         "Couldn't assign value to 'body' of type object because the input of type 'structure' has a member "
         "without a name."},
        // The count is checked before the array is read: only one element exists.
        {"too many elements", HostArray(one, static_cast<uint32_t>(Drex::Value::kMaxElements) + 1),
         "<result>",
         "Couldn't assign value to '<result>' of type object because the input of type 'collection' has more "
         "than 268435455 elements."},
        {"cyclic collection", HostArray(cycle, 1), "<result>", TooDeep("<result>")},
        {"cyclic structure", HostMembers(loop, 1), "<result>", TooDeep("<result>")},
    };
    for (const auto& c : cases) {
        PluginHostResult status{};
        // A failed conversion leaves an owned copy of the message in status, which the guard frees
        // at the end of each round.
        Drex::HostResultGuard guard(&status);
        Drex::Value target;
        EXPECT_FALSE(Drex::FromHostValue(&status, &target, &c.source, c.name)) << c.label;
        ASSERT_NE(Read(status.error), nullptr) << c.label;
        EXPECT_EQ(std::string(status.error), c.message) << c.label;
        EXPECT_EQ(Read(status.ownsError), 1) << c.label;
        EXPECT_EQ(Read(status.value.kind), Kind::Null) << c.label;

        // Without a status record the failure is still reported.
        EXPECT_FALSE(Drex::FromHostValue(nullptr, &target, &c.source, c.name)) << c.label;
    }
}

// An acyclic tree may use one array in several places: each place gets its own copy. Sharing can make a
// tree exponentially larger than its arrays, so what a tree makes is bounded.
TEST(FromHostValueTest, SharedArraysAreReadWhereverTheyAreUsedWithinABudget) {
    PluginHostField inner[] = {{"n", HostSigned(7), 0}, {"s", HostText("x", 1), 0}};
    PluginHostField outer[] = {{"a", HostMembers(inner, 2), 0}, {"b", HostMembers(inner, 2), 0}};
    const PluginHostValue source = HostMembers(outer, 2);
    PluginHostResult status{};
    Drex::HostResultGuard guard(&status);
    Drex::Value target;
    ASSERT_TRUE(Drex::FromHostValue(&status, &target, &source, "<result>")) << Read(status.error);
    EXPECT_EQ(target["a"]["n"].GetSigned(), 7);
    EXPECT_EQ(*target["b"]["s"].GetString(), "x");
    target["a"]["n"] = int64_t{8};
    EXPECT_EQ(target["b"]["n"].GetSigned(), 7);

    // Levels of two elements that share the level below: 2^levels values.
    constexpr uint32_t kLevels = 40;
    std::vector<std::array<PluginHostValue, 2>> levels(kLevels);
    levels[kLevels - 1] = {HostSigned(1), HostSigned(2)};
    for (uint32_t i = kLevels - 1; i-- > 0;) {
        levels[i] = {HostArray(levels[i + 1].data(), 2), HostArray(levels[i + 1].data(), 2)};
    }
    const PluginHostValue wide = HostArray(levels[0].data(), 2);
    Drex::Value huge;
    EXPECT_FALSE(Drex::FromHostValue(&status, &huge, &wide, "<result>"));
    EXPECT_EQ(std::string(status.error),
              "Couldn't assign value to '<result>' of type object because the input holds more than 262144 "
              "values.");

    // One long text used in many places counts each time.
    const std::string text(1 << 20, 't');
    std::vector<PluginHostValue> texts(200, HostText(text.c_str(), static_cast<uint32_t>(text.size())));
    const PluginHostValue many = HostArray(texts.data(), static_cast<uint32_t>(texts.size()));
    Drex::Value copies;
    EXPECT_FALSE(Drex::FromHostValue(&status, &copies, &many, "<result>"));
    EXPECT_EQ(
        std::string(status.error),
        "Couldn't assign value to '<result>' of type object because the input holds more than 16777216 "
        "bytes of texts and blobs.");
}

// The budget's edges: a tree of exactly 262144 values, or of exactly 16 MiB of texts, keys and blobs,
// converts; one value or one byte more is refused.
TEST(FromHostValueTest, TheBudgetAdmitsATreeOfExactlyItsSize) {
    constexpr uint32_t kValues = 262144;
    constexpr uint32_t kBytes = 16777216;
    PluginHostResult status{};
    Drex::HostResultGuard guard(&status);

    std::vector<PluginHostValue> nulls(kValues);  // zero-filled: Null; with the collection, one too many
    PluginHostValue values = HostArray(nulls.data(), kValues - 1);
    Drex::Value target;
    ASSERT_TRUE(Drex::FromHostValue(&status, &target, &values, "<result>")) << Read(status.error);
    EXPECT_EQ(target.Size(), kValues - 1);
    values = HostArray(nulls.data(), kValues);
    Drex::Value over;
    EXPECT_FALSE(Drex::FromHostValue(&status, &over, &values, "<result>"));
    EXPECT_EQ(std::string(status.error),
              "Couldn't assign value to '<result>' of type object because the input holds more than 262144 "
              "values.");
    PluginHostResult::Reset(&status);

    // Four 4 MiB blobs, one of them shorter by the two one-byte keys and the one-byte text beside them.
    const std::vector<uint8_t> bytes(kBytes / 4, 0xAB);
    PluginHostValue blobs[] = {HostBytes(bytes.data(), kBytes / 4), HostBytes(bytes.data(), kBytes / 4),
                               HostBytes(bytes.data(), kBytes / 4), HostBytes(bytes.data(), kBytes / 4 - 3)};
    PluginHostField members[] = {{"b", HostArray(blobs, 4), 0}, {"t", HostText("x", 1), 0}};
    PluginHostValue full = HostMembers(members, 2);
    Drex::Value exact;
    ASSERT_TRUE(Drex::FromHostValue(&status, &exact, &full, "<result>")) << Read(status.error);
    EXPECT_EQ(exact["b"][3].GetBlob()->size(), kBytes / 4 - 3);
    members[1].value = HostText("xy", 2);
    Drex::Value byteOver;
    EXPECT_FALSE(Drex::FromHostValue(&status, &byteOver, &full, "<result>"));
    EXPECT_EQ(std::string(status.error),
              "Couldn't assign value to '<result>' of type object because the input holds more than 16777216 "
              "bytes of texts and blobs.");
}

TEST(FromHostValueTest, KeepsWhatWasConvertedBeforeAFailure) {
    // Elements are converted in order, so the first two are done when kind 12 stops the work.
    // Nothing is rolled back: a caller that needs all or nothing has to drop the target itself
    // after a false result.
    PluginHostValue items[] = {HostSigned(1), HostText("two", 3), HostOfKind(12)};
    const PluginHostValue source = HostArray(items, 3);
    PluginHostResult status{};
    Drex::HostResultGuard guard(&status);
    Drex::Value target;
    EXPECT_FALSE(Drex::FromHostValue(&status, &target, &source, "<result>"));
    EXPECT_EQ(std::string(status.error), Incompatible("<result>", ""));
    ASSERT_EQ(target.Kind(), Drex::ValueKind::Collection);
    EXPECT_EQ(target[0].GetSigned(), 1);
    EXPECT_EQ(*target[1].GetString(), "two");
    EXPECT_TRUE(target[2].IsEmpty());

    // The caller's name reaches failures at any depth unchanged.
    PluginHostField inner[] = {{"ok", HostSigned(1), 0}, {"bad", HostText(nullptr, 0), 0}};
    PluginHostValue outer[] = {HostMembers(inner, 2)};
    const PluginHostValue nested = HostArray(outer, 1);
    PluginHostResult nestedStatus{};
    Drex::HostResultGuard nestedGuard(&nestedStatus);
    Drex::Value partial;
    EXPECT_FALSE(Drex::FromHostValue(&nestedStatus, &partial, &nested, "summonerId"));
    EXPECT_EQ(std::string(nestedStatus.error), NoData("summonerId", "string"));
    EXPECT_EQ(partial[0]["ok"].GetSigned(), 1);
}

// A chain of depth containers (collections and structures alternating) around one number.
class NestedHostValue {
public:
    // Both vectors get their full size at once, because the records point into them and growth
    // would move the elements. Each index uses only one of the two vectors.
    explicit NestedHostValue(size_t depth) : items_(depth), fields_(depth) {
        PluginHostValue inner = HostSigned(42);
        // Builds from the inside out. For depth 3, i = 2 wraps 42 in a collection, i = 1 wraps
        // that in a structure under "k", and i = 0 makes the outer collection. Even indexes are
        // collections, so the root is one for any depth above zero.
        for (size_t i = depth; i-- > 0;) {
            if (i % 2 == 0) {
                items_[i] = inner;
                inner = HostArray(&items_[i], 1);
            } else {
                fields_[i] = {"k", inner, 0};
                inner = HostMembers(&fields_[i], 1);
            }
        }
        root_ = inner;
    }
    // The pointer and all that hangs below it are valid only while this object lives.
    const PluginHostValue* Root() const { return &root_; }

private:
    std::vector<PluginHostValue> items_;
    std::vector<PluginHostField> fields_;
    PluginHostValue root_{};
};

TEST(FromHostValueTest, NestingIsLimitedToTheReadersDepth) {
    // The limit itself must still pass and one level more must fail, so both sides of the boundary
    // are tried.
    for (size_t depth : {size_t{1}, size_t{Drex::kMaxValueDepth - 1}, size_t{Drex::kMaxValueDepth}}) {
        NestedHostValue nested(depth);
        PluginHostResult status{};
        Drex::Value target;
        ASSERT_TRUE(Drex::FromHostValue(&status, &target, nested.Root(), "<result>")) << depth;
        const Drex::Value* cursor = &target;
        size_t levels = 0;
        while (cursor->Kind() == Drex::ValueKind::Collection ||
               cursor->Kind() == Drex::ValueKind::Structure) {
            // Goes down one container at a time, by index 0 or key "k" depending on the kind, so
            // levels counts the containers that arrived and the loop ends at the number.
            cursor = cursor->Kind() == Drex::ValueKind::Collection ? &(*cursor)[0] : &(*cursor)["k"];
            ++levels;
        }
        EXPECT_EQ(levels, depth);
        EXPECT_EQ(cursor->GetSigned(), 42);
    }
    // 100000 levels check that the reader stops at its limit and does not walk the whole chain.
    // The chain lies in flat vectors, so building and destroying it needs no deep recursion.
    for (size_t depth : {size_t{Drex::kMaxValueDepth + 1}, size_t{100000}}) {
        NestedHostValue nested(depth);
        PluginHostResult status{};
        Drex::HostResultGuard guard(&status);
        Drex::Value target;
        EXPECT_FALSE(Drex::FromHostValue(&status, &target, nested.Root(), "<result>")) << depth;
        EXPECT_STREQ(status.error,
                     "Couldn't assign value to '<result>' of type object because the input is nested deeper "
                     "than 512 levels.");
    }
}

// --- ToHostValue -------------------------------------------------------------------------------------

TEST(ToHostValueTest, ConvertsScalars) {
    // One status serves all cases, so the check after the loop shows that none of the successful
    // conversions wrote to it.
    PluginHostResult status{};
    const struct {
        const char* label;
        Drex::Value source;
        // The exact record as the host sees it, low byte first: 0x0102030405060708 becomes 8, 7, 6
        // down to 1, and -2 becomes 0xFE followed by seven 0xFF. Initializers that are shorter
        // than 12 bytes are filled up with zeros.
        std::array<uint8_t, 12> bytes;
    } cases[] = {
        {"empty", Drex::Value(), {}},
        {"bool",
         [] {
             Drex::Value v;
             v = true;
             return v;
         }(),
         {1, 0, 0, 0, 1}},
        {"signed",
         [] {
             Drex::Value v;
             v = int64_t{-2};
             return v;
         }(),
         {2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"unsigned",
         [] {
             Drex::Value v;
             v = uint64_t{0x0102030405060708};
             return v;
         }(),
         {3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"float",
         [] {
             Drex::Value v;
             v = 1.0;
             return v;
         }(),
         {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        // Enum values without a registry cross as their number, sign-extended.
        {"enum",
         [] {
             Drex::Value v;
             v = Drex::EnumValue{-5, nullptr};
             return v;
         }(),
         {2, 0, 0, 0, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        PluginHostValue target{};
        EXPECT_TRUE(Drex::ToHostValue(&status, &target, &c.source, nullptr)) << c.label;
        EXPECT_EQ(BytesOf(target), c.bytes) << c.label;
        PluginHostValue::Reset(&target);
    }
    // The status record is not written.
    EXPECT_TRUE(IsAllZero(&status, sizeof status));
}

TEST(ToHostValueTest, TextsAndBytesAreOwnedCopies) {
    Drex::Value source;
    // The length 5 keeps the NUL inside the source. A host text ends at its NUL, so "ab" crosses,
    // and the length must be 2, that of the copy, not 5.
    source = std::string("ab\0cd", 5);
    PluginHostValue target{};
    Drex::HostValueGuard guard(&target);
    PluginHostResult status{};
    ASSERT_TRUE(Drex::ToHostValue(&status, &target, &source, nullptr));
    EXPECT_EQ(Read(target.kind), Kind::OwnedString);
    EXPECT_EQ(Text(target), "ab");
    EXPECT_EQ(Read(target.string.length), 2u);

    Drex::Value blob;
    blob = std::vector<uint8_t>{0, 1, 0};
    PluginHostValue::Reset(&target);
    ASSERT_TRUE(Drex::ToHostValue(&status, &target, &blob, nullptr));
    EXPECT_EQ(Read(target.kind), Kind::OwnedBlob);
    ASSERT_EQ(Read(target.blob.count), 3u);
    // The host gets its own block, so the source blob may change or go away while the host still
    // holds the record.
    EXPECT_NE(Read(target.blob.data), blob.GetBlob()->data());
    EXPECT_EQ(target.blob.data[1], 1);
}

TEST(ToHostValueTest, StructuresCrossInKeyOrderWithOwnedKeys) {
    Drex::Value source;
    // Inserted as b, a, B but expected as B, a, b: keys are ordered by byte value, where capitals
    // come before small letters.
    source["b"] = int64_t{2};
    source["a"]["inner"] = "x";
    source["B"].MakeCollection();
    PluginHostValue target{};
    Drex::HostValueGuard guard(&target);
    PluginHostResult status{};
    ASSERT_TRUE(Drex::ToHostValue(&status, &target, &source, nullptr));
    ASSERT_EQ(Read(target.kind), Kind::Structure);
    ASSERT_EQ(Read(target.structure.count), 3u);
    // Points into memory owned by target, so it must not be used after the Reset below.
    const PluginHostField* fields = target.structure.fields;
    const char* keys[] = {"B", "a", "b"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(fields[i].key, keys[i]);
        EXPECT_EQ(Read(fields[i].ownsKey), 1);
    }
    EXPECT_EQ(Read(fields[0].value.kind), Kind::Collection);
    EXPECT_EQ(Read(fields[0].value.collection.count), 0u);
    ASSERT_EQ(Read(fields[1].value.kind), Kind::Structure);
    EXPECT_STREQ(fields[1].value.structure.fields[0].key, "inner");
    EXPECT_EQ(Text(fields[1].value.structure.fields[0].value), "x");
    EXPECT_EQ(Read(fields[2].value.signedValue), 2);
    {
        HookSpy spy;
        // The keys are marked as owned but lie inside the block of their field array, so freeing
        // them one by one would be wrong. Reset has to tell them from keys with a block of their
        // own, which it does free. The guard later resets the zeroed record again, which has
        // nothing left to release.
        PluginHostValue::Reset(&target);
        // The two field arrays, the text and the empty collection's array: the keys go with their arrays.
        EXPECT_EQ(spy.FreedCount(), 4u);
    }
}

TEST(ToHostValueTest, EnumsCrossAsTheirRegisteredNames) {
    enum class Phase : int32_t { None = 0, InProgress = 3 };
    Drex::BindingRegistry registry;
    Drex::TypeBuilder builder =
        registry.RegisterType(sizeof(Phase), "TestPhase", StaticType::Id<Phase>(), true);
    builder.AddEnumValue("None", 0, "");
    builder.AddEnumValue("InProgress", 3, "");
    // Two names of one value: the first in name order wins.
    builder.AddEnumValue("Busy", 3, "");

    const struct {
        const char* label;
        Drex::EnumValue value;
        const Drex::BindingRegistry* registry;
        Kind kind;
        std::string text;
        int64_t number;
    } cases[] = {
        {"registered", {3, StaticType::Id<Phase>()}, &registry, Kind::OwnedString, "Busy", 0},
        {"zero", {0, StaticType::Id<Phase>()}, &registry, Kind::OwnedString, "None", 0},
        {"no such enumerator", {7, StaticType::Id<Phase>()}, &registry, Kind::Signed, "", 7},
        {"unregistered type", {3, StaticType::Id<double>()}, &registry, Kind::Signed, "", 3},
        {"no registry", {3, StaticType::Id<Phase>()}, nullptr, Kind::Signed, "", 3},
    };
    // At the root, as a member and as an element: the parts below the root are written in place.
    for (const auto& c : cases) {
        for (const char* place : {"root", "member", "element"}) {
            Drex::Value source;
            const std::string where = place;
            Drex::Value& slot = where == "root" ? source : (where == "member" ? source["e"] : source[1]);
            slot = c.value;
            PluginHostValue target{};
            Drex::HostValueGuard guard(&target);
            PluginHostResult status{};
            ASSERT_TRUE(Drex::ToHostValue(&status, &target, &source, c.registry)) << c.label << " " << place;
            const PluginHostValue& value = where == "root"     ? target
                                           : where == "member" ? target.structure.fields[0].value
                                                               : target.collection.items[1];
            EXPECT_EQ(Read(value.kind), c.kind) << c.label << " " << place;
            if (c.kind == Kind::OwnedString) {
                EXPECT_EQ(Text(value), c.text) << c.label << " " << place;
            } else {
                EXPECT_EQ(Read(value.signedValue), c.number) << c.label << " " << place;
            }
            if (where == "element") {
                EXPECT_EQ(Read(target.collection.items[0].kind), Kind::Null) << c.label;
            }
        }
    }
}

TEST(ToHostValueTest, ExhaustedMemoryLeavesNullPartsAndIsReported) {
    Drex::Value source;
    source["list"][2] = int64_t{1};  // three elements: a 36-byte array
    source["name"] = "text";
    source["other"] = int64_t{5};

    PluginHostResult status{};
    Drex::HostResultGuard statusGuard(&status);
    PluginHostValue target{};
    Drex::HostValueGuard guard(&target);
    {
        HookSpy spy;
        // Both failures are armed together, as size and text are kept apart in the spy. The size
        // has to match exactly: 3 records of 12 bytes are the 36 bytes asked for by "list".
        spy.FailNextAllocationOf(3 * sizeof(PluginHostValue));
        spy.FailNextDuplicateOf("text");
        EXPECT_FALSE(Drex::ToHostValue(&status, &target, &source, nullptr));
    }
    EXPECT_STREQ(status.error, "Out of memory while converting a value for the host.");
    // The conversion goes on after a failed part. In key order, "list" and "name" end as Null and
    // "other" still carries 5, so the record stays complete enough to be read and reset.
    ASSERT_EQ(Read(target.kind), Kind::Structure);
    ASSERT_EQ(Read(target.structure.count), 3u);
    EXPECT_EQ(Read(target.structure.fields[0].value.kind), Kind::Null);
    EXPECT_EQ(Read(target.structure.fields[1].value.kind), Kind::Null);
    EXPECT_EQ(Read(target.structure.fields[2].value.signedValue), 5);

    // The keys travel in the block of their field array: without that block the structure stays Null.
    PluginHostValue::Reset(&target);
    PluginHostResult::Reset(&status);
    {
        HookSpy spy;
        // The block holds three field records and then the keys with their NULs: 5 + 5 + 6 = 16
        // bytes. If that layout changes, this sum no longer matches, the failure never fires and
        // the next check fails.
        spy.FailNextAllocationOf(3 * sizeof(PluginHostField) + sizeof("list") + sizeof("name") + sizeof("other"));
        EXPECT_FALSE(Drex::ToHostValue(&status, &target, &source, nullptr));
    }
    EXPECT_EQ(Read(target.kind), Kind::Null);
}

TEST(HostValueRoundTripTest, ValuesSurviveTheWayToTheHostAndBack) {
    // Holds no enum value, since one would come back as a text or a signed number and not as an
    // enum.
    Drex::Value source;
    source["flag"] = false;
    source["count"] = int64_t{-7};
    source["id"] = std::numeric_limits<uint64_t>::max();
    source["ratio"] = 0.125;
    source["name"] = "Lux";
    source["empty"] = "";
    source["bytes"] = std::vector<uint8_t>{0, 1, 2};
    // Creates an empty member, which has to come back as a member without a value and not vanish.
    source["nothing"];
    source["list"].MakeCollection();
    // Append returns the new element, indexing it by "deep" makes it a structure, and the second
    // Append makes that member a collection, giving [{"deep": ["x"]}]. The next line adds an empty
    // element behind it.
    source["list"].Append()["deep"].Append() = "x";
    source["list"].Append();
    source["object"].MakeStructure();

    PluginHostValue host{};
    Drex::HostValueGuard guard(&host);
    PluginHostResult status{};
    ASSERT_TRUE(Drex::ToHostValue(&status, &host, &source, nullptr));
    Drex::Value back;
    ASSERT_TRUE(Drex::FromHostValue(&status, &back, &host, "<result>"));
    // Same takes the two values only, so host may still own its copies here; its guard frees them
    // when the test ends.
    EXPECT_TRUE(KuaTest::Same(back, source));
}

}  // namespace
