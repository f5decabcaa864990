// The plugin DLLs, the test plugin's and the product's, built by the same export machinery: one export under
// its undecorated name, nothing imported but system DLLs (the C++ runtime, libgcc and winpthreads are
// inside), the system services of the platform layer imported where they are called directly and only looked
// up where the library must run without them, and the frame's load-time initialisers linked in. Read from its
// PE tables. The product is shipped stripped, with its debug information in a file beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/host/debug_link.h"
#include "tests/host/pe_tables.h"
#include "tests/host/plugin_libraries.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::Not;
using testing::ResultOf;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The functions a DLL imports from one library, named in any case.
std::vector<std::string> ImportsFrom(const KuaTest::PeTables& tables, const std::string& library) {
    for (const auto& [name, functions] : tables.imports) {
        if (Lower(name) == library) return functions;
    }
    return {};
}

using KuaTest::PluginLibrary;

class PluginExports : public testing::TestWithParam<PluginLibrary> {};

TEST_P(PluginExports, OnlyTheEntryIsExportedAndOnlySystemDllsAreImported) {
    const KuaTest::PeTables tables = KuaTest::ReadPeTables(GetParam().path);
    ASSERT_TRUE(tables.ok) << "no PE tables read from " << GetParam().path;
    EXPECT_EQ(tables.machine, 0x14C) << "i386";
    EXPECT_EQ(tables.optionalMagic, 0x10B) << "PE32";
    EXPECT_NE(tables.characteristics & 0x2000, 0) << "a DLL";
    EXPECT_THAT(tables.exports, ElementsAre(GetParam().entry));

    std::vector<std::string> libraries;
    for (const auto& [name, functions] : tables.imports) libraries.push_back(Lower(name));
    // System DLLs only; Advapi32.dll is loaded at run time, not imported.
    for (const std::string& library : libraries) {
        EXPECT_TRUE(library == "kernel32.dll" || library == "msvcrt.dll" ||
                    library.rfind("api-ms-win-", 0) == 0)
            << library;
    }

    const std::vector<std::string> kernel = ImportsFrom(tables, "kernel32.dll");
    EXPECT_THAT(kernel, IsSupersetOf({"VirtualAlloc", "VirtualFree", "QueryPerformanceCounter",
                                      "QueryPerformanceFrequency", "GetLocalTime", "GetModuleFileNameA",
                                      "GetCurrentThreadId", "OutputDebugStringA", "LoadLibraryW",
                                      "GetProcAddress", "GetModuleHandleW"}));
    // Looked up by name, so that the library loads where they are missing.
    for (const char* lookedUp :
         {"VerifyVersionInfoA", "VerSetConditionMask", "GetLogicalProcessorInformation", "EventRegister",
          "EventWrite", "EventUnregister"}) {
        EXPECT_THAT(kernel, Not(Contains(lookedUp)));
    }
    EXPECT_THAT(ImportsFrom(tables, "msvcrt.dll"),
                IsSupersetOf({"malloc", "free", "realloc", "_strdup", "_msize"}));
}

// The symbols a DLL defines: its own, or those of the debug file its debug link names beside it.
std::vector<std::string> DefinedSymbols(const std::string& path) {
    const KuaTest::PeTables tables = KuaTest::ReadPeTables(path);
    KuaTest::DebugLink link;
    if (!tables.symbols.empty() || !KuaTest::ParseDebugLink(tables.debugLink, &link)) return tables.symbols;
    return KuaTest::ReadPeDebugTables(KuaTest::Beside(path, link.file)).symbols;
}

TEST_P(PluginExports, TheLoadTimeInitialisersOfTheFrameAreLinkedIn) {
    // Linked whole, the frame brings its static registrations along although nothing refers to them: the
    // processor-topology probe and the event-tracing providers made at load.
    ASSERT_TRUE(KuaTest::ReadPeTables(GetParam().path).ok);
    const std::vector<std::string> symbols = DefinedSymbols(GetParam().path);
    if (symbols.empty()) GTEST_SKIP() << "the DLL is stripped, with no debug file beside it";
    EXPECT_TRUE(KuaTest::AnyNameContains(symbols, "g_loadTimeTopology"));
    EXPECT_TRUE(KuaTest::AnyNameContains(symbols, "g_loadTimeProviders"));
}

#if defined(KUA_MATCHMAKING_DEBUG_PATH)
// What a host developer receives: the DLL without symbols or debug information (its export and import
// tables stay, the test above reads them), linked to the file beside it that keeps them.
TEST(ProductFile, IsStrippedAndLinkedToItsDebugFileBesideIt) {
    const std::string library = KUA_MATCHMAKING_PLUGIN_PATH;
    const std::string debugFile = KUA_MATCHMAKING_DEBUG_PATH;
    const KuaTest::PeTables stripped = KuaTest::ReadPeTables(library);
    ASSERT_TRUE(stripped.ok) << library;
    EXPECT_THAT(stripped.symbols, IsEmpty());
    EXPECT_THAT(stripped.sections, Not(Contains(ResultOf(KuaTest::IsDebugSection, true))));

    EXPECT_TRUE(KuaTest::LinksTo(stripped.debugLink, library, debugFile));

    const KuaTest::PeTables debug = KuaTest::ReadPeDebugTables(debugFile);
    ASSERT_TRUE(debug.ok) << debugFile;
    EXPECT_THAT(debug.sections, IsSupersetOf({".debug_info", ".debug_line"}));
    EXPECT_THAT(debug.symbols, Contains("_load_kua_matchmaking"));
    EXPECT_TRUE(KuaTest::AnyNameContains(debug.symbols, "MatchmakingPlugin"));
}
#endif

INSTANTIATE_TEST_SUITE_P(Libraries, PluginExports, testing::ValuesIn(KuaTest::PluginLibraries()),
                         KuaTest::PluginLibraryName);

}  // namespace
