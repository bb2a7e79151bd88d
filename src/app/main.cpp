// VexaGrove: command words go to the command line; anything else opens the window.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/app.h"
#include "cli/cli.h"
#include "gs/vk_context.h"

int main(int argc, char** argv) {
    vexa::gs::disableImplicitLayers();

    std::vector<std::string> words(argv, argv + (argc > 0 ? argc : 0));
    std::vector<char*> pointers;
    // Each pointer leads into a string in `words`, so that vector must stay unchanged and alive
    // for as long as `pointers` is used.
    for (std::string& word : words) pointers.push_back(word.data());
    // Ends the list with a null pointer, as argv itself ends.
    pointers.push_back(nullptr);

    if (argc >= 2 && vexa::isCliCommand(pointers[1])) return vexa::runCli(argc, pointers.data());
    try {
        vexa::App app;
        // Without an argument the window gets an empty path.
        return app.run(argc >= 2 ? words[1] : std::string());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "VexaGrove stopped: %s\n", error.what());
        return 1;
    }
}
