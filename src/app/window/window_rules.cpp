#include "app/window/window_rules.h"

#include <algorithm>

namespace vexa {

WindowSize initialWindowSize(bool hasWorkArea, int w, int h, float sx, float sy) {
    if (!hasWorkArea || w < 1 || h < 1) return {1440, 900};
    float width = static_cast<float>(w) * 0.9f;
    float height = static_cast<float>(h) * 0.9f;
    if (!(sx < 1.0f)) width /= sx;
    if (!(sy < 1.0f)) height /= sy;
    return {std::min(static_cast<int>(width), 1440), std::min(static_cast<int>(height), 900)};
}

}  // namespace vexa
