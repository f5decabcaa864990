#pragma once
// Failures as values.
//
// Drex::Failure: a code (0 = none), a message (owned or static text, null by default) and the named
// parameters of its message ("{name}" arguments under their names, a non-zero code as "errorCode_int").
// Drex::MaybeType<Drex::Failure, T>: a T or a Failure, with a flag that is true when the failure is held;
// a default-constructed one holds an empty failure and counts as failed.
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "sdk/binding/format.h"
#include "sdk/binding/named_format.h"
#include "sdk/binding/type_id.h"

namespace Drex {

class Failure {
public:
    // Code 0, a null static message, no parameters.
    Failure() = default;
    // Code 0, the text as owned message.
    explicit Failure(std::string&& message) : message_(std::move(message)) {}

    // The named-format constructor: "{name}" placeholders are filled with the arguments, which are also
    // recorded under their names.
    template <class... Args>
    explicit Failure(const char* format, const Args&... arguments) {
        SetNamedMessage(format, arguments...);
    }
    // The same with a leading code, stored (when non-zero) before the message is made.
    template <class... Args>
    explicit Failure(int32_t code, const char* format, const Args&... arguments) {
        SetErrorCode(code);
        SetNamedMessage(format, arguments...);
    }

    Failure(const Failure&) = default;
    Failure& operator=(const Failure&) = default;
    // A moved-from failure keeps an empty parameter map and, when its message was owned, an empty text.
    Failure(Failure&& other) noexcept;
    Failure& operator=(Failure&& other) noexcept;
    ~Failure() = default;

    int32_t Code() const { return code_; }
    // The static text (possibly null) or the owned text.
    const char* Message() const;
    const NamedArgumentMap& Parameters() const { return parameters_; }

    // A zero code changes nothing; a non-zero code is stored and recorded under "errorCode_int".
    void SetErrorCode(int32_t code);

    // Creates or overwrites a Signed parameter with an empty text. Only int is recorded this way.
    template <class T>
    requires std::is_same_v<T, int>
    void SetParameter(const std::string& name, T value) {
        parameters_[name] = NamedArgument::FromSigned(value);
    }

private:
    template <class... Args>
    void SetNamedMessage(const char* format, const Args&... arguments) {
        std::string positional;
        FormatNamed(positional, parameters_, format, arguments...);
        message_ = Format(positional.c_str(), arguments...);
    }

    int32_t code_ = 0;
    std::variant<const char*, std::string> message_{static_cast<const char*>(nullptr)};
    NamedArgumentMap parameters_;
};

// Either a T or an E (the failure); failed() is true when the failure is held.
template <class E, class T>
class MaybeType {
public:
    // Failed, holding an empty failure.
    MaybeType() : failed_(true) { new (&failure_) E(); }
    MaybeType(E&& failure) : failed_(true) { new (&failure_) E(std::move(failure)); }
    MaybeType(const E& failure) : failed_(true) { new (&failure_) E(failure); }
    MaybeType(T&& value) : failed_(false) { new (&value_) T(std::move(value)); }
    MaybeType(const T& value) : failed_(false) { new (&value_) T(value); }

    MaybeType(const MaybeType& other) : failed_(other.failed_) {
        if (failed_) {
            new (&failure_) E(other.failure_);
        } else {
            new (&value_) T(other.value_);
        }
    }
    MaybeType(MaybeType&& other) noexcept : failed_(other.failed_) {
        if (failed_) {
            new (&failure_) E(std::move(other.failure_));
        } else {
            new (&value_) T(std::move(other.value_));
        }
    }
    MaybeType& operator=(MaybeType&& other) noexcept {
        if (this != &other) {
            Destroy();
            failed_ = other.failed_;
            if (failed_) {
                new (&failure_) E(std::move(other.failure_));
            } else {
                new (&value_) T(std::move(other.value_));
            }
        }
        return *this;
    }
    MaybeType& operator=(const MaybeType& other) {
        if (this != &other) {
            MaybeType copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ~MaybeType() { Destroy(); }

    bool IsFailed() const { return failed_; }
    // Only while IsFailed().
    const E& GetFailure() const { return failure_; }
    E& GetFailure() { return failure_; }
    // Only while !IsFailed().
    const T& GetValue() const { return value_; }
    T& GetValue() { return value_; }

private:
    void Destroy() {
        if (failed_) {
            failure_.~E();
        } else {
            value_.~T();
        }
    }

    union {
        E failure_;
        T value_;
    };
    bool failed_;
};

// The void form has only the failure side; it is successful when the flag is false.
template <class E>
class MaybeType<E, void> {
public:
    MaybeType() : failed_(true) {}
    MaybeType(E&& failure) : failure_(std::move(failure)), failed_(true) {}
    MaybeType(const E& failure) : failure_(failure), failed_(true) {}

    static MaybeType Success() {
        MaybeType result;
        result.failed_ = false;
        return result;
    }

    bool IsFailed() const { return failed_; }
    const E& GetFailure() const { return failure_; }
    E& GetFailure() { return failure_; }

private:
    E failure_;
    bool failed_;
};

}  // namespace Drex

KUA_TYPE_SPELLING(Drex::Failure, "class Drex::Failure");

template <class E, class T>
requires StaticType::Spelled<E> && StaticType::Spelled<T>
struct StaticType::Spelling<Drex::MaybeType<E, T>>
    : StaticType::TemplateSpelling<"class Drex::MaybeType", E, T> {
};

// The error-answer factories for REST handlers are declared beside Drex::HttpErrorResult.
