// The plugin library files, the test plugin's and the product's, built by the same export machinery: only
// the entry is exported, the C++ runtime and the allocation hooks are inside, and the frame's load-time
// initialisers are linked in. Read from their ELF tables. The product is shipped stripped, with its debug
// information in a file beside it.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/host/debug_link.h"
#include "tests/host/plugin_libraries.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Not;
using testing::ResultOf;

using KuaTest::PluginLibrary;

class PluginExports : public testing::TestWithParam<PluginLibrary> {};

struct DynamicSymbol {
    std::string name;
    bool defined;
    unsigned binding;
};

struct DynamicTables {
    std::vector<DynamicSymbol> symbols;
    std::vector<std::string> needed;    // DT_NEEDED libraries
    std::vector<std::string> defined;   // every defined symbol of .symtab (when not stripped)
    std::vector<std::string> sections;  // section names
    std::vector<char> debugLink;        // the content of .gnu_debuglink, when there is one
};

// Reads the .dynsym and .symtab tables, the needed libraries and the section names of a 32-bit ELF file.
DynamicTables ReadDynamicTables(const std::string& path) {
    const std::vector<char> bytes = KuaTest::ReadFileBytes(path);
    DynamicTables out;
    if (bytes.size() < sizeof(Elf32_Ehdr)) return out;
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS32)
        return out;
    auto section = [&](size_t index) {
        Elf32_Shdr s;
        std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    const Elf32_Shdr names = section(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf32_Shdr table = section(i);
        const Elf32_Shdr strings = section(table.sh_link);
        const std::string name = bytes.data() + names.sh_offset + table.sh_name;
        out.sections.push_back(name);
        if (name == ".gnu_debuglink") {
            out.debugLink.assign(bytes.begin() + table.sh_offset, bytes.begin() + table.sh_offset + table.sh_size);
        }
        if (table.sh_type == SHT_DYNSYM) {
            for (size_t k = 1; k < table.sh_size / sizeof(Elf32_Sym); ++k) {
                Elf32_Sym symbol;
                std::memcpy(&symbol, bytes.data() + table.sh_offset + k * sizeof(Elf32_Sym), sizeof symbol);
                out.symbols.push_back({bytes.data() + strings.sh_offset + symbol.st_name,
                                       symbol.st_shndx != SHN_UNDEF,
                                       static_cast<unsigned>(ELF32_ST_BIND(symbol.st_info))});
            }
        } else if (table.sh_type == SHT_SYMTAB) {
            for (size_t k = 1; k < table.sh_size / sizeof(Elf32_Sym); ++k) {
                Elf32_Sym symbol;
                std::memcpy(&symbol, bytes.data() + table.sh_offset + k * sizeof(Elf32_Sym), sizeof symbol);
                if (symbol.st_shndx != SHN_UNDEF)
                    out.defined.push_back(bytes.data() + strings.sh_offset + symbol.st_name);
            }
        } else if (table.sh_type == SHT_DYNAMIC) {
            for (size_t k = 0; k < table.sh_size / sizeof(Elf32_Dyn); ++k) {
                Elf32_Dyn entry;
                std::memcpy(&entry, bytes.data() + table.sh_offset + k * sizeof(Elf32_Dyn), sizeof entry);
                if (entry.d_tag == DT_NEEDED)
                    out.needed.push_back(bytes.data() + strings.sh_offset + entry.d_un.d_val);
            }
        }
    }
    return out;
}

TEST_P(PluginExports, OnlyTheEntryIsExportedAndAllocationStaysInside) {
    const DynamicTables tables = ReadDynamicTables(GetParam().path);
    const auto& symbols = tables.symbols;
    ASSERT_FALSE(symbols.empty()) << "no dynamic symbols read from " << GetParam().path;
    std::vector<std::string> exported;
    std::vector<std::string> imported;
    for (const DynamicSymbol& symbol : symbols) {
        if (symbol.binding == STB_LOCAL) continue;
        (symbol.defined ? exported : imported).push_back(symbol.name);
    }
    EXPECT_THAT(exported, ElementsAre(GetParam().entry));
    // operator new and delete, in any form, are the library's own: none comes from outside.
    for (const std::string& name : imported) {
        EXPECT_FALSE(name.rfind("_Znw", 0) == 0 || name.rfind("_Zna", 0) == 0 || name.rfind("_Zdl", 0) == 0 ||
                     name.rfind("_Zda", 0) == 0)
            << name;
    }
    // The C++ runtime is linked in, not needed from the loading program's.
    ASSERT_FALSE(tables.needed.empty());
    for (const std::string& library : tables.needed) {
        EXPECT_EQ(library.find("libstdc++"), std::string::npos) << library;
        EXPECT_EQ(library.find("libgcc_s"), std::string::npos) << library;
    }
}

// The symbols a library defines: its own, or those of the debug file its debug link names beside it.
std::vector<std::string> DefinedSymbols(const std::string& path) {
    const DynamicTables tables = ReadDynamicTables(path);
    KuaTest::DebugLink link;
    if (!tables.defined.empty() || !KuaTest::ParseDebugLink(tables.debugLink, &link)) return tables.defined;
    return ReadDynamicTables(KuaTest::Beside(path, link.file)).defined;
}

TEST_P(PluginExports, TheLoadTimeInitialisersOfTheFrameAreLinkedIn) {
    // Linked whole, the frame brings its static registrations along although nothing refers to them: the
    // processor-topology probe and the event-tracing providers made at load.
    const std::vector<std::string> defined = DefinedSymbols(GetParam().path);
    if (defined.empty()) GTEST_SKIP() << "the library is stripped, with no debug file beside it";
    EXPECT_TRUE(KuaTest::AnyNameContains(defined, "g_loadTimeTopology"));
    EXPECT_TRUE(KuaTest::AnyNameContains(defined, "g_loadTimeProviders"));
}

#if defined(KUA_MATCHMAKING_DEBUG_PATH)
// What a host developer receives: the library without symbols or debug information (its dynamic symbols
// stay, the exports test reads them), linked to the file beside it that keeps them.
TEST(ProductFile, IsStrippedAndLinkedToItsDebugFileBesideIt) {
    const std::string library = KUA_MATCHMAKING_PLUGIN_PATH;
    const std::string debugFile = KUA_MATCHMAKING_DEBUG_PATH;
    const DynamicTables stripped = ReadDynamicTables(library);
    ASSERT_FALSE(stripped.sections.empty()) << library;
    EXPECT_THAT(stripped.sections, Not(Contains(".symtab")));
    EXPECT_THAT(stripped.sections, Not(Contains(ResultOf(KuaTest::IsDebugSection, true))));
    EXPECT_TRUE(stripped.defined.empty());

    EXPECT_TRUE(KuaTest::LinksTo(stripped.debugLink, library, debugFile));

    const DynamicTables debug = ReadDynamicTables(debugFile);
    EXPECT_THAT(debug.sections, IsSupersetOf({".debug_info", ".debug_line", ".symtab"}));
    EXPECT_THAT(debug.defined, Contains("load_kua_matchmaking"));
    EXPECT_TRUE(KuaTest::AnyNameContains(debug.defined, "MatchmakingPlugin"));
}
#endif

INSTANTIATE_TEST_SUITE_P(Libraries, PluginExports, testing::ValuesIn(KuaTest::PluginLibraries()),
                         KuaTest::PluginLibraryName);

}  // namespace
