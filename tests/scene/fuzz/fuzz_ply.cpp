// libFuzzer harness: readPly and plyInfo on arbitrary bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "scene/ply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/vexa-fuzz-ply-" + std::to_string(getpid()) + ".ply";
    // Constructed after path and therefore destroyed before it, so the name is still valid when
    // the file is removed at exit.
    static const struct Cleanup {
        ~Cleanup() { std::remove(path.c_str()); }
    } cleanup;
    {
        // The inner scope closes the stream, so all bytes are on disk before the readers open the
        // file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    uint64_t count = 0;
    bool isSplat = false;
    // Called outside the try block, so plyInfo must report bad input without throwing, whereas
    // readPly may throw a runtime_error.
    vexa::gs::plyInfo(path, count, isSplat);
    try {
        const vexa::gs::HostSplats s = vexa::gs::readPly(path);
        for (size_t g = 0; g < 6; ++g)
            if (s.group(g).size() != s.count * vexa::gs::kGroupFloats[g]) __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
