// The Adam update of every parameter group of a trainable model.
#pragma once

#include "gs/gaussian_model.h"

namespace vexa::gs {

class Recorder;

struct AdamStep {
    float rates[6] = {};     // learning rate of each group
    float bc1 = 1, bc2 = 1;  // 1 - β1^t and sqrt(1 - β2^t)
    // False while no SH degree above 0 has been drawn: the higher bands'
    // gradients and moments are all zero, so their update would change nothing.
    bool shRest = true;
};

// Records the update of the first model.count splats, one dispatch a group:
// a row of eight (or four) values an invocation where the group's buffers hold
// whole rows (fewer memory accesses on CPU devices), else one; all give the
// same values. The SH rest group is left out when step.shRest is false.
void recordAdam(Recorder& rec, const GaussianModel& model, const AdamStep& step);

}  // namespace vexa::gs
