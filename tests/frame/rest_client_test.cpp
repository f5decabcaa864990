/*
 * Pins down what a REST request hands to the host and what each kind of answer becomes. A test
 * queues a reply with Then, calls Request<T>, and compares the recorded request, the result and
 * the number of frees. An answer is an error text, a value or a stream; a stream is read in
 * pieces, joined and parsed as JSON before it is converted to T through the registry. Between
 * pieces the client may yield, and other requests can run then. Request frees the response itself,
 * while SendRequest leaves that to its caller.
 */
#include "sdk/frame/rest_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/conversion.h"
#include "sdk/binding/json.h"
#include "tests/frame/fake_host_calls.h"

namespace {

using Drex::HttpMethod;
using Drex::Value;
using TalkTest::FakeHost;
using TalkTest::FakeRestModule;
using TalkTest::FakeStream;
using TalkTest::StreamRead;

// The registered record, used both as a parameter and as a response body. Its defaults show up
// wherever a body leaves a member out.
struct Dodge {
    std::string reason;
    int32_t queueId = 0;
};

// Must stay out of the registry: it stands for a parameter that cannot be converted.
struct Unregistered {
    int32_t n = 0;
};

// module_ is declared last because it is built from the other two members, and so it is also
// destroyed before them.
class RestClientTest : public testing::Test {
protected:
    RestClientTest() : module_(host_, &registry_) {
        registry_.RegisterType(sizeof(Dodge), "TestDodge", StaticType::Id<Dodge>(), false)
            .Field<std::string>("reason", offsetof(Dodge, reason))
            .Field<int32_t>("queueId", offsetof(Dodge, queueId));
    }

    static Value Json(const char* text) { return Drex::Json::Read(text).value; }

    Drex::BindingRegistry registry_;
    FakeHost host_;
    FakeRestModule module_;
};

TEST_F(RestClientTest, RequestWithoutParametersSendsANullListAndTheHostContext) {
    host_.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyValue(r, Value()); });
    auto result = module_.Request<void>(HttpMethod::Post, "/drexclient/ux-show");
    EXPECT_FALSE(result.IsFailed());
    ASSERT_EQ(host_.requests.size(), 1u);
    const auto& sent = host_.requests[0];
    EXPECT_EQ(sent.method, 6u);
    EXPECT_EQ(sent.url, "/drexclient/ux-show");
    // Without arguments the host sees a null list and a count of 0, not a pointer to an empty
    // array.
    EXPECT_TRUE(sent.parametersNull);
    EXPECT_EQ(sent.parameterCount, 0u);
    EXPECT_EQ(sent.hostContext, 0x5150u);
    EXPECT_TRUE(sent.restZero);
    // The host is handed a zeroed response, so fields it does not fill in read as zero and not as
    // leftover stack contents.
    EXPECT_TRUE(host_.responseZeroOnEntry[0]);
    EXPECT_EQ(host_.frees, 1);
}

// Four arguments of different C++ types become four parameters without names, so their position is
// all that tells them apart. The vector stays one parameter of kind 9 and is not spread out. A
// string and a literal both travel as kind 6.
TEST_F(RestClientTest, ParametersArePositionalAndKeepTheirOrderAndKinds) {
    Dodge dodge{"left", 420};
    std::vector<Value> arguments(2);
    arguments[0] = "a";
    arguments[1] = int64_t{-3};
    const std::string text = "ENTERED";
    auto result =
        module_.Request<void>(HttpMethod::Post, "/x", dodge, text, "GAMEFLOW_EVENT.EXITED_QUEUE", arguments);
    EXPECT_FALSE(result.IsFailed());
    ASSERT_EQ(host_.requests.size(), 1u);
    const auto& sent = host_.requests[0];
    ASSERT_EQ(sent.parameterCount, 4u);
    EXPECT_THAT(sent.namesNull, testing::Each(true));
    EXPECT_THAT(sent.kinds, testing::ElementsAre(10u, 6u, 6u, 9u));
    EXPECT_EQ(Drex::Json::Write(sent.parameters[0]), R"({"queueId":420,"reason":"left"})");
    EXPECT_EQ(Drex::Json::Write(sent.parameters[1]), R"("ENTERED")");
    EXPECT_EQ(Drex::Json::Write(sent.parameters[2]), R"("GAMEFLOW_EVENT.EXITED_QUEUE")");
    EXPECT_EQ(Drex::Json::Write(sent.parameters[3]), R"(["a",-3])");
}

