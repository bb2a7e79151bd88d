// The three reading windows: About, the command-line reference and the
// AI-assistant set-up.
#include <filesystem>
#include <system_error>

#include "app/dialogs/dialog_windows.h"
#include "app/dialogs/dialogs_snippet.h"
#include "app/kit/dialog_pieces.h"
#include "app/kit/icons.h"
#include "app/kit/imgui_compat.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/shell_actions.h"
#include "app/window/texture.h"
#include "base/platform_paths.h"
#include "base/tool_search.h"
#include "base/version.h"
#include "gs/vk_context.h"
#include "project/project_layout.h"
#include "project/settings.h"

namespace vexa {

using ui::px;

namespace {

// Closes a reading window on "Done" or Escape, clearing its flag.
void endReadingWindow(DialogState& dialogs, bool& flag, bool done) {
    // `flag` refers to the same field the caller passed to beginDialog, so clearing it both closes
    // the window now and stops it being asked for on the next frame.
    if (done || dialogEscape()) flag = false;
    // Uses the flag rather than `done`, so Escape and a flag cleared while the body was drawn
    // close the window too.
    endBox(dialogs, !flag);
}

void aboutHeader(const Texture& appMark) {
    // Without a loaded texture the image and its SameLine are both skipped, and the text starts at
    // the left edge.
    if (appMark.descriptor != VK_NULL_HANDLE) {
        ImGui::Image(ui::compat::toTextureId(appMark.descriptor), ImVec2(px(44), px(44)));
        ImGui::SameLine(0, px(12));
    }
    // The group makes the three lines one item, so all of them sit to the right of the image;
    // ungrouped, the second line would drop below it.
    ImGui::BeginGroup();
    ui::textIn("VexaGrove", ImGui::GetStyleColorVec4(ImGuiCol_Text), ui::bold14);
    ui::textIn("COLMAP → Vanilla / MCMC · 3D Gaussian Splatting", ui::textDim, ui::regular11);
    ui::textIn(std::string("Version ") + programVersion + " · Vulkan", ui::textDim, ui::regular11);
    ImGui::EndGroup();
}

// Worked out anew on each frame the window is drawn, so a change of GPU or of the COLMAP path in
// Preferences shows without reopening it.
void aboutComputer(const DialogServices& services) {
    dialogHeading("THIS COMPUTER");
    dialogParagraph(services.device ? services.device->describe().c_str() : "No GPU in use.");
    const ToolLocation colmap = resolveColmap(services.settings.colmapPath);
    std::string line = "COLMAP: not found (Preferences)";
    // An empty path means not found and keeps the text above. A path of /usr/bin/colmap gives
    // "COLMAP: /usr/bin/colmap", and a source of "bundled" adds " (bundled)" to it.
    if (!colmap.path.empty()) line = "COLMAP: " + colmap.path + (colmap.source == "bundled" ? " (bundled)" : "");
    dialogParagraph(line.c_str());
}

// The notices are fixed text, so a component added to or dropped from the app has to be edited
// here by hand. Only the last item depends on the disk: a link when Licenses.txt is found, a plain
// sentence otherwise.
void aboutLicences(ShellActions& shell) {
    dialogHeading("LICENCES");
    dialogParagraph(
        "VexaGrove works with open-source components — COLMAP and its libraries, installed as this "
        "system's packages, and FFmpeg's libraries — whose licences require these notices to travel with "
        "the app.");
    for (const char* line :
         {"COLMAP — BSD 3-Clause", "Ceres Solver · glog · gflags — BSD 3-Clause",
          "OpenImageIO · OpenEXR · Imath — Apache 2.0 / BSD 3-Clause", "Boost — Boost Software License 1.0",
          "SuiteSparse · Qt 5 · GMP · MPFR — LGPL, as replaceable shared libraries",
          "libgfortran · libquadmath — GPL 3 with GCC Runtime Exception",
          "FFmpeg libraries — LGPL 2.1+, with GPL 2+ parts as this system builds them",
          "metal-gauss · Dear ImGui · nlohmann/json — MIT; GLFW — zlib"})
        dialogBullet(line);
    // Looked up beside the executable and not in the working directory, which depends on how the
    // app was started.
    const std::string licences = joinPath(executableDir(), "Licenses.txt");
    std::error_code ec;
    // The lookup runs on each frame and reports failure through `ec` instead of throwing. `ec` is
    // read after && because status has to fill it first.
    if (std::filesystem::exists(std::filesystem::status(licences, ec)) && !ec) {
        if (ui::button("Show Licenses.txt", ui::ButtonLink)) shell.reveal(licences);
    } else {
        dialogParagraph("Component notices are in Licenses.txt beside the app.");
    }
}

// Mostly fixed text in reading order. The live parts are the computer section, the licence link
// and the folder button, which is why the services are passed in.
void aboutBody(const DialogServices& services) {
    dialogHeading("HOW IT WORKS");
    dialogParagraph(
        "Photos or video go in. COLMAP solves where each shot was taken, then the Vanilla or MCMC trainer "
        "trains a splat you can orbit as it converges.");
    dialogParagraph("Everything runs on your computer — on any Vulkan GPU, no Python, no CUDA, nothing uploaded.");
    dialogParagraph(
        "Batch queues several captures, each its own project with its own settings, run unattended — and "
        "saves itself, so an interrupted queue can be reloaded where it stopped.");
    dialogHeading("WHAT YOU CAN FEED IT");
    // Each comma ends a bullet. String pieces with no comma between them join into one, as in the
    // Insta360 entry, so a lost comma would merge two bullets without an error.
    for (const char* line :
         {"A folder of photos.", "Ordinary video from a phone or camera.",
          "360° video — equirectangular spheres are re-projected into overlapping flat views.",
          "Insta360 dual-fisheye (.insv) — both lenses are extracted and solved with a fisheye camera each, with "
          "settings to keep the operator or a drone's propellers out.",
          "Several clips at once, of different kinds. Each becomes its own camera, so they must overlap in space to "
          "register together.",
          "A folder of existing COLMAP data — its cameras are used as solved, so only training runs."})
        dialogBullet(line);
    dialogHeading("GETTING A GOOD RESULT");
    for (const char* line :
         {"Keep 60–80% overlap between neighbouring views.", "Move slowly. Motion blur costs more than resolution.",
          "Even lighting; avoid changing exposure mid-capture.",
          "Check the sparse view before training — a clean camera path and a dense point cloud predict a good splat.",
          "On a 360 camera, hide or crop the bottom so the person holding it doesn't train in as floaters."})
        dialogBullet(line);
    aboutComputer(services);
    dialogHeading("BUILT ON");
    for (const char* line :
         {"COLMAP — the structure-from-motion program that solves the cameras.",
          "MCMC kernels — after 3D Gaussian Splatting as Markov Chain Monte Carlo (Kheradmand et al.).",
          "Vanilla densification — the adaptive density control of the original 3D Gaussian Splatting.",
          "3D Gaussian Splatting for Real-Time Radiance Field Rendering (Kerbl, Kopanas, Leimkühler, Drettakis).",
          "Vulkan, Dear ImGui, GLFW, FFmpeg, SQLite, stb and nlohmann/json."})
        dialogBullet(line);
    aboutLicences(services.shell);
    dialogHeading("CREATED BY");
    dialogParagraph("The VexaGrove developers.");
    if (ui::button("Program folder", ui::ButtonLink)) services.shell.reveal(executableDir());
}

}  // namespace

// The header and the Done button are drawn outside the child window, so they stay in place while
// the long body scrolls between them.
void aboutDialog(DialogState& dialogs, const DialogServices& services) {
    if (!beginDialog("##help", dialogs.showAbout, true, ImVec2(px(520), px(620)))) return;
    aboutHeader(services.appMark);
    ImGui::Separator();
    // Width 0 takes all that is left, and a negative height leaves that much free below: with 500
    // pixels remaining at scale 1 the body gets 460 and the Done button has 40. EndChild must
    // follow whatever BeginChild returns, so its result is not tested.
    ImGui::BeginChild("##helpbody", ImVec2(0, -px(40)));
    aboutBody(services);
    ImGui::EndChild();
    // The button is an argument, so it is drawn before endReadingWindow runs, and so before any
    // stacked popup and the EndPopup inside it.
    endReadingWindow(dialogs, dialogs.showAbout, dialogDoneButton(px(80)));
}

// The reference is a literal, not produced from the command-line program, so a new or renamed
// option has to be copied here by hand.
void cliDialog(DialogState& dialogs) {
    if (!beginDialog("##cli", dialogs.showCli, true, ImVec2(px(600), px(560)))) return;
    ui::textIn("Command line", ImGui::GetStyleColorVec4(ImGuiCol_Text), ui::bold14);
    dialogParagraph(
        "VexaGroveCLI runs the same pipeline without a window — for scripts and servers. Every command "
        "prints the project folder it used.");
    ImGui::BeginChild("##clibody", ImVec2(0, -px(40)), true);
    // The columns are lined up with spaces, which only works in a fixed-width font. Lines are
    // broken by hand because TextUnformatted does not wrap by itself, so keep new ones about as
    // short as the rest.
    ImGui::PushFont(ui::mono11);
    ImGui::TextUnformatted(
        "VexaGroveCLI run <media>... [--out DIR] [options]\n"
        "    Build a new project: frames, COLMAP, training.\n"
        "    A folder brings its images and videos, subfolders included.\n"
        "\n"
        "VexaGroveCLI train <project|dataset> [options]\n"
        "    Train an existing project in place, reusing its\n"
        "    frames and cameras (more iterations, new settings).\n"
        "\n"
        "VexaGroveCLI import <colmap-dataset> [--out DIR]\n"
        "    Wrap a reconstruction (images/ + sparse/0) and train.\n"
        "\n"
        "VexaGroveCLI batch <batch.json|folder>\n"
        "    Run a queue saved by the Batch window.\n"
        "\n"
        "VexaGroveCLI devices     list Vulkan GPUs\n"
        "VexaGroveCLI mcp         serve AI assistants over MCP (stdio)\n"
        "\n"
        "Options\n"
        "  --technique vanilla|mcmc   --iterations N   --budget N\n"
        "  --resolution N             --sh N           --downscales N\n"
        "  --frames N  --max-dimension N  --matcher sequential\n"
        "  --camera-model OPENCV  --gpu-sift  --splat  --no-eval\n"
        "  --cpu-matching  (COLMAP's matcher, not Vulkan)\n"
        "  --mapper incremental|global\n"
        "  --colmap PATH  --ffmpeg PATH  --device N\n"
        "  --resume   continue from output/checkpoint.vexa (train)\n"
        "  --from frames|sparse   re-run a project from a stage\n"
        "  --json   result as JSON on stdout   --quiet   warnings only\n"
        "Dual-fisheye (.insv)\n"
        "  --fisheye-fov DEG  --hide-below DEG  --crop-bottom F\n"
        "  --trim-edges F     --crop-edges F");
    // Popped inside the child that pushed it, before EndChild, so that the font stack is balanced
    // and the Done button gets the normal font.
    ImGui::PopFont();
    ImGui::EndChild();
    endReadingWindow(dialogs, dialogs.showCli, dialogDoneButton(px(80)));
}

namespace {

// Shows the snippet with a copy button over its right edge. `copiedAt` lives in DialogState
// because the box is redrawn from nothing every frame and the time of the click must outlast it.
void mcpConfigBox(double& copiedAt, const std::string& snippet) {
    // Must come before the child begins, which is when the background is painted; white at 5%
    // opacity lifts the box slightly off the window.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 0.05f));
    ui::compat::beginAutoChild("##config", false, true, false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(ui::mono11);
    ImGui::TextUnformatted(snippet.c_str());
    ImGui::PopFont();
    const double now = ImGui::GetTime();
    // Adding the scroll offset cancels the sideways scrolling, so the button stays put over the
    // text. At scale 1, a box 700 wide scrolled by 120 puts the cursor at 120 + 700 - 80 = 740,
    // which appears at 620, the same place as with no scrolling.
    ImGui::SetCursorPosX(ImGui::GetScrollX() + ImGui::GetWindowWidth() - px(80));
    // After a click at 10.0 s the label reads "Copied" until 11.5 s. The field starts at -10 so
    // that a window opened at time 0 sees a difference of 10 and shows "Copy".
    if (ui::button(now - copiedAt < 1.5 ? "Copied" : "Copy", ui::ButtonCompact, ImVec2(px(64), 0))) {
        ImGui::SetClipboardText(snippet.c_str());
        copiedAt = now;
    }
    ui::compat::endAutoChild();
    ImGui::PopStyleColor();
}

// The snippet is built once per frame and the same string is both shown and copied, so the
// clipboard matches what the user reads. `copiedAt` is only passed through to the box.
void mcpBody(double& copiedAt) {
    const std::string snippet = mcpConfigSnippet(cliProgramPath());
    dialogHeading("CONNECT IT");
    dialogParagraph(
        "Add this to your assistant's MCP configuration — in Claude Desktop, Settings > Developer > Edit "
        "Config — then restart the client.");
    mcpConfigBox(copiedAt, snippet);
    dialogHeading("WHAT IT CAN DO");
    // Each row is a tool name and what it does. The loop takes its length from the array, so a new
    // tool needs just a new pair here; related names share a row to keep the table short.
    const char* rows[][2] = {
        {"vexagrove_run", "Build a splat from photos or video"},
        {"vexagrove_import", "Wrap a reconstruction solved elsewhere in a new project"},
        {"vexagrove_train", "Train an existing project again, in place — or resume its checkpoint"},
        {"vexagrove_create_batch", "Compose a batch.json from a folder of captures"},
        {"vexagrove_batch", "Run a queue saved by the app"},
        {"vexagrove_job_status / _result", "Follow a run and collect the result"},
        {"vexagrove_list_projects / _project_info", "Report on work already done"},
        {"vexagrove_capture_advice", "How to shoot a capture that reconstructs well"},
    };
    for (const auto& row : rows) dialogRow(row[0], row[1]);
    dialogParagraph(
        "Training logs are exposed as resources too, so an assistant asked why a run was slow or poor can "
        "read the timings and settings rather than guess.");
    dialogHeading("IT BRIEFS ITSELF");
    dialogParagraph(
        "The server hands the assistant a page of guidance when it connects — which tool to reach for, "
        "that a run is a job to poll, and to read a project rather than guess at it. Nothing to paste.");
    dialogParagraph(
        "For a client that ignores that, AI-INSTRUCTIONS.txt beside the app holds the same text, or run "
        "VexaGroveCLI instructions.");
    dialogHeading("HOW A RUN BEHAVES");
    dialogParagraph(
        "Building starts a job and returns at once — a capture takes minutes, and a call that waited that "
        "long would exceed the client's timeout. The assistant polls for progress and reports back.");
    dialogParagraph(
        "One project at a time. Each run wants the whole GPU, so a second request is refused with the id "
        "of the one already going rather than queued out of sight.");
    dialogParagraph(
        "Jobs last as long as the server does. A client that restarts loses track of a run, though the "
        "project on disk is unaffected. The server uses the GPU chosen in Preferences.");
}

}  // namespace

// Unlike the other two reading windows, Done sits in the header here, so the body needs no space
// kept below it and can fill the rest of the window.
void mcpDialog(DialogState& dialogs) {
    if (!beginDialog("##mcp", dialogs.showMcp, true, ImVec2(px(780), px(660)))) return;
    ui::icon(ui::IconSparkle, ui::accent, px(20));
    ImGui::SameLine(0, px(12));
    // Grouped so that title and subtitle stand together beside the icon. The group has to end
    // before the SameLine that places Done, which then works from the window's edge and not the
    // group's.
    ImGui::BeginGroup();
    ui::textIn("AI Assistants", ImGui::GetStyleColorVec4(ImGuiCol_Text), ui::bold14);
    ui::textIn("Let Claude and other MCP clients build and inspect splats", ui::textDim, ui::regular11);
    ImGui::EndGroup();
    // Places the button by its left edge: 780 - 20 - 80 = 680 at scale 1 and the starting width,
    // so it spans 680 to 760 and leaves a margin of 20.
    ImGui::SameLine(ImGui::GetWindowWidth() - px(20) - px(80));
    // The click is only remembered here. Closing ends the popup, so it has to wait until the body
    // and its child window are finished.
    const bool done = ui::button("Done", ui::ButtonPrimary, ImVec2(px(80), 0));
    ImGui::Separator();
    ImGui::BeginChild("##mcpbody");
    // The only dialog state the body can change is the copy time; everything else it draws is
    // fixed text or built from the program path.
    mcpBody(dialogs.snippetCopiedAt);
    ImGui::EndChild();
    endReadingWindow(dialogs, dialogs.showMcp, done);
}

}  // namespace vexa
