// The batch front end: the "Batch" chooser and the batch window, drawn while
// the queue's worker changes its items. The items are walked and edited
// through a locked view of the queue, let go before any other queue call.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/dialogs/chooser_prompt.h"
#include "app/dialogs/dialog_windows.h"
#include "app/kit/dialog_pieces.h"
#include "app/kit/icons.h"
#include "app/kit/ingest_panel.h"
#include "app/kit/sparse_panel.h"
#include "app/kit/training_panel.h"
#include "app/kit/ui_theme.h"
#include "app/kit/widgets.h"
#include "app/shell_actions.h"
#include "app/workspace/workspace_state.h"
#include "base/log_store.h"
#include "gs/vk_context.h"
#include "pipeline/batch_queue.h"
#include "pipeline/engine.h"
#include "pipeline/pipeline.h"
#include "pipeline/stage.h"
#include "project/settings.h"

namespace vexa {

using ui::px;

namespace {

// A COLMAP import counts on its own, so an item without sources can still have something to build.
bool hasCaptures(const BatchItem& item) { return !item.sources.empty() || !item.colmapImport.empty(); }

// Draws with the list alone and leaves the layout cursor where it was. Every state other than the
// three named ones falls to the orange warning sign.
void stateMarker(ImDrawList* list, BatchItemState state, ImVec2 centre) {
    switch (state) {
    case BatchItemState::Waiting: list->AddCircle(centre, px(6), ui::color(ui::textDim), 16, 1.0f); break;
    case BatchItemState::Running: list->AddCircle(centre, px(6), ui::color(ui::accent), 16, 2.0f); break;
    case BatchItemState::Finished:
        list->AddCircleFilled(centre, px(7), ui::color(ui::green), 16);
        ui::drawIcon(list, ui::IconCheck, IM_COL32_WHITE, centre, px(8));
        break;
    default: ui::drawIcon(list, ui::IconWarning, ui::color(ui::orange), centre, px(13)); break;
    }
}

// How far the item at work is, read once a frame.
struct WorkShown {
    Pipeline::ActiveStage stage;
    StageStatus status;
    TrainStatus training;
};

// Everything here is fetched before itemList takes its locked view of the queue. Without a
// Pipeline the defaults stand, with no active stage; the stage's status is asked for only while a
// stage is active.
WorkShown workShown(const DialogServices& services) {
    WorkShown work;
    if (!services.pipeline) return work;
    work.stage = services.pipeline->activeStage();
    if (work.stage.active) work.status = services.pipeline->stageStatus(work.stage.stage);
    if (services.engine) work.training = services.engine->status();
    return work;
}

// Takes the state as shown, not the one stored in the item. A running item between two stages has
// no active stage and reads "working..."; any state besides waiting and running shows the item's
// note.
std::string subtitle(const BatchItem& item, BatchItemState state, const WorkShown& work) {
    if (state == BatchItemState::Waiting) {
        if (!hasCaptures(item)) return "No captures";
        return BatchQueue::describeSources(item);
    }
    if (state == BatchItemState::Running)
        return work.stage.active ? batchProgressLine(work.stage.stage, work.status, work.training) : "working...";
    return item.note;
}

// One row of the list; true when its remove button was pressed.
bool itemRow(BatchQueue::Contents& queue, int32_t current, size_t i, bool running, const WorkShown& work) {
    const BatchItem& item = queue.items[i];
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The index sets the ids apart: without it "##row" and "##rm" would be the same widgets in
    // every row.
    ImGui::PushID(static_cast<int>(i));
    // The row's button stops short of the remove button: overlapping items
    // would both claim the click.
    const float buttonWidth = running ? width : std::max(width - px(28), 1.0f);
    if (ImGui::InvisibleButton("##row", ImVec2(buttonWidth, px(40)))) queue.selected = static_cast<int32_t>(i);
    // The place below the row's button is kept because the remove button moves the cursor back up
    // into the row. Restoring it at the end makes the next row start directly beneath this one.
    const ImVec2 next = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + width, at.y + px(40));
    // The item at work takes the accent tint even when it is also the selected one; the fainter
    // white tint is for a selection elsewhere.
    if (static_cast<int32_t>(i) == current)
        list->AddRectFilled(at, end, ui::color(ui::accent, 0.18f), px(4));
    else if (static_cast<int32_t>(i) == queue.selected)
        list->AddRectFilled(at, end, IM_COL32(255, 255, 255, 18), px(4));
    const BatchItemState state = BatchQueue::shownState(item, running);
    stateMarker(list, state, ImVec2(at.x + px(14), at.y + px(20)));
    const std::string name = BatchQueue::itemName(item);
    list->AddText(ui::bold12, ui::bold12->FontSize, ImVec2(at.x + px(30), at.y + px(4)), ui::color(ui::textBright),
                  name.c_str());
    // The font is pushed for elide alone, as AddText is handed its font directly. The line starts
    // 30 units in and ends 6 short of the right edge, so a row 330 wide leaves 294 for it.
    ImGui::PushFont(ui::regular10);
    const std::string line = ui::elide(subtitle(item, state, work), width - px(30) - px(6));
    ImGui::PopFont();
    list->AddText(ui::regular10, ui::regular10->FontSize, ImVec2(at.x + px(30), at.y + px(22)), ui::color(ui::textDim),
                  line.c_str());
    bool remove = false;
    // No row can be removed during a run, which is also why the row's own button then takes the
    // full width.
    if (!running) {
        ImGui::SetCursorScreenPos(ImVec2(end.x - px(24), at.y + (px(40) - px(16)) * 0.5f));
        remove = ui::iconButton("##rm", ui::IconClose, ui::textFaint, "Remove from the queue", px(9));
    }
    ImGui::SetCursorScreenPos(next);
    ImGui::PopID();
    return remove;
}

// The list of items; the index of an item to remove, if one was asked for.
std::optional<size_t> itemList(const DialogServices& services, bool running) {
    const WorkShown work = workShown(services);
    const int32_t current = services.batch.currentIndex();
    // The index is only noted here. Removing inside the loop would shift the items being walked
    // and call the queue while its view is still held, so batchWindow does it after this function
    // has returned.
    std::optional<size_t> removal;
    // The list gives way to the settings in a narrow window.
    ImGui::BeginChild("##list", ImVec2(std::min(px(330), ImGui::GetContentRegionAvail().x * 0.4f), -px(44)), true);
    {
        // The view lives until the end of this block. A row that is clicked writes its selection
        // straight into the queue through it.
        BatchQueue::Contents queue = services.batch.contents();
        if (queue.items.empty()) {
            const float height = ImGui::GetWindowHeight();
            ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - px(34)) * 0.5f, height * 0.35f));
            ui::icon(ui::IconTray, ui::textDim, px(34));
            ImGui::PushFont(ui::regular11);
            ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
            ImGui::PushTextWrapPos(0.0f);
            ImGui::TextUnformatted(
                "Add the captures you want built. Each one becomes a separate project — and a "
                "folder that already holds a COLMAP reconstruction goes straight to training.");
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
            ImGui::PopFont();
        }
        for (size_t i = 0; i < queue.items.size(); ++i)
            if (itemRow(queue, current, i, running, work)) removal = i;
    }
    ImGui::EndChild();
    return removal;
}

