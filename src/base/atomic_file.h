// Writing a file through "<path>.partial" and a rename over the final name,
// so that a failed write never leaves a damaged file under the final name.
#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace vexa {

// Opens "<path>.partial", lets `body` write to it, checks every write and the
// close, then renames it over `path`. On failure the partial file is removed
// and std::runtime_error is thrown: "Cannot write <path>", "Writing <path>
// failed (disk full?)" or "Cannot replace <path>: <reason>". The file at
// `path` is never removed: the rename replaces it in one step.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& body);

}  // namespace vexa