// The whole map is a single parameter, and its values stay texts: "420" is not turned into a
// number and an empty text is kept. An empty map still sends one parameter, unlike a call without
// arguments, which sends none.
TEST_F(RestClientTest, FieldMapTravelsAsOneStructureOfTexts) {
    auto result =
        module_.Request<void>(HttpMethod::Post, "/t", Drex::RequestFields{{"queueId", "420"}, {"b", ""}});
    EXPECT_FALSE(result.IsFailed());
    auto empty = module_.Request<void>(HttpMethod::Post, "/t", Drex::RequestFields{});
    EXPECT_FALSE(empty.IsFailed());
    ASSERT_EQ(host_.requests.size(), 2u);
    ASSERT_EQ(host_.requests[0].parameterCount, 1u);
    EXPECT_EQ(Drex::Json::Write(host_.requests[0].parameters[0]), R"({"b":"","queueId":"420"})");
    ASSERT_EQ(host_.requests[1].parameterCount, 1u);
    EXPECT_EQ(host_.requests[1].kinds[0], 10u);  // a structure without members
    EXPECT_EQ(host_.requests[1].parameters[0].Kind(), Drex::ValueKind::Structure);
    EXPECT_EQ(host_.requests[1].parameters[0].Size(), 0u);
}

// Parameters are converted before the host is called, so one bad argument stops the request even
// though the first one was fine. The client sets the code 400 itself. No response was received, so
// there is nothing to free.
TEST_F(RestClientTest, UnconvertibleParameterFailsWith400AndNothingIsSent) {
    auto result = module_.Request<void>(HttpMethod::Post, "/kua-gameflow/v1/session/dodge",
                                        std::string("first"), Unregistered{});
    ASSERT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().Code(), 400);
    EXPECT_STREQ(
        result.GetFailure().Message(),
        "Request not sent: Error converting parameters for POST /kua-gameflow/v1/session/dodge: Couldn't "
        "convert native value because it's an unregistered structure.");
    // The failure also carries its details as named parameters, so a caller can read the method,
    // URL and code without taking the message apart.
    const auto& parameters = result.GetFailure().Parameters();
    EXPECT_EQ(parameters.at("method").text, "POST");
    EXPECT_EQ(parameters.at("url").text, "/kua-gameflow/v1/session/dodge");
    EXPECT_EQ(parameters.at("errorCode_int").value.signedValue, 400);
    EXPECT_TRUE(host_.requests.empty());
    EXPECT_EQ(host_.frees, 0);
}

// Method codes as sent and as written in failure texts.
struct MethodCase {
    uint32_t code;
    uint32_t sent;
    const char* text;
};

class RestClientMethodTest : public RestClientTest, public testing::WithParamInterface<MethodCase> {};

TEST_P(RestClientMethodTest, MethodCodeIsSentAndNamed) {
    const MethodCase c = GetParam();
    host_.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyError(r, 0, "down"); });
    auto result = module_.Request<Value>(static_cast<HttpMethod>(c.code), "/m");
    ASSERT_EQ(host_.requests.size(), 1u);
    EXPECT_EQ(host_.requests[0].method, c.sent);
    ASSERT_TRUE(result.IsFailed());
    EXPECT_EQ(result.GetFailure().Code(), 0);
    // For a code without a name the text is empty, which leaves two spaces in a row: "Error
    // response for  /m: down".
    EXPECT_EQ(std::string(result.GetFailure().Message()),
              std::string("Error response for ") + c.text + " /m: down");
    // A status of 0 counts as no status, so the parameter is left out instead of being set to 0.
    EXPECT_EQ(result.GetFailure().Parameters().count("errorCode_int"), 0u);
}

