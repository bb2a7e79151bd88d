// Telling what kind of input a dropped or named path is.
#pragma once

#include <string>
#include <vector>

#include "project/input_kind.h"

namespace vexa {

// DualFisheye for a lens pair, Video360 for equirectangular material, Video
// otherwise (also when the file cannot be probed). `ffmpegPath` is unused:
// the file is probed in-process.
InputKind classifyVideo(const std::string& path, const std::string& ffmpegPath);

// A folder gives itself as Images when it holds images (or nothing usable),
// then each video below it; a video file gives itself; a photo gives its
// folder; anything else gives nothing.
std::vector<InputSource> detectInputs(const std::string& path, const std::string& ffmpegPath);

// The first video among `sources` whose picture size cannot be read (a
// damaged file, or one that is no video), checked before a project is made
// of them; empty when every video can be read. Image folders are not opened.
std::string unreadableVideo(const std::vector<InputSource>& sources);

}  // namespace vexa