// The item is a reference into the caller's locked view, so the panels change the queue's own
// settings with no copy to write back. The import is tested first because such an item may have no
// sources and would otherwise be reported as unbuildable. The training card is drawn in all three
// cases.
void itemPanels(const DialogServices& services, BatchItem& item) {
    if (!item.colmapImport.empty()) {
        ui::note(
            "This folder already holds a reconstruction. Its frames and camera positions are used as they are — "
            "only training runs.",
            ui::textDim, false);
    } else if (item.sources.empty()) {
        ui::note("This item names no captures, so it cannot be built. Remove it and add its captures again.",
                 ui::orange, true);
    } else {
        // The first source decides for the whole item. A Video360 source sets the first two ingest
        // flags and clears the third; Images clears all three.
        const InputKind kind = item.sources.front().kind;
        ui::beginCard("##bf", ui::teal, ui::CardPlain);
        ui::caption("FRAMES", ui::teal);
        ui::ingestSettingsPanel(item.ingest, kind != InputKind::Images, kind == InputKind::Video360,
                                kind == InputKind::DualFisheye);
        ui::endCard();
        ui::beginCard("##bs", ui::indigo, ui::CardPlain);
        ui::caption("SPARSE RECONSTRUCTION", ui::indigo);
        ui::sparseSettingsPanel(item.sparse, kind == InputKind::Video360, item.sources);
        ui::endCard();
    }
    ui::beginCard("##bt", ui::purple, ui::CardPlain);
    ui::caption("TRAINING", ui::purple);
    ui::trainingSettingsPanel(item.training, services.device ? services.device->vramBytes : 0);
    ui::endCard();
}

