#include "ui/MainWindowBase.h"

#include <algorithm>

#include <wx/bitmap.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/webview.h>

#include "diag/ReportError.h"
#include "ui/ListCtrl.h"
#include "ui/ResourceFolder.h"
#include "ui/SpacerControl.h"

#ifdef __WXGTK__
// GTK's theme pads toolbar buttons so widely that the search box no longer fits
// beside the six tools in the default window; a style sheet of our own narrows
// them. The four toolkit calls it needs are declared here (the toolkit's
// development headers are not needed for them).
extern "C" {
typedef struct _GdkScreen GdkScreen;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GError GError;
GdkScreen* gdk_screen_get_default(void);
GtkCssProvider* gtk_css_provider_new(void);
int gtk_css_provider_load_from_data(GtkCssProvider* provider, const char* data, long length, GError** error);
void gtk_style_context_add_provider_for_screen(GdkScreen* screen, void* provider, unsigned priority);
}
#endif

namespace {

void packToolsTightly()
{
#ifdef __WXGTK__
    static bool done = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (done || !screen)
        return;
    done = true;
    static const char css[] = "toolbar { padding: 0 2px; } toolbar button { padding: 1px 3px; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, provider, 600 /* application priority */);
#endif
}

// A picture ("ressources/..."); a transparent one of that size when it is missing.
wxBitmap loadImage(const char* name, int size)
{
    const wxString path = resourcePath(wxString::FromUTF8(name));
    wxBitmap bitmap(path, wxBITMAP_TYPE_ANY);
    if (bitmap.IsOk())
        return bitmap;
    LOG_INFO("Image not found: " + path);
    wxImage empty(size, size);
    empty.InitAlpha();
    for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y)
            empty.SetAlpha(x, y, 0);
    return wxBitmap(empty);
}

}  // namespace

MainWindowBase::MainWindowBase(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(wxSize(400, 200), wxDefaultSize);
    buildMenus();

    wxStatusBar* status = CreateStatusBar(1, wxSTB_SIZEGRIP);
    status->SetStatusText(wxEmptyString, 0);

    wxBoxSizer* client = new wxBoxSizer(wxHORIZONTAL);
    m_webView = wxWebView::New(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                               wxWebViewBackendDefault, 0, "webkitctrl");
    m_webView->SetMinSize(wxSize(200, -1));
    client->Add(m_webView, 0, wxEXPAND, 0);
    m_list = new ListCtrl(this, ID_LIST, wxDefaultPosition, wxDefaultSize,
                          wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_NO_SORT_HEADER);
    client->Add(m_list, 1, wxEXPAND, 0);
    SetSizer(client);

    buildToolBar();
    Layout();

    Bind(wxEVT_CLOSE_WINDOW, &MainWindowBase::OnClose, this);
    Bind(wxEVT_ICONIZE, &MainWindowBase::OnMinimize, this);
    m_webView->Bind(wxEVT_WEBVIEW_NEWWINDOW, &MainWindowBase::OnLinkClicked, this);
    m_list->GetMainWindow()->Bind(wxEVT_LEFT_DOWN, &MainWindowBase::OnListClicked, this);
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &MainWindowBase::OnItemActivated, this);
    m_list->Bind(wxEVT_LIST_ITEM_FOCUSED, &MainWindowBase::OnItemFocused, this);
    m_list->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &MainWindowBase::OnRightClick, this);
    m_list->Bind(wxEVT_SIZE, &MainWindowBase::OnListSize, this);
}

MainWindowBase::~MainWindowBase() = default;

void MainWindowBase::OnLinkClicked(wxWebViewEvent& event)
{
    event.Skip();
}

wxMenuItem* MainWindowBase::appendEntry(wxMenu* menu, int id, const char* label, const char* accelerator,
                                        const char* help)
{
    wxString text = wxString::FromUTF8(label);
    if (accelerator)
        text << "\t" << accelerator;
    return menu->Append(id, text, wxString::FromUTF8(help ? help : ""));
}

