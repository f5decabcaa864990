/*
 * Moves, reads and codes a failure whose message is either owned text or a static pointer; a
 * moved-from failure keeps its code but loses its parameters and owned text.
 */
#include "sdk/binding/failure.h"

namespace Drex {

Failure::Failure(Failure&& other) noexcept
    : code_(other.code_), message_(std::move(other.message_)), parameters_(std::move(other.parameters_)) {
    other.parameters_.clear();
    // After the move the variant still holds a string, but with unspecified contents until
    // cleared.
    if (auto* owned = std::get_if<std::string>(&other.message_)) owned->clear();
}

Failure& Failure::operator=(Failure&& other) noexcept {
    if (this != &other) {
        code_ = other.code_;
        parameters_ = std::move(other.parameters_);
        message_ = std::move(other.message_);
        other.parameters_.clear();
        if (auto* owned = std::get_if<std::string>(&other.message_)) owned->clear();
    }
    return *this;
}

const char* Failure::Message() const {
    // This pointer is valid only while the owned message stays unchanged.
    if (const auto* owned = std::get_if<std::string>(&message_)) return owned->c_str();
    return std::get<const char*>(message_);
}

void Failure::SetErrorCode(int32_t code) {
    if (code == 0) return;
    code_ = code;
    SetParameter<int>("errorCode_int", code);
}

}  // namespace Drex
