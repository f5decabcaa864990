// Requests with arbitrary urls, query strings, headers, host parameters, content types and bodies through
// the endpoint handler of a small API.
//
// The input is cut at its first four NUL bytes into: a selector (first byte: the endpoint, second byte:
// the method code, 0 when missing), the url, the headers ("name:value" lines), the host parameters
// ("name=text" lines; an empty name makes a positional parameter, a text starting with '#' a number), and
// everything after the fourth NUL as the body. The content type is the first header named
// "content-type" (none without one). Every request must end in an answer that carries the free
// function, and the free function must leave the record zeroed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_entry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/value.h"
#include "sdk/frame/api_registry.h"
#include "sdk/frame/api_scope.h"
#include "sdk/frame/host_records.h"
#include "sdk/frame/host_value.h"

namespace {

// Builds one small API on the first call, then turns each input into a request record, sends it
// through the registry's handler and aborts as soon as the response breaks a rule, so the fuzzer
// sees a crash. Endpoints and their dispatch records stay the same for all inputs; only the
// request and response are new each time. The request holds bare pointers into local strings and
// vectors, which must therefore stay alive and unmoved until the response has been checked and
// freed.
void Check(bool condition) {
    if (!condition) std::abort();
}

// The fixed underlying type makes each 32-bit number a valid Kind, including those that have no
// registered name.
enum class Kind : int32_t { None = 0, One = 1, Two = 2 };

// The registration in Api lists these fields by offset, so a new field needs an entry there to
// take part.
struct Record {
    int32_t id = 0;
    std::string name;
    Kind kind = Kind::None;
    std::vector<std::string> tags;
    std::optional<bool> flag;
};

// The order in which endpoints are pushed decides what the first selector byte means; inserting
// one changes what saved inputs reach.
struct Api {
    Drex::ApiRegistry registry;
    std::vector<Drex::EndpointInfo*> endpoints;

