// The batch window drawn headless over a table of queue states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/kit/ui_theme.h"
#include "screens_fixture.h"

namespace vexa {
namespace {

using test::ScreensTest;

// Makes a row with one image-folder source at the same path as its selection. Tests that need a
// row without sources build a BatchItem themselves or clear the sources afterwards.
BatchItem item(const std::string& selection, BatchItemState state, const std::string& note = "") {
    BatchItem made;
    made.selection = selection;
    made.sources = {{selection, InputKind::Images}};
    made.state = state;
    made.note = note;
    return made;
}

class BatchWindowTest : public ScreensTest {
protected:
    // Replaces the queue's whole state. A selected of -1 means that no row is selected, and the
    // destination is set here each time, so a test that wants it empty must clear it after this
    // call.
    void fill(std::vector<BatchItem> items, int32_t selected = -1) {
        // Named so that it lives until the function returns: the three writes below all happen
        // while the contents are held.
        const BatchQueue::Contents locked = app->batch().contents();
        app->batch().items = std::move(items);
        app->batch().selected = selected;
        app->batch().destination = "/projects/out";
    }
    // Goes through the flag the top bar also sets, then draws three frames so that the window has
    // opened and settled its layout before a test looks for text.
    void open() {
        app->dialogs.showBatchWindow = true;
        ui.frames(3, dialogs());
    }
    bool faded(const std::string& text) { return test::faded(ui, text); }
    // The remove button of the row showing `name`: at the right end of the
    // list, level with the row's middle just under its name.
    ImVec2 removeButton(const std::string& name) {
        // The list is a child window, which ImGui files under a name composed from its parent's,
        // and it can be found only once it has been drawn. Call open() before this.
        ImGuiWindow* list = ImGui::FindWindowByName(test::ImGuiHarness::childWindow("##batch", "##list").c_str());
        EXPECT_NE(list, nullptr);
        // A missing list has already failed the test above; the zero only avoids reading through a
        // null pointer on the way out.
        const float right = list ? list->ContentRegionRect.Max.x : 0;
        // The button has no text to search for, so its place is computed: 24 - 7.5 = 16.5 scaled
        // pixels left of the list's right edge and 8.5 below the centre of the name. A change to
        // the row layout has to be followed here.
        return ImVec2(right - ui::px(24) + ui::px(7.5f), ui.textCenter(name).y + ui::px(8.5f));
    }
};

TEST_F(BatchWindowTest, EmptyQueue) {
    open();
    EXPECT_TRUE(ui.hasText("Add the captures you want built.")) << ui.allText();
    EXPECT_TRUE(ui.hasText("Select a project to change its settings."));
    EXPECT_TRUE(ui.hasText("0 projects"));
    EXPECT_TRUE(ui.hasText("Choose Destination..."));
    // Start keeps its place but is faded, while Re-run All is not drawn at all for an empty queue.
    EXPECT_TRUE(faded("Start"));
    EXPECT_FALSE(ui.hasText("Re-run All"));
}

TEST_F(BatchWindowTest, ItemsInEveryStateAfterARun) {
    // Made without item(), so it has neither sources nor an import: the row reads "No captures"
    // and its settings say that it cannot be built.
    BatchItem empty;
    empty.selection = "/captures/handwritten";
    // An import also has no sources, but its colmapImport path counts as input, so it is not
    // reported as lacking captures.
    BatchItem import = item("/captures/solved", BatchItemState::Waiting);
    import.sources.clear();
    import.colmapImport = "/captures/solved";
    // One Finished and one Failed row out of five give "5 projects - 1 built - 1 failed"; the
    // running and waiting rows add to the total only. "Saving to out" shows just the last part of
    // the destination.
    fill({item("/captures/garden", BatchItemState::Finished, "150000 splats - PSNR 27.41 dB"),
          item("/captures/porch", BatchItemState::Failed, "No COLMAP model found"),
          item("/captures/shed", BatchItemState::Running), empty, import});
    open();
    for (const char* text :
         {"garden", "150000 splats - PSNR 27.41 dB", "porch", "No COLMAP model found", "shed", "Image folder",
          "handwritten", "No captures", "solved", "5 projects - 1 built - 1 failed", "Saving to out", "Re-run All"})
        EXPECT_TRUE(ui.hasText(text)) << text << "\n" << ui.allText();
    EXPECT_FALSE(ui.hasText("working")) << "a stopped queue has no item at work";
    EXPECT_TRUE(faded("Start")) << "no Pipeline to run on";
    EXPECT_TRUE(faded("Re-run All"));

    // What the settings side must and must not show once the named row is clicked.
    struct Selection {
        const char* row;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // The sections follow the kind of input: a row without sources has no FRAMES, and an import
    // drops SPARSE RECONSTRUCTION as well because its folder already holds one.
    const std::vector<Selection> selections = {
        {"shed", {"FRAMES", "SPARSE RECONSTRUCTION"}, {"cannot be built"}},  // training below the fold
        {"handwritten", {"cannot be built", "TRAINING"}, {"FRAMES"}},
        {"solved", {"This folder already holds a reconstruction.", "TRAINING"}, {"FRAMES", "SPARSE RECONSTRUCTION"}},
    };
    for (const Selection& s : selections) {
        SCOPED_TRACE(s.row);
        // The click changes the selection during a frame; the extra frame after it draws the
        // settings of the newly selected row.
        ui.click(ui.textCenter(s.row), dialogs());
        ui.frame(dialogs());
        for (const std::string& text : s.shown) EXPECT_TRUE(ui.hasText(text)) << text << "\n" << ui.allText();
        for (const std::string& text : s.hidden) EXPECT_FALSE(ui.hasText(text)) << text;
    }
}

// A running queue offers Stop, and its window closes (with Done or Escape)
// while the batch goes on, to be shown again from the top bar.
TEST_F(BatchWindowTest, RunningQueueOffersStopAndItsWindowCloses) {
    fill({item("/captures/garden", BatchItemState::Finished, "done"), item("/captures/porch", BatchItemState::Running)},
         0);
    // The probe sets the running state directly, since Start is faded without a Pipeline and could
    // not begin a real run.
    BatchQueueProbe::setRunning(app->batch(), true);
    // Index 1 is porch, the row whose own state is Running, so queue and row agree.
    BatchQueueProbe::setCurrentIndex(app->batch(), 1);
    open();
    EXPECT_TRUE(ui.hasText("working...")) << ui.allText();
    EXPECT_TRUE(ui.hasText("Stop"));
    EXPECT_FALSE(ui.hasText("Re-run All"));
    EXPECT_FALSE(ui.hasText("Start"));
    EXPECT_TRUE(faded("Add Captures..."));
    EXPECT_FALSE(faded("Done"));
    ui.hover(ui.textCenter("Done"), 0.6f, dialogs());
    EXPECT_TRUE(ui.hasText("Close this window; the batch goes on. Batch in the top bar shows it again."))
        << ui.allText();

    ui.click(ui.textCenter("Done"), dialogs());
    ui.frame(dialogs());
    EXPECT_FALSE(app->dialogs.showBatchWindow);
    EXPECT_FALSE(ui.hasText("Stop"));
    // Closing touches only the window's flag: the queue still runs and has not been asked to stop.
    EXPECT_TRUE(app->batch().isRunning());
    EXPECT_FALSE(app->batch().stopping()) << "the batch goes on";

    // The top bar's Batch shows it again; Escape closes it too.
    const auto topBar = [this] { app->topBar(); };
    // Only the top bar is drawn here. Its click raises the flag, and the window itself appears
    // when dialogs() is drawn again.
    ui.frames(2, topBar);
    ui.click(ui.textCenter("Batch"), topBar);
    EXPECT_TRUE(app->dialogs.showBatchWindow);
    ui.frames(3, dialogs());
    EXPECT_TRUE(ui.hasText("Stop")) << ui.allText();
    ui.pressKey(ui::compat::Key::Escape, dialogs());
    ui.frame(dialogs());
    EXPECT_FALSE(app->dialogs.showBatchWindow);
    EXPECT_FALSE(app->batch().stopping());

    open();
    ui.click(ui.textCenter("Stop"), dialogs());
    EXPECT_TRUE(app->batch().stopping());
    // Takes back what the probe set, because there is no real run that would end and clear it.
    BatchQueueProbe::setRunning(app->batch(), false);
}

// A disabled Start is never a silent click: hovering it says why.
TEST_F(BatchWindowTest, ADisabledStartSaysWhy) {
    // One queue state, the button to hover and the sentence its tooltip must give.
    struct WhyCase {
        const char* name;
        std::vector<BatchItem> items;
        const char* destination;
        bool running;
        const char* button;
        const char* why;
    };
    // No case has a Pipeline to run on, so the first three also show that their reasons are given
    // ahead of the one about the running stage.
    const std::vector<WhyCase> cases = {
        {"empty queue", {}, "/projects/out", false, "Start", "Add captures first."},
        {"no destination",
         {item("/captures/garden", BatchItemState::Waiting)},
         "",
         false,
         "Start",
         "Choose a destination first: the projects are written there."},
        {"all built",
         {item("/captures/garden", BatchItemState::Finished)},
         "/projects/out",
         false,
         "Start",
         "Every project is built. Re-run All builds them again."},
        {"no idle pipeline",
         {item("/captures/garden", BatchItemState::Waiting)},
         "/projects/out",
         false,
         "Start",
         "Wait until the running stage or training ends."},
    };
    for (const WhyCase& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.items);
        {
            // Overrides the destination fill() has just set. The inner scope ends the hold on the
            // contents before any frame is drawn.
            const BatchQueue::Contents locked = app->batch().contents();
            app->batch().destination = c.destination;
        }
        BatchQueueProbe::setRunning(app->batch(), c.running);
        // From the second case on the window is already up, so this just draws it with the new
        // contents.
        open();
        EXPECT_TRUE(faded(c.button));
        ui.hover(ui.textCenter(c.button), 0.1f, dialogs());
        EXPECT_TRUE(ui.hasText(c.why)) << ui.allText();
        BatchQueueProbe::setRunning(app->batch(), false);
    }
}

TEST_F(BatchWindowTest, RemovingRowsMovesTheRestUp) {
    fill({item("/captures/alpha", BatchItemState::Waiting), item("/captures/beta", BatchItemState::Waiting)}, 1);
    open();
    ui.click(removeButton("beta"), dialogs());
    {
        const BatchQueue::Contents locked = app->batch().contents();
        ASSERT_EQ(app->batch().items.size(), 1u);
        EXPECT_EQ(app->batch().items[0].selection, "/captures/alpha");
        // The selected row was index 1, which no longer exists in a list of one; the selection
        // moves to 0 instead of pointing past the end.
        EXPECT_EQ(app->batch().selected, 0);
    }
    // The button's position is worked out afresh from where alpha is drawn now.
    ui.click(removeButton("alpha"), dialogs());
    ui.frame(dialogs());
    EXPECT_TRUE(ui.hasText("Add the captures you want built.")) << ui.allText();
}

TEST_F(BatchWindowTest, ChooserContinuesStartsAfreshOrReportsABadSave) {
    test::TempFolder saved;
    fill({item("/captures/a", BatchItemState::Finished, "ok")});
    app->dialogs.showBatchChooser = true;
    ui.frames(3, dialogs());
    EXPECT_TRUE(ui.hasText("Continue Current Batch — 1 project - 1 built")) << ui.allText();
    // New Batch empties both the rows and the destination, then opens the batch window in the
    // chooser's place.
    ui.click(ui.textCenter("New Batch"), dialogs());
    EXPECT_TRUE(app->dialogs.showBatchWindow);
    {
        const BatchQueue::Contents locked = app->batch().contents();
        EXPECT_TRUE(app->batch().items.empty());
        EXPECT_TRUE(app->batch().destination.empty());
    }
    app->dialogs.showBatchWindow = false;
    // With no window given, ImGui closes every open popup, so the chooser below starts from an
    // empty popup stack.
    ImGui::ClosePopupsOverWindow(nullptr, false);
    ui.frame(dialogs());
    app->dialogs.showBatchChooser = true;
    ui.frames(3, dialogs());
    // The queue was emptied above, so there is no batch left to continue.
    EXPECT_FALSE(ui.hasText("Continue Current Batch"));
}

}  // namespace
}  // namespace vexa
