#pragma once
// Running one piece of work where a crash of the plugin ends only that work: in a child process of its
// own where the platform forks (POSIX), so that a signal, an abort, a sanitizer's report (a leak check
// runs at the child's exit) or a hang ends the child and is told to the parent; in this process where it
// does not (Windows), where such a run ends the whole program.
#include <exception>
#include <functional>
#include <string>

namespace KuaHost {

struct Isolated {
    bool completed = false;  // the work ran to its end, handed back its output and the child exited with 0
    std::string output;      // what the work returned (also when the child failed after handing it back)
    std::string problem;     // otherwise: how it ended ("killed by signal 11", "exit status 23", ...)
    std::string errors;      // the first part of what the child wrote to standard error
};

// Whether RunIsolated can give work a process of its own here.
bool IsolationAvailable();

// Runs work in a child process when isolate is true and isolation is available (the child has
// timeoutSeconds of real time), else in this process; an exception thrown by the work is a problem.
Isolated RunIsolated(const std::function<std::string()>& work, bool isolate, unsigned timeoutSeconds);

// Runs work in this process.
inline Isolated RunInProcess(const std::function<std::string()>& work) {
    Isolated result;
    try {
        result.output = work();
        result.completed = true;
    } catch (const std::exception& e) {
        result.problem = std::string("exception: ") + e.what();
    }
    return result;
}

}  // namespace KuaHost