    Api() {
        registry.RegisterType(sizeof(Kind), "FuzzKind", StaticType::Id<Kind>(), true)
            .AddEnumValue("None", 0)
            .AddEnumValue("One", 1)
            .AddEnumValue("Two", 2);
        registry.RegisterType(sizeof(Record), "FuzzRecord", StaticType::Id<Record>(), false)
            .Field<int32_t>("id", offsetof(Record, id))
            .Field<std::string>("name", offsetof(Record, name))
            .Field<Kind>("kind", offsetof(Record, kind))
            .Field<std::vector<std::string>>("tags", offsetof(Record, tags))
            .Field<std::optional<bool>>("flag", offsetof(Record, flag));
        Drex::ApiScope scope{&registry, nullptr};
        endpoints.push_back(scope
                                .Get("/r/{id}",
                                     [](int32_t id) {
                                         Record r;
                                         r.id = id;
                                         return Drex::HandlerResult<Record>(r);
                                     })
                                .AddPathArgument("id")
                                .endpoint);
        endpoints.push_back(scope.Put("/r", [](const Record& r) { return Drex::HandlerResult<Record>(r); })
                                .AddBodyArgument("record")
                                .endpoint);
        // Draws arguments from three places: rest from the path, n from the body and the other
        // four through AddArgument, added in the order of the handler's parameters. Returning the
        // record twice makes the answer a list of records.
        endpoints.push_back(
            scope
                .Post(
                    "/q{+rest}",
                    [](std::string rest, bool flag, std::vector<std::string> list, Drex::Value object,
                       Record record, std::optional<int32_t> n) {
                        record.name = rest;
                        record.tags = list;
                        record.flag = flag;
                        record.id = n.value_or(0);
                        (void)object;
                        return Drex::HandlerResult<std::vector<Record>>(std::vector<Record>{record, record});
                    })
                .AddPathArgument("rest")
                .AddArgument("flag")
                .AddArgument("list")
                .AddArgument("object")
                .AddArgument("record")
                .AddBodyArgument("n")
                .endpoint);
        Drex::ApiFunctionBuilder header = scope.Get("/h", [](std::string token, Drex::Value object) {
            Drex::ApiCallResult result;
            result.body.value["token"] = token;
            result.body.value["object"] = object;
            result.head.headers["X-Token"] = token;
            result.head.statusText = token;
            return result;
        });
        header.AddArgument("Token").AddBodyArgument("object");
        // Index 0 is Token, the first argument added; its location is set by hand once the
        // arguments are in place.
        header.endpoint->argumentLocations[0] = static_cast<uint32_t>(Drex::ArgumentLocation::Header);
        endpoints.push_back(header.endpoint);
        endpoints.push_back(scope.Delete("/x", [] { return Drex::EmptySuccessResult(); }).endpoint);
        // The handler's leading context parameter has no Add call of its own: only a and b are
        // bound as arguments.
        endpoints.push_back(
            scope
                .Register(8, "/c/{a}/{b}",
                          [](const Drex::ApiCallContext& context, std::string a, Drex::Value b) {
                              Drex::ApiCallResult result;
                              result.body.value["url"] = context.url;
                              result.body.value["a"] = a;
                              result.body.value["b"] = b;
                              return result;
                          })
                .AddPathArgument("a")
                .AddArgument("b")
                .endpoint);
        // back() must still be the endpoint registered just above, so no push may come between
        // them.
        endpoints.back()->methodName = "PURGE";
        // Runs once the list is complete, so that the lookup by function name in TestOneInput
        // finds a record for whichever endpoint is selected.
        for (Drex::EndpointInfo* endpoint : endpoints) {
            registry.SetDispatchRecord(endpoint->function->name, endpoint);
        }
    }
};

// Returns views into text, which must outlive them. Empty lines are kept, but a final newline adds
// none: "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a".
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // Needed for the last line: npos + 1 wraps to 0, so nothing would be removed and the loop
        // would never end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

int KuaFuzz::TestOneInput(const uint8_t* data, size_t size) {
    static Api api;

    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view fields[4];
    int separators = 0;
    for (std::string_view& field : fields) {
        const size_t end = input.find('\0');
        field = input.substr(0, end);
        // With too few NULs the last piece takes the rest and later fields stay empty: "1\0/r"
        // gives selector "1", url "/r", one separator and no body.
        if (end == std::string_view::npos) {
            input = std::string_view();
        } else {
            input.remove_prefix(end + 1);
            ++separators;
        }
    }
    // Without a fourth NUL the request has no body at all.
    const bool hasBody = separators == 4;

    const std::string_view selector = fields[0];
    // With six endpoints, a first byte of 8 picks index 2, the "/q{+rest}" one.
    Drex::EndpointInfo* endpoint =
        api.endpoints[selector.empty() ? 0 : static_cast<uint8_t>(selector[0]) % api.endpoints.size()];
    const std::string url(fields[1]);

    std::vector<std::string> texts;  // owners of the header and parameter texts
    texts.reserve(64);
    // Holds indices into texts rather than pointers, so they stay right while texts grows.
    std::vector<std::pair<size_t, size_t>> headerTexts;
    std::optional<size_t> contentType;
    for (std::string_view line : Lines(fields[2])) {
        const size_t colon = line.find(':');
        texts.emplace_back(line.substr(0, colon));
        texts.emplace_back(colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1));
        headerTexts.emplace_back(texts.size() - 2, texts.size() - 1);
        // The first match wins and case counts: "Content-Type" is passed on as a header but does
        // not set the content type.
        if (!contentType && texts[texts.size() - 2] == "content-type") contentType = texts.size() - 1;
        // Two texts per line, so at most 30 headers are taken.
        if (texts.size() >= 60) break;
    }
    std::vector<PluginHostHeader> headers;
    for (const auto& [name, value] : headerTexts)
        headers.push_back({texts[name].c_str(), texts[value].c_str()});

