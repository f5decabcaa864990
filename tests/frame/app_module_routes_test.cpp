// Routes declared by a module in RegisterApi, reached the way the host reaches them: through the endpoint
// record of the API description that Load builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/frame/api_scope.h"
#include "sdk/frame/app_module.h"
#include "sdk/frame/http_error.h"
#include "tests/frame/module_fake_host.h"

namespace {

// Each handler bumps its own counter and gives its own answer, so a test can tell from the answer
// and the counters together which one a route reached.
class RouteModule : public AppModule {
public:
    void RegisterApi() override {
        // Registration turns this path into the template /kua-test/v1/ready-check/accept and the
        // function name PostKuaTestV1ReadyCheckAccept, the name that the lookups below use.
        AddPostRoute("/kua-test/v1/ready-check/accept/", &RouteModule::Accept);
        AddPostRoute("/kua-test/v1/ready-check/decline", &RouteModule::Decline);
        // A second declaration of the same route keeps the first.
        AddPostRoute("/kua-test/v1/ready-check/decline", &RouteModule::Accept);
    }

    Drex::ApiCallResult Accept() {
        ++accepted;
        return Drex::EmptySuccessResult();
    }
    Drex::ApiCallResult Decline() {
        ++declined;
        return Drex::ApiCallResult(Drex::NotFound("Not attached to a matchmaking queue."));
    }

    int accepted = 0;
    int declined = 0;
};

// Follows the linked records and stops at endpointCount or at a null link, whichever comes first.
// An unknown name gives nullptr; a found record still belongs to the description.
const PluginApiEndpoint* FindEndpoint(const PluginApiDescription& description, const std::string& name) {
    const PluginApiEndpoint* endpoint = description.endpoints;
    for (uint32_t i = 0; i < description.endpointCount && endpoint != nullptr;
         ++i, endpoint = endpoint->next) {
        if (name == endpoint->name) return endpoint;
    }
    return nullptr;
}

struct Answer {
    uint32_t status = 0;
    std::string error;
};

Answer Post(const PluginApiEndpoint& endpoint, const char* url) {
    PluginHostRequest request{};
    // The same method value that the registry gives a route added with AddPostRoute, as the test
    // below expects.
    request.method = 6;
    request.url = url;
    request.dispatchRecord = endpoint.dispatchRecord;
    PluginHostResponse response{};
    endpoint.handler(&response, &request);
    // The error text is copied into a string before the response is released, because the pointer
    // need not outlive it. A null error becomes an empty string.
    Answer answer{response.status, response.result.error != nullptr ? response.result.error : ""};
    const PluginHostResponseFree release = response.free;
    release(&response);
    return answer;
}

TEST(AppModuleRoutesTest, PostRoutesAreDeclaredWithTheModulesTagsAndAnswerTheHost) {
    RouteModule module;
    PluginHostInfo info{};
    info.apiMajor = 18;
    module.Load(&info, "kua-test");
    ModuleTest::FakeModuleHost host;
    ASSERT_TRUE(module.Init(host.Handle()));

    Drex::FunctionInfo* accept = module.GetApiRegistry()->FindFunction("PostKuaTestV1ReadyCheckAccept");
    ASSERT_NE(accept, nullptr);
    EXPECT_EQ(accept->tags, module.GetApiTags());
    EXPECT_EQ(accept->result.kind, static_cast<uint32_t>(Drex::BindingKind::Object));
    Drex::EndpointInfo* endpoint = module.GetApiRegistry()->FindEndpoint(accept);
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->method, 6u);
    EXPECT_EQ(endpoint->path, "/kua-test/v1/ready-check/accept");

    const PluginApiDescription& description = module.GetApiDescription();
    // Packed records: fields are copied out before they are compared.
    const uint32_t endpointCount = description.endpointCount;
    ASSERT_EQ(endpointCount, 2u);
    const PluginApiEndpoint* acceptRecord = FindEndpoint(description, "PostKuaTestV1ReadyCheckAccept");
    const PluginApiEndpoint* declineRecord = FindEndpoint(description, "PostKuaTestV1ReadyCheckDecline");
    ASSERT_NE(acceptRecord, nullptr);
    ASSERT_NE(declineRecord, nullptr);
    const PluginApiEndpointHandler handler = acceptRecord->handler;
    EXPECT_EQ(handler, &Drex::ApiRegistry::HandleEndpoint);

    Answer accepted = Post(*acceptRecord, "/kua-test/v1/ready-check/accept");
    EXPECT_EQ(accepted.status, 0u);
    EXPECT_EQ(accepted.error, "");
    EXPECT_EQ(module.accepted, 1);

    Answer declined = Post(*declineRecord, "/kua-test/v1/ready-check/decline");
    EXPECT_EQ(declined.status, 404u);
    EXPECT_EQ(declined.error, "Not attached to a matchmaking queue.");
    EXPECT_EQ(module.declined, 1);
    EXPECT_EQ(module.accepted, 1);

    // The trailing '/' was dropped from the template, so the url with it is no route of the endpoint.
    Answer slash = Post(*acceptRecord, "/kua-test/v1/ready-check/accept/");
    EXPECT_EQ(slash.status, 404u);
    EXPECT_EQ(slash.error, "Invalid function");
    EXPECT_EQ(module.accepted, 1);
}

}  // namespace
