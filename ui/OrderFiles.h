#pragma once

#include <vector>

#include <wx/dnd.h>
#include <wx/string.h>

class AppUi;
class wxWindow;

// Order files (.vlo compressed, .vlot text) that the user hands to the window:
// through "Fichier > Ouvrir une commande..." or dropped on it. Each goes the way
// of an order file of the command line.

// True for a path that names an order file.
bool isOrderFileName(const wxString& path);

// The file dialog "Ouvrir une commande", filtered on the two kinds (several files
// at once), shown through the program's modal path; the chosen orders are taken.
// Returns how many were taken.
int openOrderFilesDialog(AppUi& app, wxWindow* parent);

// Hands the order files among the paths to the program; how many it took.
int takeOrderFiles(AppUi& app, const std::vector<wxString>& paths);

// Order files dropped on the window; other files are refused.
class OrderFileDropTarget : public wxFileDropTarget
{
public:
    explicit OrderFileDropTarget(AppUi& app) : m_app(app) {}
    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& files) override;

private:
    AppUi& m_app;
};
