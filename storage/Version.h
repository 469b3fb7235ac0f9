#pragma once

#include <wx/string.h>

// The program's name and version, as it identifies itself to the store's servers
// and to the user. The number is major * 10000000 + minor * 100000 + patch * 1000.
inline constexpr unsigned kVersionNumber = 10404000;
inline constexpr const char* kApplicationName = "Downloader Varlo";

// "major.minor.patch" of a version number, for example "1.4.4" for 10404000.
wxString versionString(unsigned number);
