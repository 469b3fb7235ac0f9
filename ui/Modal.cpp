#include "ui/Modal.h"

#include <vector>

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include "ui/AppUi.h"

int Modal::s_subWindow = 0;

namespace {

// The dialogs shown through Modal::run, innermost last.
std::vector<wxDialog*> s_dialogs;

bool refused()
{
    const AppUi* app = appUi();
    return app && app->dialogsRefused();
}

}  // namespace

int Modal::run(wxDialog& dialog)
{
    if (refused())
        return wxID_CANCEL;
    ++s_subWindow;
    s_dialogs.push_back(&dialog);
    const int result = dialog.ShowModal();
    s_dialogs.pop_back();
    --s_subWindow;
    if (AppUi* app = appUi())
        app->afterModal();
    return refused() ? wxID_CANCEL : result;
}

int Modal::messageBox(const wxString& text, const wxString& title, long style, wxWindow* parent)
{
    wxGenericMessageDialog dialog(parent, text, title, style);
    switch (run(dialog))
    {
    case wxID_OK:
        return wxOK;
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    default:
        return (style & wxYES_NO) && !(style & wxCANCEL) ? wxNO : wxCANCEL;
    }
}

wxDialog* Modal::innermost()
{
    return s_dialogs.empty() ? nullptr : s_dialogs.back();
}

void Modal::endInnermost()
{
    if (!s_dialogs.empty() && s_dialogs.back()->IsModal())
        s_dialogs.back()->EndModal(wxID_CANCEL);
}
