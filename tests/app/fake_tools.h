// Stand-ins for zenity and xdg-open, first on PATH, that record their
// arguments and answer with a chosen output and exit code.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace vexa::test {

class FakeTools {
public:
    // Only the fakes are on PATH while this lives; without `withZenity`
    // there is no zenity at all.
    explicit FakeTools(bool withZenity = true) : oldPath_(std::getenv("PATH") ? std::getenv("PATH") : "") {
        // Shell built-ins only: PATH holds nothing but the fakes.
        const std::string d = dir_.path().string();
        const std::string script =
            "#!/bin/sh\n"
            "name=${0##*/}\n"
            "printf '%s\\0' \"$@\" > \"" +
            d +
            "/$name.args\"\n"
            "if [ -f \"" +
            d +
            "/$name.reply\" ]; then\n"
            "  while IFS= read -r line; do printf '%s\\n' \"$line\"; done < \"" +
            d +
            "/$name.reply\"\n"
            "fi\n"
            "code=0\n"
            "if [ -f \"" +
            d + "/$name.exit\" ]; then read -r code < \"" + d +
            "/$name.exit\"; fi\n"
            "case $code in -*) kill -s KILL $$;; esac\n"
            "exit $code\n";
        writeFile(dir_ / "bin" / "xdg-open", script, true);
        if (withZenity) writeFile(dir_ / "bin" / "zenity", script, true);
        setenv("PATH", (dir_ / "bin").c_str(), 1);
    }
    ~FakeTools() { setenv("PATH", oldPath_.c_str(), 1); }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // A negative exit code: the tool is killed by a signal instead.
    void answer(const std::string& tool, const std::string& output, int exitCode) {
        writeFile(dir_ / (tool + ".reply"), output);
        writeFile(dir_ / (tool + ".exit"), std::to_string(exitCode));
    }

    // Forgets the last run, so that `arguments` tells whether it runs again.
    void forget(const std::string& tool) { std::filesystem::remove(dir_ / (tool + ".args")); }

    // The arguments of the last run; empty when the tool never ran.
    std::vector<std::string> arguments(const std::string& tool) const {
        const std::string text = readFile(dir_ / (tool + ".args"));
        std::vector<std::string> args;
        size_t start = 0;
        for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }

private:
    TempFolder dir_;
    std::string oldPath_;
};

}  // namespace vexa::test
