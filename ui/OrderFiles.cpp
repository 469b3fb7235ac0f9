#include "ui/OrderFiles.h"

#include <wx/filedlg.h>

#include "gui/DLApp.h"
#include "storage/FileUtils.h"

namespace {

// The dialog's title, which the tests look for.
const char* const kOpenOrderTitle = "Ouvrir une commande";

// GTK's file chooser button, which the toolkit labels with GTK's own English "_Open".
extern "C" {
void* gtk_dialog_get_widget_for_response(void* dialog, int response);
void gtk_button_set_label(void* button, const char* label);
}
const int kGtkResponseAccept = -3;

}  // namespace

bool isOrderFileName(const wxString& path)
{
    return path.StartsWith("/") && (path.EndsWith(".vlo") || path.EndsWith(".vlot"));
}

int takeOrderFiles(DLApp& app, const std::vector<wxString>& paths)
{
    int taken = 0;
    for (const wxString& path : paths)
    {
        if (!isOrderFileName(path) || !fileExist(path))
            continue;
        app.executeHandOver(path);
        ++taken;
    }
    return taken;
}

int openOrderFilesDialog(DLApp& app, wxWindow* parent)
{
    wxFileDialog dialog(parent, wxString::FromUTF8(kOpenOrderTitle), wxEmptyString, wxEmptyString,
                        "Commandes Varlo (*.vlo, *.vlot)|*.vlo;*.vlot",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    if (void* accept = gtk_dialog_get_widget_for_response(dialog.GetHandle(), kGtkResponseAccept))
        gtk_button_set_label(accept, "_Ouvrir");
    if (DLApp::runModal(dialog) != wxID_OK)
        return 0;
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    return takeOrderFiles(app, std::vector<wxString>(chosen.begin(), chosen.end()));
}

bool OrderFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    return takeOrderFiles(m_app, std::vector<wxString>(files.begin(), files.end())) > 0;
}
