// Reading into Drex::Value against what a developer would pick instead, on the same inputs in one run:
//   JSON read:        Json::Read        vs rapidjson::Document::Parse (reference) vs nlohmann::json::parse
//   MessagePack read: MessagePack::Read vs msgpack::unpack (reference)
//   YAML read:        Yaml::Read        vs a bare libyaml event loop (reference, the floor) vs YAML::Load
//   JSON write:       Json::Write       vs RapidJSON's writer over its own DOM (reference)
// Each comparison runs paired (bench/paired.h) and is printed with its aim.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <cstdio>
#include <memory>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/codecs/inputs.h"
#include "bench/paired.h"
#include "sdk/binding/json.h"
#include "sdk/binding/messagepack.h"
#include "sdk/binding/yaml.h"

namespace {

using CodecsBench::Input;

// --- the contenders: one operation each ----------------------------------------------------------------

void DrexJsonRead(const Input& input) {
    // The result goes out of scope inside the timed operation, so releasing it counts along with
    // the read. The readers below are laid out the same way to keep the pairs comparable.
    Drex::ValueResult result = Drex::Json::Read(input.json.c_str());
    benchmark::DoNotOptimize(result.ok);
}

void RapidJsonDomRead(const Input& input) {
    // A fresh Document per call starts with its own allocator, so RapidJSON pays for its memory on
    // each read instead of reusing a warm pool.
    rapidjson::Document document;
    document.Parse(input.json.c_str());
    benchmark::DoNotOptimize(document.HasParseError());
}

void NlohmannRead(const Input& input) {
    // parse throws on malformed text and nothing here catches it; the inputs come from nlohmann's
    // own dump(), so they parse.
    nlohmann::json document = nlohmann::json::parse(input.json);
    benchmark::DoNotOptimize(document.size());
}

void DrexMessagePackRead(const Input& input) {
    Drex::ValueResult result;
    uint32_t consumed = 0;
    // The length is passed as 32 bits, which holds the largest input of about 1 MB with plenty of
    // room.
    Drex::MessagePack::Read(result, consumed, input.messagePack.data(),
                            static_cast<uint32_t>(input.messagePack.size()));
    benchmark::DoNotOptimize(result.ok);
}

void MsgpackCxxRead(const Input& input) {
    // object_handle owns the zone that the unpacked objects live in, so the tree is released with
    // it, still inside the timed operation.
    msgpack::object_handle handle =
        msgpack::unpack(reinterpret_cast<const char*>(input.messagePack.data()), input.messagePack.size());
    benchmark::DoNotOptimize(handle.get().type);
}

void DrexYamlRead(const Input& input) {
    Drex::ValueResult result = Drex::Yaml::Read(input.yaml);
    benchmark::DoNotOptimize(result.ok);
}

void YamlCppRead(const Input& input) {
    YAML::Node node = YAML::Load(input.yaml);
    benchmark::DoNotOptimize(node.size());
}

// Every event parsed and deleted, nothing built: no reader on libyaml can be faster.
void LibyamlEventsRead(const Input& input) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return;
    // With the encoding given, libyaml need not look for a byte order mark to find it.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    // libyaml keeps this pointer and reads through it while parsing, so the text must stay in
    // place until the parser is deleted.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.yaml.data()),
                                 input.yaml.size());
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) break;
        // The type has to be read before the delete, because yaml_event_delete clears the event.
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    benchmark::ClobberMemory();
}

// The writers write a tree read once beforehand.
struct WriteInputs {
    // Both trees are parsed from the same JSON text, so the two writers have the same data to put
    // out. A rapidjson::Document cannot be copied, which is why the pair is passed around by
    // shared pointer.
    Drex::ValueResult drex;
    rapidjson::Document rapid;
};

void DrexJsonWrite(const WriteInputs& inputs) {
    const std::string text = Drex::Json::Write(inputs.drex.value);
    benchmark::DoNotOptimize(text.data());
}

void RapidJsonWrite(const WriteInputs& inputs) {
    // The buffer starts empty on each call, so its growth is part of the time, just as the other
    // writer returns a new string each time.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    inputs.rapid.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
}

// --- the comparisons ---------------------------------------------------------------------------------

using KuaBench::Aim;
using KuaBench::Comparison;

// Turns one operation into a loop over it. The operation is copied but the input is held by
// reference, so it must outlive the loop; the elements of the static vector behind
// CodecsBench::Inputs() do.
template <class F>
KuaBench::Loop On(F operation, const Input& input) {
    return KuaBench::Repeat([operation, &input] { operation(input); });
}

