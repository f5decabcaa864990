// Reading into Drex::Value against what a developer would pick instead, on the same inputs in one run:
//   JSON read:        Json::Read        vs rapidjson::Document::Parse (reference) vs nlohmann::json::parse
//   MessagePack read: MessagePack::Read vs msgpack::unpack (reference)
//   YAML read:        Yaml::Read        vs a bare libyaml event loop (reference, the floor) vs YAML::Load
//   JSON write:       Json::Write       vs RapidJSON's writer over its own DOM (reference)
// Each benchmark reports bytes/s (of the input read, or of the text written); after the runs a table gives
// every time as a ratio to its group's reference and checks the targets.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <yaml-cpp/yaml.h>
#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <msgpack.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/codecs/inputs.h"
#include "bench/ratio_reporter.h"
#include "sdk/binding/json.h"
#include "sdk/binding/messagepack.h"
#include "sdk/binding/yaml.h"

namespace {

using CodecsBench::Input;

// --- the contenders ----------------------------------------------------------------------------------

void DrexJsonRead(benchmark::State& state, const Input& input) {
    for (auto _ : state) {
        Drex::ValueResult result = Drex::Json::Read(input.json.c_str());
        benchmark::DoNotOptimize(result.ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.json.size()));
}

void RapidJsonDomRead(benchmark::State& state, const Input& input) {
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(input.json.c_str());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.json.size()));
}

void NlohmannRead(benchmark::State& state, const Input& input) {
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(input.json);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.json.size()));
}

void DrexMessagePackRead(benchmark::State& state, const Input& input) {
    const uint32_t size = static_cast<uint32_t>(input.messagePack.size());
    for (auto _ : state) {
        Drex::ValueResult result;
        uint32_t consumed = 0;
        Drex::MessagePack::Read(result, consumed, input.messagePack.data(), size);
        benchmark::DoNotOptimize(result.ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void MsgpackCxxRead(benchmark::State& state, const Input& input) {
    const char* data = reinterpret_cast<const char*>(input.messagePack.data());
    for (auto _ : state) {
        msgpack::object_handle handle = msgpack::unpack(data, input.messagePack.size());
        benchmark::DoNotOptimize(handle.get().type);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.messagePack.size()));
}

void DrexYamlRead(benchmark::State& state, const Input& input) {
    for (auto _ : state) {
        Drex::ValueResult result = Drex::Yaml::Read(input.yaml);
        benchmark::DoNotOptimize(result.ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.yaml.size()));
}

void YamlCppRead(benchmark::State& state, const Input& input) {
    for (auto _ : state) {
        YAML::Node node = YAML::Load(input.yaml);
        benchmark::DoNotOptimize(node.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.yaml.size()));
}

// Every event parsed and deleted, nothing built: no reader on libyaml can be faster.
bool LibyamlEventLoop(const std::string& text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return false;
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    bool ok = true;
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            ok = false;
            break;
        }
        done = event.type == YAML_STREAM_END_EVENT;
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return ok;
}

void LibyamlEventsRead(benchmark::State& state, const Input& input) {
    for (auto _ : state) benchmark::DoNotOptimize(LibyamlEventLoop(input.yaml));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.yaml.size()));
}

