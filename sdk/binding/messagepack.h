#pragma once
// Reading MessagePack into value trees.
//
// Drex::MessagePack::Read turns the first MessagePack item of a byte range into a Drex::Value tree and
// reports how many bytes it consumed; bytes after the item are the caller's business (a request body
// treats them as an error). There is no writer.
//
//     Drex::ValueResult r;
//     uint32_t used = 0;
//     Drex::MessagePack::Read(r, used, bytes, size);
//     if (!r.IsOk()) ... r.GetError() ...   // "Invalid MessagePack data ... at position <n> ..."
//
// Families map onto value kinds: positive and negative fixints and int 8 to int 64 are signed, uint 8 to
// uint 64 unsigned, float 32 and float 64 float, nil leaves its slot empty, str families are strings and
// bin families blobs (both taken as bytes, no UTF-8 check), arrays are collections and maps structures
// with string keys (a key is used up to its first NUL byte). 0xC1 and every ext type are refused.
// A key that occurs twice in one map addresses the same member: a later scalar replaces the earlier value,
// a later array or map is written over the existing collection or structure, and a later nil keeps it.
//
// The input is outside input: any bytes give a tree or an error. The reader is iterative (one frame per
// open container, never recursion), nests at most kMaxValueDepth containers, never reserves room from a
// count the input announces, and fails when the data ends inside an open array or map.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/binding/member_keys.h"
#include "sdk/binding/value.h"
#include "sdk/binding/value_limits.h"

namespace Drex {

// The state of one read. Used through Drex::MessagePack::Read.
class MessagePackReader {
public:
    // data may be null only when size is 0.
    MessagePackReader(const uint8_t* data, uint32_t size);

    // Reads one item into the result; stops at the first failure.
    void ReadValue();

    // The next byte to read: after ReadValue, the number of bytes consumed.
    uint32_t Position() const { return position_; }
    ValueResult& Result() { return result_; }

private:
    // An open array or map. Maps count pairs, so that a map 32 of 0xFFFFFFFF pairs cannot wrap.
    struct Frame {
        Value* target = nullptr;  // the collection or structure being filled
        uint32_t count = 0;       // elements, or pairs of a map
        uint32_t index = 0;       // elements, or pairs, started so far
        uint32_t start = 0;       // position of the first item, for the truncation message
        bool map = false;
    };

    bool ReadU8(uint8_t& out);
    bool ReadU16(uint16_t& out);
    bool ReadU32(uint32_t& out);
    bool ReadU64(uint64_t& out);
    bool ReadBytes(uint32_t count, std::vector<uint8_t>& out);
    // A string of count bytes into out.
    bool ReadString(uint32_t count, Value& out);
    // The length field of str 8, str 16 and str 32 (type class 29 to 31).
    bool ReadStringLength(uint8_t typeClass, uint32_t& length);
    // Fills slot with the item of the type byte just read. false on failure.
    bool ReadItem(uint8_t type, Value* slot);
    // Reads the key of the top frame's next pair and returns its member. null on failure.
    Value* ReadKey(uint8_t type);
    bool OpenContainer(Value* slot, uint32_t count, bool map);
    // Drops finished frames and finds the slot of the next item: a collection's next element, or a map's
    // next key (expectKey). false when the value is complete.
    bool PopFrame(Value*& slot, bool& expectKey);
    void FailOpenContainer();
    void Fail(const std::string& message) { result_.SetError(message); }

    const uint8_t* data_;
    uint32_t size_;
    uint32_t position_ = 0;
    ValueResult result_;
    // Frames are kept for reuse once popped; depth_ are in use.
    std::vector<Frame> frames_;
    uint32_t depth_ = 0;
    MemberKeys keys_;   // destroyed before the tree, into whose storage it gives its counts back
};

namespace MessagePack {

// Reads one item of data[0, size) into result and sets consumed to the bytes read (also on failure: the
// position where reading stopped). Empty input gives an empty value, ok, 0 bytes.
void Read(ValueResult& result, uint32_t& consumed, const uint8_t* data, uint32_t size);

// The sniffing rule for parameters without a content type: the first byte is a fixmap or fixarray
// (0x80 to 0x9F) or one of array 16, array 32, map 16, map 32 (0xDC to 0xDF). false for empty input.
bool LooksLikeMessagePack(const uint8_t* data, uint32_t size);

}  // namespace MessagePack
}  // namespace Drex
