#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// Store links ("varlo:") reach the program: the desktop learns that this
// executable opens them (a desktop entry and the default handler of
// x-scheme-handler/varlo), and on the first launch Firefox is told to hand such
// links to the desktop without asking. A link then starts "varlo <link>", which
// hands it to the running instance.

// Start-up step "Check URI protocol": the Firefox edits on a first launch, then the
// registration. Always true; failures are silent.
bool checkUriProtocol(bool firstLaunch);
// Start-up step "Check associations": nothing to do on this desktop.
bool checkAssociation();
// The folder ending in ".app" that holds the path, for bundle layouts; never found
// for a plain executable.
bool extractAppPath(const wxString& path, wxString& bundle);
// Makes an entry for the executable the desktop's handler of varlo links: an
// installed entry (XDG_DATA_DIRS) when one declares the scheme, else, or when the
// executable is the per-user copy of a self-update, the per-user varlo.desktop
// (never a file of the user's own; one left by an earlier start is removed when an
// installed entry takes over). Then the default handler, unless the user chose
// another program. True when an entry is in place.
bool registerApp(const char* executable, bool perUserCopy = false);
void checkFirefoxProtocolConfirm();

// The edits themselves, on file texts: each returns true when the text changed.
bool confirmMimeTypesRdf(std::string& text);
bool confirmPrefsJs(std::string& text);
// Valid JSON only; every other entry is kept byte for byte.
bool confirmHandlersJson(std::string& text);

// The MIME types of the order files (.vlo compressed, .vlot text), which the
// desktop entries declare beside x-scheme-handler/varlo.
extern const char* const kOrderMimeTypes[2];

// The local path of a file:// address as a desktop entry's %U hands it over
// ("file:///home/a/commande%20A.vlo"); empty for anything else (another host,
// another scheme, an address that does not decode).
std::string localFileOfUri(const std::string& uri);

// The per-user desktop entry's text for the executable, shown in menus or not;
// empty when the path cannot be written in an Exec line (a line break in it). It
// takes store links and order files (%U: paths or file:// addresses).
std::string desktopEntryText(const std::string& executable, bool visible = false);
// True for a desktop entry this program wrote (now or in an earlier version).
bool isGeneratedDesktopEntry(const std::string& text);
// The first desktop entry under the applications/ folders of the data folders
// (a colon-separated list; empty means /usr/local/share:/usr/share) that declares
// x-scheme-handler/varlo and is not hidden: its id, whether menus show it, and
// the order MIME types it declares too (when types is given).
bool installedSchemeHandler(const std::string& dataDirs, std::string& id, bool& visible,
                            std::vector<std::string>* types = nullptr);
// The order files' MIME types for this user: $XDG_DATA_HOME/mime/packages/varlo.xml
// written (never over a file of the user's own) or, with install false, removed
// when ours; then update-mime-database on that folder when it is there. True when
// the file changed.
bool installOrderMimeTypes(bool install);
// Waits until the update-mime-database runs started so far have ended; false when
// some still run after timeoutMs.
bool waitForMimeDatabaseUpdates(int timeoutMs);
// mimeapps.list read as a key file, with "<mimeType>=<id>" (x-scheme-handler/varlo
// unless named) added to [Default Applications] unless a handler is set there;
// every other byte kept.
// True when the text changed; false too when the text is not a key file GLib
// reads exactly (it is then not ours to touch).
bool setDefaultSchemeHandler(std::string& mimeapps, const std::string& desktopId = "varlo.desktop",
                             const std::string& mimeType = "x-scheme-handler/varlo");
