// Build tool: writes a C++ source holding SPIR-V modules as uint32_t arrays
// and the kEmbeddedShaders table.  Usage: embed_spirv OUT.cpp NAME=FILE.spv ...
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: embed_spirv OUT.cpp NAME=FILE.spv ...\n");
        return 2;
    }
    std::string out = "// Generated at build time: the embedded SPIR-V kernels.\n"
                      "#include \"gs/kernels/embedded_shaders.h\"\n\nnamespace vexa::gs {\nnamespace {\n";
    std::string table = "}  // namespace\n\nconst EmbeddedShader kEmbeddedShaders[] = {\n";
    for (int a = 2; a < argc; ++a) {
        std::string arg = argv[a];
        size_t eq = arg.rfind('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "embed_spirv: bad argument %s\n", arg.c_str());
            return 2;
        }
        std::string name = arg.substr(0, eq), path = arg.substr(eq + 1);
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "embed_spirv: cannot read %s\n", path.c_str());
            return 1;
        }
        if (bytes.empty() || bytes.size() % 4 != 0) {
            std::fprintf(stderr, "embed_spirv: %s is not a SPIR-V module\n", path.c_str());
            return 1;
        }
        std::string var = "kModule" + std::to_string(a - 2);
        out += "const uint32_t " + var + "[] = {";
        for (size_t i = 0; i < bytes.size(); i += 4) {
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
    table += "    {nullptr, nullptr, 0},\n};\n\n}  // namespace vexa::gs\n";
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << out << table;
    file.close();
    if (!file) {
        std::fprintf(stderr, "embed_spirv: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
