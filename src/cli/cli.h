// The command line shared by VexaGrove and VexaGroveCLI.
#pragma once

namespace vexa {

// True for the twelve command words ("run", "train", "import", "batch",
// "devices", "help", "--help", "-h", "--version", "mcp", "instructions",
// "version"); exact, case-sensitive.
bool isCliCommand(const char* word);

// Runs the command argv[1] with its arguments (argc >= 2) and returns the
// process exit code: 0, 1, 2 (usage errors) or 130 (cancelled).
int runCli(int argc, char** argv);

}  // namespace vexa