// The negative height leaves a strip of 44 units under this pane, as under the list beside it, and
// bottomBar puts its buttons there.
void itemSettings(const DialogServices& services, bool running) {
    ImGui::BeginChild("##itemsettings", ImVec2(0, -px(44)), true);
    {
        BatchQueue::Contents queue = services.batch.contents();
        const int32_t selected = queue.selected;
        // The selection is checked at both ends before it is used as an index: with 3 items, -1
        // and 3 both lead to the hint, and so does any selection in an empty queue.
        if (selected < 0 || selected >= static_cast<int32_t>(queue.items.size())) {
            const char* text = "Select a project to change its settings.";
            ImGui::PushFont(ui::regular12);
            ImGui::SetCursorPos(ImVec2((ImGui::GetWindowWidth() - ImGui::CalcTextSize(text).x) * 0.5f,
                                       ImGui::GetWindowHeight() * 0.45f));
            ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
            ImGui::TextUnformatted(text);
            ImGui::PopStyleColor();
            ImGui::PopFont();
        } else {
            BatchItem& item = queue.items[static_cast<size_t>(selected)];
            ImGui::PushFont(ui::bold12);
            ImGui::TextUnformatted(BatchQueue::itemName(item).c_str());
            ImGui::PopFont();
            ui::note(BatchQueue::describeSources(item), ui::textDim, false);
            ImGui::Separator();
            // During a run the panels are still drawn, so the settings can be read but not
            // changed.
            ImGui::BeginDisabled(running);
            itemPanels(services, item);
            ImGui::EndDisabled();
        }
    }
    ImGui::EndChild();
}

// The chooser may answer in a later frame: the callbacks hold what they use,
// never the frame's services.
void addCaptures(DialogState& dialogs, const DialogServices& services) {
    askForCaptures(dialogs.pathPrompt, "Add captures: videos (or cancel to choose a folder)",
                   services.shell.dialogStartFolder(),
                   {{"Videos", "*.mp4 *.mov *.m4v *.mkv *.avi *.webm *.mts *.insv *.360"}, {"All files", "*"}},
                   "Add a folder of images or COLMAP data",
                   [&shell = services.shell, &batch = services.batch,
                    &settings = services.settings](const std::vector<std::string>& paths) {
                       // The first path stands for the whole choice when the folder is remembered,
                       // so this callback needs a list with at least one path.
                       shell.rememberFolder(paths.front());
                       batch.addCaptures(paths, settings.ffmpegPath);
                   });
}

// The view in the callback is a temporary: it is held for the one assignment and released at the
// end of the statement.
void chooseDestination(DialogState& dialogs, const DialogServices& services) {
    askForFolder(dialogs.pathPrompt, "Where the projects are written", services.shell.dialogStartFolder(),
                 [&batch = services.batch](const std::string& folder) { batch.contents().destination = folder; });
}

// Why "Start" is disabled, or "" when it is not.
std::string startBlocker(BatchQueue& queue, bool idle) {
    // Both facts are copied out so that the view is gone before hasPending is called on the queue.
    bool empty = false, noDestination = false;
    {
        const BatchQueue::Contents contents = queue.contents();
        empty = contents.items.empty();
        noDestination = contents.destination.empty();
    }
    // The first reason that applies is the one shown, in the order in which the user can settle
    // them: an empty queue with no destination asks for captures, and the destination is mentioned
    // only once there are some.
    if (empty) return "Add captures first.";
    if (noDestination) return "Choose a destination first: the projects are written there.";
    if (!queue.hasPending()) return "Every project is built. Re-run All builds them again.";
    if (!idle) return "Wait until the running stage or training ends.";
    return {};
}

