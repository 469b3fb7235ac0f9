#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>
#include <wx/string.h>

// The program's icon: the pictures installed as its hicolor icons, kept in
// ressources/icons as varlo-<size>.png (16, 32, 48, 64, 128, 256).
wxString appIconPath(int size);
// The picture at that size; an empty bitmap of that size when it is missing.
wxBitmap appIconBitmap(int size);
// Every size, for the window manager's choice.
wxIconBundle appIcons();