// Codes 1 to 7 are sent as they are and have a name. 8 is still sent unchanged but has none, and 9
// is replaced by 0.
INSTANTIATE_TEST_SUITE_P(Codes, RestClientMethodTest,
                         testing::Values(MethodCase{1, 1, "DELETE"}, MethodCase{2, 2, "GET"},
                                         MethodCase{3, 3, "HEAD"}, MethodCase{4, 4, "OPTIONS"},
                                         MethodCase{5, 5, "PATCH"}, MethodCase{6, 6, "POST"},
                                         MethodCase{7, 7, "PUT"}, MethodCase{8, 8, ""}, MethodCase{9, 0, ""},
                                         MethodCase{0, 0, ""}));

// The second reply has status 404 as well, but a value and no error text, and it succeeds. Callers
// therefore cannot take success to mean a 2xx status.
TEST_F(RestClientTest, OnlyTheErrorTextMakesAFailureAndItCarriesTheStatus) {
    host_.Then([](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyError(r, 404, "no route for GET /kua-gameflow/v1/session");
    });
    host_.Then([](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyValue(r, Json("{}"), 404);
    });
    auto failed = module_.Request<Value>(HttpMethod::Get, "/kua-gameflow/v1/session");
    ASSERT_TRUE(failed.IsFailed());
    EXPECT_EQ(failed.GetFailure().Code(), 404);
    EXPECT_STREQ(
        failed.GetFailure().Message(),
        "Error response for GET /kua-gameflow/v1/session: no route for GET /kua-gameflow/v1/session");
    // This parameter holds the host's own words, without the "Error response for ..." prefix that
    // the message adds.
    EXPECT_EQ(failed.GetFailure().Parameters().at("error").text, "no route for GET /kua-gameflow/v1/session");
    EXPECT_EQ(failed.GetFailure().Parameters().at("errorCode_int").value.signedValue, 404);

    auto succeeded = module_.Request<Value>(HttpMethod::Get, "/kua-gameflow/v1/session");
    EXPECT_FALSE(succeeded.IsFailed());
    EXPECT_EQ(host_.frees, 2);
}

// Conversion is lenient: the text "0x10" becomes the number 16, the unknown member "extra" is
// ignored, and {} in a list gives a default Dodge. Asking for Value returns the body as it came.
TEST_F(RestClientTest, BodyConvertsToRecordsVectorsAndValues) {
    host_.Then([](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyValue(r, Json(R"({"reason":"afk","queueId":"0x10","extra":1})"));
    });
    host_.Then([](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyValue(r, Json(R"([{"queueId":1},{},{"reason":"x"}])"));
    });
    host_.Then([](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyValue(r, Json(R"({"a":[1,2]})"));
    });
    auto record = module_.Request<Dodge>(HttpMethod::Get, "/r");
    ASSERT_FALSE(record.IsFailed()) << record.GetFailure().Message();
    EXPECT_EQ(record.GetValue().reason, "afk");
    EXPECT_EQ(record.GetValue().queueId, 16);

    auto list = module_.Request<std::vector<Dodge>>(HttpMethod::Get, "/l");
    ASSERT_FALSE(list.IsFailed()) << list.GetFailure().Message();
    ASSERT_EQ(list.GetValue().size(), 3u);
    EXPECT_EQ(list.GetValue()[0].queueId, 1);
    EXPECT_EQ(list.GetValue()[2].reason, "x");

    auto value = module_.Request<Value>(HttpMethod::Get, "/v");
    ASSERT_FALSE(value.IsFailed());
    EXPECT_EQ(Drex::Json::Write(value.GetValue()), R"({"a":[1,2]})");
    EXPECT_EQ(host_.frees, 3);
}

