// Standard input, output and error as the program starts.
#pragma once

namespace vexa {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file or pipe the program opens later takes one of their numbers. It is
// opened for reading only: input ends at once, and writing to an output that
// was closed fails as before. Call first thing in main, before anything
// opens a file.
void guardStandardDescriptors();

}  // namespace vexa
