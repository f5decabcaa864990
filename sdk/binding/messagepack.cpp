// MessagePack bytes to value trees, without recursion.
#include "sdk/binding/messagepack.h"

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "sdk/binding/format.h"

namespace Drex {

namespace {

// Type classes of the first byte of an item.
enum TypeClass : uint8_t {
    kFixInt = 0,  // positive and negative fixint
    kFixMap = 1,
    kFixArray = 2,
    kFixStr = 3,
    // From here on the order is that of the bytes 0xC0 to 0xDF, because MakeTypeTable computes
    // these classes by offset. ReadItem, ReadKey and IsContainer also rely on neighbouring classes
    // staying together.
    kNil = 4,
    kNeverUsed = 5,
    kFalse = 6,
    kTrue = 7,
    kBin8 = 8,
    kBin16 = 9,
    kBin32 = 10,
    kExt8 = 11,
    kExt16 = 12,
    kExt32 = 13,
    kFloat32 = 14,
    kFloat64 = 15,
    kUint8 = 16,
    kUint16 = 17,
    kUint32 = 18,
    kUint64 = 19,
    kInt8 = 20,
    kInt16 = 21,
    kInt32 = 22,
    kInt64 = 23,
    kFixExt1 = 24,
    kFixExt2 = 25,
    kFixExt4 = 26,
    kFixExt8 = 27,
    kFixExt16 = 28,
    kStr8 = 29,
    kStr16 = 30,
    kStr32 = 31,
    kArray16 = 32,
    kArray32 = 33,
    kMap16 = 34,
    kMap32 = 35,
};

// Gives each of the 256 possible first bytes a class, so a lookup needs no range check. In the
// computed range, 0xCA becomes kNil + 10 = 14, which is kFloat32.
constexpr std::array<uint8_t, 256> MakeTypeTable() {
    std::array<uint8_t, 256> table{};
    for (int b = 0x00; b <= 0x7F; ++b) table[b] = kFixInt;
    for (int b = 0x80; b <= 0x8F; ++b) table[b] = kFixMap;
    for (int b = 0x90; b <= 0x9F; ++b) table[b] = kFixArray;
    for (int b = 0xA0; b <= 0xBF; ++b) table[b] = kFixStr;
    // 0xC0 to 0xDF are the single-byte families in the order of their classes.
    for (int b = 0xC0; b <= 0xDF; ++b) table[b] = static_cast<uint8_t>(kNil + (b - 0xC0));
    for (int b = 0xE0; b <= 0xFF; ++b) table[b] = kFixInt;
    return table;
}

constexpr std::array<uint8_t, 256> kTypeTable = MakeTypeTable();

// Spot checks that the enum order and the offset formula still agree; a class inserted or moved in
// the middle stops the build here.
static_assert(kTypeTable[0xC1] == kNeverUsed && kTypeTable[0xCA] == kFloat32 &&
              kTypeTable[0xD4] == kFixExt1 && kTypeTable[0xD9] == kStr8 && kTypeTable[0xDF] == kMap32);

inline bool IsContainer(uint8_t typeClass) {
    return typeClass == kFixMap || typeClass == kFixArray || (typeClass >= kArray16 && typeClass <= kMap32);
}

inline uint16_t LoadBig16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The copy allows any alignment, since items start at arbitrary offsets. The swap assumes a
// little-endian host: bytes 01 02 03 04 load as 0x04030201 and become 0x01020304.
inline uint32_t LoadBig32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap32(v);
}

inline uint64_t LoadBig64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_bswap64(v);
}

// The placeholders are filled by argument order, which differs between these texts: the position
// comes first in the first three, the size first in the truncation messages.
constexpr const char kInvalidData[] = "Invalid MessagePack data at position %1.";
constexpr const char kKeyNotString[] = "Invalid MessagePack data at position %1. Map keys must be strings.";
constexpr const char kTooDeep[] =
    "Invalid MessagePack data at position %1. Nesting deeper than %2 levels is not supported.";
constexpr const char kBytesTruncated[] =
    "Invalid MessagePack data. Raw bytes of size %1 at position %2 are truncated.";
constexpr const char kStringTruncated[] =
    "Invalid MessagePack data. String of size %1 at position %2 is truncated.";
constexpr const char kArrayTruncated[] =
    "Invalid MessagePack data. Array of size %1 at position %2 is truncated.";
