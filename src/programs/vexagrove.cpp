// VexaGrove: command words go to the command line; anything else opens the window.
#include <cstdio>
#include <exception>
#include <string>

#include "app/app.h"
#include "base/program_arguments.h"
#include "cli/cli.h"
#include "gs/vk_context.h"

// Words that name a command are passed whole to runCli, outside the try block, so its exceptions
// are not caught here.
int main(int argc, char** argv) {
    vexa::gs::disableImplicitLayers();
    vexa::gs::setCpuDriverThreads();

    vexa::ProgramArguments args(argc, argv);
    if (args.count() >= 2 && vexa::isCliCommand(args.pointers()[1])) return vexa::runCli(args.count(), args.pointers());
    try {
        vexa::App app;
        // The first word reaches the window as it stands; with no argument the window gets an
        // empty string.
        return app.run(args.count() >= 2 ? args.word(1) : std::string());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "VexaGrove stopped: %s\n", error.what());
        return 1;
    }
}
