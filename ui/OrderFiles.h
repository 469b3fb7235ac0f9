#pragma once

#include <vector>

#include <wx/dnd.h>
#include <wx/string.h>

class DLApp;
class wxWindow;

// Order files (.vlo compressed, .vlot text) that the user hands to the window:
// through "Fichier > Ouvrir une commande..." or dropped on it. Each goes the way
// of an order file of the command line.

// True for a path that names an order file.
bool isOrderFileName(const wxString& path);

// The file dialog "Ouvrir une commande", filtered on the two kinds (several files
// at once), shown through the program's modal path; the chosen orders are taken.
// Returns how many were taken.
int openOrderFilesDialog(DLApp& app, wxWindow* parent);

// Hands the order files among the paths to the program; how many it took.
int takeOrderFiles(DLApp& app, const std::vector<wxString>& paths);

// Order files dropped on the window; other files are refused.
class OrderFileDropTarget : public wxFileDropTarget
{
public:
    explicit OrderFileDropTarget(DLApp& app) : m_app(app) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    DLApp& m_app;
};
