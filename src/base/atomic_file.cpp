#include "base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vexa {

namespace fs = std::filesystem;

int createNewFile(const std::string& path) {
    ::unlink(path.c_str());
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

int writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& body) {
    const std::string partial = path + ".partial";
    const int fd = createNewFile(partial);
    if (fd < 0) throw std::runtime_error("Cannot write " + path);

    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::out | std::ios::binary);
    std::ostream out(&file);
    try {
        body(out);
    } catch (...) {
        file.close();
        ::unlink(partial.c_str());
        throw;
    }
    out.flush();
    const bool wrote = out.good();
    if (file.close() == nullptr || !wrote) {
        ::unlink(partial.c_str());
        throw std::runtime_error("Writing " + path + " failed (disk full?)");
    }

    std::error_code ec;
    fs::rename(partial, fs::path(path), ec);
    if (ec) {
        ::unlink(partial.c_str());
        throw std::runtime_error("Cannot replace " + path + ": " + ec.message());
    }
}

}  // namespace vexa
