#include "base/regular_file.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"

namespace vexa {

namespace {

class Descriptor {
public:
    explicit Descriptor(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool isRegular(struct stat& info) const { return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode); }
    bool isFolder() const {
        struct stat info {};
        return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
    }

    const int fd;
};

}  // namespace

FileRead readRegularFile(const std::string& path, uint64_t maxBytes, std::string& text) {
    text.clear();
    const Descriptor file(path);
    if (file.fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    struct stat info {};
    if (!file.isRegular(info)) return file.isFolder() ? FileRead::Folder : FileRead::NotRegular;
    if (static_cast<uint64_t>(info.st_size) > maxBytes) return FileRead::TooLarge;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            text.clear();
            return FileRead::Failed;
        }
        if (n == 0) return FileRead::Ok;
        // A file that grows while it is read is still held to the cap.
        if (text.size() + static_cast<uint64_t>(n) > maxBytes) {
            text.clear();
            return FileRead::TooLarge;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
}

bool isSpecialFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool appendToRegularFile(const std::string& path, const std::string& text) {
    const std::filesystem::path file(path);
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return false;
    const int fd = ::openat(dir, file.filename().c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    ::close(dir);
    if (fd < 0) return false;
    // A second name (a hard link) would carry the text into another file.
    struct stat info {};
    const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 && writeAll(fd, text) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace vexa
