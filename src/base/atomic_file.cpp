#include "base/atomic_file.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vexa {

namespace fs = std::filesystem;

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& body) {
    const fs::path finalPath(path);
    const fs::path partial(path + ".partial");
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) throw std::runtime_error("Cannot write " + path);

    std::error_code ignored;
    try {
        body(out);
    } catch (...) {
        out.close();
        fs::remove(partial, ignored);
        throw;
    }
    out.flush();
    const bool wrote = out.good();
    out.close();
    if (!wrote || out.fail()) {
        fs::remove(partial, ignored);
        throw std::runtime_error("Writing " + path + " failed (disk full?)");
    }

    std::error_code ec;
    fs::rename(partial, finalPath, ec);
    if (ec) {
        fs::remove(partial, ignored);
        throw std::runtime_error("Cannot replace " + path + ": " + ec.message());
    }
}

}  // namespace vexa
