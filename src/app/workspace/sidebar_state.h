// What the sidebar keeps between frames.
#pragma once

#include <optional>
#include <string>

#include "app/kit/widgets.h"
#include "project/project.h"
#include "train/checkpoint.h"

namespace vexa {

// The project's checkpoint header, read at most once a second per path.
struct CheckpointCache {
    std::string path;
    double readAt = -10;
    std::optional<gs::CheckpointHeader> header;
};

struct SidebarState {
    // Edits made while a control is held (a slider being dragged) wait here
    // and are written once, when it is let go.
    std::optional<Project> held;
    ui::EditCommit commit;
    CheckpointCache checkpoint;
};

}  // namespace vexa