// Bodies that do not give a T, and the failure text each gives.
TEST_F(RestClientTest, BodiesThatDoNotConvertNameTheReason) {
    // message is null where the request should succeed. asRecord chooses between Dodge and Value,
    // since the same null body is fine for one and an error for the other.
    struct Case {
        const char* name;
        std::function<void(FakeHost&, PluginHostResponse*)> reply;
        bool asRecord;
        const char* message;
    };
    // Kind 11 is one the conversion does not know, so the message ends with an empty type name. It
    // is built by hand because a Value could not hold it.
    PluginHostValue badKind{};
    badKind.kind = static_cast<PluginHostValueKind>(11);
    const std::vector<Case> cases = {
        {"null body as value", [](FakeHost& h, PluginHostResponse* r) { h.ReplyValue(r, Value()); }, false,
         nullptr},
        {"null body as record", [](FakeHost& h, PluginHostResponse* r) { h.ReplyValue(r, Value()); }, true,
         "Error converting response for GET /b: A value for '<result>' is required."},
        {"wrong member kind",
         [](FakeHost& h, PluginHostResponse* r) { h.ReplyValue(r, Json(R"({"queueId":[]})")); }, true,
         "Error converting response for GET /b: Couldn't assign value to 'queueId' of type int32 because the "
         "input "
         "is of an invalid type collection."},
        {"unknown host kind", [badKind](FakeHost& h, PluginHostResponse* r) { h.ReplyRaw(r, badKind); },
         false,
         "Error converting response for GET /b: Couldn't assign value to '<result>' of type object because "
         "the "
         "input is of an incompatible type ''."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int freesBefore = host_.frees;
        host_.Then([&c](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { c.reply(h, r); });
        Drex::MaybeType<Drex::Failure, Value> result;
        if (c.asRecord) {
            auto record = module_.Request<Dodge>(HttpMethod::Get, "/b");
            // Moves a Dodge failure into the common result so that one set of checks serves both
            // branches. The record itself is not needed, as the rows that ask for one all expect a
            // failure.
            if (record.IsFailed()) result = std::move(record.GetFailure());
        } else {
            result = module_.Request<Value>(HttpMethod::Get, "/b");
        }
        ASSERT_EQ(result.IsFailed(), c.message != nullptr);
        if (c.message != nullptr) {
            EXPECT_STREQ(result.GetFailure().Message(), c.message);
            // These failures arise after the host has answered, and they carry no status.
            EXPECT_EQ(result.GetFailure().Code(), 0);
        } else {
            EXPECT_TRUE(result.GetValue().IsEmpty());
        }
        // The response is freed exactly once whether or not its body converts. The count is
        // compared with the start of the row because host_ is shared by all rows.
        EXPECT_EQ(host_.frees, freesBefore + 1);
    }
}

// This lower step only fills the response in. Whoever calls it must use response.free afterwards;
// Request does that for its callers.
TEST_F(RestClientTest, SendRequestAloneLeavesTheResponseToTheCaller) {
    host_.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyValue(r, Json("[1]")); });
    PluginHostResponse response{};
    auto sent = module_.SendRequest(response, HttpMethod::Get, "/s");
    EXPECT_FALSE(sent.IsFailed());
    EXPECT_EQ(host_.frees, 0);
    // Packed fields are copied out before gtest takes them by reference.
    const PluginHostValueKind kind = response.result.value.kind;
    const PluginHostResponseFree free = response.free;
    EXPECT_EQ(kind, PluginHostValueKind::Collection);
    ASSERT_NE(free, nullptr);
    free(&response);
    EXPECT_EQ(host_.frees, 1);
}

// Streams: how the pieces are read, when the host gets a turn, and what the body becomes.
struct StreamCase {
    const char* name;
    std::vector<StreamRead> reads;
    int yields;
    const char* json;  // the body written back as JSON; null when the read fails
    const char* error;
};

