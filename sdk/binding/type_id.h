#pragma once
// Type identities.
//
// StaticType::Id<T>() is the one identity record of the native type T: a 32-bit id and its text "#%08X".
// StaticType::Name<T>() is a record with the same id whose text is T's signature text,
// "const char *__cdecl StaticType::Name<" + spelling of T + ">(void)", used where a type is named in a
// message. Both return the same record to every caller in the process.
//
// The id of a type is the address of its identity record (this library is 32-bit, so an address is a
// 32-bit value): distinct types have distinct records, so two ids can never collide, and no id leaves the
// process.
//
// The spelling of a type is stated beside its declaration, at global scope:
//
//     KUA_TYPE_SPELLING(Drex::Resource, "struct Drex::Resource");
//
// and that of a class template by a partial specialisation composed from its arguments' spellings:
//
//     template <class E, class T>
//         requires StaticType::Spelled<E> && StaticType::Spelled<T>
//     struct StaticType::Spelling<Drex::MaybeType<E, T>>
//         : StaticType::TemplateSpelling<"class Drex::MaybeType", E, T> {};
//
// (the composed text puts a blank between two closing brackets, as in "...<int> >"). A reference to a
// spelled type is spelled with its class keyword joined to the name: "structDrex::Resource&".
//
// References, std::vector, std::allocator, std::string and the fundamental types are spelled here.
// Naming a type without a spelling is a compile error.
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Drex {

struct TypeId {
    uint32_t id;
    const char* text;
    char textBuffer[10];  // "#" + eight hex digits + NUL for an identity record; zeroed in a name record

    struct SelfIdentity {};

    // An identity record whose id is its own address.
    explicit TypeId(SelfIdentity);
    // An identity record with a given id; text points at textBuffer holding "#%08X".
    explicit TypeId(uint32_t id);
    // A name record: the id with a name text (which must outlive the record).
    TypeId(uint32_t id, const char* name);

    // A record is used by address (its text may point into itself), never copied.
    TypeId(const TypeId&) = delete;
    TypeId& operator=(const TypeId&) = delete;
};

}  // namespace Drex

namespace StaticType {

// Spelling<T>::value: the text of T as it stands in signature texts. Left undefined for types without one.
template <class T>
struct Spelling;

template <class T>
concept Spelled = requires {
    { Spelling<T>::value } -> std::convertible_to<std::string_view>;
};

namespace Detail {

inline constexpr std::size_t kMaxSpelling = 2048;

struct Text {
    char data[kMaxSpelling]{};
    std::size_t size = 0;
    bool overflow = false;

    constexpr void Append(std::string_view part) {
        for (char c : part) {
            if (size + 1 >= kMaxSpelling) {
                overflow = true;
                return;
            }
            data[size++] = c;
        }
    }
    constexpr char Last() const { return size == 0 ? '\0' : data[size - 1]; }
};

// Keeps the text a Builder composes as exactly sized, NUL-terminated constant data.
template <class Builder>
struct Stored {
    static constexpr Text built = Builder::Build();
    static_assert(!built.overflow, "type spelling too long");
    static constexpr std::array<char, built.size + 1> storage = [] {
        std::array<char, built.size + 1> out{};
        for (std::size_t i = 0; i < built.size; ++i) out[i] = built.data[i];
        return out;
    }();
    static constexpr std::string_view value{storage.data(), built.size};
};

template <std::size_t N>
struct Literal {
    char data[N]{};
    constexpr Literal(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) data[i] = text[i];
    }
    constexpr std::string_view View() const { return std::string_view(data, N - 1); }
};

template <Literal Head, class... Args>
struct TemplateBuilder {
    static constexpr Text Build() {
        Text text;
        text.Append(Head.View());
        text.Append("<");
        bool first = true;
        ((text.Append(first ? "" : ","), first = false, text.Append(Spelling<Args>::value)), ...);
        // Two closing brackets in a row are kept apart by a blank.
        text.Append(text.Last() == '>' ? " >" : ">");
        return text;
    }
};

template <class T>
struct ReferenceBuilder {
    static constexpr Text Build() {
        std::string_view base = Spelling<T>::value;
        Text text;
        // In the reference form the class keyword is joined to the name.
        for (std::string_view keyword : {"struct ", "class ", "union ", "enum "}) {
            if (base.substr(0, keyword.size()) == keyword) {
                text.Append(keyword.substr(0, keyword.size() - 1));
                base.remove_prefix(keyword.size());
                break;
            }
        }
        text.Append(base);
        text.Append("&");
        return text;
    }
};

template <class T>
struct SignatureBuilder {
    static constexpr Text Build() {
        Text text;
        text.Append("const char *__cdecl StaticType::Name<");
        text.Append(Spelling<T>::value);
        text.Append(">(void)");
        return text;
    }
};

}  // namespace Detail

// Spelling of an instance of a class template, e.g. TemplateSpelling<"class std::vector", E, A>.
template <Detail::Literal Head, class... Args>
struct TemplateSpelling : Detail::Stored<Detail::TemplateBuilder<Head, Args...>> {};

template <class T>
requires Spelled<T>
struct Spelling<T&> : Detail::Stored<Detail::ReferenceBuilder<T>> {
};

template <class E>
requires Spelled<E>
struct Spelling<std::allocator<E>> : TemplateSpelling<"class std::allocator", E> {
};

template <class C>
requires Spelled<C>
struct Spelling<std::char_traits<C>> : TemplateSpelling<"struct std::char_traits", C> {
};

template <class E, class A>
requires Spelled<E> && Spelled<A>
struct Spelling<std::vector<E, A>> : TemplateSpelling<"class std::vector", E, A> {
};

template <class C, class Tr, class A>
requires Spelled<C> && Spelled<Tr> && Spelled<A>
struct Spelling<std::basic_string<C, Tr, A>> : TemplateSpelling<"class std::basic_string", C, Tr, A> {
};

// The identity record of T.
template <class T>
const Drex::TypeId* Id() {
    static const Drex::TypeId record{Drex::TypeId::SelfIdentity{}};
    return &record;
}

// The name record of T: the id of Id<T>() with T's signature text.
template <class T>
const Drex::TypeId* Name() {
    static_assert(Spelled<T>,
                  "the type has no spelling: state it with KUA_TYPE_SPELLING beside its declaration");
    static const Drex::TypeId record{Id<T>()->id,
                                     Detail::Stored<Detail::SignatureBuilder<T>>::storage.data()};
    return &record;
}

}  // namespace StaticType

// States the spelling of a non-template type; use at global scope.
#define KUA_TYPE_SPELLING(Type, text)                   \
    template <>                                         \
    struct StaticType::Spelling<Type> {                 \
        static constexpr std::string_view value = text; \
    }

KUA_TYPE_SPELLING(void, "void");
KUA_TYPE_SPELLING(bool, "bool");
KUA_TYPE_SPELLING(char, "char");
KUA_TYPE_SPELLING(signed char, "signed char");
KUA_TYPE_SPELLING(unsigned char, "unsigned char");
KUA_TYPE_SPELLING(short, "short");
KUA_TYPE_SPELLING(unsigned short, "unsigned short");
KUA_TYPE_SPELLING(int, "int");
KUA_TYPE_SPELLING(unsigned int, "unsigned int");
KUA_TYPE_SPELLING(long, "long");
KUA_TYPE_SPELLING(unsigned long, "unsigned long");
KUA_TYPE_SPELLING(long long, "__int64");
KUA_TYPE_SPELLING(unsigned long long, "unsigned __int64");
KUA_TYPE_SPELLING(float, "float");
KUA_TYPE_SPELLING(double, "double");
