// Build tool: writes a C++ source holding SPIR-V modules as uint32_t arrays
// and the kEmbeddedShaders table, and a header with the KernelId enum in the
// same order.  Usage: embed_spirv OUT.cpp OUT.h NAME=FILE.spv ...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// "rasterize_backward:SG=1,NATIVE_ATOMIC=0" -> "RasterizeBackwardSg1NativeAtomic0".
std::string enumName(const std::string& kernel) {
    // `upper` starts set and is set again by a separator or a digit, so "u8_to_f32" becomes
    // "U8ToF32".
    std::string out;
    bool upper = true;
    for (char c : kernel) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            upper = true;
            continue;
        }
        // A capital inside a word is lowered, turning "SG" into "Sg"; this test and the next need
        // opposite values of `upper`, so neither undoes the other.
        if (c >= 'A' && c <= 'Z' && !upper) c = static_cast<char>(c - 'A' + 'a');
        if (c >= 'a' && c <= 'z' && upper) c = static_cast<char>(c - 'a' + 'A');
        out += c;
        upper = c >= '0' && c <= '9';
    }
    return out;
}

bool writeFile(const char* path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a write that fails only at the flush still shows in the state
    // tested next.
    file.close();
    if (file) return true;
    std::fprintf(stderr, "embed_spirv: cannot write %s\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: embed_spirv OUT.cpp OUT.h NAME=FILE.spv ...\n");
        return 2;
    }
    std::string out =
        "// Generated at build time: the embedded SPIR-V kernels.\n"
        "#include \"gs/kernels/embedded_shaders.h\"\n\nnamespace vexa::gs {\nnamespace {\n";
    std::string table = "}  // namespace\n\nconst EmbeddedShader kEmbeddedShaders[] = {\n";
    std::string ids =
        "// Generated at build time: one id per embedded kernel, in table order.\n#pragma once\n\n"
        "#include <cstddef>\n#include <cstdint>\n\nnamespace vexa::gs {\n\nenum class KernelId : uint32_t {\n";
    for (int a = 3; a < argc; ++a) {
        std::string arg = argv[a];
        // Variant names contain '=' themselves, as in "SG=1", so the last one separates the path,
        // which therefore cannot hold a '='.
        size_t eq = arg.rfind('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "embed_spirv: bad argument %s\n", arg.c_str());
            return 2;
        }
        std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A failed open sets the fail bit without the end-of-file bit, so it is reported here and
        // not as an empty module.
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "embed_spirv: cannot read %s\n", path.c_str());
            return 1;
        }
        // SPIR-V is a stream of 32-bit words; whole words also keep bytes[i + 3] in range below.
        if (bytes.empty() || bytes.size() % 4 != 0) {
            std::fprintf(stderr, "embed_spirv: %s is not a SPIR-V module\n", path.c_str());
            return 1;
        }
        ids += "    " + enumName(name) + ",\n";
        // Numbered by position, because kernel names may hold characters such as ':' that no C++
        // identifier allows.
        std::string var = "kModule" + std::to_string(a - 3);
        out += "const uint32_t " + var + "[] = {";
        for (size_t i = 0; i < bytes.size(); i += 4) {
            // Assembled low byte first whatever the host's byte order: 03 02 23 07 gives
            // 0x07230203. Without the uint8_t casts a negative char would sign-extend over the
            // higher bytes.
            uint32_t w = uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                         uint32_t(uint8_t(bytes[i + 2])) << 16 | uint32_t(uint8_t(bytes[i + 3])) << 24;
            if (i % 32 == 0) out += "\n   ";
            char buf[16];
            std::snprintf(buf, sizeof buf, " 0x%08x,", w);
            out += buf;
        }
        out += "\n};\n";
        table += "    {\"" + name + "\", " + var + ", " + std::to_string(bytes.size()) + "},\n";
    }
    // The null record ends a walk over the table and keeps the array non-empty when no modules are
    // given.
    table += "    {nullptr, nullptr, 0},\n};\n\n}  // namespace vexa::gs\n";
    // Each argument past the outputs has added one enumerator and one record or ended the run, so
    // argc - 3 matches both; the null record is not counted.
    ids +=
        "};\n\ninline constexpr size_t kKernelCount = " + std::to_string(argc - 3) + ";\n\n}  // namespace vexa::gs\n";
    return writeFile(argv[1], out + table) && writeFile(argv[2], ids) ? 0 : 1;
}