class RestClientStreamTest : public RestClientTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(RestClientStreamTest, PiecesAreReadAndParsed) {
    const StreamCase& c = GetParam();
    FakeStream stream;
    stream.reads.assign(c.reads.begin(), c.reads.end());
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        // The announced size of 10 fits hardly any of the cases, and the results must not depend
        // on it.
        h.ReplyStream(r, &stream, 10);
    });
    auto result = module_.Request<Value>(HttpMethod::Get, "/stream");
    EXPECT_EQ(module_.yields, c.yields);
    // Reading stops at the first piece that says nothing follows, or at a failure. One call more
    // would mean the client asks again after the end.
    EXPECT_EQ(stream.readCalls, static_cast<int>(c.reads.size()));
    EXPECT_THAT(stream.capacities, testing::Each(4096u));
    // Checked for failed reads too: the stream is released once and the response freed once on
    // both outcomes.
    EXPECT_EQ(stream.releases, 1);
    EXPECT_EQ(host_.frees, 1);
    if (c.json != nullptr) {
        ASSERT_FALSE(result.IsFailed()) << result.GetFailure().Message();
        EXPECT_EQ(Drex::Json::Write(result.GetValue()), c.json);
    } else {
        ASSERT_TRUE(result.IsFailed());
        EXPECT_EQ(result.GetFailure().Code(), 0);
        EXPECT_EQ(std::string(result.GetFailure().Message()),
                  std::string("Error reading streamed response for GET /stream: ") + c.error);
    }
}

// n counts both quotes, so it must be at least 2; a smaller one would wrap around in n - 2.
// Filler(4096) has 4094 letters between its quotes.
std::string Filler(size_t n) {
    // A JSON string literal of exactly n bytes.
    return "\"" + std::string(n - 2, 'x') + "\"";
}

// The client yields when a piece is shorter than the 4096-byte buffer and more is to come, since
// the host has nothing else ready. "[1," has 3 bytes and costs one yield; "[" plus 4095 spaces
// fills the buffer, so reading goes straight on. The last piece causes no yield. A blank body
// counts as empty and is not a parse error. The case names become part of the test names, so they
// must be unique and contain only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Pieces, RestClientStreamTest,
    testing::Values(
        StreamCase{"ShortPieceWithMoreYieldsOnce", {{"[1,", true}, {"2]", false}}, 1, "[1,2]", nullptr},
        StreamCase{"FullPiecesGoOnWithoutYield",
                   {{"[" + std::string(4095, ' '), true}, {std::string(4096, ' '), true}, {"]", false}},
                   0,
                   "[]",
                   nullptr},
        StreamCase{
            "EmptyPiecesWithMoreYieldEachTime", {{"", true}, {"", true}, {"{}", false}}, 2, "{}", nullptr},
        StreamCase{"EmptyStreamIsTheEmptyValue", {{"", false}}, 0, "", nullptr},
        StreamCase{"BlankStreamIsTheEmptyValue", {{"  \n ", false}}, 0, "", nullptr},
        StreamCase{"ReadFailure", {{"[1", true}, {"", false, true}}, 1, nullptr, "Stream read error"},
        StreamCase{"ReadFailureAtOnce", {{"", false, true}}, 0, nullptr, "Stream read error"}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// A piece that fills the buffer exactly is no reason to read again; only the flag says whether
// more follows. The closing quote is the 4096th byte, so losing even one byte would break the
// JSON.
TEST_F(RestClientTest, FullStreamPieceWithoutMoreIsTheWholeBody) {
    FakeStream stream;
    const std::string body = Filler(4096);
    stream.reads.push_back({body, false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream);
    });
    auto result = module_.Request<Value>(HttpMethod::Get, "/s");
    ASSERT_FALSE(result.IsFailed());
    EXPECT_EQ(Drex::Json::Write(result.GetValue()), body);
    EXPECT_EQ(module_.yields, 0);
}

// Neither piece is valid alone, and the expected message comes from reading the joined text. This
// shows that parsing waits for the whole body, and the stream is still released when parsing
// fails.
TEST_F(RestClientTest, StreamThatIsNotJsonGivesTheReadersMessage) {
    FakeStream stream;
    stream.reads.push_back({"{\"a\":", true});
    stream.reads.push_back({"}", false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream);
    });
    auto result = module_.Request<Value>(HttpMethod::Get, "/s");
    ASSERT_TRUE(result.IsFailed());
    const std::string reader = Drex::Json::Read("{\"a\":}").GetError();
    ASSERT_FALSE(reader.empty());
    EXPECT_EQ(std::string(result.GetFailure().Message()),
              "Error reading streamed response for GET /s: " + reader);
    EXPECT_EQ(stream.releases, 1);
}

