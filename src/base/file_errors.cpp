/*
 * Maps common errno values to phrases that fit inside a sentence; an exhausted quota reads the
 * same as a full disk.
 */
#include "base/file_errors.h"

#include <cerrno>
#include <cstring>

namespace vexa {

std::string writeErrorText(int error) {
    switch (error) {
    case EROFS: return "the disk is read-only";
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "the folder does not exist";
    default: return std::strerror(error);
    }
}

}  // namespace vexa
