/*
 * Maps input kinds to stored names and to display labels, and reads the names back. Each name
 * inputKindName gives is one parseInputKind accepts, so a new kind needs its entry in both.
 */
#include "project/input_kind.h"

namespace vexa {

const char* inputKindName(InputKind kind) {
    switch (kind) {
    case InputKind::Video: return "video";
    case InputKind::Video360: return "video360";
    case InputKind::DualFisheye: return "dualfisheye";
    default: return "images";
    }
}

const char* inputKindLabel(InputKind kind) {
    switch (kind) {
    case InputKind::Video: return "Video";
    case InputKind::Video360: return "360 video";
    case InputKind::DualFisheye: return "Dual-fisheye 360°";
    default: return "Image folder";
    }
}

bool parseInputKind(const std::string& text, InputKind& kind) {
    if (text == "images") {
        kind = InputKind::Images;
    } else if (text == "video") {
        kind = InputKind::Video;
    } else if (text == "video360" || text == "360") {
        // The short forms are accepted on reading only; inputKindName gives "video360" for this
        // kind.
        kind = InputKind::Video360;
    } else if (text == "dualfisheye" || text == "fisheye") {
        kind = InputKind::DualFisheye;
    } else {
        return false;
    }
    return true;
}

}  // namespace vexa
