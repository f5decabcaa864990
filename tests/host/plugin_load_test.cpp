// The test plugin through the real boundary: the shared library loaded with dlopen by the simulated host
// (and the same sources linked into this program), its entry, version check, callbacks and exports.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/host/test_plugin/test_plugin.h"

extern "C" void KUA_HOST_CALL load_kua_test_plugin_linked(PluginHostInfo* info);

namespace {

using KuaHost::EntryKind;
using KuaHost::Host;
using KuaHost::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

constexpr const char* kExport = "load_kua_test_plugin";

// Both forms of the plugin: the shared library, and the sources linked into this test program.
enum class Form { Library, Linked };

bool LoadPlugin(Host& host, Form form, KuaHost::ApiVersion version = {}) {
    if (form == Form::Library) return host.Load(KUA_TEST_PLUGIN_PATH, kExport, version);
    return host.Load(&load_kua_test_plugin_linked, version);
}

std::string FormName(const testing::TestParamInfo<Form>& info) {
    return info.param == Form::Library ? "Library" : "Linked";
}

class PluginLoadTest : public testing::TestWithParam<Form> {
protected:
    Host host_;
};

TEST_P(PluginLoadTest, TheEntryAnswersWithItsVersionCallbacksInstanceAndShortName) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam(), {18, 3, 1})) << host_.LastError();
    // The record is packed: each word is read by value ("+") rather than bound to a reference.
    const PluginHostInfo& info = host_.Info();
    EXPECT_EQ(+info.apiMajor, 18u);
    EXPECT_EQ(+info.apiMinor, 0u);
    EXPECT_EQ(+info.apiPatch, 0u);
    ASSERT_NE(+info.callbacks, nullptr);
    EXPECT_NE(+info.instance, nullptr);
    EXPECT_STREQ(info.shortName, "kua-test-plugin");
    EXPECT_NE(+info.description, nullptr);
    EXPECT_EQ(host_.ShortName(), "kua-test-plugin");
    EXPECT_THAT(host_.Failures(), IsEmpty());

    const auto loads = host_.Entries(EntryKind::Load);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_THAT(loads[0].ToString(), HasSubstr("-> plugin 18.0.0 name=\"kua-test-plugin\""));
}

TEST_P(PluginLoadTest, TheDescriptionListsTheHostTypesAndEventsAndThePluginsApi) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam()));
    const KuaHost::ApiDescription& description = host_.Description();
    EXPECT_THAT(description.problems, IsEmpty());
    for (const char* name :
         {"PluginManagerState", "PluginManagerResource", "PluginResourceEventType", "PluginResourceEvent",
          "PluginLcdsEvent", "PluginLcdsResponse", "PluginServiceProxyResponse"}) {
        const KuaHost::ApiType* type = description.FindType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_THAT(type->tags, ElementsAre("dclient")) << name;
    }
    for (const char* name : {"OnJsonApiEvent", "OnLcdsEvent", "OnServiceProxyUuidEvent",
                             "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"}) {
        const KuaHost::ApiEvent* event = description.FindEvent(name);
        ASSERT_NE(event, nullptr) << name;
        EXPECT_THAT(event->tags, ElementsAre("dclient")) << name;
    }
    // The plugin's own records carry its API name as prefix; its routes carry its API tags.
    EXPECT_NE(description.FindType("KuaTestPluginTestCommand"), nullptr);
    const KuaHost::ApiEndpoint* status = description.Find("GET", "/kua-test-plugin/v1/status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->name, "GetKuaTestPluginV1Status");
    EXPECT_THAT(status->tags, ElementsAre("Plugins", "Plugin kua-test-plugin"));
    EXPECT_EQ(status->resultTypeName, "KuaTestPluginTestStatus");
}

TEST_P(PluginLoadTest, CompatibleHostVersionsAreAccepted) {
    const KuaHost::ApiVersion accepted[] = {{18, 0, 0}, {18, 0, 7}, {18, 3, 0}, {18, 3, 1}};
    for (const KuaHost::ApiVersion& version : accepted) {
        Host host;
        EXPECT_TRUE(LoadPlugin(host, GetParam(), version)) << version.ToString() << ": " << host.LastError();
    }
}

