// Pure rules of the window set-up, kept apart so they can be checked alone.
#pragma once

namespace vexa {

// The application identifier given to the window system.
inline constexpr const char* kAppIdentifier = "org.vexagrove.VexaGrove";

// Smallest window the layout is made for.
inline constexpr int kMinWindowWidth = 640;
inline constexpr int kMinWindowHeight = 400;

struct WindowSize {
    int width = 0;
    int height = 0;
};

// First window size for a monitor work area (w x h) at content scale
// (sx, sy); 1440 x 900 without a usable work area.
WindowSize initialWindowSize(bool hasWorkArea, int w, int h, float sx, float sy);

}  // namespace vexa
