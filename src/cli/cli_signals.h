// The terminating signals a user or a session sends (Ctrl-C, Ctrl-\, SIGTERM,
// a closed terminal's SIGHUP, SIGUSR1 and SIGUSR2) ask the running command to
// cancel its work; a second one ends the child process groups and the
// program at once. SIGPIPE and SIGXFSZ are ignored, so a closed reader or a
// file-size limit shows up as a failed write instead of killing us.
#pragma once

namespace vexa {

void ignoreBrokenPipes();
void installCancelSignals();
// One of those signals arrived since installCancelSignals.
bool cancelRequested();

}  // namespace vexa
