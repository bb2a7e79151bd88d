// VexaGroveCLI: every invocation goes to the command line; no argument means help.
#include "base/log_store.h"
#include "base/program_arguments.h"
#include "base/standard_descriptors.h"
#include "cli/cli.h"
#include "gs/vk_context.h"

int main(int argc, char** argv) {
    vexa::guardStandardDescriptors();
    vexa::gs::disableImplicitLayers();
    vexa::gs::setCpuDriverThreads();
    vexa::startupHook("VexaGroveCLI", nullptr);

    vexa::ProgramArguments args(argc, argv);
    if (args.count() >= 2) return vexa::runCli(args.count(), args.pointers());
    // A local array and not a literal, because the argument list holds pointers to writable
    // characters.
    char help[] = "help";
    // Shaped like a real argument list, with a closing null that the count of 2 leaves out; the
    // program name is null when even that is absent.
    char* helpArgs[] = {args.count() > 0 ? args.pointers()[0] : nullptr, help, nullptr};
    return vexa::runCli(2, helpArgs);
}
