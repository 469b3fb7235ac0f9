#pragma once

#include <string>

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
// Writes the desktop entry for the executable and makes it the default handler of
// varlo links unless the user chose another program. True when the entry is in place.
bool registerApp(const char* executable);
void checkFirefoxProtocolConfirm();

// The edits themselves, on file texts: each returns true when the text changed.
bool confirmMimeTypesRdf(std::string& text);
bool confirmPrefsJs(std::string& text);
// Valid JSON only; every other entry is kept byte for byte.
bool confirmHandlersJson(std::string& text);

// The desktop entry's text for the executable; empty when the path cannot be
// written in an Exec line (a line break in it).
std::string desktopEntryText(const std::string& executable);
// mimeapps.list with "x-scheme-handler/varlo=varlo.desktop" in [Default
// Applications] unless another handler is set there; true when the text changed.
bool setDefaultSchemeHandler(std::string& mimeapps);
