#pragma once
// The GNU debug link of a stripped library: the section ".gnu_debuglink" holds the name of the file that
// keeps the library's debug information (NUL-terminated, padded with NULs to a multiple of four bytes)
// and then the CRC-32 of that file's bytes, little-endian. Debuggers look for the file beside the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KuaTest {

struct DebugLink {
    std::string file;
    uint32_t crc = 0;
};

inline std::vector<char> ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The section's content read as a link; false when it is not one.
inline bool ParseDebugLink(const std::vector<char>& section, DebugLink* link) {
    const void* end = std::memchr(section.data(), '\0', section.size());
    if (end == nullptr) return false;
    const size_t nameLength = static_cast<size_t>(static_cast<const char*>(end) - section.data());
    const size_t crcAt = (nameLength + 1 + 3) / 4 * 4;
    if (nameLength == 0 || section.size() < crcAt + 4) return false;
    link->file.assign(section.data(), nameLength);
    std::memcpy(&link->crc, section.data() + crcAt, 4);
    return true;
}

// The CRC-32 the link carries (the one of zlib and of PNG: reflected polynomial 0xEDB88320).
inline uint32_t Crc32(const std::vector<char>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The path of a file named name in the folder of path (the part up to its last separator).
inline std::string Beside(const std::string& path, const std::string& name) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

inline std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sections of debug information, plain or compressed.
inline bool IsDebugSection(const std::string& name) {
    return name.rfind(".debug_", 0) == 0 || name.rfind(".zdebug_", 0) == 0;
}

// Whether the debug link section of the library names debugFile, which lies beside the library and has the
// checksum the link carries.
inline testing::AssertionResult LinksTo(const std::vector<char>& linkSection, const std::string& library,
                                        const std::string& debugFile) {
    DebugLink link;
    if (!ParseDebugLink(linkSection, &link)) return testing::AssertionFailure() << "no debug link in " << library;
    if (link.file != FileName(debugFile) || Beside(library, link.file) != debugFile)
        return testing::AssertionFailure() << "the link names " << link.file << ", not " << debugFile;
    const uint32_t crc = Crc32(ReadFileBytes(debugFile));
    if (link.crc != crc) {
        return testing::AssertionFailure() << "the link's checksum " << link.crc << " is not that of "
                                           << debugFile << ", " << crc;
    }
    return testing::AssertionSuccess();
}

}  // namespace KuaTest
