#include "ui/DialogOptionsBase.h"

#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/textctrl.h>

#include "storage/Preferences.h"
#include "ui/AccessibleName.h"

namespace {

wxStaticText* boldLabel(wxWindow* parent, const char* text)
{
    wxStaticText* label = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(text));
    wxFont bold = label->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    label->SetFont(bold);
    return label;
}

}  // namespace

DialogOptionsBase::DialogOptionsBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(boldLabel(this, "Où voulez-vous stocker les fichiers téléchargés ?"), 0, wxALL, 5);
    m_folder = new wxDirPickerCtrl2(this, wxID_ANY, wxEmptyString, "Dossier d'enregistrement des fichiers",
                                    wxDefaultPosition, wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST);
    // The toolkit's button says "Browse" unless its own translations are loaded.
    if (wxControl* browse = m_folder->GetPickerCtrl())
        browse->SetLabel("Parcourir...");
    sizer->Add(m_folder, 0, wxALL | wxEXPAND, 5);
    sizer->Add(new wxStaticLine(this), 0, wxALL | wxEXPAND, 5);

    wxFlexGridSizer* grid = new wxFlexGridSizer(4, 2, 0, 0);
    grid->AddGrowableCol(1);
    grid->Add(boldLabel(this, "Combien de fichier voulez-vous télécharger à la fois ?"), 0,
              wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_downloads =
        new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1, 3, 1);
    grid->Add(m_downloads, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(boldLabel(this, "Combien de fois voulez-vous réessayer automatiquement les téléchargements en erreur ?"),
              0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_retries =
        new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 20, 0);
    grid->Add(m_retries, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(boldLabel(this, "Vitesse maximale de l'ensemble des téléchargements, en Ko/s (0 : sans limite) :"), 0,
              wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_speedLimit = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0,
                                  kMaxSpeedLimitKbps, 0);
    grid->Add(m_speedLimit, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    grid->Add(boldLabel(this, "Nombre de connexions par fichier (les gros fichiers sont téléchargés en plusieurs "
                              "morceaux à la fois) :"),
              0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    m_connections = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 1,
                                   Preferences::kMaxConnectionsPerFile, 4);
    grid->Add(m_connections, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    sizer->Add(grid, 0, wxALL | wxEXPAND, 5);
    sizer->Add(new wxStaticLine(this), 0, wxALL | wxEXPAND, 5);

    sizer->Add(boldLabel(this, "À quelle bibliothèque de musique souhaitez vous ajouter automatiquement les fichiers "
                               "téléchargés ?"),
               0, wxALL, 5);
    m_wmp = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("Ajouter à la biblothèque de Windows Media Player"));
    sizer->Add(m_wmp, 0, wxALL, 5);
    m_iTunes = new wxCheckBox(this, wxID_ANY, wxString::FromUTF8("Ajouter à la bibliothèque d'iTunes"));
    sizer->Add(m_iTunes, 0, wxALL, 5);
    sizer->Add(new wxStaticLine(this), 0, wxALL | wxEXPAND, 5);
    m_autoClean =
        new wxCheckBox(this, wxID_ANY,
                       wxString::FromUTF8("Effacer automatiquement de l'historique les entrées associées à des "
                                          "téléchargements terminés"));
    sizer->Add(m_autoClean, 0, wxALL, 5);

    wxFlexGridSizer* buttonRow = new wxFlexGridSizer(1, 3, 0, 0);
    buttonRow->AddGrowableCol(1);
    m_advanced = new wxButton(this, wxID_ANY, wxString::FromUTF8("Avancé..."));
    buttonRow->Add(m_advanced, 0, wxALL, 5);
    m_reset = new wxButton(this, wxID_ANY, wxString::FromUTF8("Réinitialiser tout"));
    buttonRow->Add(m_reset, 0, wxALL, 5);
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer();
    m_ok = new wxButton(this, wxID_OK, "&OK");
    m_apply = new wxButton(this, wxID_APPLY, "App&liquer");
    m_cancel = new wxButton(this, wxID_CANCEL, "&Annuler");
    buttons->AddButton(m_ok);
    buttons->AddButton(m_apply);
    buttons->AddButton(m_cancel);
    buttons->Realize();
    buttonRow->Add(buttons, 0, wxALL | wxALIGN_RIGHT, 5);
    sizer->Add(buttonRow, 0, wxALL | wxEXPAND, 5);
    sizer->AddStretchSpacer();

    SetSizer(sizer);
    Layout();
    sizer->Fit(this);
    SetMinSize(GetSize());
    SetMaxSize(wxSize(-1, GetSize().GetHeight()));
    Centre(wxBOTH);

    // What a screen reader announces for the fields: the question each one answers.
    setAccessibleName(m_folder->GetTextCtrl(), wxString::FromUTF8("Dossier d'enregistrement des fichiers"));
    setAccessibleName(m_folder->GetPickerCtrl(), wxString::FromUTF8("Parcourir les dossiers"));
    setAccessibleName(m_downloads, wxString::FromUTF8("Nombre de fichiers téléchargés à la fois"));
    setAccessibleName(m_retries, wxString::FromUTF8("Nombre de nouvelles tentatives automatiques"));
    setAccessibleName(m_speedLimit, wxString::FromUTF8("Vitesse maximale des téléchargements en Ko/s"));
    setAccessibleName(m_connections, wxString::FromUTF8("Nombre de connexions par fichier"));

    m_folder->Bind(wxEVT_DIRPICKER_CHANGED, &DialogOptionsBase::OnDirChanged, this);
    m_downloads->Bind(wxEVT_SPINCTRL, &DialogOptionsBase::OnSpinCtrl, this);
    m_retries->Bind(wxEVT_SPINCTRL, &DialogOptionsBase::OnSpinCtrl, this);
    m_speedLimit->Bind(wxEVT_SPINCTRL, &DialogOptionsBase::OnSpinCtrl, this);
    m_connections->Bind(wxEVT_SPINCTRL, &DialogOptionsBase::OnSpinCtrl, this);
    m_wmp->Bind(wxEVT_CHECKBOX, &DialogOptionsBase::OnWMP, this);
    m_iTunes->Bind(wxEVT_CHECKBOX, &DialogOptionsBase::OniTunes, this);
    m_autoClean->Bind(wxEVT_CHECKBOX, &DialogOptionsBase::OnAutoClean, this);
    m_advanced->Bind(wxEVT_BUTTON, &DialogOptionsBase::OnAvance, this);
    m_reset->Bind(wxEVT_BUTTON, &DialogOptionsBase::OnReset, this);
    m_ok->Bind(wxEVT_BUTTON, &DialogOptionsBase::OnOK, this);
    m_apply->Bind(wxEVT_BUTTON, &DialogOptionsBase::OnApply, this);
    m_cancel->Bind(wxEVT_BUTTON, &DialogOptionsBase::OnCancel, this);
}
