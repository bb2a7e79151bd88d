// Test helpers: what a project or queue folder from someone else may hold at
// a name the program writes, to show that nothing is written through it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "support/temp_folder.h"

namespace vexa::test {

enum class Planted { LinkToFile, DanglingLink, HardLink, Fifo };

struct PlantedCase {
    const char* name;
    Planted kind;
};

inline const std::vector<PlantedCase>& plantedCases() {
    static const std::vector<PlantedCase> cases = {{"link to a file outside", Planted::LinkToFile},
                                                   {"link to a missing file outside", Planted::DanglingLink},
                                                   {"second name of a file outside", Planted::HardLink},
                                                   {"FIFO", Planted::Fifo}};
    return cases;
}

// The file outside that a planted name leads to; it holds "keep".
class PlantedTarget {
public:
    explicit PlantedTarget(const std::filesystem::path& folder)
        : victim(folder / "victim.txt"), missing(folder / "missing.txt") {
        std::filesystem::create_directories(folder);
    }

    // Puts `kind` at `name` (its folder is made) and "keep" into the victim.
    void plant(Planted kind, const std::filesystem::path& name) const {
        namespace fs = std::filesystem;
        writeFile(victim, "keep");
        fs::create_directories(name.parent_path());
        std::error_code ec;
        fs::remove(name, ec);
        switch (kind) {
        case Planted::LinkToFile: fs::create_symlink(victim, name); break;
        case Planted::DanglingLink: fs::create_symlink(missing, name); break;
        case Planted::HardLink: fs::create_hard_link(victim, name); break;
        case Planted::Fifo: mkfifo(name.c_str(), 0600); break;
        }
    }

    // Nothing was written outside.
    bool untouched() const { return readFile(victim) == "keep" && !std::filesystem::exists(missing); }

    const std::filesystem::path victim;
    const std::filesystem::path missing;
};

}  // namespace vexa::test
