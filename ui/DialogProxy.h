#pragma once

#include "ui/DialogProxyBase.h"

// Chooses the proxy mode (0 none, 1 automatic, 2 manual), address and port. It
// only edits the values handed in; the options dialog applies them.
class DialogProxy : public DialogProxyBase
{
public:
    explicit DialogProxy(wxWindow* parent);

    void setSelection(int mode, const wxString& address, int port);
    // A port that does not read as a decimal number gives 8080.
    void getSelection(int& mode, wxString& address, int& port) const;

    bool validated = false;

    void OnRadioButtonClicked(wxCommandEvent& event) override;
    void OnOK(wxCommandEvent& event) override;
    void OnCancel(wxCommandEvent& event) override;

private:
    void enableManualFields();
};
