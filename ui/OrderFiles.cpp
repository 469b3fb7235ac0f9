#include "ui/OrderFiles.h"

#include <gtk/gtk.h>

#include <wx/filedlg.h>

#include "storage/FileUtils.h"
#include "ui/AppUi.h"
#include "ui/Modal.h"

namespace {

// The dialog's title, which the tests look for.
const char* const kOpenOrderTitle = "Ouvrir une commande";

}  // namespace

bool isOrderFileName(const wxString& path)
{
    return path.StartsWith("/") && (path.EndsWith(".vlo") || path.EndsWith(".vlot"));
}

int takeOrderFiles(AppUi& app, const std::vector<wxString>& paths)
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

int openOrderFilesDialog(AppUi& app, wxWindow* parent)
{
    wxFileDialog dialog(parent, wxString::FromUTF8(kOpenOrderTitle), wxEmptyString, wxEmptyString,
                        "Commandes Varlo (*.vlo, *.vlot)|*.vlo;*.vlot",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
    // GTK's file chooser button, which the toolkit labels with GTK's own English "_Open".
    if (GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.GetHandle()), GTK_RESPONSE_ACCEPT))
        gtk_button_set_label(GTK_BUTTON(accept), "_Ouvrir");
    if (Modal::run(dialog) != wxID_OK)
        return 0;
    wxArrayString chosen;
    dialog.GetPaths(chosen);
    return takeOrderFiles(app, std::vector<wxString>(chosen.begin(), chosen.end()));
}

bool OrderFileDropTarget::OnDropFiles(wxCoord, wxCoord, const wxArrayString& files)
{
    return takeOrderFiles(m_app, std::vector<wxString>(files.begin(), files.end())) > 0;
}