// Each read label is a quotient, first loop over second. If Json::Read took 150 us where RapidJSON
// took 100, the quotient of 1.5 would be under the aim of 2.0. The last number is the size in
// bytes of the encoding being read, and 0.0 for the writes.
std::vector<Comparison> Comparisons() {
    std::vector<Comparison> list;
    const std::vector<Input>& inputs = CodecsBench::Inputs();
    for (const Input& in : inputs) {
        list.push_back({"JSON read / RapidJSON DOM", in.name, On(DrexJsonRead, in), On(RapidJsonDomRead, in),
                        Aim::Below(2.0), static_cast<double>(in.json.size())});
    }
    for (const Input& in : inputs) {
        // The order is reversed for a speed-up, so larger is better: 300 us for nlohmann against
        // 75 us gives 4, above the aim of 3.
        list.push_back({"nlohmann / JSON read (speed-up)", in.name, On(NlohmannRead, in), On(DrexJsonRead, in),
                        Aim::Above(3.0), static_cast<double>(in.json.size())});
    }
    for (const Input& in : inputs) {
        list.push_back({"MessagePack read / msgpack-cxx", in.name, On(DrexMessagePackRead, in),
                        On(MsgpackCxxRead, in), Aim::Below(3.0), static_cast<double>(in.messagePack.size())});
    }
    for (const Input& in : inputs) {
        // The event loop builds no tree, so an aim of 1.3 leaves 30 percent of its time for
        // everything a full read does on top.
        list.push_back({"YAML read / bare libyaml event loop", in.name, On(DrexYamlRead, in),
                        On(LibyamlEventsRead, in), Aim::Below(1.3), static_cast<double>(in.yaml.size())});
    }
    for (const Input& in : inputs) {
        list.push_back({"yaml-cpp / YAML read (speed-up)", in.name, On(YamlCppRead, in), On(DrexYamlRead, in),
                        Aim::Above(1.0), static_cast<double>(in.yaml.size())});
    }
    // The trees to write are read when the first write runs: held from the start, they would keep page
    // regions mapped for the readers, which then would not pay for regions of their own.
    for (const Input& in : inputs) {
        auto w = std::make_shared<WriteInputs>();
        // The lambda holds w by value, which keeps the trees alive as long as either loop exists.
        // The reference names an element of the static vector, so it stays valid after this for
        // loop ends.
        auto ready = [w, &in] {
            // An empty drex value marks trees that are not read yet. Whichever writer runs first
            // fills both, and later calls cost only this test.
            if (w->drex.value.IsEmpty()) {
                w->drex = Drex::Json::Read(in.json.c_str());
                w->rapid.Parse(in.json.c_str());
            }
        };
        // ready() runs once per call, ahead of the n writes, so it adds nothing to the single
        // write.
        list.push_back({"JSON write / RapidJSON writer", in.name, [w, ready](uint64_t n) {
                            ready();
                            for (uint64_t i = 0; i < n; ++i) DrexJsonWrite(*w);
                        },
                        [w, ready](uint64_t n) {
                            ready();
                            for (uint64_t i = 0; i < n; ++i) RapidJsonWrite(*w);
                        },
                        Aim{}, 0.0});
    }
    return list;
}

// Every reader must read every input; a failure here would make its times meaningless.
bool CheckInputs() {
    bool ok = true;
    for (const Input& input : CodecsBench::Inputs()) {
        // The JSON tree is the yardstick: the other two must have as many top-level items, which
        // for the event is 3 (uri, eventType, data).
        const Drex::ValueResult json = Drex::Json::Read(input.json.c_str());
        Drex::ValueResult messagePack;
        uint32_t consumed = 0;
        Drex::MessagePack::Read(messagePack, consumed, input.messagePack.data(),
                                static_cast<uint32_t>(input.messagePack.size()));
        const Drex::ValueResult yaml = Drex::Yaml::Read(input.yaml);
        std::printf(
            "input %-9s JSON %8zu bytes, MessagePack %8zu bytes, YAML %8zu bytes, %zu top-level items\n",
            input.name.c_str(), input.json.size(), input.messagePack.size(), input.yaml.size(),
            json.value.Size());
        const struct {
            const char* codec;
            // Held by reference so that the table does not copy three trees.
            const Drex::ValueResult& result;
        } results[] = {{"JSON", json}, {"MessagePack", messagePack}, {"YAML", yaml}};
        for (const auto& r : results) {
            // In the JSON row the size is compared with itself, so only IsOk() can fail there.
            if (!r.result.IsOk() || r.result.value.Size() != json.value.Size()) {
                std::printf("  %s reader failed on %s: %s\n", r.codec, input.name.c_str(),
                            r.result.GetError().c_str());
                ok = false;
            }
        }
        // Success and a matching item count do not show that the whole buffer was read, so the
        // byte count is compared as well.
        if (consumed != input.messagePack.size()) {
            std::printf("  MessagePack reader consumed %u of %zu bytes\n", consumed,
                        input.messagePack.size());
            ok = false;
        }
        // Compares the trees in depth by writing both as JSON text. A difference is only noted and
        // leaves ok unchanged, so the run goes on.
        if (messagePack.IsOk() && Drex::Json::Write(messagePack.value) != Drex::Json::Write(json.value)) {
            std::printf("  note: MessagePack and JSON of %s read into different trees\n", input.name.c_str());
        }
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    KuaBench::UseRuntimeHeap();
    KuaBench::Settings settings;
    // The exit status is 2 when Parse returns false and 1 when a reader fails on an input. Missed
    // aims are printed but still end in 0, so a script has to read the output to notice them.
    if (!settings.Parse(argc, argv)) return 2;
    if (!CheckInputs()) return 1;
    const int missed = KuaBench::RunAndPrint(Comparisons(), settings);
    std::printf("%d aim(s) missed\n", missed);
    return 0;
}
