#include "base/regular_file.h"

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/file_errors.h"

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

const char* const kNotRegular = "it is not a regular file";

// Reads what `fd` holds from `offset` on into `text`, at most `limit` bytes:
// TooLarge, with the first `limit` of them read, when it holds more.
FileRead readFrom(int fd, uint64_t offset, uint64_t limit, std::string& text) {
    char chunk[65536];
    for (;;) {
        // One byte past the limit tells whether there is more.
        const uint64_t room = limit - text.size();
        const size_t wanted = room < sizeof chunk ? static_cast<size_t>(room) + 1 : sizeof chunk;
        const ssize_t n = ::pread(fd, chunk, wanted, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FileRead::Failed;
        if (n == 0) return FileRead::Ok;
        if (text.size() + static_cast<uint64_t>(n) > limit) {
            text.append(chunk, static_cast<size_t>(limit - text.size()));
            return FileRead::TooLarge;
        }
        text.append(chunk, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
}

// Ok, with the file's size, when `file` is open on a regular file.
FileRead checkRegular(const Descriptor& file, uint64_t& size) {
    if (file.fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::Failed;
    struct stat info {};
    if (!file.isRegular(info)) return file.isFolder() ? FileRead::Folder : FileRead::NotRegular;
    size = static_cast<uint64_t>(info.st_size);
    return FileRead::Ok;
}

}  // namespace

FileRead readRegularFile(const std::string& path, uint64_t maxBytes, std::string& text) {
    text.clear();
    const Descriptor file(path);
    uint64_t size = 0;
    FileRead result = checkRegular(file, size);
    if (result == FileRead::Ok && size > maxBytes) result = FileRead::TooLarge;
    // A file that grows while it is read is still held to the cap.
    if (result == FileRead::Ok) result = readFrom(file.fd, 0, maxBytes, text);
    if (result != FileRead::Ok) text.clear();
    return result;
}

FileRead readRegularFileEnd(const std::string& path, uint64_t maxBytes, std::string& text) {
    text.clear();
    const Descriptor file(path);
    uint64_t size = 0;
    if (const FileRead opened = checkRegular(file, size); opened != FileRead::Ok) return opened;
    // From one byte before the cut, which tells whether a line starts at it.
    const uint64_t start = size > maxBytes ? size - maxBytes - 1 : 0;
    // What is appended meanwhile is left for the next read.
    if (readFrom(file.fd, start, size - start, text) == FileRead::Failed) {
        text.clear();
        return FileRead::Failed;
    }
    if (start > 0) {
        const size_t lineEnd = text.find('\n');
        text.erase(0, lineEnd == std::string::npos ? text.size() : lineEnd + 1);
    }
    return FileRead::Ok;
}

bool isSpecialFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

void appendToRegularFile(const std::string& path, const std::string& text) {
    const auto refuse = [&](const std::string& why) {
        throw std::runtime_error("Cannot write " + path + ": " + why + ".");
    };
    const std::filesystem::path file(path);
    const std::string folder = file.has_parent_path() ? file.parent_path().string() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int error = errno;
        struct stat link {};
        const bool isLink = ::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
        refuse(isLink ? "its folder is a link, which is not written through" : writeErrorText(error));
    }
    const int fd = ::openat(dir, file.filename().c_str(),
                            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    const int error = errno;
    ::close(dir);
    // A FIFO without a reader cannot be opened without blocking.
    if (fd < 0)
        refuse(error == ELOOP   ? "it is a link, which is not written through"
               : error == ENXIO ? kNotRegular
                                : writeErrorText(error));
    struct stat info {};
    std::string why;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        why = kNotRegular;
    else if (info.st_nlink != 1)  // a second name would carry the text into another file
        why = "it is a second name (a hard link) of another file";
    else if (const int error = writeAll(fd, text); error != 0)
        why = writeErrorText(error);
    if (::close(fd) != 0 && why.empty()) why = writeErrorText(errno);
    if (!why.empty()) refuse(why);
}

}  // namespace vexa