constexpr const char kMapTruncated[] =
    "Invalid MessagePack data. Map of size %1 at position %2 is truncated.";
constexpr const char kNoMemory[] = "Not enough memory to read the MessagePack data.";

}  // namespace

// Null data counts as size 0, so the room checks refuse every read before the pointer is used.
MessagePackReader::MessagePackReader(const uint8_t* data, uint32_t size)
    : data_(data), size_(data != nullptr ? size : 0) {}

// ---------------------------------------------------------------------------------------------------------
// Fixed-width and counted reads. Room is checked as "count > size - position" (position never exceeds
// size), so that no announced length can wrap the check.

bool MessagePackReader::ReadU8(uint8_t& out) {
    if (position_ >= size_) {
        Fail(Format("Invalid MessagePack data. 8-bit integer value at position %1 is truncated.", position_));
        return false;
    }
    out = data_[position_++];
    return true;
}

// A failed read leaves position_ where it was, so the message names the start of the missing
// value. The same holds for the wider reads.
bool MessagePackReader::ReadU16(uint16_t& out) {
    if (size_ - position_ < 2) {
        Fail(
            Format("Invalid MessagePack data. 16-bit integer value at position %1 is truncated.", position_));
        return false;
    }
    out = LoadBig16(data_ + position_);
    position_ += 2;
    return true;
}

bool MessagePackReader::ReadU32(uint32_t& out) {
    if (size_ - position_ < 4) {
        Fail(
            Format("Invalid MessagePack data. 32-bit integer value at position %1 is truncated.", position_));
        return false;
    }
    out = LoadBig32(data_ + position_);
    position_ += 4;
    return true;
}

bool MessagePackReader::ReadU64(uint64_t& out) {
    if (size_ - position_ < 8) {
        Fail(
            Format("Invalid MessagePack data. 64-bit integer value at position %1 is truncated.", position_));
        return false;
    }
    out = LoadBig64(data_ + position_);
    position_ += 8;
    return true;
}

// The bytes are copied out, so the blob does not depend on the input buffer. The room check comes
// before the allocation: a false length of 4 GB in a short input fails without reserving anything.
bool MessagePackReader::ReadBytes(uint32_t count, std::vector<uint8_t>& out) {
    if (count > size_ - position_) {
        Fail(Format(kBytesTruncated, count, position_));
        return false;
    }
    const uint8_t* begin = data_ + position_;
    out.assign(begin, begin + count);
    position_ += count;
    return true;
}