using PluginVersionDeathTest = PluginLoadTest;

TEST_P(PluginVersionDeathTest, AnIncompatibleHostVersionStopsTheProcessAfterTheAssertion) {
    for (const KuaHost::ApiVersion version : {KuaHost::ApiVersion{17, 9, 9}, KuaHost::ApiVersion{19, 0, 0}}) {
        EXPECT_DEATH(LoadPlugin(host_, GetParam(), version),
                     "Assertion failed!(.|\n)*Expression: VTZ-EECF0606")
            << version.ToString();
    }
}

TEST_P(PluginLoadTest, InitConnectsAndRunsOnStart) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam()));
    EXPECT_TRUE(host_.Init());
    std::vector<std::string> subscribed;
    for (const auto& entry : host_.Entries(EntryKind::Subscribe)) {
        subscribed.push_back(entry.name + "/" + std::to_string(entry.flag));
    }
    EXPECT_THAT(subscribed, ElementsAre("OnServiceProxyUuidEvent/1", "OnServiceProxyMethodEvent/1",
                                        "OnServiceProxyAsyncEvent/1", "OnKuaTestPluginCommand/0"));
    // Logging goes to the host now: the bare message, at its level.
    const auto logs = host_.Entries(EntryKind::Log);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].name, "kua-test-plugin: started 1");
    EXPECT_EQ(logs[0].level, 3);
    EXPECT_EQ(logs[0].depth, 1);
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

TEST_P(PluginLoadTest, ASecondInitRunsOnStartAgainAndKeepsLoggingToTheHost) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam()));
    ASSERT_TRUE(host_.Init());
    host_.ClearRecord();
    ASSERT_TRUE(host_.Init());
    EXPECT_THAT(host_.LogTexts(), ElementsAre("kua-test-plugin: started 2"));
    EXPECT_EQ(host_.Entries(EntryKind::Subscribe).size(), 4u);
    // Still one subscriber per name: the host saw the same callback and user data again.
    EXPECT_EQ(host_.Subscriptions().size(), 4u);
    EXPECT_THAT(host_.Failures(), IsEmpty());
}

TEST_P(PluginLoadTest, InitGivesWhatOnStartGives) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam()));
    ASSERT_TRUE(host_.Init());
    host_.Deliver(KuaTest::kCommandEvent, Value::FromJson(R"({"command":"fail-next-start"})"));
    EXPECT_FALSE(host_.Init());
    EXPECT_TRUE(host_.Init());
}

TEST_P(PluginLoadTest, GetMemoryStatsWritesTheCountersAndTwoZeroWords) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam()));
    const auto before = host_.MemoryStats();
    ASSERT_TRUE(host_.Init());
    const auto after = host_.MemoryStats();
    for (const auto& words : {before, after}) {
        EXPECT_EQ(words[12], 0u);
        EXPECT_EQ(words[13], 0u);
        for (size_t i = 0; i < 12; ++i) EXPECT_NE(words[i], 0xA5A5A5A5u) << "word " << i << " not written";
    }
    auto counter = [](const std::array<uint32_t, 14>& words, size_t index) {
        return static_cast<uint64_t>(words[2 * index]) | static_cast<uint64_t>(words[2 * index + 1]) << 32;
    };
    // The plugin allocated while it loaded and while it started.
    EXPECT_GT(counter(before, 3), 0u);
    EXPECT_GT(counter(after, 3), counter(before, 3));
    EXPECT_GE(counter(after, 2), counter(after, 4));  // bytes allocated >= bytes freed
    EXPECT_GE(counter(after, 0), 1u);                 // a peak was reached
}

