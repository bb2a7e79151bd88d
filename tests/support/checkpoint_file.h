// Test helper: a small valid checkpoint file.
#pragma once

#include <cstdint>
#include <string>

#include "train/checkpoint.h"
#include "train/technique.h"

namespace vexa::test {

// A checkpoint of one splat at `step`, trained with `technique`.
inline void writeCheckpoint(const std::string& path, int step, gs::Technique technique = gs::Technique::MCMC) {
    gs::HostSplats splats;
    gs::AdamMoments moments;
    splats.count = 1;
    for (size_t g = 0; g < 6; ++g) {
        splats.group(g).assign(gs::kGroupFloats[g], 0.1f);
        moments.m[g].assign(gs::kGroupFloats[g], 0.0f);
        moments.v[g].assign(gs::kGroupFloats[g], 0.0f);
    }
    gs::CheckpointHeader header;
    header.technique = int32_t(technique);
    header.step = step;
    header.iterations = step;
    header.numDownscales = 1;
    gs::saveCheckpoint(path, header, splats, moments);
}

}  // namespace vexa::test
