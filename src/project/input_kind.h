// The kinds of input a project takes frames from, with their text forms.
#pragma once

#include <string>

namespace vexa {

enum class InputKind : int {
    Images = 0,
    Video = 1,
    Video360 = 2,
    DualFisheye = 3,
};

// "images", "video", "video360" or "dualfisheye"; unknown values give "images".
const char* inputKindName(InputKind kind);
// "Image folder", "Video", "360 video" or "Dual-fisheye 360°".
const char* inputKindLabel(InputKind kind);
// Exact match of a name above, or "360" / "fisheye"; on any other text
// returns false and leaves `kind` unchanged.
bool parseInputKind(const std::string& text, InputKind& kind);

// One image folder or video file of a project.
struct InputSource {
    std::string path;
    InputKind kind = InputKind::Images;

    bool operator==(const InputSource&) const = default;
};

}  // namespace vexa
