/*
 * Holds the whole help text as one string literal. It is plain text with no link to the option
 * tables or parsers, so a new option, a changed default or a changed range has to be edited here
 * by hand as well.
 */
#include "cli/cli_usage.h"

namespace vexa {

// The pointer refers to a literal that lives as long as the program, so callers must not free or
// change it, and may keep it.
const char* cliUsage() {
    // A raw string: quotes, parentheses and backslashes need no escaping, and line breaks and
    // indentation are printed exactly as typed, so the columns are aligned with spaces here. The
    // text starts right after the opening parenthesis, which avoids a blank first line, and ends
    // only at the closing parenthesis followed by USAGE and a quote. That is why the last line can
    // hold a parenthesis of its own just before the end. The literal stops without a newline, so
    // whoever prints it adds one.
    return R"USAGE(VexaGrove - 3D Gaussian Splatting from photos and video (Vulkan)

Usage:
  VexaGrove                                   open the app
  VexaGrove <project|scene.ply|media>         open the app with it
  VexaGrove run <media>... [--out DIR] [options]
        Build a new project: extract frames, solve cameras (COLMAP), train.
        <media> is a folder (its images and every video under it, subfolders
        included), a video, or a 360 video (auto-detected).
  VexaGrove train <project|dataset> [options] [--from frames|sparse]
        Train an existing project in place (reusing frames and cameras), or a
        COLMAP dataset folder holding images/ and sparse/0. --from re-runs the
        pipeline of a project from that stage first.
  VexaGrove import <dataset> [--out DIR] [options]
        Wrap an existing COLMAP reconstruction in a new project and train it.
  VexaGrove batch <batch.json|folder>
        Run a queue saved by the app. Finished projects are skipped, failed
        ones retried; exits 1 if any project failed.
  VexaGrove devices                           list Vulkan GPUs
  VexaGrove mcp                               serve MCP (JSON-RPC on stdio) for AI assistants
  VexaGrove instructions [FILE]               the guidance the MCP server gives assistants
  VexaGrove help

Training options:
  --technique vanilla|mcmc   Vanilla (default): grows splats (clone/split/prune).
                             MCMC: fixed budget, relocated.
  --iterations N             default 7000; 15000-30000 for a final result
  --budget N                 splat cap (MCMC: 0 = auto; Vanilla: 0 = unlimited)
  --resolution N             longest training image edge (0 = native, the default)
  --sh N                     SH degree 0-3 (default 3)
  --downscales N             coarse-to-fine levels 0-8 (default 2)
  --splat                    also export scene.splat
  --no-eval                  skip the held-out evaluation
  --resume                   train: continue from output/checkpoint.vexa
                             (every run writes one) up to --iterations
  --fresh                    train: start over even if continuing was set
Frame and camera options:
  --kind images|video|video360|dualfisheye   (detected when omitted)
  --fisheye-fov DEG          dual-fisheye lens angle (default 190)
  --hide-below DEG           dual-fisheye: mask features below the horizon
  --crop-bottom F            dual-fisheye: crop the undistorted frames' bottom
  --trim-edges F             dual-fisheye: mask the lens rim from features
  --crop-edges F             dual-fisheye: crop every side of the frames
  --frames N                 target frame count for video (default 200)
  --max-dimension N          longest edge of extracted frames (default 1920,
                             0 = native, else at least 16)
  --matcher exhaustive|sequential|vocab_tree
  --camera-model NAME        COLMAP model (default OPENCV)
  --gpu-sift                 let COLMAP extract SIFT features on the GPU
  --cpu-matching             match with COLMAP's CPU matcher instead of Vulkan
  --mapper incremental|global  COLMAP's incremental or global (GLOMAP) mapper
Output:
  --json                     a machine-readable result on stdout (progress
                             stays on stderr, so it can be piped)
  --quiet                    only warnings and errors on stderr
  Without --json, stdout carries only the scene.ply path.
Tools and device:
  --colmap PATH              COLMAP executable or folder
  --ffmpeg PATH              ffmpeg executable or folder
  --device N                 Vulkan device index (see `devices`))USAGE";
}

}  // namespace vexa
