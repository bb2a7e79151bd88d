// Copies a video file and tags its first video stream as spherical video.
#pragma once

#include <string>

namespace vexa::test {

// `projection` is an AVSphericalProjection value. Writes MP4; true on success.
bool remuxWithSpherical(const std::string& in, const std::string& out, int projection);

}  // namespace vexa::test
