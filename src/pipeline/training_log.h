// The block of text a finished training run appends to training.log.
#pragma once

#include <ctime>
#include <string>

#include "pipeline/train_job.h"

namespace vexa {

// The block for a run that ended with `status`, dated `localTime`, on the
// device described by `device`; ends with an empty line.
std::string trainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device,
                             const std::tm& localTime);

// Appends the block to job.trainingLogPath; nothing when the path is empty, or
// names no regular file of the project's own (a link, a FIFO) or one that
// cannot be opened.
void appendTrainingLogBlock(const TrainJob& job, const TrainStatus& status, const std::string& device);

}  // namespace vexa
