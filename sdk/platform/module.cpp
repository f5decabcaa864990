#include "sdk/platform/module.h"

#include <dlfcn.h>

namespace Platform {

bool SameModule(const void* a, const void* b) {
    Dl_info first{}, second{};
    if (dladdr(a, &first) == 0 || dladdr(b, &second) == 0) return false;
    return first.dli_fbase != nullptr && first.dli_fbase == second.dli_fbase;
}

}  // namespace Platform
