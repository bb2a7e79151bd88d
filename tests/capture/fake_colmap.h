// Test helper: the scripted stand-in for colmap (tests/capture/fake_colmap.cpp).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log_store.h"
#include "support/temp_folder.h"

namespace vexa::test {

// The fake program's script and the calls it recorded.
class FakeColmap {
public:
    // The fake finds its folder through this variable, which child processes inherit. It belongs
    // to the whole test process, so only one instance should be alive at a time.
    FakeColmap() { setenv("FAKE_COLMAP_DIR", dir.path().c_str(), 1); }
    ~FakeColmap() { unsetenv("FAKE_COLMAP_DIR"); }

    static std::string program() { return FAKE_COLMAP; }

    void help(const std::string& command, const std::vector<std::string>& lines) {
        script["help"][command] = lines;
        save();
    }
    // The reference is good only until the next rule is added, since growing the array can move
    // its elements. Rules are tried in the order added, so put a specific one before a general one
    // for the same command.
    nlohmann::json& rule(const std::string& command, const std::vector<std::string>& when = {}) {
        script["rules"].push_back({{"command", command}, {"when", when}});
        save();
        return script["rules"].back();
    }
    // Call after changing a rule returned by `rule`.
    void save() const { std::ofstream(dir.path() / "script.json") << script.dump(); }

    // Reads the file afresh on each call, one JSON object per line. Before the fake has run there
    // is no file, and the result is empty.
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(dir.path() / "calls.jsonl");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // The argument lists of the calls that were not help requests.
    std::vector<std::vector<std::string>> steps() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& c : calls()) {
            auto args = c["args"].get<std::vector<std::string>>();
            // Uses the same test for a help request as the fake: exactly two arguments, the second
            // being "-h".
            if (!(args.size() == 2 && args[1] == "-h")) out.push_back(args);
        }
        return out;
    }

    TempFolder dir;
    nlohmann::json script = {{"help", nlohmann::json::object()}, {"rules", nlohmann::json::array()}};
};

inline std::vector<std::string> logLines(LogStore& log, int level) {
    std::vector<std::string> out;
    for (const auto& e : log.snapshot())
        if (e.level == level) out.push_back(e.text);
    return out;
}

// True when seq appears as neighbouring arguments in the same order: {"--x", "2"} is found in
// {"a", "--x", "2"} but not in {"--x", "a", "2"}. An empty seq is always found.
inline bool hasSequence(const std::vector<std::string>& args, const std::vector<std::string>& seq) {
    for (size_t i = 0; i + seq.size() <= args.size(); ++i) {
        bool all = true;
        for (size_t k = 0; k < seq.size() && all; ++k) all = args[i + k] == seq[k];
        if (all) return true;
    }
    return false;
}

inline bool hasArg(const std::vector<std::string>& args, const std::string& arg) {
    for (const auto& a : args)
        if (a == arg) return true;
    return false;
}

}  // namespace vexa::test
