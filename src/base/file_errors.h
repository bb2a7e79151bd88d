// Why a file could not be written, as words for the user.
#pragma once

#include <string>

namespace vexa {

// "the disk is read-only", "the disk is full", "permission denied", "the
// folder does not exist"; the system's own text for any other errno value.
std::string writeErrorText(int error);

}  // namespace vexa
