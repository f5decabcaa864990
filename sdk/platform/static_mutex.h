#pragma once
// A mutex for objects of static storage that must be usable before any initialiser has run (constinit):
// std::mutex where its constructor is a constant expression; on Windows, whose thread library has none, a
// slim reader/writer lock taken exclusively (all zero when unlocked).
#if defined(_WIN32)
namespace Platform {

class StaticMutex {
public:
    constexpr StaticMutex() = default;
    StaticMutex(const StaticMutex&) = delete;
    StaticMutex& operator=(const StaticMutex&) = delete;

    void lock();
    void unlock();

private:
    void* lock_ = nullptr;  // the system's SRWLOCK, a pointer-sized word
};

}  // namespace Platform
#else
#include <mutex>

namespace Platform {
using StaticMutex = std::mutex;
}  // namespace Platform
#endif
