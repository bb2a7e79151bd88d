/*
 * Fills words_ completely before taking pointers, because growing it could move the strings.
 */
#include "base/program_arguments.h"

namespace vexa {

ProgramArguments::ProgramArguments(int argc, char** argv) : words_(argv, argv + (argc > 0 ? argc : 0)) {
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
}

}  // namespace vexa
