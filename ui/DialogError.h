#pragma once

#include "ui/DialogErrorBase.h"

// An error with a link to the store's support; modal, destroyed by its caller.
class DialogError : public DialogErrorBase
{
public:
    DialogError(wxWindow* parent, const wxString& message, const wxString& linkText, const wxString& linkUrl,
                const wxString& title);

protected:
    void OnOK(wxCommandEvent& event) override;
};
