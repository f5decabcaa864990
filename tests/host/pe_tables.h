#pragma once
// The tables of a 32-bit PE image (a DLL) that tell what it exports, what it imports, which symbols it
// defines and which sections it has, read from the file's bytes. Every offset is checked against the
// file: a damaged image gives empty tables, with ok false.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace KuaTest {

struct PeTables {
    bool ok = false;
    uint16_t machine = 0;                                     // 0x14C for i386
    uint16_t characteristics = 0;                             // 0x2000 for a DLL
    uint16_t optionalMagic = 0;                               // 0x10B for PE32
    std::vector<std::string> exports;                         // exported names
    std::map<std::string, std::vector<std::string>> imports;  // DLL name (as written) -> function names
    std::vector<std::string> symbols;                         // the COFF symbol table's names, when kept
    std::vector<std::string> sections;                        // section names, long ones resolved
    std::vector<char> debugLink;                              // the content of .gnu_debuglink, if any
};

class PeReader {
public:
    // A file that can't be opened leaves bytes_ empty, so the first U16 in Read fails and ok stays
    // false.
    explicit PeReader(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // A debug file (objcopy --only-keep-debug) keeps the image's headers, sections and symbols, but not the
    // sections' contents: its export and import tables are not read (imageTables false).
    PeTables Read(bool imageTables = true) {
        PeTables out;
        uint32_t pe = 0;
        if (!U16(0, &word_) || word_ != 0x5A4D || !U32(0x3C, &pe) || !U32(pe, &value_) || value_ != 0x4550)
            return out;
        const uint32_t coff = pe + 4;
        uint16_t sections = 0;
        uint16_t optionalSize = 0;
        uint32_t symbolTable = 0;
        uint32_t symbolCount = 0;
        if (!U16(coff, &out.machine) || !U16(coff + 2, &sections) || !U32(coff + 8, &symbolTable) ||
            !U32(coff + 12, &symbolCount) || !U16(coff + 16, &optionalSize) ||
            !U16(coff + 18, &out.characteristics)) {
            return out;
        }
        const uint32_t optional = coff + 20;
        if (!U16(optional, &out.optionalMagic) || out.optionalMagic != 0x10B) return out;
        uint32_t exportRva = 0;
        uint32_t importRva = 0;
        if (!U32(optional + 96, &exportRva) || !U32(optional + 104, &importRva)) return out;
        const uint32_t sectionTable = optional + optionalSize;
        // Long section names are "/" and an offset into the string table behind the symbol table.
        const uint64_t strings = symbolTable + 18ull * symbolCount;
        for (uint16_t i = 0; i < sections; ++i) {
            Section s;
            const uint32_t at = sectionTable + i * 40u;
            char shortName[9] = {};
            if (!Copy(at, shortName, 8) || !U32(at + 8, &s.virtualSize) || !U32(at + 12, &s.rva) ||
                !U32(at + 16, &s.rawSize) || !U32(at + 20, &s.rawOffset)) {
                return out;
            }
            std::string name = shortName;
            if (name.size() > 1 && name[0] == '/') {
                if (symbolTable == 0 || !Text(strings + std::strtoul(name.c_str() + 1, nullptr, 10), &name))
                    return out;
            }
            if (name == ".gnu_debuglink") {
                const uint32_t size = s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
                if (!Copy(s.rawOffset, nullptr, size)) return out;
                out.debugLink.assign(bytes_.begin() + s.rawOffset, bytes_.begin() + s.rawOffset + size);
            }
            out.sections.push_back(name);
            sections_.push_back(s);
        }
        if (imageTables && exportRva != 0 && !ReadExports(exportRva, &out)) return out;
        if (imageTables && importRva != 0 && !ReadImports(importRva, &out)) return out;
        if (symbolTable != 0 && !ReadSymbols(symbolTable, symbolCount, &out)) return out;
        out.ok = true;
        return out;
    }

private:
    struct Section {
        uint32_t virtualSize = 0;
        uint32_t rva = 0;
        uint32_t rawSize = 0;
        uint32_t rawOffset = 0;
    };

    bool U16(uint64_t offset, uint16_t* v) const { return Copy(offset, v, 2); }
    bool U32(uint64_t offset, uint32_t* v) const { return Copy(offset, v, 4); }
    // Copies n bytes at offset into v; with v null, only tells whether they are inside the file.
    bool Copy(uint64_t offset, void* v, size_t n) const {
        if (offset > bytes_.size() || bytes_.size() - offset < n) return false;
        if (v != nullptr) std::memcpy(v, bytes_.data() + offset, n);
        return true;
    }
    // The file offset of an address of the loaded image; false when no section holds it.
    bool FileOffset(uint32_t rva, uint32_t* offset) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva - s.rva < s.rawSize) {
                *offset = s.rawOffset + (rva - s.rva);
                return true;
            }
        }
        return false;
    }
    bool Text(uint64_t offset, std::string* text) const {
        if (offset >= bytes_.size()) return false;
        const char* start = bytes_.data() + offset;
        const void* end = std::memchr(start, '\0', bytes_.size() - offset);
        if (end == nullptr) return false;
        text->assign(start, static_cast<const char*>(end));
        return true;
    }
    bool TextAt(uint32_t rva, std::string* text) const {
        uint32_t offset = 0;
        return FileOffset(rva, &offset) && Text(offset, text);
    }

    bool ReadExports(uint32_t rva, PeTables* out) const {
        uint32_t at = 0;
        uint32_t names = 0;
        uint32_t nameTable = 0;
        // Offset 24 holds the number of names and 32 the address of their table. Functions
        // exported by ordinal alone have no entry there and so don't appear in exports.
        if (!FileOffset(rva, &at) || !U32(at + 24, &names) || !U32(at + 32, &nameTable)) return false;
        uint32_t table = 0;
        if (names != 0 && !FileOffset(nameTable, &table)) return false;
        for (uint32_t i = 0; i < names; ++i) {
            uint32_t nameRva = 0;
            std::string name;
            if (!U32(table + 4ull * i, &nameRva) || !TextAt(nameRva, &name)) return false;
            out->exports.push_back(name);
        }
        return true;
    }

    bool ReadImports(uint32_t rva, PeTables* out) const {
        uint32_t at = 0;
        if (!FileOffset(rva, &at)) return false;
        for (;; at += 20) {
            uint32_t lookup = 0;
            uint32_t nameRva = 0;
            uint32_t thunks = 0;
            if (!U32(at, &lookup) || !U32(at + 12, &nameRva) || !U32(at + 16, &thunks)) return false;
            // A descriptor without a name address ends the list, which carries no count.
            if (nameRva == 0) return true;
            std::string library;
            if (!TextAt(nameRva, &library)) return false;
            // Indexing creates the entry even if no functions follow, and a second descriptor with
            // the same name adds to the same list.
            std::vector<std::string>& functions = out->imports[library];
            uint32_t entry = 0;
            // The lookup table is optional; when its address is zero, the names are read from the
            // thunk table instead.
            if (!FileOffset(lookup != 0 ? lookup : thunks, &entry)) return false;
            for (;; entry += 4) {
                uint32_t thunk = 0;
                if (!U32(entry, &thunk)) return false;
                if (thunk == 0) break;
                // The top bit marks an import by number: 0x80000010 is stored as "#16".
                if (thunk & 0x80000000u) {
                    functions.push_back("#" + std::to_string(thunk & 0xFFFFu));  // by ordinal
                    continue;
                }
                std::string name;
                if (!TextAt(thunk + 2, &name)) return false;  // after the two-byte hint
                functions.push_back(name);
            }
        }
    }

    bool ReadSymbols(uint32_t offset, uint32_t count, PeTables* out) const {
        // The string table comes straight after the 18-byte symbol records, and long-name offsets
        // count from its start.
        const uint64_t strings = offset + 18ull * count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t at = offset + 18ull * i;
            // The ninth byte stays zero, ending a name that fills all 8.
            char shortName[9] = {};
            uint8_t auxiliary = 0;
            if (!Copy(at, shortName, 8) || !Copy(at + 17, &auxiliary, 1)) return false;
            uint32_t zeroes = 0;
            uint32_t longName = 0;
            std::memcpy(&zeroes, shortName, 4);
            std::memcpy(&longName, shortName + 4, 4);
            std::string name;
            // Four zero bytes at the front mean the name is in the string table, at the offset
            // held in the next four.
            if (zeroes == 0) {
                if (!Text(strings + longName, &name)) return false;
            } else {
                name = shortName;
            }
            out->symbols.push_back(name);
            // Auxiliary records share the numbering but aren't symbols. With one after record 5, i
            // becomes 6 here and the loop moves on to 7.
            i += auxiliary;
        }
        return true;
    }

    std::vector<char> bytes_;
    std::vector<Section> sections_;
    uint16_t word_ = 0;
    uint32_t value_ = 0;
};

inline PeTables ReadPeTables(const std::string& path) {
    return PeReader(path).Read();
}

// The sections and symbols of a DLL's debug file.
inline PeTables ReadPeDebugTables(const std::string& path) {
    return PeReader(path).Read(false);
}

}  // namespace KuaTest
