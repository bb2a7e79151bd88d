// A stand-in for the colmap program in tests. It replays what the script
// $FAKE_COLMAP_DIR/script.json says and appends each call (arguments and the
// Qt and PATH variables) to $FAKE_COLMAP_DIR/calls.jsonl.
//
// script.json: {"help": {"<command>": ["line", ...]}, "helpSleepMs": 0,
//               "rules": [{"command": "<command>", "when": ["arg", "next arg"],
//                          "output": ["line", ...], "exit": 0, "sleepMs": 0,
//                          "copy": [{"from": "<path>", "toArg": "--output_path"}],
//                          "call": 2}]}
// "-h" prints the command's help (exit 0) or, for a command without help, an
// error line (exit 1). Otherwise the first rule whose command matches and whose
// "when" appears as consecutive arguments (and, with "call", whose command is
// called for that time, counting from 1) runs; no rule: exit 0, no output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? json(v) : json(nullptr);
}

bool contains(const std::vector<std::string>& args, const std::vector<std::string>& seq) {
    if (seq.empty()) return true;
    for (size_t i = 0; i + seq.size() <= args.size(); ++i) {
        bool all = true;
        for (size_t k = 0; k < seq.size() && all; ++k) all = args[i + k] == seq[k];
        if (all) return true;
    }
    return false;
}

// How many times `command` has been called, this call included; help requests not counted.
int callsOf(const fs::path& dir, const std::string& command) {
    int count = 0;
    std::ifstream in(dir / "calls.jsonl");
    for (std::string line; std::getline(in, line);) {
        const auto args = json::parse(line).at("args").get<std::vector<std::string>>();
        if (!args.empty() && args[0] == command && !(args.size() == 2 && args[1] == "-h")) ++count;
    }
    return count;
}

std::string argAfter(const std::vector<std::string>& args, const std::string& name) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("FAKE_COLMAP_DIR");
    if (!dir) {
        std::fprintf(stderr, "FAKE_COLMAP_DIR is not set\n");
        return 2;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    {
        json call = {{"args", args},
                     {"QT_QPA_PLATFORM", envValue("QT_QPA_PLATFORM")},
                     {"QT_PLUGIN_PATH", envValue("QT_PLUGIN_PATH")},
                     {"PATH", envValue("PATH")}};
        std::ofstream(fs::path(dir) / "calls.jsonl", std::ios::app) << call.dump() << "\n";
    }
    json script = json::object();
    {
        std::ifstream in(fs::path(dir) / "script.json");
        if (in) script = json::parse(in);
    }
    const std::string command = args.empty() ? "" : args[0];
    if (args.size() == 2 && args[1] == "-h") {
        if (script.contains("helpSleepMs"))
            std::this_thread::sleep_for(std::chrono::milliseconds(script["helpSleepMs"].get<int>()));
        if (script.contains("help") && script["help"].contains(command)) {
            for (const auto& line : script["help"][command]) std::cout << line.get<std::string>() << "\n";
            return 0;
        }
        std::cout << "ERROR: Command `" << command << "` not recognized.\n";
        return 1;
    }
    for (const auto& rule : script.value("rules", json::array())) {
        if (rule.value("command", "") != command) continue;
        if (!contains(args, rule.value("when", std::vector<std::string>{}))) continue;
        if (rule.contains("call") && rule["call"].get<int>() != callsOf(dir, command)) continue;
        for (const auto& copy : rule.value("copy", json::array())) {
            const fs::path to = argAfter(args, copy.at("toArg").get<std::string>());
            const fs::path from = copy.at("from").get<std::string>();
            std::error_code ec;
            if (fs::is_directory(from)) {
                fs::create_directories(to, ec);
                fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
            } else {
                fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
            }
            if (ec) std::cerr << "copy failed: " << ec.message() << "\n";
        }
        for (const auto& line : rule.value("output", json::array())) std::cout << line.get<std::string>() << std::endl;
        std::this_thread::sleep_for(std::chrono::milliseconds(rule.value("sleepMs", 0)));
        return rule.value("exit", 0);
    }
    return 0;
}
