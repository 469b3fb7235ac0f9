#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// Desktop operations carried out with xdg-open: started without a shell, with an
// argument vector, and reaped in the background so that no zombie is left.
// Each returns false when the program could not be started.
bool openFinder(const wxString& folder);
bool launchDefaultBrowser(const wxString& url);

// Starts a program (searched in PATH) with the arguments, without waiting for it.
bool spawnDetached(const std::vector<std::string>& argv);
