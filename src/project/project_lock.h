// An exclusive lock on a project folder for the length of a run, so two
// runs never write one project at once. Advisory (flock): it binds every
// VexaGrove process and ends with the process that holds it.
#pragma once

#include <string>

namespace vexa {

class ProjectLock {
public:
    // Throws a sentence naming the project `name` when another run holds the
    // lock on `folder`. A folder that cannot be opened is not locked.
    ProjectLock(const std::string& folder, const std::string& name);
    ~ProjectLock();
    ProjectLock(const ProjectLock&) = delete;
    ProjectLock& operator=(const ProjectLock&) = delete;

private:
    int fd = -1;
};

}  // namespace vexa