void DrexJsonWrite(benchmark::State& state, const Input& input) {
    const Drex::ValueResult value = Drex::Json::Read(input.json.c_str());
    size_t written = 0;
    for (auto _ : state) {
        const std::string text = Drex::Json::Write(value.value);
        written = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

void RapidJsonWrite(benchmark::State& state, const Input& input) {
    rapidjson::Document document;
    document.Parse(input.json.c_str());
    size_t written = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        written = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}

// --- registration and the ratio table ----------------------------------------------------------------

using Body = void (*)(benchmark::State&, const Input&);

struct Contender {
    const char* name;
    Body body;
};

struct Group {
    const char* name;
    std::vector<Contender> contenders;  // the first is the reference
};

const std::vector<Group>& Groups() {
    static const std::vector<Group> groups{
        {"json_read",
         {{"rapidjson_dom", RapidJsonDomRead}, {"drex", DrexJsonRead}, {"nlohmann", NlohmannRead}}},
        {"msgpack_read", {{"msgpack_cxx", MsgpackCxxRead}, {"drex", DrexMessagePackRead}}},
        {"yaml_read",
         {{"libyaml_events", LibyamlEventsRead}, {"drex", DrexYamlRead}, {"yaml_cpp", YamlCppRead}}},
        {"json_write", {{"rapidjson_writer", RapidJsonWrite}, {"drex", DrexJsonWrite}}},
    };
    return groups;
}

std::string BenchmarkName(const Group& group, const Input& input, const Contender& contender) {
    return std::string(group.name) + "/" + input.name + "/" + contender.name;
}

using KuaBench::RatioReporter;

struct Target {
    const char* group;
    const char* contender;  // its time divided by the other's
    const char* other;
    double limit;
    bool atMost;  // the ratio must be at most the limit (else at least)
    const char* text;
};

const Target kTargets[] = {
    {"json_read", "drex", "rapidjson_dom", 1.5, true, "Json::Read within 1.5x of RapidJSON's DOM"},
    {"json_read", "nlohmann", "drex", 2.0, false, "Json::Read at least 2x faster than nlohmann"},
    {"msgpack_read", "drex", "msgpack_cxx", 1.5, true, "MessagePack::Read within 1.5x of msgpack-cxx"},
    {"yaml_read", "drex", "libyaml_events", 1.3, true, "Yaml::Read within 1.3x of the bare libyaml loop"},
    {"yaml_read", "yaml_cpp", "drex", 1.0, false, "Yaml::Read faster than yaml-cpp"},
};

void PrintRatios(const RatioReporter& reporter) {
    std::printf(
        "\nTimes as ratios to each group's reference (the first line of a group; lower is faster):\n");
    std::printf("%-14s %-10s %-18s %12s %10s %8s\n", "group", "input", "implementation", "time (us)", "MB/s",
                "ratio");
    for (const Group& group : Groups()) {
        for (const Input& input : CodecsBench::Inputs()) {
            const double reference = reporter.Time(BenchmarkName(group, input, group.contenders[0]));
            for (const Contender& contender : group.contenders) {
                const double time = reporter.Time(BenchmarkName(group, input, contender));
                const size_t bytes = std::string(group.name) == "msgpack_read" ? input.messagePack.size()
                                     : std::string(group.name) == "yaml_read"  ? input.yaml.size()
                                                                               : input.json.size();
                if (time <= 0.0 || reference <= 0.0) {
                    std::printf("%-14s %-10s %-18s %12s\n", group.name, input.name.c_str(), contender.name,
                                "not run");
                    continue;
                }
                std::printf("%-14s %-10s %-18s %12.2f %10.1f %7.2fx\n", group.name, input.name.c_str(),
                            contender.name, time, static_cast<double>(bytes) / time, time / reference);
            }
        }
    }
    std::printf("\nTargets:\n");
    for (const Target& target : kTargets) {
        for (const Input& input : CodecsBench::Inputs()) {
            const std::string prefix = std::string(target.group) + "/" + input.name + "/";
            const double a = reporter.Time(prefix + target.contender);
            const double b = reporter.Time(prefix + target.other);
            if (a <= 0.0 || b <= 0.0) continue;
            const double ratio = a / b;
            const bool met = target.atMost ? ratio <= target.limit : ratio >= target.limit;
            std::printf("  %-52s %-9s %s/%s = %.2f  %s\n", target.text, input.name.c_str(), target.contender,
                        target.other, ratio, met ? "met" : "MISSED");
        }
    }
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
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (!CheckInputs()) return 1;
    for (const Group& group : Groups()) {
        for (const Input& input : CodecsBench::Inputs()) {
            for (const Contender& contender : group.contenders) {
                const Body body = contender.body;
                benchmark::RegisterBenchmark(BenchmarkName(group, input, contender).c_str(),
                                             [body, &input](benchmark::State& state) { body(state, input); })
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
