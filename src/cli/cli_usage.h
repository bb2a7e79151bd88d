// The command line's usage text; the version comes from base.
#pragma once

#include "base/version.h"

namespace vexa {

// The usage text, without a final newline.
const char* cliUsage();

}  // namespace vexa
