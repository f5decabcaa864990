#pragma once
// RapidJSON as this library uses it: its reader and writer, and the allocator of their working stacks.
//
// RapidJSON 1.1.0's stacks compute "null + size" before their first allocation, which clang's
// undefined-behaviour checks report on every first string and container. The check is switched off for the
// library's own functions only (harmless there: the result is only compared, never dereferenced); every
// other check stays on for them.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace Drex {

// RapidJSON's own allocator calls malloc directly, which would bypass the library's operator new and with
// it the memory accounting reported to the host. This one hands every block out through operator new.
class JsonHeapAllocator {
public:
    static constexpr bool kNeedFree = true;

    void* Malloc(size_t size) { return size != 0 ? ::operator new(size) : nullptr; }

    // RapidJSON passes the old block's size, so the copy never reads past it.
    void* Realloc(void* original, size_t originalSize, size_t newSize) {
        if (newSize == 0) {
            Free(original);
            return nullptr;
        }
        void* block = ::operator new(newSize);
        if (original != nullptr) {
            std::memcpy(block, original, originalSize < newSize ? originalSize : newSize);
            ::operator delete(original);
        }
        return block;
    }

    static void Free(void* pointer) { ::operator delete(pointer); }
};

}  // namespace Drex