bool MessagePackReader::ReadString(uint32_t count, Value& out) {
    if (count > size_ - position_) {
        Fail(Format(kStringTruncated, count, position_));
        return false;
    }
    out.AssignText(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
    return true;
}

// Expects one of the three str classes; whatever is neither kStr8 nor kStr16 is read as a 32-bit
// length. Bin items use it too, after their class is shifted to the matching str class.
bool MessagePackReader::ReadStringLength(uint8_t typeClass, uint32_t& length) {
    if (typeClass == kStr8) {
        uint8_t n;
        if (!ReadU8(n)) return false;
        length = n;
        return true;
    }
    if (typeClass == kStr16) {
        uint16_t n;
        if (!ReadU16(n)) return false;
        length = n;
        return true;
    }
    return ReadU32(length);
}

// ---------------------------------------------------------------------------------------------------------
// Items

bool MessagePackReader::OpenContainer(Value* slot, uint32_t count, bool map) {
    // An existing container of the same kind (a repeated key) is kept and written over.
    if (map) {
        slot->MakeStructure();
    } else {
        slot->MakeCollection();
    }
    // An empty container is complete at once and gets no frame, so PopFrame goes straight on with
    // the enclosing one.
    if (count == 0) return true;
    // Room for 16 frames at the first container; scalar reads allocate none.
    if (frames_.capacity() == 0) frames_.reserve(16);
    // Closed frames stay in the vector for reuse; depth_, not the vector's size, tells how many
    // are open. Growing may move the frames, so the reference is taken only afterwards.
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    // The pointer stays valid while the frame is open: only the innermost container gains elements
    // or members, and an outer one grows again only after the inner frame is closed.
    frame.target = slot;
    frame.count = count;
    frame.index = 0;
    // The position just after the header, kept for the truncation message: for a container whose
    // single header byte is at offset 0 it is 1.
    frame.start = position_;
    frame.map = map;
    return true;
}

// Reads the item whose first byte, type, has already been consumed. A scalar is finished on
// return, while a container is only opened: its contents are read by later rounds of the loop in
// ReadValue.
bool MessagePackReader::ReadItem(uint8_t type, Value* slot) {
    const uint8_t typeClass = kTypeTable[type];
    if (IsContainer(typeClass) && depth_ >= kMaxValueDepth) {
        // The container would sit below depth_ open ones: one more than the limit is refused, so that no
        // later walk of the tree (destruction, copy, visit) can exhaust the stack.
        Fail(Format(kTooDeep, position_, kMaxValueDepth));
        return false;
    }
    switch (typeClass) {
        // Going through int8_t covers both fixint ranges: 0x7F gives 127 and 0xFF gives -1.
        // Positive fixints are therefore stored as signed, unlike the uint classes below.
        case kFixInt:
            *slot = static_cast<int64_t>(static_cast<int8_t>(type));
            return true;
        case kFixMap:
            return OpenContainer(slot, type & 0x0Fu, true);
        case kFixArray:
            return OpenContainer(slot, type & 0x0Fu, false);
        case kFixStr:
            return ReadString(type & 0x1Fu, *slot);
        // The slot is left as it is: a new array element or member stays empty, and under a
        // repeated key the earlier value remains.
        case kNil:
            return true;
        case kFalse:
            *slot = false;
            return true;
        case kTrue:
            *slot = true;
            return true;
        case kBin8:
        case kBin16:
        case kBin32: {
            uint32_t length;
            // The bin and str classes run in the same width order, so kBin16 becomes 9 - 8 + 29 =
            // 30, which is kStr16.
            if (!ReadStringLength(static_cast<uint8_t>(typeClass - kBin8 + kStr8), length)) return false;
            std::vector<uint8_t> bytes;
            if (!ReadBytes(length, bytes)) return false;
            *slot = std::move(bytes);
            return true;
        }
        // The four bytes are a bit pattern, so they are copied into the float rather than
        // converted. Widening to double keeps the value exactly.
        case kFloat32: {
            uint32_t bits;
            if (!ReadU32(bits)) return false;
            float f;
            std::memcpy(&f, &bits, sizeof(f));
            *slot = static_cast<double>(f);
            return true;
        }
        case kFloat64: {
            uint64_t bits;
            if (!ReadU64(bits)) return false;
            double d;
            std::memcpy(&d, &bits, sizeof(d));
            *slot = d;
            return true;
        }
        case kUint8: {
            uint8_t v;
            if (!ReadU8(v)) return false;
            *slot = static_cast<uint64_t>(v);
            return true;
        }
        case kUint16: {
            uint16_t v;
            if (!ReadU16(v)) return false;
            *slot = static_cast<uint64_t>(v);
            return true;
        }
        case kUint32: {
            uint32_t v;
            if (!ReadU32(v)) return false;
            *slot = static_cast<uint64_t>(v);
            return true;
        }
        case kUint64: {
            uint64_t v;
            if (!ReadU64(v)) return false;
            *slot = v;
            return true;
        }
        // Narrowed to the signed type of the same width before widening, so that 0xFF becomes -1
        // and not 255. The 16-bit and 32-bit cases do likewise.
        case kInt8: {
            uint8_t v;
            if (!ReadU8(v)) return false;
            *slot = static_cast<int64_t>(static_cast<int8_t>(v));
            return true;
        }
        case kInt16: {
            uint16_t v;
            if (!ReadU16(v)) return false;
            *slot = static_cast<int64_t>(static_cast<int16_t>(v));
            return true;
        }
        case kInt32: {
            uint32_t v;
            if (!ReadU32(v)) return false;
            *slot = static_cast<int64_t>(static_cast<int32_t>(v));
            return true;
        }
        case kInt64: {
            uint64_t v;
            if (!ReadU64(v)) return false;
            *slot = static_cast<int64_t>(v);
            return true;
        }
        case kStr8:
        case kStr16:
        case kStr32: {
            uint32_t length;
            return ReadStringLength(typeClass, length) && ReadString(length, *slot);
        }
        // For a map the count is the number of key and value pairs, not of items.
        case kArray16:
        case kMap16: {
            uint16_t count;
            if (!ReadU16(count)) return false;
            return OpenContainer(slot, count, typeClass == kMap16);
        }
        case kArray32:
        case kMap32: {
            uint32_t count;
            if (!ReadU32(count)) return false;
            return OpenContainer(slot, count, typeClass == kMap32);
        }
        default:  // 0xC1, ext and fixext
            Fail(Format(kInvalidData, position_));
            return false;
    }
}

// Only str items are accepted as keys. Returns the member's slot for the value that follows, or
// null once a failure is recorded.
Value* MessagePackReader::ReadKey(uint8_t type) {
    const uint8_t typeClass = kTypeTable[type];
    uint32_t length;
    if (typeClass == kFixStr) {
        length = type & 0x1Fu;
    } else if (typeClass >= kStr8 && typeClass <= kStr32) {
        if (!ReadStringLength(typeClass, length)) return nullptr;
    } else {
        Fail(Format(kKeyNotString, position_));
        return nullptr;
    }
    if (length > size_ - position_) {
        Fail(Format(kStringTruncated, length, position_));
        return nullptr;
    }
    const char* key = reinterpret_cast<const char*>(data_ + position_);
    position_ += length;
    Frame& top = frames_[depth_ - 1];
    // The member's key ends at the first NUL byte of the key's bytes.
    bool existed;
    // Arrays count as levels too, since the level is the frame's depth. The index moves on before
    // the value is read, but the frame stays open until PopFrame runs after that value.
    return &keys_.Member(*top.target, depth_ - 1, top.index++, key, length, existed);
}

// Finds where the next item goes, closing full containers on the way; false means the root value
// is complete. For 92 91 01 02, after 01 the inner array has index 1 of 1 and is closed, and the
// outer one, at 1 of 2, supplies its second element.
bool MessagePackReader::PopFrame(Value*& slot, bool& expectKey) {
    while (depth_ != 0) {
        Frame& top = frames_[depth_ - 1];
        if (top.index == top.count) {
            --depth_;
            continue;
        }
        if (top.map) {
            expectKey = true;
        } else {
            // Array elements are made one at a time as items are due, so a huge announced count
            // costs no memory by itself.
            slot = &(*top.target)[static_cast<size_t>(top.index++)];
        }
        return true;
    }
    return false;
}

void MessagePackReader::FailOpenContainer() {
    const Frame& top = frames_[depth_ - 1];
    Fail(Format(top.map ? kMapTruncated : kArrayTruncated, top.count, top.start));
}

// Reads one root value and stops behind it, leaving any further bytes unread. Each round consumes
// either a key, which sets the slot for its value, or an item, after which PopFrame chooses the
// next slot. Nesting lives in frames_, not on the call stack.
void MessagePackReader::ReadValue() {
    Value* slot = &result_.value;
    bool expectKey = false;
    try {
        for (;;) {
            // Empty input also ends here, with no container open, so it gives the empty value
            // without an error.
            if (position_ >= size_) {
                // Data that ends between items is complete only when no container is left open.
                if (depth_ != 0) FailOpenContainer();
                break;
            }
            const uint8_t type = data_[position_++];
            if (expectKey) {
                slot = ReadKey(type);
                if (slot == nullptr) break;
                expectKey = false;
                // Going round again repeats the end check, so a map cut off between a key and its
                // value is reported as truncated.
                continue;
            }
            if (!ReadItem(type, slot)) break;
            if (!PopFrame(slot, expectKey)) break;
        }
    } catch (const std::bad_alloc&) {
        Fail(kNoMemory);
    } catch (const std::length_error&) {
        Fail(kNoMemory);
    }
    // Reached after success, a recorded failure and both caught exceptions, so keys_ no longer
    // refers to the tree when the caller moves the result away.
    keys_.Release();
}

namespace MessagePack {

void Read(ValueResult& result, uint32_t& consumed, const uint8_t* data, uint32_t size) {
    MessagePackReader reader(data, size);
    reader.ReadValue();
    // After a failure this is the position where reading stopped, not the end of a complete value.
    consumed = reader.Position();
    result = std::move(reader.Result());
}

bool LooksLikeMessagePack(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) return false;
    const uint8_t first = data[0];
    // Accepts only first bytes that open an array or a map, so a scalar root gives false although
    // the reader can read it. JSON's '{' (0x7B) and '[' (0x5B) lie below 0x80 and are never
    // matched.
    return (first >= 0x80 && first <= 0x9F) || (first >= 0xDC && first <= 0xDF);
}

}  // namespace MessagePack
}  // namespace Drex
