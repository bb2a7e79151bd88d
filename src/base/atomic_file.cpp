/*
 * Output goes to a partial file beside the target, which takes the final name only after the flush
 * and the close have both succeeded. createNewFile supplies the descriptor, the stdio_filebuf owns
 * it from then on, and each later failure unlinks the partial before the exception leaves.
 * writeAll is a separate loop over a raw descriptor.
 */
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
        // Resumes after a short write: if 4 of 10 bytes were taken, the next call starts at offset
        // 4 with 6 left.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // Without this return, a device that takes nothing would keep the loop running forever.
        if (n == 0) return ENOSPC;
        done += static_cast<size_t>(n);
    }
    return 0;
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& body) {
    const std::string partial = path + ".partial";
    const int fd = createNewFile(partial);
    if (fd < 0) throw FileWriteError("Cannot write " + path, errno);

    __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::out | std::ios::binary);
    std::ostream out(&file);
    try {
        body(out);
    } catch (...) {
        file.close();
        ::unlink(partial.c_str());
        throw;
    }
    // The failed write(2) left its reason in errno; nothing since calls the system.
    out.flush();
    const bool wrote = out.good();
    // Saved here because the close and the unlink below can overwrite errno.
    int error = wrote ? 0 : errno;
    const bool closed = file.close() != nullptr;
    if (!closed && wrote) error = errno;
    if (!wrote || !closed) {
        ::unlink(partial.c_str());
        throw FileWriteError("Writing " + path + " failed (disk full?)", error);
    }

    std::error_code ec;
    fs::rename(partial, fs::path(path), ec);
    if (ec) {
        ::unlink(partial.c_str());
        throw FileWriteError("Cannot replace " + path + ": " + ec.message(), ec.value());
    }
}

}  // namespace vexa
