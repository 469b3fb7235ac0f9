#pragma once

#include <wx/string.h>

class wxDialog;
class wxWindow;

// The one modal path of the windows: every modal dialog is shown through run, so
// that a quit request can end it (as cancelled) and the program closes in order.
// GUI thread only.
class Modal
{
public:
    // Shows the dialog modally, counted in s_subWindow. Once the application
    // refuses dialogs (a quit from the system), nothing is shown and the answer is
    // wxID_CANCEL; a dialog ended by such a quit answers wxID_CANCEL too.
    static int run(wxDialog& dialog);
    // A message box through run; answers wxOK, wxCANCEL, wxYES or wxNO (a dialog
    // ended by a quit request answers wxCANCEL, or wxNO for Yes/No).
    static int messageBox(const wxString& text, const wxString& title, long style, wxWindow* parent);
    // The innermost dialog run shows, or null (native ones such as the file dialog
    // are not among the toolkit's top-level windows).
    static wxDialog* innermost();
    // Ends the innermost dialog as cancelled, when it is still modal.
    static void endInnermost();

    // Number of modal dialogs open.
    static int s_subWindow;
};
