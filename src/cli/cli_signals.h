// Ctrl-C and SIGTERM ask the running command to cancel its work; a second
// signal ends the child process groups and the program at once. SIGPIPE and
// SIGXFSZ are ignored, so a closed reader or a file-size limit shows up as a
// failed write instead of killing us.
#pragma once

namespace vexa {

void ignoreBrokenPipes();
void installCancelSignals();
// A SIGINT or SIGTERM arrived since installCancelSignals.
bool cancelRequested();

}  // namespace vexa
