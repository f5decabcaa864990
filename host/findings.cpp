/*
 * Turns the outcome of isolated runs into violations and sorts them into classes. ViolationsOf
 * reads those the run printed and, if it did not complete, adds the one CrashViolation builds from
 * its error output; Findings::Add then prints, counts and files them, and PrintClasses sums up at
 * the end. A class is keyed by the invariant and the message, so a message must stay the same from
 * run to run: addresses and other changing parts belong in the detail.
 */
#include "host/findings.h"

#include <ostream>
#include <set>
#include <sstream>

#include "host/checked_run.h"

namespace KuaHost {

namespace {

// Blank lines are dropped, so the three lines that CrashViolation quotes are not spent on them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(line);
    }
    return out;
}

// "/path/to/file.cpp:12:5: runtime error: x" gives "file.cpp:12: runtime error: x".
std::string RuntimeError(const std::string& line) {
    // The caller has already found the marker in the line; without it the last substr would throw.
    const size_t at = line.find("runtime error: ");
    std::string location = line.substr(0, at);
    while (!location.empty() && (location.back() == ' ' || location.back() == ':')) location.pop_back();
    const size_t slash = location.find_last_of("/\\");
    if (slash != std::string::npos) location = location.substr(slash + 1);
    const size_t column = location.rfind(':');
    // Cuts the last number only while another colon remains: "file.cpp:12:5" becomes
    // "file.cpp:12", and "file.cpp:12" keeps its line. The folders went first, so a drive letter's
    // colon is not counted.
    if (column != std::string::npos && location.find(':') != column) location = location.substr(0, column);
    return (location.empty() ? "" : location + ": ") + line.substr(at);
}

// The first frame of a sanitizer's stack that is not an allocator or the sanitizer itself.
std::string FirstFrame(const std::vector<std::string>& lines, size_t from) {
    // Looks at no more than 12 lines, so a report without a usable frame does not borrow one from
    // a stack much further down.
    for (size_t i = from; i < lines.size() && i < from + 12; ++i) {
        const size_t in = lines[i].find(" in ");
        if (lines[i].find('#') == std::string::npos || in == std::string::npos) continue;
        const std::string frame = lines[i].substr(in + 4);
        if (frame.rfind("malloc", 0) == 0 || frame.rfind("operator new", 0) == 0 ||
            frame.rfind("calloc", 0) == 0 || frame.rfind("realloc", 0) == 0 || frame.rfind("__", 0) == 0 ||
            frame.rfind("std::", 0) == 0 || frame.find("llocat") != std::string::npos)
            continue;
        // Drops arguments and source position: "Foo::Bar(int) /src/a.cpp:3" gives "Foo::Bar".
        // Without a parenthesis the name ends at the first space.
        const size_t paren = frame.find('(');
        return frame.substr(0, paren == std::string::npos ? frame.find(' ') : paren);
    }
    return "";
}

}  // namespace

Violation CrashViolation(const Isolated& run) {
    const std::vector<std::string> lines = Lines(run.errors);
    std::string named;
    std::string frame;
    // Stops at the first line that names a fault; what follows is often a consequence of it.
    for (size_t i = 0; i < lines.size() && named.empty(); ++i) {
        const std::string& line = lines[i];
        if (line.find("runtime error: ") != std::string::npos) {
            named = RuntimeError(line);
        } else if (const size_t at = line.find("ERROR: ");
                   at != std::string::npos && line.find("Sanitizer") != std::string::npos) {
            // Skips the 7 characters of "ERROR: " and ends before " on ", so "AddressSanitizer:
            // heap-use-after-free on address 0x..." loses the address, which would make a new
            // class in each run.
            named = line.substr(at + 7);
            const size_t on = named.find(" on ");
            if (on != std::string::npos) named = named.substr(0, on);
            for (size_t j = i + 1; j < lines.size() && frame.empty(); ++j) {
                if (lines[j].find("leak of") != std::string::npos ||
                    lines[j].find("READ of") != std::string::npos ||
                    lines[j].find("WRITE of") != std::string::npos ||
                    lines[j].find(" #0 ") != std::string::npos)
                    frame = FirstFrame(lines, j + 1);
            }
        } else if (line.rfind("kua-host: ", 0) == 0 || line.rfind("exception: ", 0) == 0 ||
                   line.rfind("terminate called", 0) == 0) {
            named = line;
        }
    }
    Violation v;
    v.invariant = "crash";
    v.what = run.problem.empty() ? "the run did not end" : run.problem;
    if (!named.empty()) v.what += ": " + named;
    // Where the fault struck tells faults apart; which of its blocks a leak lists first does not.
    const bool leak = named.find("LeakSanitizer") != std::string::npos;
    if (!frame.empty() && !leak) v.what += " (" + frame + ")";
    std::string detail = leak && !frame.empty() ? "first block from " + frame + " | " : "";
    for (size_t i = 0; i < lines.size() && i < 3; ++i) detail += (i ? " | " : "") + lines[i];
    if (leak) {
        for (const std::string& line : lines) {
            if (line.find("SUMMARY: ") != std::string::npos)
                detail += " | " + line.substr(line.find("SUMMARY: "));
        }
    }
    // The detail is shown but is no part of the class key, so cutting it to 400 characters cannot
    // merge two faults.
    v.detail = detail.size() > 400 ? detail.substr(0, 400) + "..." : detail;
    return v;
}

std::vector<Violation> ViolationsOf(const Isolated& run) {
    std::vector<Violation> out = ParseViolations(run.output);
    if (!run.completed) out.push_back(CrashViolation(run));
    return out;
}

void Findings::Add(const std::string& prefix, const std::string& where, const std::string& replay,
                   const std::vector<Violation>& violations) {
    std::set<std::string> seen;
    for (const Violation& v : violations) {
        // Leaves out the detail: a run that breaks one rule ten times with the same message prints
        // and counts it once, keeping the first.
        const std::string key = v.invariant + ": " + v.what;
        if (!seen.insert(key).second) continue;
        const AllowEntry* allowed = allow_ ? allow_->Find(v) : nullptr;
        ++violations_;
        if (allowed) ++allowed_;
        out_ << prefix << ": " << where << ": " << (allowed ? "allowed " : "VIOLATION ") << v.Text()
             << std::endl;
        // Allowed and unexplained violations of one kind are classes of their own.
        Class& c = classes_[key + (allowed ? "\n" + std::to_string(allowed->line) : "")];
        // The first run to reach a class supplies its example and replay; later ones only raise
        // the count.
        if (c.runs++ == 0) {
            c.first = v;
            c.where = where;
            c.replay = replay;
            c.allowed = allowed;
        }
    }
}

// Goes in the order of the map's keys, so the same findings print in the same order whatever order
// the runs came in.
void Findings::PrintClasses(const std::string& prefix) const {
    for (const auto& [key, c] : classes_) {
        out_ << prefix << ": class " << (c.allowed ? "(allowed) " : "") << c.first.invariant << ": "
             << c.first.what << " -- " << c.runs << (c.runs == 1 ? " run" : " runs") << "; first: " << c.where
             << std::endl;
        if (c.allowed) {
            out_ << prefix << ":     allow-list line " << c.allowed->line << ": " << c.allowed->reason
                 << std::endl;
        } else {
            out_ << prefix << ":     replay: " << c.replay << std::endl;
        }
    }
}

}  // namespace KuaHost