    std::vector<std::string> parameterTexts;
    // Required, not just faster: the loop below stores c_str() pointers while it is still adding
    // strings, and a reallocation would leave them dangling. Stopping at 30 texts, or 15
    // parameters, keeps within the 32 reserved.
    parameterTexts.reserve(32);
    std::vector<PluginHostParameter> parameters;
    for (std::string_view line : Lines(fields[3])) {
        const size_t equals = line.find('=');
        parameterTexts.emplace_back(line.substr(0, equals));
        parameterTexts.emplace_back(equals == std::string_view::npos ? std::string_view()
                                                                     : line.substr(equals + 1));
        PluginHostParameter parameter{};
        const std::string& name = parameterTexts[parameterTexts.size() - 2];
        const std::string& value = parameterTexts.back();
        parameter.name = name.empty() ? nullptr : name.c_str();
        if (!value.empty() && value[0] == '#') {
            parameter.value.kind = PluginHostValueKind::Signed;
            // "#-12" gives -12, "#" or "#abc" gives 0, and numbers out of range clamp to the
            // limits of long long.
            parameter.value.signedValue = std::strtoll(value.c_str() + 1, nullptr, 10);
        } else {
            parameter.value.kind = PluginHostValueKind::String;
            parameter.value.string = PluginHostText{value.c_str(), static_cast<uint32_t>(value.size())};
        }
        parameters.push_back(parameter);
        if (parameterTexts.size() >= 30) break;
    }

    // The body is copied to a buffer of exactly its length, so that reading past it is caught.
    std::vector<uint8_t> body(input.begin(), input.end());
    PluginHostRequest request{};
    // Chosen independently of the endpoint, so the method may disagree with the registered one; a
    // byte of 18 gives code 8, the one "/c/{a}/{b}" is registered with.
    request.method = selector.size() > 1 ? static_cast<uint8_t>(selector[1]) % 10 : 0;
    request.url = url.c_str();
    request.parameters = parameters.empty() ? nullptr : parameters.data();
    request.parameterCount = static_cast<uint32_t>(parameters.size());
    request.dispatchRecord = api.registry.FindDispatchRecord(endpoint->function->name);
    request.headers = headers.empty() ? nullptr : headers.data();
    request.headerCount = static_cast<uint32_t>(headers.size());
    request.contentType = contentType ? texts[*contentType].c_str() : nullptr;
    // An empty vector's data() may be null, which would look like no body; data stands in as a
    // non-null pointer with length 0.
    request.body = hasBody ? (body.empty() ? data : body.data()) : nullptr;
    request.bodyLength = hasBody ? static_cast<uint32_t>(body.size()) : 0;
    // Only the presence of a third selector byte matters, not its value.
    request.methodName = selector.size() > 2 ? "PURGE" : nullptr;

    PluginHostResponse response{};
    Drex::ApiRegistry::HandleEndpoint(&response, &request);
    Check(response.free != nullptr);
    Check(response.statusText != nullptr);
    // An error text and the flag for owning it must come together, and an error leaves no result
    // value beside it.
    Check((response.result.error != nullptr) == (response.result.ownsError != 0));
    if (response.result.error != nullptr) Check(response.result.value.kind == PluginHostValueKind::Null);
    // None of the handlers above asks for a 404, so the only one accepted is a failed function
    // lookup.
    if (response.status == 404) Check(std::strcmp(response.result.error, "Invalid function") == 0);
    for (uint32_t i = 0; i < response.headerCount; ++i) {
        Check(response.headerPairs[i].name != nullptr && response.headerPairs[i].value != nullptr);
    }
    // The body value must read back as a value tree.
    PluginHostResult status{};
    Drex::Value value;
    // Also runs after an error, where the Null value must convert too. It has to precede the free
    // call, which gives up the value being read.
    Check(Drex::FromHostValue(&status, &value, &response.result.value, "<result>"));
    PluginHostResult::Reset(&status);

    response.free(&response);
    static const PluginHostResponse zero{};
    // Compares whole bytes, so the free pointer itself and any padding must be zero as well.
    Check(std::memcmp(&response, &zero, sizeof response) == 0);
    return 0;
}
