// The plugin DLLs, the test plugin's and the product's, built by the same export machinery: one export under
// its undecorated name, nothing imported but system DLLs (the C++ runtime, libgcc and winpthreads are
// inside), the system services of the platform layer imported where they are called directly and only looked
// up where the library must run without them, and the frame's load-time initialisers linked in. Read from its
// PE tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/host/pe_tables.h"
#include "tests/host/plugin_libraries.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Not;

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

TEST_P(PluginExports, TheLoadTimeInitialisersOfTheFrameAreLinkedIn) {
    // Linked whole, the frame brings its static registrations along although nothing refers to them: the
    // processor-topology probe and the event-tracing providers made at load.
    const KuaTest::PeTables tables = KuaTest::ReadPeTables(GetParam().path);
    ASSERT_TRUE(tables.ok);
    if (tables.symbols.empty()) GTEST_SKIP() << "the DLL is stripped";
    EXPECT_TRUE(KuaTest::AnyNameContains(tables.symbols, "g_loadTimeTopology"));
    EXPECT_TRUE(KuaTest::AnyNameContains(tables.symbols, "g_loadTimeProviders"));
}

INSTANTIATE_TEST_SUITE_P(Libraries, PluginExports, testing::ValuesIn(KuaTest::PluginLibraries()),
                         KuaTest::PluginLibraryName);

}  // namespace
