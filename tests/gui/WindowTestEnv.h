#pragma once

// The in-process window tests share one toolkit session: a DLApp as the
// application object (never started: no OnInit), HOME in a temporary folder,
// ressources/ beside the test program, and an "xdg-open" of our own first in PATH
// that records what the program asked to open.

#include <memory>
#include <string>
#include <vector>

#include <wx/uri.h>

#include "gui/DLApp.h"
#include "download/Download.h"

namespace window_test {
DLApp& app();
// Folder of the session's HOME.
const std::string& home();
// What xdg-open was asked to open since the last call (one argument a line).
std::vector<std::string> takeOpened(int waitMillis = 3000);

struct Item
{
    uint32_t order = 1;
    const char* orderTitle = "Album";
    const char* name = "01 Piste.flac";
    uint64_t size = 1000;
    uint64_t downloaded = 0;
    Download::UserState state = Download::PAUSED;
    const char* metadataUrl = "";
    // When set, the store prepares the file first: its preparation id, and the
    // time still needed (milliseconds) fed to the preparation tracker.
    const char* preparationId = nullptr;
    int preparationMs = -1;
};
// A download appended to the application's list (the list owns it).
Download* addDownload(const Item& item);
// Removes and deletes every download of the application's list.
void clearList();
// Lets pending events run for a while.
void pump(int millis = 50);
}  // namespace window_test