// An empty stream is a valid answer for Value, but a record needs something to convert. The stream
// step succeeds here, so the message speaks of converting and not of reading.
TEST_F(RestClientTest, StreamedRecordThatIsEmptyFailsInTheConversion) {
    FakeStream stream;
    stream.reads.push_back({"", false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream);
    });
    auto result = module_.Request<Dodge>(HttpMethod::Get, "/s");
    ASSERT_TRUE(result.IsFailed());
    EXPECT_STREQ(result.GetFailure().Message(),
                 "Error converting response for GET /s: A value for '<result>' is required.");
}

// The reader claims 1,048,576 bytes for a buffer of 4096. Taking that at its word would read far
// past the buffer's end; the client uses 4096 instead. The body is then 4096 spaces followed by 7,
// which parses as 7.
TEST_F(RestClientTest, ReaderReportingMoreThanTheBufferIsClamped) {
    FakeStream stream;
    stream.reads.push_back({std::string(4096, ' '), true, false, 1u << 20});
    stream.reads.push_back({"7", false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream);
    });
    auto result = module_.Request<Value>(HttpMethod::Get, "/s");
    ASSERT_FALSE(result.IsFailed()) << result.GetFailure().Message();
    EXPECT_EQ(Drex::Json::Write(result.GetValue()), "7");
    EXPECT_EQ(module_.yields, 0);  // a clamped read counts as a full one
}

// Reserving UINT64_MAX bytes would throw before the first read, so the announced size can only be
// a hint. The six bytes that actually arrive decide the body.
TEST_F(RestClientTest, AnnouncedStreamSizeIsNotTrustedForTheReservation) {
    FakeStream stream;
    stream.reads.push_back({"[true]", false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream, UINT64_MAX);
    });
    auto result = module_.Request<Value>(HttpMethod::Get, "/s");
    ASSERT_FALSE(result.IsFailed());
    EXPECT_EQ(Drex::Json::Write(result.GetValue()), "[true]");
}

// Request<void> has no use for a body, so the stream is left alone entirely: no reads and no
// release. Only the response is freed.
TEST_F(RestClientTest, VoidRequestNeitherReadsNorReleasesAStream) {
    FakeStream stream;
    stream.reads.push_back({"[1]", false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream);
    });
    auto result = module_.Request<void>(HttpMethod::Delete, "/kua-lobby-team-builder/v1/matchmaking/search");
    EXPECT_FALSE(result.IsFailed());
    EXPECT_EQ(stream.readCalls, 0);
    EXPECT_EQ(stream.releases, 0);
    EXPECT_EQ(host_.frees, 1);
}

TEST_F(RestClientTest, YieldDuringAStreamMaySendAnotherRequest) {
    // While the plugin yields the host may run other callbacks of the plugin, which send requests of their
    // own; the client keeps its state on the stack, so both complete.
    FakeStream stream;
    // This short piece with more to come is what makes the client yield. The final piece does not,
    // so onYield runs once and sends one inner request.
    stream.reads.push_back({"[1,", true});
    stream.reads.push_back({"2]", false});
    host_.Then([&stream](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) {
        h.ReplyStream(r, &stream);
    });
    // Replies go out in the order of the requests. The outer request has already taken the stream
    // when the inner one starts, so this second reply belongs to the inner request.
    host_.Then(
        [](FakeHost& h, PluginHostResponse* r, const PluginHostRequest*) { h.ReplyValue(r, Json("3")); });
    Drex::MaybeType<Drex::Failure, Value> inner;
    module_.onYield = [&] { inner = module_.Request<Value>(HttpMethod::Get, "/inner"); };
    auto outer = module_.Request<Value>(HttpMethod::Get, "/outer");
    ASSERT_FALSE(outer.IsFailed());
    ASSERT_FALSE(inner.IsFailed());
    EXPECT_EQ(Drex::Json::Write(outer.GetValue()), "[1,2]");
    EXPECT_EQ(Drex::Json::Write(inner.GetValue()), "3");
    // One free for each response. The inner one is freed during the yield, while the outer
    // response and its stream are still in use.
    EXPECT_EQ(host_.frees, 2);
}

}  // namespace
