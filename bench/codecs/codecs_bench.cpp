// Reading into Drex::Value against what a developer would pick instead, and against the equal-work
// reference (equal_work.h: the same tokenizer and only the work the value model requires), on the same
// inputs in one run:
//   JSON read:        Json::Read        vs rapidjson::Document::Parse (library) and equal-work over
//                                          RapidJSON's SAX reader; nlohmann::json::parse vs ours
//   MessagePack read: MessagePack::Read vs msgpack::unpack (library) and equal-work over msgpack-cxx's
//                                          visitor parser
//   YAML read:        Yaml::Read        vs a bare libyaml event loop (library, the floor of any reader on
//                                          libyaml) and equal-work over libyaml's events; YAML::Load vs ours
//   JSON write:       Json::Write       vs RapidJSON's writer over its own DOM
// For every reader and input the rows are ours / library, ours / equal-work, and equal-work / library (what
// the value model itself costs over the library). Each comparison runs paired (bench/paired.h) and is
// printed with its aim. Before anything is timed, every reader must read every input, and the equal-work
// trees and interned-text counts must equal ours (--check runs only that).
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#if KUA_BENCH_YAML_CPP
#include <yaml-cpp/yaml.h>
#endif
#include <yaml.h>

#include <cstdio>
#include <memory>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/codecs/equal_work.h"
#include "bench/codecs/inputs.h"
#include "bench/paired.h"
#include "sdk/binding/json.h"
#include "sdk/binding/messagepack.h"
#include "sdk/binding/yaml.h"

namespace {

using CodecsBench::Input;

// --- the contenders: one operation each ----------------------------------------------------------------

void DrexJsonRead(const Input& input) {
    Drex::ValueResult result = Drex::Json::Read(input.json.c_str());
    KuaBench::DoNotOptimize(result.ok);
}

void RapidJsonDomRead(const Input& input) {
    rapidjson::Document document;
    document.Parse(input.json.c_str());
    KuaBench::DoNotOptimize(document.HasParseError());
}

void NlohmannRead(const Input& input) {
    nlohmann::json document = nlohmann::json::parse(input.json);
    KuaBench::DoNotOptimize(document.size());
}

void DrexMessagePackRead(const Input& input) {
    Drex::ValueResult result;
    uint32_t consumed = 0;
    Drex::MessagePack::Read(result, consumed, input.messagePack.data(),
                            static_cast<uint32_t>(input.messagePack.size()));
    KuaBench::DoNotOptimize(result.ok);
}

void MsgpackCxxRead(const Input& input) {
    msgpack::object_handle handle =
        msgpack::unpack(reinterpret_cast<const char*>(input.messagePack.data()), input.messagePack.size());
    KuaBench::DoNotOptimize(handle.get().type);
}

void DrexYamlRead(const Input& input) {
    Drex::ValueResult result = Drex::Yaml::Read(input.yaml);
    KuaBench::DoNotOptimize(result.ok);
}

#if KUA_BENCH_YAML_CPP
void YamlCppRead(const Input& input) {
    YAML::Node node = YAML::Load(input.yaml);
    KuaBench::DoNotOptimize(node.size());
}
#endif

// Every event parsed and deleted, nothing built: no reader on libyaml can be faster.
void LibyamlEventsRead(const Input& input) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return;
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input.yaml.data()),
                                 input.yaml.size());
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) break;
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    KuaBench::ClobberMemory();
}

void EqualWorkJsonRead(const Input& input) {
    EqualWork::Document document;
    KuaBench::DoNotOptimize(EqualWork::ReadJson(document, input.json.c_str()));
}

void EqualWorkMessagePackRead(const Input& input) {
    EqualWork::Document document;
    KuaBench::DoNotOptimize(
        EqualWork::ReadMessagePack(document, input.messagePack.data(), input.messagePack.size()));
}

void EqualWorkYamlRead(const Input& input) {
    EqualWork::Document document;
    KuaBench::DoNotOptimize(EqualWork::ReadYaml(document, input.yaml));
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
    KuaBench::DoNotOptimize(text.data());
}

