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

// What the main loop's wait for events before its next frame depends on.
struct LoopFacts {
    bool working = false;    // a run works (and is not paused)
    bool cpuDevice = false;  // the interface draws on the cores the run uses
    double sinceFrame = 0;   // seconds since the last frame ended
    double frameCost = 0;    // seconds the last frame took, from the end of its wait
    bool settling = false;   // the last frame's sizes or scroll show only in the next
    bool lively = false;     // something on screen still changes
    double noticeLeft = 0;   // seconds the status bar's notice still shows; 0 for none
};

// The wait, in seconds (0: draw at once). A frame that settles comes at once.
// While a run works on a CPU device the frames keep to their share of the
// time, never further apart than kLongestInterfaceWait with their own cost
// (a frame waits behind the run's work on the device); on another device they
// follow the display. Otherwise a lively screen redraws 20 times a second and
// a still one sleeps up to 2 s, or until its notice goes.
double loopWaitSeconds(const LoopFacts& facts);

}  // namespace vexa
