// Small helpers shared by the scene tests: byte files, and the temporary folder.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/temp_folder.h"

namespace vexa::test {

inline void writeBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Appends the little-endian bytes of a value.
template <typename T>
void append(std::vector<uint8_t>& out, T value) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &value, sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

// Runs `body` and returns the runtime_error's message, or "" when none was thrown.
template <typename F>
std::string errorOf(F&& body) {
    try {
        body();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace vexa::test
