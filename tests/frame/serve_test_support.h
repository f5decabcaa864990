#pragma once
// Shared pieces of the REST serving tests: small registered records, a packed request builder and a
// reader of packed responses.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/binding/conversion.h"
#include "sdk/binding/value.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_value.h"

namespace ServeTest {

enum class QueueKind : int32_t { Invalid = 0, Lcds = 1, TeamBuilder = 2 };

struct Search {
    int32_t queueId = 0;
    std::string state;
    QueueKind kind = QueueKind::Invalid;
    std::vector<std::string> names;
};

// A record whose type is never registered: converting it to a value fails.
struct Unregistered {
    int32_t x = 0;
};

inline void RegisterTestTypes(Drex::BindingRegistry& registry) {
    registry.RegisterType(sizeof(QueueKind), "TestQueueKind", StaticType::Id<QueueKind>(), true)
        .AddEnumValue("Invalid", 0)
        .AddEnumValue("Lcds", 1)
        .AddEnumValue("TeamBuilder", 2);
    registry.RegisterType(sizeof(Search), "TestSearch", StaticType::Id<Search>(), false)
        .Field<int32_t>("queueId", offsetof(Search, queueId))
        .Field<std::string>("state", offsetof(Search, state))
        .Field<QueueKind>("kind", offsetof(Search, kind))
        .Field<std::vector<std::string>>("names", offsetof(Search, names));
}

// One request as a test writes it; Pack() gives the packed record, which points into this object.
struct Request {
    uint32_t method = 2;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> contentType;
    std::optional<std::vector<uint8_t>> body;
    std::vector<PluginHostParameter> parameters;  // values borrowed from the test
    std::vector<std::string> parameterNames;      // parallel to parameters; "" for an unnamed one
    uint32_t hostContext = 0;
    std::optional<std::string> methodName;

    Request& Body(const std::string& type, const std::string& text) {
        contentType = type;
        body = std::vector<uint8_t>(text.begin(), text.end());
        return *this;
    }
    Request& Parameter(const std::string& name, const PluginHostValue& value) {
        parameterNames.push_back(name);
        parameters.push_back(PluginHostParameter{nullptr, value});
        return *this;
    }

    PluginHostRequest Pack(void* dispatchRecord) {
        headerRecords.clear();
        for (const auto& [name, value] : headers) headerRecords.push_back({name.c_str(), value.c_str()});
        for (size_t i = 0; i < parameters.size(); ++i) {
            parameters[i].name = parameterNames[i].empty() ? nullptr : parameterNames[i].c_str();
        }
        PluginHostRequest packed{};
        packed.method = method;
        packed.url = url.c_str();
        packed.parameters = parameters.empty() ? nullptr : parameters.data();
        packed.parameterCount = static_cast<uint32_t>(parameters.size());
        packed.dispatchRecord = dispatchRecord;
        packed.headers = headerRecords.empty() ? nullptr : headerRecords.data();
        packed.headerCount = static_cast<uint32_t>(headerRecords.size());
        packed.contentType = contentType ? contentType->c_str() : nullptr;
        // An empty body still has an address, so that the request carries one.
        packed.body = body ? (body->empty() ? reinterpret_cast<const uint8_t*>("") : body->data()) : nullptr;
        packed.bodyLength = body ? static_cast<uint32_t>(body->size()) : 0;
        packed.hostContext = hostContext;
        packed.methodName = methodName ? methodName->c_str() : nullptr;
        return packed;
    }

    std::vector<PluginHostHeader> headerRecords;
};

// What a response carried, read before its free function ran.
struct Response {
    std::optional<std::string> error;
    uint32_t status = 0;
    std::string statusText;
    bool statusTextShared = false;  // statusText pointed at a text the response does not own
    uint8_t contentFlag = 0;
    uint32_t contentKind = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    Drex::Value body;
    bool freeSet = false;
    bool streamed = false;
    uint64_t streamSize = 0;
    std::string streamText;
    bool zeroAfterFree = false;
};

// Reads the record, drains and releases a stream, then calls the record's free function.
inline Response Read(PluginHostResponse& packed) {
    Response seen;
    if (packed.result.error != nullptr) seen.error = packed.result.error;
    seen.status = packed.status;
    seen.statusText = packed.statusText != nullptr ? packed.statusText : "<null>";
    seen.contentFlag = packed.contentFlag;
    seen.contentKind = packed.contentKind;
    for (uint32_t i = 0; i < packed.headerCount; ++i) {
        seen.headers.emplace_back(packed.headerPairs[i].name, packed.headerPairs[i].value);
    }
    PluginHostResult status{};
    Drex::HostResultGuard guard(&status);
    EXPECT_TRUE(Drex::FromHostValue(&status, &seen.body, &packed.result.value, "<result>"));
    seen.freeSet = packed.free != nullptr;
    if (packed.readStream != nullptr) {
        seen.streamed = true;
        seen.streamSize = packed.streamSize;
        bool more = true;
        while (more) {
            uint8_t buffer[7];
            uint32_t length = sizeof buffer;
            if (!packed.readStream(packed.stream, buffer, &length, &more)) break;
            seen.streamText.append(reinterpret_cast<const char*>(buffer), length);
        }
        packed.releaseStream(packed.stream);
    }
    if (packed.free != nullptr) {
        packed.free(&packed);
        static const PluginHostResponse zero{};
        seen.zeroAfterFree = std::memcmp(&packed, &zero, sizeof packed) == 0;
    }
    return seen;
}

// Sends request to endpoint through the handler the host calls, and reads the answer.
inline Response Call(Drex::ApiRegistry& registry, Drex::EndpointInfo* endpoint, Request& request) {
    Drex::ApiDispatchRecord* record = registry.SetDispatchRecord(endpoint->function->name, endpoint);
    PluginHostRequest packed = request.Pack(record);
    PluginHostResponse response{};
    Drex::ApiRegistry::HandleEndpoint(&response, &packed);
    return Read(response);
}

}  // namespace ServeTest
