// dialogs/: the modal windows, About, Preferences, snippet, batch window, chooser prompt.
//
// The modal windows App::dialogs draws, one function each.
#pragma once

namespace vexa {

class App;

inline constexpr const char* kErrorBoxId = "Pipeline error";

void errorBox(App& app);
void replaceDialog(App& app);
void alreadyProjectDialog(App& app);
void aboutDialog(App& app);
void cliDialog(App& app);
void mcpDialog(App& app);
void preferencesDialog(App& app);
void batchChooser(App& app);
void batchWindow(App& app);

// The popups that may come up over any modal window, the path field and the
// error box: each modal draws them at the end of its body, so they stack on
// it instead of replacing it; at the top level they draw when nothing else is
// open there.
void stackedPopups(App& app);

// Ends the body of a modal: closes it, or draws the stacked popups on it.
void endBox(App& app, bool close);

}  // namespace vexa
