/*
 * Defines the version string from the build's VEXA_VERSION macro.
 */
#include "base/version.h"

namespace vexa {

const char* const programVersion = VEXA_VERSION;

}  // namespace vexa
