#pragma once
// The inputs of the codecs benchmark, generated in process (fixed seeds, so every run reads the same bytes).
//
// Three documents of the shapes the plugin meets: a resource event (~300 bytes of JSON), a search record
// with its ready check and errors (~8 KB) and a game-queue list of a few thousand entries (~1 MB). Each is
// given as compact JSON, as MessagePack (nlohmann's encoder) and as block-style YAML of the same data.
#include <cstdint>
#include <string>
#include <vector>

namespace CodecsBench {

struct Input {
    std::string name;
    std::string json;
    std::vector<uint8_t> messagePack;
    std::string yaml;
};

// event, resource, list, in this order.
const std::vector<Input>& Inputs();

}  // namespace CodecsBench