TEST_P(PluginLoadTest, ShutdownUnsubscribesEverythingAndDestroysThePlugin) {
    ASSERT_TRUE(LoadPlugin(host_, GetParam()));
    ASSERT_TRUE(host_.Init());
    host_.Shutdown();
    EXPECT_THAT(host_.Subscriptions(), IsEmpty());
    EXPECT_EQ(host_.Entries(EntryKind::Unsubscribe).size(), 4u);
    EXPECT_THAT(host_.LogTexts(),
                ElementsAre("kua-test-plugin: started 1", "kua-test-plugin: shutting down"));
    // The host's own check: nothing was left subscribed.
    EXPECT_THAT(host_.Failures(), IsEmpty());

    // The callback table went with the instance: memory statistics are refused, not read from it.
    const size_t entries = host_.Entries(EntryKind::MemoryStats).size();
    const auto words = host_.MemoryStats();
    EXPECT_THAT(words, testing::Each(0xA5A5A5A5u));
    EXPECT_EQ(host_.LastError(), "the plugin was shut down");
    EXPECT_EQ(host_.Entries(EntryKind::MemoryStats).size(), entries);
    EXPECT_THAT(host_.Failures(), ElementsAre("memory statistics asked after Shutdown"));
}

INSTANTIATE_TEST_SUITE_P(Forms, PluginLoadTest, testing::Values(Form::Library, Form::Linked), FormName);
INSTANTIATE_TEST_SUITE_P(Forms, PluginVersionDeathTest, testing::Values(Form::Library, Form::Linked),
                         FormName);

TEST(PluginLoad, AnEntryCalledWithoutAnInfoRecordDoesNothing) {
    load_kua_test_plugin_linked(nullptr);
}

TEST(PluginLoad, TwoInstancesOfTheLibraryLiveSideBySide) {
    Host first;
    ASSERT_TRUE(first.Load(KUA_TEST_PLUGIN_PATH, kExport));
    ASSERT_TRUE(first.Init());
    first.Shutdown();
    first.Unload();
    // Loaded again after dlclose: the library's static state starts afresh.
    ASSERT_TRUE(first.Load(KUA_TEST_PLUGIN_PATH, kExport));
    ASSERT_TRUE(first.Init());
    EXPECT_THAT(first.Failures(), IsEmpty());
}

// --- The library's dynamic symbol table

struct DynamicSymbol {
    std::string name;
    bool defined;
    unsigned binding;
};

struct DynamicTables {
    std::vector<DynamicSymbol> symbols;
    std::vector<std::string> needed;   // DT_NEEDED libraries
    std::vector<std::string> defined;  // every defined symbol of .symtab (when not stripped)
};

// Reads the .dynsym and .symtab tables and the needed libraries of a 32-bit ELF shared object.
DynamicTables ReadDynamicTables(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf32_Shdr table = section(i);
        const Elf32_Shdr strings = section(table.sh_link);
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

// The test plugin and the product are built by the same export machinery; both are checked.
struct PluginLibrary {
    const char* name;
    const char* path;
    const char* entry;
};

class PluginExports : public testing::TestWithParam<PluginLibrary> {};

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

TEST_P(PluginExports, TheLoadTimeInitialisersOfTheFrameAreLinkedIn) {
    // Linked whole, the frame brings its static registrations along although nothing refers to them: the
    // processor-topology probe and the event-tracing providers made at load.
    const DynamicTables tables = ReadDynamicTables(GetParam().path);
    if (tables.defined.empty()) GTEST_SKIP() << "the library is stripped";
    auto has = [&](const char* part) {
        return std::any_of(tables.defined.begin(), tables.defined.end(),
                           [&](const std::string& name) { return name.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("g_loadTimeTopology"));
    EXPECT_TRUE(has("g_loadTimeProviders"));
}

INSTANTIATE_TEST_SUITE_P(Libraries, PluginExports,
                         testing::Values(PluginLibrary{"TestPlugin", KUA_TEST_PLUGIN_PATH, kExport},
                                         PluginLibrary{"Matchmaking", KUA_MATCHMAKING_PLUGIN_PATH,
                                                       "load_kua_matchmaking"}),
                         [](const testing::TestParamInfo<PluginLibrary>& info) { return info.param.name; });

}  // namespace
