/*
 * Sorts command-line words into paths, value options and flags with the help of two fixed tables.
 * asksForHelp and parseArguments walk the words alike, both passing over the word after a value
 * option, so the two must stay in step. What a value means is not checked here.
 */
#include "cli/cli_arguments.h"

#include <algorithm>

namespace vexa {

namespace {

bool contains(const std::vector<std::string>& table, const std::string& word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

}  // namespace

// parseArguments asks this table before the flag table, so a name listed in both would take a
// value. An option missing from both is refused as unknown.
bool isValueOption(const std::string& word) {
    static const std::vector<std::string> table = {
        "--out",        "--technique",  "--iterations", "--budget",        "--resolution", "--sh",
        "--downscales", "--kind",       "--frames",     "--max-dimension", "--matcher",    "--camera-model",
        "--colmap",     "--ffmpeg",     "--device",     "--fisheye-fov",   "--hide-below", "--crop-bottom",
        "--trim-edges", "--crop-edges", "--from",       "--mapper",
    };
    return contains(table, word);
}

bool isFlagOption(const std::string& word) {
    static const std::vector<std::string> table = {
        "--splat", "--no-eval", "--gpu-sift", "--resume", "--fresh", "--json", "--quiet", "--cpu-matching",
    };
    return contains(table, word);
}

bool asksForHelp(const std::vector<std::string>& words, size_t first) {
    for (size_t i = first; i < words.size(); ++i) {
        // In `--out --help` the second word is the value of --out and asks for nothing.
        if (isValueOption(words[i]))
            ++i;
        else if (words[i] == "--help" || words[i] == "-h")
            return true;
    }
    return false;
}

// On failure `args` keeps what was read before the bad word, so callers should drop it.
bool parseArguments(const std::vector<std::string>& words, size_t first, Arguments& args, std::string& error) {
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (isValueOption(word)) {
            if (i + 1 >= words.size()) {
                error = word + " needs a value";
                return false;
            }
            // Each value option holds one value: a second one would silently win.
            if (args.values.count(word)) {
                error = word + " is given more than once; give it once";
                return false;
            }
            // The next word is taken whatever it looks like: `--out --json` sets --out to "--json"
            // and no flag.
            args.values[word] = words[++i];
        } else if (isFlagOption(word)) {
            args.flags[word] = true;
        } else if (word.size() >= 2 && word.compare(0, 2, "--") == 0) {
            error = "unknown option " + word;
            return false;
        } else {
            // Words with a single dash land here as paths, while a bare "--" was refused above.
            args.positional.push_back(word);
        }
    }
    return true;
}

}  // namespace vexa
