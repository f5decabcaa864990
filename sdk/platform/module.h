#pragma once
// Which loaded module (executable or shared library) code belongs to.

namespace Platform {

// Whether the two addresses lie in the same loaded module; false when either lies in none.
bool SameModule(const void* a, const void* b);

}  // namespace Platform
