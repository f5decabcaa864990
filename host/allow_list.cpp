/*
 * Parses the allow-list text into entries and finds the entry that covers a violation. Reading is
 * driven by indentation: a flush line opens an entry, and the indented lines after it extend the
 * reason of the entry opened last. A line that fits neither role, or an entry left without a
 * reason, throws, so a caller gets the whole list or none of it.
 */
#include "host/allow_list.h"

#include <fstream>
#include <istream>
#include <stdexcept>

namespace KuaHost {

namespace {

std::string Trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
    // Iterative, with one backtrack point: linear in practice, never exponential.
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing, and mark keeps the text position where its run
            // ends. A later mismatch comes back to it and lengthens the run by one: for "a*c" on
            // "abcc", mark goes from 1 to 2 and then to 3, where the last c fits.
            star = p++;
            mark = t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

AllowList AllowList::Read(std::istream& in) {
    AllowList list;
    std::string line;
    int number = 0;
    // The reason follows its entry, so an entry can be judged only when the next one starts or the
    // input ends.
    auto finish = [&] {
        if (!list.entries_.empty() && list.entries_.back().reason.empty()) {
            throw std::runtime_error("allow-list line " + std::to_string(list.entries_.back().line) +
                                     ": an entry needs a reason on the indented lines below it");
        }
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string text = Trimmed(line);
        // Tested before the indentation, so blank lines and indented '#' lines neither end a
        // reason nor join it.
        if (text.empty() || text[0] == '#') continue;
        if (line[0] == ' ' || line[0] == '\t') {
            if (list.entries_.empty()) {
                throw std::runtime_error("allow-list line " + std::to_string(number) +
                                         ": a reason without an entry above it");
            }
            std::string& reason = list.entries_.back().reason;
            reason += (reason.empty() ? "" : " ") + text;
            continue;
        }
        finish();
        // The text is trimmed, so a blank found here has a pattern after it.
        const size_t space = text.find_first_of(" \t");
        if (space == std::string::npos) {
            throw std::runtime_error("allow-list line " + std::to_string(number) +
                                     ": an entry is an invariant and a pattern");
        }
        list.entries_.push_back({text.substr(0, space), Trimmed(text.substr(space)), "", number});
    }
    finish();
    return list;
}

AllowList AllowList::ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the allow-list " + path);
    return Read(in);
}

const AllowEntry* AllowList::Find(const Violation& violation) const {
    const std::string text = violation.what + (violation.detail.empty() ? "" : ": " + violation.detail);
    for (const AllowEntry& entry : entries_) {
        if (entry.invariant == violation.invariant && GlobMatch(entry.pattern, text)) return &entry;
    }
    return nullptr;
}

}  // namespace KuaHost
