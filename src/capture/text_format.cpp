/*
 * Formats a double as fixed-point text, cut by snprintf at 63 characters.
 */
#include "capture/text_format.h"

#include <cstdio>

namespace vexa {

std::string formatFixed(int decimals, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace vexa
