// A folder of things a user may drop on the window: a project, a COLMAP
// dataset, media, scene files and broken ones. The videos are made with the
// ffmpeg program.
#pragma once

#include <filesystem>
#include <string>

#include "clip_maker.h"
#include "gs/host_types.h"
#include "scene/ply.h"
#include "support/temp_folder.h"
#include "train/checkpoint.h"

namespace vexa::test {

// The smallest scene that can be written: one splat with every value 0.5. The six groups hold 3 +
// 3 + 4 + 1 + 3 + 45 = 59 floats, and each must have exactly its size times the count.
inline gs::HostSplats oneSplat() {
    gs::HostSplats splats;
    splats.count = 1;
    const size_t floats[6] = {3, 3, 4, 1, 3, 45};
    for (size_t g = 0; g < 6; ++g) splats.group(g).assign(floats[g], 0.5f);
    return splats;
}

// The constructor writes the whole tree to disk, so every test starts from the same files;
// operator/ then turns a relative name into the full path string that the App's open calls take.
class DropFolder {
public:
    DropFolder() {
        writeFile(folder / "project" / "project.json", "{}");
        writeFile(folder / "project" / "output" / "training.log", "");
        // Has a training log like the project above but no project.json.
        writeFile(folder / "loose" / "output" / "training.log", "");
        // Has the right name but is not valid JSON, so it is found as a project and fails only
        // when loaded.
        writeFile(folder / "damaged" / "project.json", "{ not json");
        // The text form of a COLMAP model, with comment lines only: enough to be recognised, with
        // no cameras or images in it.
        writeFile(folder / "colmap" / "sparse" / "0" / "cameras.txt", "# none\n");
        writeFile(folder / "colmap" / "sparse" / "0" / "images.txt", "# none\n");
        writeFile(folder / "colmap" / "images" / "a.jpg", "jpg");
        writeFile(folder / "photos" / "a.jpg", "jpg");
        // One level deeper and with an upper-case ending, for searches that must find both.
        writeFile(folder / "photos" / "deeper" / "b.PNG", "png");
        writeFile(folder / "mixed" / "a.jpg", "jpg");
        makeClip((folder / "mixed" / "walk.mov").string(), "64x48");
        makeClip((folder / "clip.mp4").string(), "64x48");
        writeFile(folder / "zero.mp4", "");
        // A plain image name beside a video whose content is not a video.
        writeFile(folder / "shaky" / "c.jpg", "jpg");
        writeFile(folder / "shaky" / "walk.mp4", "not really a video");
        writeFile(folder / "notes.txt", "nothing to open");
        std::filesystem::create_directories(folder / "empty");
        writeFile(folder / "broken.ply", "this is no scene");
        writeFile(folder / "broken.vexa", "this is no checkpoint");
        gs::writePly((folder / "Scene.PLY").string(), oneSplat(), "");
        gs::AdamMoments moments;
        // Both moments need the same group sizes as the splats; their values don't matter here.
        for (size_t g = 0; g < 6; ++g) moments.m[g] = moments.v[g] = oneSplat().group(g);
        gs::saveCheckpoint((folder / "checkpoint.vexa").string(), gs::CheckpointHeader{}, oneSplat(), moments);
        // The links point at each other, so resolving either one fails although both names exist
        // in the folder. The first can be made before its target is there.
        std::filesystem::create_symlink(folder / "loop-b", folder / "loop-a");
        std::filesystem::create_symlink(folder / "loop-a", folder / "loop-b");
    }

    std::string operator/(const std::string& rel) const { return (folder / rel).string(); }
    std::string root() const { return folder.path().string(); }

private:
    TempFolder folder;
};

}  // namespace vexa::test
