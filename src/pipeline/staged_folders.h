// A stage's new folders, built in a hidden folder inside the project and
// moved into place only when the stage succeeded: until then, and after a
// failure or a cancel, the project's own folders stay as they were.
#pragma once

#include <string>
#include <vector>

namespace vexa {

class StagedFolders {
public:
    // `parts` are names of the project's folders ("frames", "colmap"). Removes
    // what an interrupted stage left under `name` and makes the folder anew.
    StagedFolders(const std::string& project, const std::string& name, std::vector<std::string> parts);
    // Removes the staged folders unless they were committed.
    ~StagedFolders();
    StagedFolders(const StagedFolders&) = delete;
    StagedFolders& operator=(const StagedFolders&) = delete;

    // Where the stage writes its parts.
    const std::string& path() const { return staging; }
    // Replaces each part of the project with the staged one; a part the stage
    // did not make is removed from the project. Throws when a folder cannot
    // be moved, after putting back the ones already moved.
    void commit();

private:
    std::string project;
    std::string staging;
    std::vector<std::string> parts;
    bool committed = false;
};

}  // namespace vexa
