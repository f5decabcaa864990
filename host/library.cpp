#include "host/library.h"

#include <dlfcn.h>

namespace KuaHost::Library {
namespace {

#if defined(__SANITIZE_ADDRESS__)
#define KUA_HOST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KUA_HOST_UNDER_ASAN 1
#endif
#endif

// Under AddressSanitizer a closed library stays mapped: its reports then name the plugin's code, and what
// the plugin's static data holds (the C++ runtime's own buffers, for one) is not reported as leaked.
#if defined(KUA_HOST_UNDER_ASAN)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#endif

}  // namespace

void* Open(const std::string& path, std::string* error) {
    dlerror();
    void* library = dlopen(path.c_str(), kOpenFlags);
    if (library == nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : "unknown error";
    }
    return library;
}

void* Find(void* library, const std::string& name) {
    return dlsym(library, name.c_str());
}

void Close(void* library) {
    dlclose(library);
}

}  // namespace KuaHost::Library