// Does nothing unless both the Pipeline and the Engine exist, as both are handed to the queue by
// reference.
void startQueue(const DialogServices& services) {
    if (services.pipeline && services.engine) services.batch.start(*services.pipeline, *services.engine, services.log);
}

// Editing buttons sit on the left, the summary and the run buttons on the right. The right side is
// placed by reckoning back from the window's edge, so its widths must be known before anything
// there is drawn.
void bottomBar(DialogState& dialogs, const DialogServices& services, bool running) {
    BatchQueue& queue = services.batch;
    const std::string destination = queue.contents().destination;
    const float top = ImGui::GetWindowHeight() - px(44) + px(8);
    ImGui::SetCursorPosY(top);
    ImGui::BeginDisabled(running);
    if (ui::button("Add Captures...", ui::ButtonNormal)) addCaptures(dialogs, services);
    ImGui::SameLine();
    const std::string label = destination.empty() ? "Choose Destination..." : "Saving to " + lastComponent(destination);
    if (ui::button(label.c_str(), ui::ButtonNormal)) chooseDestination(dialogs, services);
    ImGui::EndDisabled();

    // Starting waits for the Pipeline and the Engine, for "Re-run All" too.
    const bool idle =
        services.pipeline && services.engine && !services.pipeline->isRunning() && !services.engine->isBusy();
    const bool finished = !running && queue.anyFinished();
    // Start or Stop takes 80 units. When Re-run All is shown too, 100 more are set aside, 92 for
    // its button and 8 for the gap, making 180. A change to either button's width has to be made
    // here as well.
    const float reserved = px(running ? 80 : 80 + (finished ? 100 : 0));
    const std::string summary = queue.summary();
    // The button height is worked out from 5 units of padding above and below the text, to centre
    // the smaller summary on it. At scale 1 with fonts of 12 and 10 pixels this gives 22, and the
    // summary starts 6 below the top.
    const float buttonHeight = 2 * px(5) + ui::regular12->FontSize;
    // Pushed before the summary is measured: its width sets where it starts, so it must be
    // measured in the font it is drawn in.
    ImGui::PushFont(ui::regular10);
    const float windowWidth = ImGui::GetWindowWidth();
    ImGui::SetCursorPos(ImVec2(windowWidth - px(20) - reserved - ImGui::CalcTextSize(summary.c_str()).x - px(16),
                               top + (buttonHeight - ImGui::GetFontSize()) * 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
    ImGui::TextUnformatted(summary.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();

    ImGui::SetCursorPos(ImVec2(windowWidth - px(20) - reserved, top));
    if (running) {
        // In Start's place: a double click on Start does not stop the batch.
        if (ui::settledClick(ui::button("Stop", ui::ButtonDanger, ImVec2(px(80), 0)))) queue.requestStop();
        return;
    }
    if (finished) {
        ImGui::BeginDisabled(!idle);
        if (ui::button("Re-run All", ui::ButtonNormal, ImVec2(px(92), 0)) && idle) {
            // The states are reset before the start, so that projects already built are taken up
            // again.
            queue.resetStates();
            startQueue(services);
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
    }
    // The same text decides whether Start is enabled and explains why it is not, so the two cannot
    // disagree.
    const std::string blocker = startBlocker(queue, idle);
    ImGui::BeginDisabled(!blocker.empty());
    if (ui::button("Start", ui::ButtonPrimary, ImVec2(px(80), 0)) && blocker.empty()) startQueue(services);
    ImGui::EndDisabled();
    if (!blocker.empty()) ui::itemTooltip(blocker.c_str(), true);
}

}  // namespace

// Continue, New and Load all lead to the batch window, by setting showBatchWindow and not by
// opening it here. Load does so only later, when a folder has been chosen and read without an
// error.
void batchChooser(DialogState& dialogs, const DialogServices& services) {
    constexpr const char* id = "Batch";
    // The request is read and cleared in one step, so the box is told to open in a single frame
    // and not again in each one that follows.
    const bool openNow = std::exchange(dialogs.showBatchChooser, false);
    BatchQueue& batch = services.batch;
    if (!beginTitledBox(id, openNow, 420, 460)) return;
    boxText(
        "A batch writes batch.json into its destination folder as it runs, so a queue interrupted by a crash can "
        "be picked up from where it stopped.",
        460);
    ImGui::Spacing();
    // The view ends with this statement, which leaves the queue free for the summary call below.
    // An empty queue gets no Continue button at all, as the test comes before the call that draws
    // it.
    const bool hasItems = !batch.contents().items.empty();
    bool close = false;
    if (hasItems && ui::button(("Continue Current Batch — " + batch.summary()).c_str(), ui::ButtonNormal)) {
        dialogs.showBatchWindow = true;
        close = true;
    }
    if (ui::button("New Batch", ui::ButtonPrimary)) {
        batch.clear();
        dialogs.showBatchWindow = true;
        close = true;
    }
    ImGui::SameLine();
    const bool load = ui::button("Load Saved Batch...", ui::ButtonNormal);
    ImGui::SameLine();
    // The button call comes first on purpose: after a true load or close, the || would skip it and
    // Cancel would be missing from that frame.
    close = ui::button("Cancel", ui::ButtonNormal) || load || close;
    endBox(dialogs, close);
    if (!load) return;
    // Asked once the chooser is gone, so a path field opens on its own.
    askForFolder(dialogs.pathPrompt, "Choose the folder a batch was saved to", services.shell.dialogStartFolder(),
                 [&dialogs, &batch, &shell = services.shell](const std::string& folder) {
                     // The window is asked for only after load has returned. If it throws, the
                     // flag keeps its value and the message goes to the error box.
                     try {
                         batch.load(folder);
                         dialogs.showBatchWindow = true;
                     } catch (const std::exception& e) {
                         shell.showError(kBatchLoadFailed, e.what());
                     }
                 });
}

// Draws the heading, the list and the settings side by side, then the bar beneath, all from one
// reading of whether the batch runs. The worker may finish in mid-frame, and a second reading
// could then show Stop under settings that are already enabled.
void batchWindow(DialogState& dialogs, const DialogServices& services) {
    if (!beginDialog("##batch", dialogs.showBatchWindow, true, ImVec2(px(900), px(640)))) return;
    const bool running = services.batch.isRunning();

    ui::icon(ui::IconLayers, ui::accent, px(20));
    ImGui::SameLine(0, px(12));
    ImGui::BeginGroup();
    ImGui::PushFont(ui::bold14);
    ImGui::TextUnformatted("Batch");
    ImGui::PopFont();
    ImGui::PushFont(ui::regular11);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::textDim);
    ImGui::TextUnformatted("Each capture becomes its own project, built one after another.");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::EndGroup();
    // Places Done against the right edge, 20 units in: a window 900 wide puts the 70 wide button
    // at 810.
    ImGui::SameLine(ImGui::GetWindowWidth() - px(20) - px(70));
    // A running batch goes on without its window: Batch in the top bar shows it again.
    const bool done = ui::button("Done", ui::ButtonNormal, ImVec2(px(70), 0)) || dialogEscape();
    if (running) ui::itemTooltip("Close this window; the batch goes on. Batch in the top bar shows it again.", false);
    ImGui::Separator();

    const std::optional<size_t> removal = itemList(services, running);
    // Done after itemList has let go of its view and before the settings are drawn, so that
    // itemSettings takes a fresh view without the removed item and checks the selection against
    // the shorter list.
    if (removal) services.batch.remove(*removal);
    ImGui::SameLine();
    itemSettings(services, running);
    bottomBar(dialogs, services, running);

    // Done takes effect after everything has been drawn, so the closing frame is still complete.
    // endBox goes by the flag and not by the button, so clearing the flag elsewhere closes the
    // window too.
    if (done) dialogs.showBatchWindow = false;
    endBox(dialogs, !dialogs.showBatchWindow);
}

}  // namespace vexa
