#pragma once
// What the explorer and the random sessions found: the violations of each run, told one per line, gathered
// into classes (one invariant and one kind of fault each) with the case that replays the first of them,
// and checked against the allow-list.
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "host/allow_list.h"
#include "host/invariants.h"
#include "host/isolate.h"

namespace KuaHost {

// The violations of an isolated run: those it handed back, and a crash when it did not end well.
std::vector<Violation> ViolationsOf(const Isolated& run);

// A crash told as a violation: the way the run ended, and the line of its standard error that names
// the fault (a sanitizer's report, a runtime error, the host's reason for stopping).
Violation CrashViolation(const Isolated& run);

class Findings {
public:
    Findings(const AllowList* allow, std::ostream& out) : allow_(allow), out_(out) {}

    // The violations of one run: each printed on a line of its own with where it happened and how to
    // replay it ("<prefix>: <where>: <VIOLATION|allowed> <invariant>: ..."), once per run and class.
    void Add(const std::string& prefix, const std::string& where, const std::string& replay,
             const std::vector<Violation>& violations);

    // One line per class: how often, allowed or not, and the replay of its first run.
    void PrintClasses(const std::string& prefix) const;
    size_t Violations() const { return violations_; }
    size_t Allowed() const { return allowed_; }
    size_t Unexplained() const { return violations_ - allowed_; }
    size_t Classes() const { return classes_.size(); }

private:
    struct Class {
        Violation first;
        std::string where;
        std::string replay;
        size_t runs = 0;
        const AllowEntry* allowed = nullptr;
    };
    const AllowList* allow_;
    std::ostream& out_;
    std::map<std::string, Class> classes_;  // by invariant, what and the allow-list entry
    size_t violations_ = 0;
    size_t allowed_ = 0;
};

}  // namespace KuaHost
