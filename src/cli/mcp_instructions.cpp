/*
 * Supplies the usage guide that a client receives as `instructions` in the initialize answer. It
 * is one block of fixed text, built once and handed out by reference. Nothing ties it to the code
 * it describes: the tool and argument names repeat those in toolList, and the advice on polling,
 * one build at a time and lost job ids mirrors what Server::start and Server::jobStatus do. A
 * change to any of these needs the matching edit here, or clients will follow stale advice.
 */
#include "cli/mcp.h"

namespace vexa {

// The static is built on the first call, which C++ makes thread-safe, and later calls return the
// same string, so callers may keep the reference while the program runs. Inside the GUIDE
// delimiters quotes and backslashes stand for themselves, so D:\Splats needs no escaping. The text
// must go on starting on the line after the opening delimiter: substr removes exactly one
// character, whatever it is, and would otherwise cut off the first letter.
const std::string& mcpInstructions() {
    // The raw literal opens with a newline for readability; substr drops it.
    static const std::string text = std::string(R"GUIDE(
VexaGrove turns photos and video into 3D Gaussian Splats, on this computer's GPU.

CHOOSING A TOOL

Building something new, from photos or video:
  vexagrove_run - extracts frames, solves the cameras, trains. Minutes to hours.
  Ordinary video, 360 equirectangular video and Insta360 dual-fisheye (.insv)
  are recognised automatically.

You already have a COLMAP reconstruction solved elsewhere:
  vexagrove_import - wraps it in a NEW project and trains. Skips solving.
  Pass the folder holding BOTH images/ and the sparse model, not the
  sparse/0 folder itself.

A VexaGrove project already exists and you want to train it again - more
iterations, or changed settings:
  vexagrove_train - trains IN PLACE. Reuses the frames and the camera solve,
  copies nothing. This is almost always what "run it again" means.
  resume=true carries on from the checkpoint the last run left
  (output/checkpoint.vexa) instead of starting over; iterations must then be
  above the step it reached.
  Do NOT use vexagrove_run for this: it would redo frame extraction and
  camera solving, which can take an hour and cannot improve on work already
  done.

WHERE THINGS GO

`out` is a PARENT folder. A project folder named after the capture is
created inside it. Given out=D:\Splats and a capture called bicycle, the
project is D:\Splats\bicycle_vexagrove (a number is added if that exists).

Never guess that path - every tool returns the real one as `project`. Use
that value verbatim for later calls.

RUNS TAKE MINUTES

Building tools return a job id straight away. They do not wait.
  1. call the tool, keep `job` from the reply
  2. poll vexagrove_job_status - it reports stage, iteration and splat count
  3. when state is no longer "running", call vexagrove_job_result

Poll every few seconds, not continuously. Tell the user what stage it is in
rather than going quiet.

ONE AT A TIME. A second build is refused while one runs, naming the job to
poll. That is not an error to retry - wait for the first to finish.

Jobs live only as long as the server. If it restarts, the job id is gone,
but the project on disk is unharmed - inspect it with vexagrove_project_info.

BEFORE YOU GUESS, LOOK

Do not speculate about what a folder contains.
  vexagrove_list_projects - what has been built under a folder
  vexagrove_project_info - frames, registered images, splat count, quality,
                           output paths and checkpoint for one project

Training logs (training.log) are exposed as resources. Asked why a run was
slow or poor, read the log rather than guessing: it records duration, the
settings used, held-out quality, and every earlier run of the same project.

SETTINGS WORTH KNOWING

iterations - default 7000. More is slower and usually sharper; 15000-30000
is a reasonable range for a final result. Diminishing past that.

max_dimension - longest edge of each extracted frame. Lower it if the GPU is
short of memory.

technique - "vanilla" (default) or "mcmc". vanilla grows splats where detail
is missing (the original 3DGS recipe). mcmc moves a fixed budget of splats
instead of growing them, and is usually sharper for the same training time
with predictable memory. Its budget follows iterations: 100k splats up to
15000, rising to 500k by 30000. Changing technique on an existing project is
a vexagrove_train, not a new build (and a checkpoint only continues with the
technique that wrote it).

For 360 or drone footage, ask vexagrove_capture_advice with aerial=true
before advising on a shoot.

WHAT NOT TO DO

Do not re-run a full build to change training settings - use vexagrove_train.
Do not invent project paths - read them from a tool result.
Do not start a second build while one is running.
Do not claim a run finished until job_status says so.
)GUIDE")
                                        .substr(1);
    // The line break before the closing delimiter is part of the text, so the guide ends with a
    // newline.
    return text;
}

}  // namespace vexa
