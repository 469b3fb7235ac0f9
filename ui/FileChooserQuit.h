#pragma once

#include <functional>

// Ctrl+Q inside the toolkit's file choosers ("Ouvrir une commande", the folder
// chooser of "Préférences"): GTK runs those dialogs itself, so the key never reaches
// the program's event filter. Once installed, Ctrl+Q in any of them ends it as
// cancelled and calls `quit` (on the GUI thread, as the filter would). Installed
// once; a later call replaces `quit`.
void catchQuitInFileChoosers(std::function<void()> quit);
