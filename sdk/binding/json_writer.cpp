/*
 * Prints a value tree as JSON by letting the tree drive a visitor, which passes each event on to
 * RapidJSON's writer. The writer appends to a memory buffer, and the finished text is copied out
 * after the walk. Buffer and writer share one allocator, and the buffer is not cleared between
 * walks, so each call to Write builds its own visitor.
 */
#include <cmath>
#include <string>
#include <vector>

#include "sdk/binding/json.h"
#include "sdk/binding/json_rapidjson.h"
#include "sdk/binding/strings.h"

namespace Drex {

// Compact JSON of one walk. The library's writer places every separator itself.
class JsonWriterVisitor final : public ValueVisitor {
public:
    using Buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, JsonHeapAllocator>;
    using Writer = rapidjson::Writer<Buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, JsonHeapAllocator>;

    // Members are constructed in declaration order, so the allocator must stay declared before the
    // buffer and the writer, which take its address here.
    JsonWriterVisitor() : buffer_(&allocator_), writer_(buffer_, &allocator_) {}

    void VisitEmpty() override { writer_.Null(); }
    void VisitBool(bool value) override { writer_.Bool(value); }
    void VisitSigned(int64_t value) override { writer_.Int64(value); }
    void VisitUnsigned(uint64_t value) override { writer_.Uint64(value); }
    // The library writes nothing for NaN and infinities, which would leave a bare separator; JSON has no
    // such numbers, so they are written as null.
    void VisitFloat(double value) override {
        if (std::isfinite(value)) {
            writer_.Double(value);
        } else {
            writer_.Null();
        }
    }
    void VisitString(const std::string& value) override { WriteText(value); }
    void VisitBlob(const std::vector<uint8_t>& value) override {
        std::string text;
        WriteText(Base64Encode(text, value.data(), static_cast<uint32_t>(value.size())));
    }
    // Only the number is written, so reading the text back gives a plain integer.
    void VisitEnum(const EnumValue& value) override { writer_.Int(value.value); }
    void BeginCollection(uint32_t) override { writer_.StartArray(); }
    // Nothing to print per element: [1,2] comes from the array start, two values and the array
    // end.
    void BeginElement(uint32_t) override {}
    void EndElement(uint32_t) override {}
    void EndCollection() override { writer_.EndArray(); }
    void BeginStructure(uint32_t) override { writer_.StartObject(); }
    void VisitKey(const std::string& key) override {
        // The writer expects exactly one value after each key.
        writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    }
    void EndMember(const std::string&) override {}
    void EndStructure() override { writer_.EndObject(); }

    // Taking the buffer's size keeps any embedded NUL from cutting the text short.
    std::string Text() const { return std::string(buffer_.GetString(), buffer_.GetSize()); }

private:
    void WriteText(const std::string& text) {
        writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }

    JsonHeapAllocator allocator_;
    Buffer buffer_;
    Writer writer_;
};

namespace Json {

std::string Write(const Value& value) {
    // Applies to the root alone; an empty value inside a container still prints as null.
    if (value.IsEmpty()) return std::string();
    JsonWriterVisitor visitor;
    value.Visit(visitor);
    return visitor.Text();
}

}  // namespace Json
}  // namespace Drex
