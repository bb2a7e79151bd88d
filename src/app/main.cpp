// VexaGrove: command words go to the command line; anything else opens the window.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "gs/vk_context.h"

int main(int argc, char** argv) {
    vexa::gs::disableImplicitLayers();

    std::vector<std::string> words(argv, argv + (argc > 0 ? argc : 0));
    std::vector<char*> pointers;
    for (std::string& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);

    if (argc >= 2 && vexa::isCliCommand(pointers[1])) return vexa::runCli(argc, pointers.data());
    std::fprintf(stderr, "VexaGrove could not start: the desktop window is not built yet.\n");
    return 1;
}
