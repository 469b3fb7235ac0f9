#pragma once

#include <wx/string.h>

// The folder holding ressources/: the executable's own in the build tree and in a
// per-user install, <prefix>/share/varlo beside <prefix>/bin when installed.
wxString resourceParentDirectory();
// A path under that folder ("ressources/plus16.png") made absolute: images and the
// home page are found whatever the process's working directory.
wxString resourcePath(const wxString& relative);