void RapidJsonWrite(const WriteInputs& inputs) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    inputs.rapid.Accept(writer);
    KuaBench::DoNotOptimize(buffer.GetString());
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

// The aims of one reader: ours / library and ours / equal-work.
struct Reader {
    const char* name;
    const char* library;
    void (*ours)(const Input&);
    void (*reference)(const Input&);
    void (*equalWork)(const Input&);
    double libraryAim;
    double equalWorkAim;
    size_t (*bytes)(const Input&);
};

std::vector<Comparison> Comparisons() {
    std::vector<Comparison> list;
    const std::vector<Input>& inputs = CodecsBench::Inputs();
    const Reader readers[] = {
        {"JSON read", "RapidJSON DOM", DrexJsonRead, RapidJsonDomRead, EqualWorkJsonRead, 2.0, 1.25,
         [](const Input& in) { return in.json.size(); }},
        {"MessagePack read", "msgpack-cxx", DrexMessagePackRead, MsgpackCxxRead, EqualWorkMessagePackRead, 3.0,
         1.25, [](const Input& in) { return in.messagePack.size(); }},
        {"YAML read", "bare libyaml event loop", DrexYamlRead, LibyamlEventsRead, EqualWorkYamlRead, 1.3, 1.10,
         [](const Input& in) { return in.yaml.size(); }},
    };
    for (const Reader& r : readers) {
        for (const Input& in : inputs) {
            const double bytes = static_cast<double>(r.bytes(in));
            list.push_back({std::string(r.name) + " / " + r.library, in.name, On(r.ours, in), On(r.reference, in),
                            Aim::Below(r.libraryAim), bytes});
            list.push_back({std::string(r.name) + " / equal-work", in.name, On(r.ours, in), On(r.equalWork, in),
                            Aim::Below(r.equalWorkAim), bytes});
            list.push_back({std::string("  equal-work / ") + r.library, in.name, On(r.equalWork, in),
                            On(r.reference, in), Aim{}, bytes});
        }
    }
    for (const Input& in : inputs) {
        list.push_back({"nlohmann / JSON read (speed-up)", in.name, On(NlohmannRead, in), On(DrexJsonRead, in),
                        Aim::Above(3.0), static_cast<double>(in.json.size())});
    }
#if KUA_BENCH_YAML_CPP
    for (const Input& in : inputs) {
        list.push_back({"yaml-cpp / YAML read (speed-up)", in.name, On(YamlCppRead, in), On(DrexYamlRead, in),
                        Aim::Above(1.0), static_cast<double>(in.yaml.size())});
    }
#endif
    // The trees to write are read when the first write runs: held from the start, they would keep page
    // regions mapped for the readers, which then would not pay for regions of their own.
    for (const Input& in : inputs) {
        auto w = std::make_shared<WriteInputs>();
        auto ready = [w, &in] {
            if (w->drex.value.IsEmpty()) {
                w->drex = Drex::Json::Read(in.json.c_str());
                w->rapid.Parse(in.json.c_str());
            }
        };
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

// The equal-work trees must hold what ours hold, or the ratios against them say nothing.
bool CheckEqualWork(const Input& input) {
    bool ok = true;
    auto check = [&](const char* codec, bool read, const EqualWork::Document& document,
                     const Drex::ValueResult& ours) {
        const std::string difference = read ? EqualWork::Compare(document, ours.value) : "it refused the input";
        if (!difference.empty()) {
            std::printf("  equal-work %s tree of %s differs from ours: %s\n", codec, input.name.c_str(),
                        difference.c_str());
            ok = false;
        }
    };
    {
        EqualWork::Document document;
        const bool read = EqualWork::ReadJson(document, input.json.c_str());
        check("JSON", read, document, Drex::Json::Read(input.json.c_str()));
    }
    {
        EqualWork::Document document;
        const bool read = EqualWork::ReadMessagePack(document, input.messagePack.data(), input.messagePack.size());
        Drex::ValueResult ours;
        uint32_t consumed = 0;
        Drex::MessagePack::Read(ours, consumed, input.messagePack.data(),
                                static_cast<uint32_t>(input.messagePack.size()));
        check("MessagePack", read, document, ours);
    }
    {
        EqualWork::Document document;
        const bool read = EqualWork::ReadYaml(document, input.yaml);
        check("YAML", read, document, Drex::Yaml::Read(input.yaml));
    }
    return ok;
}

// Every reader must read every input; a failure here would make its times meaningless.
bool CheckInputs() {
    bool ok = true;
    for (const Input& input : CodecsBench::Inputs()) {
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
            const Drex::ValueResult& result;
        } results[] = {{"JSON", json}, {"MessagePack", messagePack}, {"YAML", yaml}};
        for (const auto& r : results) {
            if (!r.result.IsOk() || r.result.value.Size() != json.value.Size()) {
                std::printf("  %s reader failed on %s: %s\n", r.codec, input.name.c_str(),
                            r.result.GetError().c_str());
                ok = false;
            }
        }
        if (consumed != input.messagePack.size()) {
            std::printf("  MessagePack reader consumed %u of %zu bytes\n", consumed,
                        input.messagePack.size());
            ok = false;
        }
        if (messagePack.IsOk() && Drex::Json::Write(messagePack.value) != Drex::Json::Write(json.value)) {
            std::printf("  note: MessagePack and JSON of %s read into different trees\n", input.name.c_str());
        }
        ok = CheckEqualWork(input) && ok;
    }
    // The rules the timed inputs do not exercise: unsorted, repeated, empty and NUL-bearing keys, repeated
    // containers (merged, or in MessagePack overwritten from the first element), nulls, texts that repeat.
    Input rules;
    rules.name = "rules";
    rules.json = R"({"b":1,"a":"x","B":[1],"a":"y","B":[2,{"q":1}],"c":{"x":1,"k":"x"},"c":{"y":2,"x":"z"},)"
                 R"("d":null,"d2":5,"d2":null,"e":"a\u0000b","k\u0000z":"a","":"","f":"dup","g":"dup",)"
                 R"("h":[null,-0,1e2,-5,18446744073709551615,18446744073709551616,"dup"],"c":7})";
    rules.messagePack = {0x88,                                            // a map of 8 pairs
                         0xA1, 'b', 0x01,                                 // b: 1
                         0xA1, 'a', 0x93, 0x01, 0xCC, 0x80, 0xA1, 'x',    // a: [1, 128u, "x"]
                         0xA1, 'a', 0x91, 0xC0,                           // a: [nil] (overwrites from 0)
                         0xA3, 'k', 0x00, 'z', 0xC3,                      // "k\0z": true
                         0xA0, 0xA0,                                      // "": ""
                         0xA1, 'c', 0x81, 0xA1, 'x', 0xD0, 0xFF,          // c: {x: -1}
                         0xA1, 'c', 0x82, 0xA1, 'y', 0xC4, 0x02, 0x01, 0x02, 0xA1, 'x', 0xA1, 'x',
                         0xA1, 'd', 0xCA, 0x3F, 0xC0, 0x00, 0x00};        // d: 1.5f
    rules.yaml = "b: 1\na: x\nB: [1]\nB: [2, {q: 1}]\nc: {x: 1, k: x}\nc: {y: 2, x: z}\nd: ~\n"
                 "d2: 5\nd2: null\ne: \"a\\0b\"\n\"k\\0z\": a\n\"\": \"\"\nf: dup\ng: \"dup\"\n"
                 "h: [-0, 1.5e3, +7, -9223372036854775809, 18446744073709551615, nan, 0x1F, yes, Off, '1', .5]\n";
    ok = CheckEqualWork(rules) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    KuaBench::UseRuntimeHeap();
    KuaBench::Settings settings;
    if (!settings.Parse(argc, argv)) return 2;
    if (!CheckInputs()) return 1;
    if (settings.checkOnly) {
        std::printf("checks passed\n");
        return 0;
    }
    const int missed = KuaBench::RunAndPrint(Comparisons(), settings);
    std::printf("%d aim(s) missed\n", missed);
    return 0;
}
