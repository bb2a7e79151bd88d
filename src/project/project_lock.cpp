/*
 * Opens the project folder itself and takes a non-blocking exclusive flock on that descriptor,
 * which the destructor closes to let the next run in.
 */
#include "project/project_lock.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vexa {

ProjectLock::ProjectLock(const std::string& folder, const std::string& name)
    : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) return;
    int result;
    do result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    // Any failure other than a lock held elsewhere leaves the run going without a lock.
    if (result == 0 || errno != EWOULDBLOCK) return;
    ::close(fd);
    // The destructor does not run when a constructor throws, so the descriptor is closed before
    // the throw.
    fd = -1;
    throw std::runtime_error("The project " + name + " (" + folder +
                             ") is in use by another VexaGrove run; wait for it to finish and try again.");
}

ProjectLock::~ProjectLock() {
    if (fd >= 0) ::close(fd);
}

}  // namespace vexa
