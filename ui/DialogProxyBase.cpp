#include "ui/DialogProxyBase.h"

#include <wx/sizer.h>

#include "ui/AccessibleName.h"

DialogProxyBase::DialogProxyBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                 const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    wxStaticText* question = new wxStaticText(
        this, wxID_ANY, wxString::FromUTF8("Comment l'application doit-elle se connecter à Internet ?"));
    wxFont bold = question->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    question->SetFont(bold);
    sizer->Add(question, 0, wxALL, 5);

    m_noProxy = new wxRadioButton(this, wxID_ANY, "Pas de proxy", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    sizer->Add(m_noProxy, 0, wxALL, 5);
    m_automatic =
        new wxRadioButton(this, wxID_ANY, wxString::FromUTF8("Détection automatique des paramètres de proxy"));
    sizer->Add(m_automatic, 0, wxALL, 5);
    m_manual = new wxRadioButton(this, wxID_ANY, "Configuration manuelle du proxy");
    sizer->Add(m_manual, 0, wxALL, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(1, 4, 0, 0);
    m_addressLabel = new wxStaticText(this, wxID_ANY, "Adresse :", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    m_addressLabel->SetMinSize(wxSize(62, -1));
    grid->Add(m_addressLabel, 0, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
    m_address = new wxTextCtrl(this, wxID_ANY);
    m_address->SetMinSize(wxSize(170, -1));
    grid->Add(m_address, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_portLabel = new wxStaticText(this, wxID_ANY, "Port :", wxDefaultPosition, wxDefaultSize, wxALIGN_RIGHT);
    grid->Add(m_portLabel, 0, wxALL | wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL, 5);
    m_port = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(50, -1));
    setAccessibleName(m_address, wxString::FromUTF8("Adresse du proxy"));
    setAccessibleName(m_port, wxString::FromUTF8("Port du proxy"));
    grid->Add(m_port, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    sizer->Add(grid, 0, wxALL | wxEXPAND, 5);
    sizer->AddStretchSpacer();

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer();
    wxButton* ok = new wxButton(this, wxID_OK, "&OK");
    wxButton* cancel = new wxButton(this, wxID_CANCEL, "&Annuler");
    buttons->AddButton(ok);
    buttons->AddButton(cancel);
    buttons->Realize();
    sizer->Add(buttons, 0, wxALL | wxEXPAND, 5);

    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    CentreOnParent();

    for (wxRadioButton* button : {m_noProxy, m_automatic, m_manual})
        button->Bind(wxEVT_RADIOBUTTON, &DialogProxyBase::OnRadioButtonClicked, this);
    ok->Bind(wxEVT_BUTTON, &DialogProxyBase::OnOK, this);
    cancel->Bind(wxEVT_BUTTON, &DialogProxyBase::OnCancel, this);
}