void MainWindowBase::buildMenus()
{
    wxMenuBar* bar = new wxMenuBar();

    wxMenu* file = new wxMenu();
    m_idOpenOrder = appendEntry(file, wxID_ANY, "&Ouvrir une commande…", "CTRL+O",
                                "Ajoute les téléchargements d'un fichier de commande (.vlo, .vlot)")
                        ->GetId();
    file->AppendSeparator();
    m_idMenuDownloadAll =
        appendEntry(file, wxID_ANY, "&Télécharger tout", "CTRL+T", "Lance tous les téléchargements affichés")->GetId();
    m_idMenuPauseAll =
        appendEntry(file, wxID_ANY, "&Suspendre tout", nullptr, "Met en pause tous les téléchargements affichés")
            ->GetId();
    file->AppendSeparator();
    m_idMenuClear = appendEntry(file, wxID_ANY, "&Vider l'historique des téléchargements", nullptr,
                                "Réinitialise la liste des téléchargements, tout en conservant les fichiers "
                                "téléchargés sur le disque")
                        ->GetId();
    appendEntry(file, wxID_EXIT, "&Quitter", "CTRL+Q",
                "Ferme l'application, les téléchargements en cours seront repris au prochain lancement");
    appendEntry(file, wxID_PREFERENCES, "&Préférences", "CTRL+P",
                "Permet de modifier les préférences de l'application");
    bar->Append(file, wxString::FromUTF8("&Fichier"));

    wxMenu* view = new wxMenu();
    m_idRegroupAll = appendEntry(view, wxID_ANY, "&Regrouper tout", nullptr, nullptr)->GetId();
    m_idDisplayAll = appendEntry(view, wxID_ANY, "Aff&icher tout", nullptr, nullptr)->GetId();
    view->AppendSeparator();
    m_idDownloadDirectory =
        appendEntry(view, wxID_ANY, "&Dossier de téléchargements", "CTRL+SHIFT+O", nullptr)->GetId();
    bar->Append(view, wxString::FromUTF8("Aff&ichage"));

    wxMenu* help = new wxMenu();
    appendEntry(help, wxID_HELP, "&Index", nullptr, "Ouvre la page d'aide d'utilisation de l'application");
    m_idFirst =
        appendEntry(help, wxID_ANY, "Première utilisation", nullptr, "Affiche l'aide de première utilisation")->GetId();
    help->AppendSeparator();
    m_idReport = appendEntry(help, wxID_ANY, "Rapport d'erreurs", nullptr, "Génère un rapport d'erreurs")->GetId();
    appendEntry(help, wxID_ABOUT, "À &propos", nullptr, "Affiche la boîte de dialogue à propos");
    bar->Append(help, wxString::FromUTF8("&Aide"));
    SetMenuBar(bar);

    Bind(wxEVT_MENU, &MainWindowBase::OnMenuOpenOrder, this, m_idOpenOrder);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuDownloadAll, this, m_idMenuDownloadAll);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuPauseAll, this, m_idMenuPauseAll);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuClear, this, m_idMenuClear);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuExit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuPreferences, this, wxID_PREFERENCES);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuRegroupAll, this, m_idRegroupAll);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuDisplayAll, this, m_idDisplayAll);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuDownloadDirectory, this, m_idDownloadDirectory);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuIndex, this, wxID_HELP);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuFirst, this, m_idFirst);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuReport, this, m_idReport);
    Bind(wxEVT_MENU, &MainWindowBase::OnMenuAbout, this, wxID_ABOUT);
}

void MainWindowBase::buildToolBar()
{
    packToolsTightly();
    m_toolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT, wxID_ANY);
    m_toolBar->SetToolBitmapSize(wxSize(32, 32));
    m_toolBar->SetToolPacking(20);
    // Compact labels, so that the search box still fits beside the six tools.
    wxFont font = m_toolBar->GetFont();
    font.SetPointSize(std::min(font.GetPointSize(), 8));
    m_toolBar->SetFont(font);
    struct Tool
    {
        int id;
        const char* label;
        const char* image;
        const char* tip;
    };
    const Tool tools[] = {
        {ID_DOWNLOAD_ALL, "Télécharger tout", "ressources/telecharger.png", "Lance tous les téléchargements"},
        {ID_PAUSE_ALL, "Suspendre tout", "ressources/pause.png", "Met en pause tous les téléchargements"},
        {0, nullptr, nullptr, nullptr},
        {ID_CLEAR, "Vider l'historique", "ressources/cacher.png",
         "Réinitialise la liste des téléchargements, tout en conservant les fichiers téléchargés sur le disque"},
        {ID_OPEN_DIRECTORY, "Musique téléchargée", "ressources/dossier.png",
         "Ouvre le dossier dans lequel les fichiers téléchargés sont stockés"},
        {0, nullptr, nullptr, nullptr},
        {ID_STORE, "Boutiques", "ressources/boutique.png", "Accède aux boutiques en ligne Varlo"},
        {ID_ACCOUNT, "Mes achats", "ressources/compte.png", "Accède à la liste de vos achats sur le site Varlo"},
    };
    for (const Tool& tool : tools)
    {
        if (!tool.label)
        {
            m_toolBar->AddSeparator();
            continue;
        }
        m_toolBar->AddTool(tool.id, wxString::FromUTF8(tool.label), loadImage(tool.image, 32), wxNullBitmap,
                           wxITEM_NORMAL, wxString::FromUTF8(tool.tip), wxEmptyString);
    }

    m_spacer = new SpacerControl(m_toolBar, wxID_ANY, wxDefaultPosition, wxSize(20, -1));
    m_toolBar->AddControl(m_spacer);
    m_search = new wxTextCtrl(m_toolBar, wxID_ANY, "Recherche sur Varlo", wxDefaultPosition, wxSize(150, -1),
                              wxTE_PROCESS_ENTER);
    m_search->SetForegroundColour(wxColour(170, 170, 170));
    m_toolBar->AddControl(m_search);
    m_searchOk = new wxButton(m_toolBar, wxID_ANY, "OK", wxDefaultPosition, wxSize(35, -1));
    m_toolBar->AddControl(m_searchOk);
    m_toolBar->Realize();

    Bind(wxEVT_TOOL, &MainWindowBase::OnMenuDownloadAll, this, ID_DOWNLOAD_ALL);
    Bind(wxEVT_TOOL, &MainWindowBase::OnMenuPauseAll, this, ID_PAUSE_ALL);
    Bind(wxEVT_TOOL, &MainWindowBase::OnClearClicked, this, ID_CLEAR);
    Bind(wxEVT_TOOL, &MainWindowBase::OnOpenDirectoryClicked, this, ID_OPEN_DIRECTORY);
    Bind(wxEVT_TOOL, &MainWindowBase::OnStoreClicked, this, ID_STORE);
    Bind(wxEVT_TOOL, &MainWindowBase::OnAccountClicked, this, ID_ACCOUNT);
    m_search->Bind(wxEVT_SET_FOCUS, &MainWindowBase::OnSearchFocused, this);
    m_search->Bind(wxEVT_TEXT_ENTER, &MainWindowBase::OnSearchClicked, this);
    m_searchOk->Bind(wxEVT_BUTTON, &MainWindowBase::OnSearchClicked, this);
}
