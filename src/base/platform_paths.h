#pragma once

#include <cstddef>
#include <string>

namespace vexa {

// The user's configuration folder for this program, created if missing.
// Throws when the only candidate is a shared temporary folder that is not
// safely ours.
std::string configDir();

// configDir() joined with "settings.json".
std::string settingsPath();

// The folder of the running program, or "." when it cannot be found.
std::string executableDir();

// Resident memory of this process in bytes; 0 when unreadable.
size_t residentMemory();

// Physical memory of the machine in bytes.
long totalMemory();

}  // namespace vexa
