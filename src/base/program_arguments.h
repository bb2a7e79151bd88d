// A writable copy of main's arguments for the command line, which may edit
// them in place.
#pragma once

#include <string>
#include <vector>

namespace vexa {

class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int count() const { return static_cast<int>(words_.size()); }
    const std::string& word(int i) const { return words_[static_cast<size_t>(i)]; }
    // argv-style pointers into the copy, ending in a null pointer.
    char** pointers() { return pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

}  // namespace vexa
