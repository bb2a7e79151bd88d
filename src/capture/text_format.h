// Fixed-point number text for log lines and filter descriptions.
#pragma once

#include <string>

namespace vexa {

// `value` printed with "%.*f" and `decimals` digits after the point.
std::string formatFixed(int decimals, double value);

}  // namespace vexa
