#pragma once
// The allow-list of the explorer and the random sessions: violations that are the plugin's intended
// behaviour, each with the reason. An allow-listed violation is reported but does not fail the run.
//
// Format (host/README.md): lines starting with '#' and empty lines are skipped. An entry is a line
//     <invariant> <pattern>
// followed by one or more indented lines (a space or a tab first) that give the reason. The pattern is
// matched against the violation's text after its invariant: "<what>", or "<what>: <detail>" when it has
// particulars; '*' stands for any run of characters, '?' for one, and it must fit the whole text.
#include <iosfwd>
#include <string>
#include <vector>

#include "host/invariants.h"

namespace KuaHost {

struct AllowEntry {
    std::string invariant;
    std::string pattern;
    std::string reason;
    int line = 0;  // of its first line in the file
};

class AllowList {
public:
    // Throws std::runtime_error naming the line of an entry without a reason or a reason without an entry.
    static AllowList Read(std::istream& in);
    static AllowList ReadFile(const std::string& path);

    // The first entry that allows the violation, or null.
    const AllowEntry* Find(const Violation& violation) const;
    const std::vector<AllowEntry>& Entries() const { return entries_; }

private:
    std::vector<AllowEntry> entries_;
};

// Whether text fits the whole pattern ('*' any run of characters, '?' one character).
bool GlobMatch(const std::string& pattern, const std::string& text);

}  // namespace KuaHost
