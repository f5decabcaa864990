// What the library gives back to the process when it is unloaded, so that a host that unloads and loads it
// again and again does not grow by what one load took for the life of the library: the value storage's
// regions, spare context and page provider, and the C++ runtime's emergency pool for exceptions.
//
// It runs as a static destructor: at dlclose on Linux; on Windows at process detach, under the loader lock,
// where it only frees memory (VirtualFree, the heap) and waits for nothing. The object below is given the
// first initialisation priority open to programs, so it is made before every other static object of the
// library and destroyed after all of them: trees of static objects are gone by then (a tree still alive
// keeps its pages and gives them back when it goes).
//
// Nothing refers to this file: a plugin library gets it because its static libraries are linked whole
// (kua_add_plugin); a program that links them the usual way leaves it out and keeps its storage to the end.
#include "sdk/binding/value_storage.h"
#include "sdk/platform/module.h"

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s release of its emergency exception pool (what valgrind calls at the end of a process).
void __freeres() noexcept;
}  // namespace __gnu_cxx
#endif

namespace {

void ReleaseRuntimeExceptionPool() {
#if defined(__GLIBCXX__)
    // A plugin library carries its own copy of the C++ runtime (linked statically), whose initialiser took
    // the pool (18.5 KB on i386) when the library was loaded; nothing else frees it. The pool of a runtime
    // of another module (a shared one) belongs to that module and is left alone. After this the runtime
    // serves a throw from the heap as always; only a throw whose allocation fails would need the pool, and
    // only destructors of static objects run from here on.
    static const char anchor = 0;
    if (Platform::SameModule(reinterpret_cast<const void*>(&__gnu_cxx::__freeres), &anchor)) {
        __gnu_cxx::__freeres();
    }
#endif
}

struct LibraryUnload {
    ~LibraryUnload() {
        Drex::ReleaseValueStorage();
        ReleaseRuntimeExceptionPool();
    }
};

[[gnu::init_priority(101)]] LibraryUnload g_libraryUnload;

}  // namespace
