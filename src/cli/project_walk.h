// The walk that finds project folders below a folder, for list_projects.
#pragma once

#include <functional>
#include <string>

namespace vexa {

// Calls `found` with each project folder below `folder` (not `folder`
// itself), depth first, until it returns false. Looks `maxDepth` - 1 levels
// down and never into a project, a hidden folder, a link (a link is neither
// listed nor followed) or a kernel file system such as /proc. A folder that
// cannot be read is passed over and the walk goes on. `tooDeep`, when given,
// gets each folder not looked into for the depth.
void walkProjects(const std::string& folder, int maxDepth, const std::function<bool(const std::string&)>& found,
                  const std::function<void(const std::string&)>& tooDeep = {});

}  // namespace vexa
