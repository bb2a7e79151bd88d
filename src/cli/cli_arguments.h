// The parsed words of a project command: paths, value options and flags.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexa {

struct Arguments {
    std::vector<std::string> positional;        // in command-line order
    std::map<std::string, std::string> values;  // "--option" -> its value, given once
    std::map<std::string, bool> flags;          // "--flag" -> true when present
};

bool isValueOption(const std::string& word);
bool isFlagOption(const std::string& word);

// True when "--help" or "-h" stands among words[first..] where an option
// could stand (not as the value of a value option).
bool asksForHelp(const std::vector<std::string>& words, size_t first);

// Reads words[first..] into `args`. False with `error` set ("unknown option
// --x", "--out needs a value", "--out is given more than once; give it
// once") at the first word that cannot be read. Paths and flags may repeat.
bool parseArguments(const std::vector<std::string>& words, size_t first, Arguments& args, std::string& error);

}  // namespace vexa
