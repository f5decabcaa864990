// The ABI header from a host written in C (c_host.c): the product library loads and describes itself to it,
// and the records have the same sizes on both sides.
#include "tests/host/c_host.h"

#include <gtest/gtest.h>

#include "sdk/frame/host_records.h"

namespace {

TEST(CHost, LoadsTheProductAndReadsItsDescriptionThroughTheCHeader) {
    KuaCHostSummary summary;
    ASSERT_EQ(KuaCHostDescribe(KUA_MATCHMAKING_PLUGIN_PATH, "load_kua_matchmaking", &summary), 1);
    EXPECT_EQ(summary.apiMajor, 18u);
    EXPECT_EQ(summary.apiMinor, 0u);
    EXPECT_EQ(summary.apiPatch, 0u);
    EXPECT_STREQ(summary.shortName, "kua-matchmaking");
    ASSERT_EQ(summary.endpoints, 9u);
    EXPECT_STREQ(summary.paths[0], "/kua-matchmaking/v1/search");
    EXPECT_EQ(summary.methods[0], 2u);  // GET
    EXPECT_STREQ(summary.paths[8], "/kua-matchmaking/v1/ready-check/decline");
    EXPECT_EQ(summary.methods[8], 6u);  // POST
    EXPECT_GT(summary.types, 0u);

    EXPECT_EQ(summary.valueSize, sizeof(PluginHostValue));
    EXPECT_EQ(summary.responseSize, sizeof(PluginHostResponse));
    EXPECT_EQ(summary.endpointSize, sizeof(PluginApiEndpoint));
    EXPECT_EQ(summary.stringKind, static_cast<uint32_t>(PluginHostValueKind::String));
}

}  // namespace
