// The terminating signals a user or a session sends (Ctrl-C, Ctrl-\, SIGTERM,
// a closed terminal's SIGHUP, SIGUSR1 and SIGUSR2) ask the running command or
// the MCP server to cancel its work; those within a second of the first are
// the same request, and a later one ends the child process groups and the
// program at once. SIGPIPE and SIGXFSZ are ignored, so a
// closed reader or a file-size limit shows up as a failed write instead of
// killing us.
#pragma once

namespace vexa {

void ignoreBrokenPipes();
void installCancelSignals();
// One of those signals arrived since installCancelSignals.
bool cancelRequested();
// A descriptor that becomes readable when the first of those signals
// arrives, for a loop that waits in poll; -1 when it could not be made.
int cancelSignalFd();

}  // namespace vexa
