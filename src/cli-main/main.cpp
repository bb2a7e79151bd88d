// VexaGroveCLI: every invocation goes to the command line; no argument means help.
#include <string>
#include <vector>

#include "base/log_store.h"
#include "base/standard_descriptors.h"
#include "cli/cli.h"
#include "gs/vk_context.h"

// Runs the process setup calls, then hands runCli writable copies of the arguments ended by a null
// pointer, or a made-up `help` command when no word follows the program name.
int main(int argc, char** argv) {
    vexa::guardStandardDescriptors();
    vexa::gs::disableImplicitLayers();
    vexa::startupHook("VexaGroveCLI", nullptr);

    std::vector<std::string> words(argv, argv + (argc > 0 ? argc : 0));
    // These point into the strings of `words`, which must not change from here on.
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);

    if (argc >= 2) return vexa::runCli(argc, pointers.data());
    char help[] = "help";
    char* helpArgs[] = {argc > 0 ? pointers[0] : nullptr, help, nullptr};
    return vexa::runCli(2, helpArgs);
}
