/*
 * Draws the sidebar cards for the sources, the frame preparation and the sparse reconstruction,
 * along with the text, header, drawer and statistics helpers they are built from. The two stage
 * cards read their stage's status from the pipeline, which must exist by then, and derive the
 * card's colours and subtitle from it. Their Run buttons start the stage directly. Edits in a
 * settings drawer go into the Project passed in and set `changed`; storing that project is left to
 * the caller.
 */
#include "app/stage_cards.h"

#include <cfloat>

#include "app/app.h"
#include "app/icons.h"
#include "app/ingest_panel.h"
#include "app/sparse_panel.h"
#include "app/ui_theme.h"
#include "app/widgets.h"
#include "app/workspace_state.h"
#include "pipeline/pipeline.h"
#include "project/project_layout.h"

namespace vexa {

namespace {

using ui::px;

// Takes the number that cardState gives for a stage; a value without a case is dimmed.
ImVec4 subtitleColour(int cardState) {
    switch (cardState) {
    case 1: return ui::textBright;
    case 2: return ui::green;
    case 3: return ui::red;
    default: return ui::textDim;
    }
}

// The compact "Run" button of a card, `fromRight` left of the right edge.
bool cardButton(const char* label, float fromRight, bool enabled) {
    // The distance runs from the right edge of the content to the button's left edge: with the
    // edge at 300, a scale of 1 and `fromRight` 40, the button starts at 260.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - px(fromRight));
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ui::button(label, ui::ButtonCompact);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

// One input row: an icon, the name in bold and a dim second line.
void sourceRow(int icon, const std::string& name, const std::string& detail) {
    ui::icon(icon, stageColors::sources, px(15));
    ImGui::SameLine(0, px(9));
    // The group makes the two lines one item, so the second stands under the name and not under
    // the icon.
    ImGui::BeginGroup();
    plainText(name, ui::textBright, ui::bold12);
    plainText(detail, ui::textDim, ui::regular10);
    ImGui::EndGroup();
}

int inputIcon(InputKind kind) {
    switch (kind) {
    case InputKind::Video: return ui::IconFilm;
    case InputKind::Video360:
    case InputKind::DualFisheye: return ui::IconGlobe;
    // Image folders, and any kind without a case, get the picture icon.
    default: return ui::IconImage;
    }
}

}  // namespace

// The text is passed with its end and without formatting, so a percent sign in a file name is
// printed as it is. A null font keeps the current one. The pushes and pops must stay paired under
// the same test.
void plainText(const std::string& text, const ImVec4& colour, ImFont* font) {
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

void stageCardHeader(int step, const char* title, const std::string& subtitle, int cardState, const ImVec4& accent) {
    ui::stepBadge(step, cardState, accent);
    ImGui::SameLine(0, px(9));
    // Grouping title and subtitle lets the SameLine in cardButton place the Run button level with
    // the top of the header, even if the subtitle wraps.
    ImGui::BeginGroup();
    plainText(title, ui::textBright, ui::bold12);
    // Wraps the subtitle px(70) before the right edge, which keeps it clear of the Run button that
    // starts px(40) before that edge.
    ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMax().x - px(70));
    plainText(subtitle, subtitleColour(cardState), ui::regular10);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
}

// Flips `open` on a click and returns the new value, so the settings appear in the same frame. The
// button's ID is the same in each card, so callers must push an ID of their own around this call.
bool settingsDrawer(bool& open) {
    ImGui::Spacing();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // At least 1, because ImGui does not accept an invisible button of zero width.
    const float avail = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddLine(ImVec2(pos.x - px(11), pos.y), ImVec2(pos.x + avail + px(11), pos.y), IM_COL32(255, 255, 255, 14));
    ImGui::Dummy(ImVec2(0, px(3)));
    // Taken before the button, which moves the cursor on. The arrow and the label are then painted
    // over the button from this point, without affecting the layout.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton("##drawer", ImVec2(avail, px(18)))) open = !open;
    ui::drawIcon(list, open ? ui::IconChevronDown : ui::IconChevronRight, ui::color(ui::textDim),
                 ImVec2(p.x + px(4), p.y + px(9)), px(8));
    // px(9) is half the button's height of px(18); taking off half the font size centres the text
    // vertically.
    list->AddText(ui::regular11, ui::regular11->FontSize, ImVec2(p.x + px(13), p.y + px(9) - ui::regular11->FontSize * 0.5f),
                  ui::color(ui::textDim), "Settings");
    if (open) ImGui::Dummy(ImVec2(0, px(2)));
    return open;
}

// Draws the entries as equal columns in one strip, each with its value in bold above its label.
void statsRow(const std::vector<std::pair<std::string, std::string>>& entries) {
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float h = px(36);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(pos, ImVec2(pos.x + w, pos.y + h), IM_COL32(255, 255, 255, 12), px(6));
    // Avoids a division by zero when there are no entries; the strip is then drawn without text.
    const float cw = entries.empty() ? w : w / float(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        // For a width of 300 and three entries the columns are 100 wide, with centres at 50, 150
        // and 250 from the left.
        const float centre = pos.x + (float(i) + 0.5f) * cw;
        const std::string& label = entries[i].first;
        const std::string& value = entries[i].second;
        // The width is measured with no limit and no wrapping, so half of it can be taken off to
        // centre the text.
        const float vw = ui::bold11->CalcTextSizeA(ui::bold11->FontSize, FLT_MAX, 0, value.c_str()).x;
        list->AddText(ui::bold11, ui::bold11->FontSize, ImVec2(centre - vw * 0.5f, pos.y + px(4)),
                      ui::color(ui::textBright), value.c_str(), value.c_str() + value.size());
        const float lw = ui::regular9->CalcTextSizeA(ui::regular9->FontSize, FLT_MAX, 0, label.c_str()).x;
        list->AddText(ui::regular9, ui::regular9->FontSize, ImVec2(centre - lw * 0.5f, pos.y + px(20)),
                      ui::color(ui::textDim), label.c_str(), label.c_str() + label.size());
        // Lines stand between columns, so the first has none on its left: three entries get two
        // lines.
        if (i >= 1) {
            const float x = pos.x + float(i) * cw;
            list->AddLine(ImVec2(x, pos.y + px(7)), ImVec2(x, pos.y + h - px(7)), IM_COL32(255, 255, 255, 30));
        }
    }
    // Painting through the draw list does not move the cursor, so this reserves the strip's space;
    // without it the next item would overlap the strip.
    ImGui::Dummy(ImVec2(w, h));
}

void App::sourcesCard(const Project& project) {
    ui::beginCard("##input", stageColors::sources, 0);
    if (!project.externalDataset.empty())
        sourceRow(ui::IconNodes, fileName(project.externalDataset),
                  "COLMAP reconstruction · " + std::to_string(sparseImageCount) + " images");
    for (const InputSource& input : project.inputs)
        sourceRow(inputIcon(input.kind), fileName(input.path), inputKindLabel(input.kind));
    if (project.inputs.size() > 1)
        ui::note(std::to_string(project.inputs.size()) +
                     " sources — each is solved as its own camera, so they need overlapping views of the same "
                     "place to register together. The frame budget is shared between clips.",
                 ui::textDim, false);
    ui::endCard();
}

void App::ingestCard(Project& project, bool& changed) {
    // Read once and kept, so the badge, the subtitle and the progress bar agree within the frame.
    const StageStatus status = pipeline->stageStatus(int(Stage::Frames));
    const int state = cardState(status.state);
    bool sampling = false, is360 = false;
    for (const InputSource& input : project.inputs) {
        // One input is enough to set each flag: an image folder beside a 360° video makes both
        // true, and image folders alone leave both false.
        sampling = sampling || input.kind != InputKind::Images;
        is360 = is360 || input.kind == InputKind::Video360;
    }
    const bool isFisheye = project.hasDualFisheye();

    ui::beginCard("##ingest", stageColors::frames, state);
    stageCardHeader(1, "Prepare frames", ingestSubtitle(status, project.inputs), state, stageColors::frames);
    if (cardButton("Run", 40, !busy() && !project.inputs.empty())) pipeline->run(Stage::Frames, Stage::Frames);
    if (status.state == StageState::Running) ui::progressBar(status.progress, 4);
    // Keeps this drawer's button apart from the one in the sparse card, which has the same ID.
    ImGui::PushID("ingest");
    if (settingsDrawer(ingestDrawerOpen)) {
        // busy() is read once, so that BeginDisabled and EndDisabled stay paired even if its
        // answer changes while the panel is drawn.
        const bool locked = busy();
        if (locked) ImGui::BeginDisabled();
        // The OR keeps an edit reported earlier in the same frame by another card.
        changed |= ui::ingestSettingsPanel(project.ingest, sampling, is360, isFisheye);
        if (locked) ImGui::EndDisabled();
    }
    ImGui::PopID();
    ui::endCard();
}

void App::sparseCard(Project& project, bool& changed) {
    const StageStatus status = pipeline->stageStatus(int(Stage::Sparse));
    const int state = cardState(status.state);

    ui::beginCard("##sparse", stageColors::sparse, state);
    stageCardHeader(2, "Sparse reconstruction", sparseSubtitle(status, frameCount), state, stageColors::sparse);
    // Needs at least one prepared frame, so the button stays disabled while frameCount is 0.
    if (cardButton("Run", 40, !busy() && frameCount > 0)) pipeline->run(Stage::Sparse, Stage::Sparse);
    if (status.state == StageState::Running) ui::progressBar(status.progress, 4);
    // The hint is left out once the stage is done, because its result is already there.
    if (colmapPath.empty() && status.state != StageState::Done)
        ui::note("COLMAP was not found. Set its folder in Preferences (the gear in the status bar).", ui::orange, true);
    ImGui::PushID("sparse");
    if (settingsDrawer(sparseDrawerOpen)) {
        const bool locked = busy();
        if (locked) ImGui::BeginDisabled();
        // The panel learns whether the project has known intrinsics, not their values.
        changed |= ui::sparseSettingsPanel(project.sparse, project.knownIntrinsics.has_value(), project.inputs);
        if (locked) ImGui::EndDisabled();
    }
    ImGui::PopID();
    ui::endCard();
}

}  // namespace vexa
