#include "ui/MainWindow.h"

#include <cstring>

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/imaglist.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/uri.h>
#include <wx/webview.h>

#include "app/DownloadList.h"
#include "desktop/OsOperations.h"
#include "diag/ReportError.h"
#include "download/Download.h"
#include "download/SpeedMeter.h"
#include "net/http.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "storage/Version.h"
#include "ui/AccessibleName.h"
#include "ui/AppUi.h"
#include "ui/AppIcon.h"
#include "ui/DialogAbout.h"
#include "ui/DialogOptions.h"
#include "ui/ListCtrl.h"
#include "ui/Modal.h"
#include "ui/PageMessages.h"
#include "ui/PageCheck.h"
#include "ui/OrderFiles.h"
#include "ui/ResourceFolder.h"
#include "ui/TaskIcon.h"

namespace {

// Replaces window.open by a message to the program: a page that opens a window
// must not take the process down; the address goes to the browser instead.
// Only http and https addresses are sent (the program checks again).
const char* const kWindowOpenScript = "window.open = function(url) {"
                                      "  try {"
                                      "    var address = new URL(url, document.baseURI);"
                                      "    if (address.protocol === 'http:' || address.protocol === 'https:')"
                                      "      window.webkit.messageHandlers.varlo.postMessage(address.href);"
                                      "  } catch (e) {}"
                                      "  return null;"
                                      "};";

Preferences& preferences()
{
    return *Singleton<Preferences>::inst();
}

// A 16-pixel picture ("ressources/..."); a transparent one when it is missing.
wxBitmap loadSmallImage(const char* name)
{
    const wxString path = resourcePath(name);
    wxBitmap bitmap(path, wxBITMAP_TYPE_PNG);
    if (bitmap.IsOk())
        return bitmap;
    LOG_INFO("Image not found: " + path);
    wxImage empty(16, 16);
    empty.InitAlpha();
    memset(empty.GetAlpha(), 0, 16 * 16);
    return wxBitmap(empty);
}

}  // namespace

MainWindow::MainWindow(AppUi& app) : MainWindowBase(nullptr, wxID_ANY, "Downloader Varlo"), m_app(app)
{
    SetTitle(kApplicationName);
    SetIcons(appIcons());
    m_taskIcon = std::make_unique<TaskIcon>(*this);
    // A notice that no notification service took stays in the status bar.
    m_taskIcon->setUnshownHandler([this](const wxString& text) {
        SetStatusText(text, 0);
        m_noticeInStatusBar = text;
    });
    wxImageList* images = new wxImageList(16, 16, true);
    images->Add(loadSmallImage("ressources/plus16.png"));
    images->Add(loadSmallImage("ressources/moins16.png"));
    m_list->AssignImageList(images);
    const Preferences& settings = preferences();
    m_list->AppendColumn("Nom", settings.col1_width);
    m_list->AppendColumn("Avancement", settings.col2_width);
    m_list->AppendColumn(wxString::FromUTF8("État"), settings.col3_width);
    m_list->AppendColumn("Vitesse", settings.col4_width);
    m_list->AppendColumn("Temps restant", settings.col5_width);
    m_list->Bind(wxEVT_LIST_KEY_DOWN, &MainWindow::OnListKeyDown, this);
    // Tab leaves the web view (the page would keep it among its links).
    Bind(wxEVT_CHAR_HOOK, &MainWindow::OnCharHook, this);
    // The notices in the first field, the total speed of the transfers in the second.
    if (wxStatusBar* bar = GetStatusBar())
    {
        const int widths[] = {-1, 190};
        bar->SetFieldsCount(2, widths);
        setAccessibleName(bar, wxString::FromUTF8("Barre d'état"));
    }
    setAccessibleName(m_search, "Recherche sur Varlo");
    setAccessibleName(m_list->GetMainWindow(), wxString::FromUTF8("Liste des téléchargements"));

    m_pageCheck = std::make_shared<PageCheck>(
        *this, [this](const wxString& address, bool reachable) { onPageChecked(address, reachable); });
    // A store page's window.open() opens the address in the browser (and never
    // a window of the web view's own).
    listenToPageMessages(*m_webView, "varlo", [this](const wxString& address) { onPageOpensWindow(address); });
    watchUserGestures(*m_webView, [this] { m_pageGesture = std::chrono::steady_clock::now(); });
    m_webView->AddUserScript(kWindowOpenScript, wxWEBVIEW_INJECT_AT_DOCUMENT_START);

    // Order files dropped on the list or anywhere else on the window (the web view
    // keeps drops on the page for itself).
    m_list->GetMainWindow()->SetDropTarget(new OrderFileDropTarget(m_app));
    SetDropTarget(new OrderFileDropTarget(m_app));

    loadAccueil(true);
    m_list->GetMainWindow()->SetFocus();
}

MainWindow::~MainWindow()
{
    m_pageCheck->close();
}

void MainWindow::ShowBalloon(const wxString& text)
{
    // A desktop notice, unlike a balloon beside a tray, must not vanish before it is
    // read: the notification server decides how long it stays.
    m_taskIcon->ShowBalloon(kApplicationName, text);
}

void MainWindow::clearNotice()
{
    if (!m_noticeInStatusBar.empty() && GetStatusBar() && GetStatusBar()->GetStatusText(0) == m_noticeInStatusBar)
        SetStatusText(wxEmptyString, 0);
    m_noticeInStatusBar.clear();
}

// Web view

void MainWindow::loadAccueil(bool)
{
    std::string path;
    conv(path, resourcePath("ressources/accueil.html"));
    loadPage(getUrlFromFile(path), true);
}

// The page shown follows the last request, whatever order the servers answer in: a
// request for the page already shown drops any answer still awaited.
void MainWindow::loadPage(const wxString& address, bool local, bool)
{
    if (address == m_lastLoaded)
    {
        m_pendingAddress.clear();
        return;
    }
    if (local)
    {
        m_pendingAddress.clear();
        m_webView->LoadURL(address);
        m_lastLoaded = address;
        return;
    }
    // Its server is being asked already.
    if (address == m_pendingAddress)
        return;
    // The page is shown once its server answered; a later request replaces it.
    m_pendingAddress = address;
    m_pageCheck->request(address);
}

void MainWindow::onPageChecked(const wxString& address, bool reachable)
{
    if (address != m_pendingAddress)
        return;
    m_pendingAddress.clear();
    if (!reachable || address == m_lastLoaded)
        return;
    m_webView->LoadURL(address);
    m_lastLoaded = address;
}

// A link to another window and window.open() follow one rule: web addresses go
// to the browser, anything else (file:, a desktop's own schemes) nowhere.
void MainWindow::OnLinkClicked(wxWebViewEvent& event)
{
    onPageOpensWindow(event.GetURL());
}

// Only a user's click (or Enter) opens the browser, once: a page's script alone,
// or a second window.open() after the same click, opens nothing.
void MainWindow::onPageOpensWindow(const wxString& address)
{
    if (!isWebAddress(address))
        return;
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (!m_pageGesture || now - *m_pageGesture > kPageGestureLifetime)
        return;
    m_pageGesture.reset();
    launchDefaultBrowser(address);
}

void MainWindow::OnItemFocused(wxListEvent& event)
{
    if (!listReady)
        return;
    focusedItem = event.GetIndex();
    const ItemDesc* desc = visibleItemDesc(focusedItem);
    if (!desc)
        return;
    if (desc->bOrder || !desc->download)
        loadAccueil(true);
    else
        loadPage(desc->download->getMetadataUrl().BuildURI(), false);
}

// Actions on downloads

void MainWindow::play(Download& download)
{
    m_app.downloadList().play(download);
    refreshDownload(download);
}

void MainWindow::pause(Download& download)
{
    m_app.downloadList().pause(download);
    refreshDownload(download);
}

void MainWindow::OnItemActivated(wxListEvent& event)
{
    const long row = event.GetIndex();
    const ItemDesc* desc = visibleItemDesc(row);
    if (!desc)
        return;
    if (desc->bOrder)
    {
        collapseExpand(desc->expanded, row);
        return;
    }
    Download* download = desc->download;
    if (!download)
        return;
    const Download::UserState state = download->getUserState();
    if (download->getThreadPhase() == Download::ThreadPhase::Transferring)
        pause(*download);
    else if (state == Download::FINISHED)
    {
        openDownloadDirectory(*download);
        return;
    }
    else if (state == Download::FAILED)
        launchDefaultBrowser(preferences().getMyAccountUrl());
    else
        play(*download);
    m_app.updateDownloads();
}

wxMenu* MainWindow::buildContextMenu()
{
    wxMenu* menu = new wxMenu();
    wxMenuItem* play = new wxMenuItem(menu, ID_CONTEXT_PLAY, wxString::FromUTF8("&Télécharger"));
    play->SetBitmap(loadSmallImage("ressources/telecharger16.png"));
    menu->Append(play);
    wxMenuItem* pause = new wxMenuItem(menu, ID_CONTEXT_PAUSE, "&Suspendre");
    pause->SetBitmap(loadSmallImage("ressources/pause16.png"));
    menu->Append(pause);
    menu->AppendSeparator();
    // "Ouvrir" opens a finished file of a file row; the folder is the order's.
    const ItemDesc* desc = m_list->GetSelectedItemCount() > 0 ? visibleItemDesc(focusedItem) : nullptr;
    const bool finishedFile =
        desc && !desc->bOrder && desc->download && desc->download->getUserState() == Download::FINISHED;
    menu->Append(ID_CONTEXT_OPEN, "&Ouvrir")->Enable(finishedFile);
    menu->Append(ID_CONTEXT_OPEN_FOLDER, "Ouvrir le &dossier")->Enable(desc != nullptr);
    menu->AppendSeparator();
    menu->Append(ID_CONTEXT_REMOVE, "&Retirer de la liste")->Enable(desc != nullptr);
    menu->Bind(wxEVT_MENU, &MainWindow::OnContextualMenu, this);
    return menu;
}

std::vector<Download*> MainWindow::focusedDownloads() const
{
    std::vector<Download*> found;
    if (m_list->GetSelectedItemCount() == 0)
        return found;
    const ItemDesc* desc = visibleItemDesc(focusedItem);
    if (!desc)
        return found;
    if (!desc->bOrder)
    {
        if (desc->download)
            found.push_back(desc->download);
        return found;
    }
    for (size_t i = visibleItems[focusedItem] + 1; i < itemDescs.size() && !itemDescs[i].bOrder; ++i)
        if (itemDescs[i].download)
            found.push_back(itemDescs[i].download);
    return found;
}

void MainWindow::removeFocused()
{
    const std::vector<Download*> chosen = focusedDownloads();
    if (chosen.empty())
        return;
    // The part files of what is not finished: kept or deleted as the user says.
    std::vector<wxString> partFiles;
    bool running = false;
    for (Download* download : chosen)
    {
        if (download->getUserState() == Download::FINISHED)
            continue;
        running = running || download->getUserState() == Download::DOWNLOADING;
        const wxString part = preferences().getSaveFilePath(download->getOrderName(), download->getName()) + "~";
        if (fileExist(part))
            partFiles.push_back(part);
    }
    bool deleteParts = false;
    if (running || !partFiles.empty())
    {
        const wxString what = chosen.size() == 1 ? wxString::Format(wxString::FromUTF8("« %s »"), chosen[0]->getName())
                                                 : wxString::FromUTF8("Ces téléchargements");
        const int answer = Modal::messageBox(
            what +
                wxString::FromUTF8(
                    chosen.size() == 1
                        ? (running ? " est en cours de téléchargement.\n\n" : " n'est pas terminé.\n\n")
                        : (running ? " sont en cours de téléchargement.\n\n" : " ne sont pas terminés.\n\n")) +
                wxString::FromUTF8("Supprimer aussi les fichiers partiels du disque ?\n\n"
                                   "Oui : retirer de la liste et supprimer les fichiers partiels.\n"
                                   "Non : retirer de la liste et garder les fichiers partiels.\n"
                                   "Les fichiers terminés sont toujours conservés."),
            "Downloader Varlo", wxYES_NO | wxCANCEL | wxCENTRE, this);
        if (m_app.quitting())
        {
            Close(true);
            return;
        }
        if (answer == wxCANCEL)
            return;
        deleteParts = answer == wxYES;
    }
    for (Download* download : chosen)
    {
        m_app.clearDownloads(download, -1);
        // The worker is joined before its part file goes: none writes it again.
        if (deleteParts)
            download->end(Download::CANCELLED);
    }
    if (deleteParts)
        for (const wxString& part : partFiles)
            fileRemove(part);
    refreshDownloads(VIEW_CURRENT);
    loadAccueil(true);
}

void MainWindow::OnListKeyDown(wxListEvent& event)
{
    if (event.GetKeyCode() == WXK_DELETE || event.GetKeyCode() == WXK_NUMPAD_DELETE)
        removeFocused();
    else
        event.Skip();
}

void MainWindow::OnCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() == WXK_TAB && (event.GetModifiers() & ~wxMOD_SHIFT) == 0)
    {
        for (wxWindow* focus = wxWindow::FindFocus(); focus; focus = focus->GetParent())
            if (focus == m_webView)
            {
                if (event.ShiftDown())
                    m_search->SetFocus();
                else
                    m_list->GetMainWindow()->SetFocus();
                return;
            }
    }
    event.Skip();
}

void MainWindow::showTotalSpeed(double bytesPerSecond)
{
    wxStatusBar* bar = GetStatusBar();
    if (!bar || bar->GetFieldsCount() < 2)
        return;
    const wxString text = bytesPerSecond >= 1 ? "Vitesse totale : " + speedText(bytesPerSecond) : wxString();
    if (bar->GetStatusText(1) != text)
        bar->SetStatusText(text, 1);
}

void MainWindow::OnRightClick(wxListEvent& event)
{
    std::unique_ptr<wxMenu> menu(buildContextMenu());
    // The event's point is in the rows' coordinates; the menu opens at the click.
    const wxPoint point = ScreenToClient(m_list->GetMainWindow()->ClientToScreen(event.GetPoint()));
    PopupMenu(menu.get(), point);
}

void MainWindow::OnContextualMenu(wxCommandEvent& event)
{
    if (event.GetId() == ID_CONTEXT_PLAY)
        OnPlayClicked(event);
    else if (event.GetId() == ID_CONTEXT_PAUSE)
        OnPauseClicked(event);
    else if (event.GetId() == ID_CONTEXT_OPEN)
    {
        const std::vector<Download*> chosen = focusedDownloads();
        const ItemDesc* desc = visibleItemDesc(focusedItem);
        if (desc && !desc->bOrder && chosen.size() == 1 && chosen[0]->getUserState() == Download::FINISHED)
            openFinder(preferences().getSaveFilePath(chosen[0]->getOrderName(), chosen[0]->getName()));
    }
    else if (event.GetId() == ID_CONTEXT_OPEN_FOLDER)
    {
        const std::vector<Download*> chosen = focusedDownloads();
        if (!chosen.empty())
            openDownloadDirectory(*chosen[0]);
    }
    else if (event.GetId() == ID_CONTEXT_REMOVE)
        removeFocused();
}

void MainWindow::applyToFocused(void (MainWindow::*action)(Download&))
{
    if (m_list->GetSelectedItemCount() == 0)
        return;
    const ItemDesc* desc = visibleItemDesc(focusedItem);
    if (!desc)
        return;
    if (!desc->bOrder)
    {
        if (desc->download)
            (this->*action)(*desc->download);
    }
    else
    {
        // Every file of the order, folded ones included.
        for (size_t i = visibleItems[focusedItem] + 1; i < itemDescs.size() && !itemDescs[i].bOrder; ++i)
            if (itemDescs[i].download)
                (this->*action)(*itemDescs[i].download);
    }
    m_app.updateDownloads();
}

void MainWindow::OnPlayClicked(wxCommandEvent&)
{
    applyToFocused(&MainWindow::play);
}

void MainWindow::OnPauseClicked(wxCommandEvent&)
{
    applyToFocused(&MainWindow::pause);
}

void MainWindow::applyToAll(void (MainWindow::*action)(Download&))
{
    for (Download* download : m_app.downloadList().downloads())
        (this->*action)(*download);
    m_app.updateDownloads();
}

void MainWindow::OnMenuDownloadAll(wxCommandEvent&)
{
    applyToAll(&MainWindow::play);
}

void MainWindow::OnMenuPauseAll(wxCommandEvent&)
{
    applyToAll(&MainWindow::pause);
}

void MainWindow::askAndClear()
{
    const int answer = Modal::messageBox(
        wxString::FromUTF8("La liste des téléchargements sera réinitialisée. Cela inclut les téléchargements en "
                           "cours, suspendus et terminés.\n\nLes fichiers déjà téléchargés seront conservés.\n\n"
                           "Voulez-vous continuer ?"),
        "Downloader Varlo", wxOK | wxCANCEL | wxCENTRE, this);
    if (answer == wxOK)
        clear(nullptr, -1);
    if (m_app.quitting())
        Close(true);
}

void MainWindow::OnMenuClear(wxCommandEvent&)
{
    askAndClear();
}

void MainWindow::OnClearClicked(wxCommandEvent&)
{
    askAndClear();
}

void MainWindow::clear(Download* download, int orderNumber)
{
    Download* kept = nullptr;
    if (m_list->GetSelectedItemCount() > 0)
    {
        const ItemDesc* desc = visibleItemDesc(focusedItem);
        if (desc && !desc->bOrder && desc->download)
        {
            const Download::UserState state = desc->download->getUserState();
            if (state != Download::FINISHED && state != Download::FAILED)
                kept = desc->download;
        }
    }
    m_app.clearDownloads(download, orderNumber);
    refreshDownloads(VIEW_CURRENT);
    const long row = kept ? getItemByDownload(*kept) : -1;
    if (row >= 0)
    {
        m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent focused(wxEVT_LIST_ITEM_FOCUSED, m_list->GetId());
        focused.SetIndex(row);
        OnItemFocused(focused);
    }
    else
        loadAccueil(true);
}

// Folders and links

void MainWindow::openDownloadDirectory()
{
    openDownloadDirectory(preferences().getSaveFilePath());
}

void MainWindow::openDownloadDirectory(const Download& download)
{
    wxString folder;
    if (!removePathLeaf(download.getFilePath(), folder))
        return;
    openDownloadDirectory(folder);
}

void MainWindow::openDownloadDirectory(const wxString& path)
{
    openFinder(path);
}

void MainWindow::OnMenuOpenOrder(wxCommandEvent&)
{
    openOrderFilesDialog(m_app, this);
}

void MainWindow::OnMenuDownloadDirectory(wxCommandEvent&)
{
    openDownloadDirectory();
}

void MainWindow::OnOpenDirectoryClicked(wxCommandEvent&)
{
    openDownloadDirectory();
}

void MainWindow::OnStoreClicked(wxCommandEvent&)
{
    launchDefaultBrowser(preferences().getStoreUrl());
}

void MainWindow::OnAccountClicked(wxCommandEvent&)
{
    launchDefaultBrowser(preferences().getMyAccountUrl());
}

void MainWindow::OnMenuIndex(wxCommandEvent&)
{
    launchDefaultBrowser(preferences().getHelpUrl());
}

void MainWindow::OnMenuFirst(wxCommandEvent&)
{
    launchDefaultBrowser(wxString::Format(preferences().getFirstLaunchUrl(), kVersionNumber, 0));
}

void MainWindow::OnMenuReport(wxCommandEvent&)
{
    m_app.saveDownloads();
    preferences().savePreferences();
    ReportError::createPack(openFinder);
}

void MainWindow::OnMenuAbout(wxCommandEvent&)
{
    DialogAbout dialog(this, kApplicationName, versionString(kVersionNumber),
                       wxString::Format(wxString::FromUTF8("© %d Varlo"), wxDateTime::Now().GetYear()));
    Modal::run(dialog);
}

void MainWindow::OnMenuPreferences(wxCommandEvent&)
{
    {
        DialogOptions dialog(this, m_app);
        Modal::run(dialog);
    }
    if (m_app.quitting())
        Close(true);
}

// Search

void MainWindow::OnSearchFocused(wxFocusEvent& event)
{
    if (m_search->GetForegroundColour() != *wxBLACK)
    {
        m_search->SetForegroundColour(*wxBLACK);
        m_search->ChangeValue(wxEmptyString);
    }
    event.Skip();
}

void MainWindow::OnSearchClicked(wxCommandEvent&)
{
    if (m_search->GetForegroundColour() != *wxBLACK)
        return;
    wxString text = m_search->GetValue();
    text.Trim(true);
    if (text.empty())
        return;
    const wxString address = wxString::Format(preferences().getSearchUrl(), encodeUrl(text));
    launchDefaultBrowser(wxURI(address).BuildURI());
}

// Closing and minimising

void MainWindow::OnMenuExit(wxCommandEvent&)
{
    Close(true);
}

void MainWindow::OnClose(wxCloseEvent& event)
{
    {
        Preferences& settings = preferences();
        wxMutexLocker lock(Singleton<Preferences>::s_mutex);
        if (!isMinimized())
        {
            const wxPoint position = GetPosition();
            const wxSize size = sizeWithoutFrame();
            settings.main_window_x = position.x;
            settings.main_window_y = position.y;
            settings.main_window_width = size.GetWidth();
            settings.main_window_height = size.GetHeight();
            settings.main_window_state = IsMaximized() ? 1 : 0;
        }
        settings.col1_width = m_list->GetColumnWidth(0);
        settings.col2_width = m_list->GetColumnWidth(1);
        settings.col3_width = m_list->GetColumnWidth(2);
        settings.col4_width = m_list->GetColumnWidth(3);
        settings.col5_width = m_list->GetColumnWidth(4);
    }
    m_app.mainWindowClose();
    Destroy();
    event.Skip();
}

wxSize MainWindow::sizeWithoutFrame() const
{
    const wxSize size = GetSize();
    return wxSize(size.x - m_decorSize.left - m_decorSize.right, size.y - m_decorSize.top - m_decorSize.bottom);
}

void MainWindow::setSizeWithoutFrame(const wxSize& size)
{
    SetSize(size.x + m_decorSize.left + m_decorSize.right, size.y + m_decorSize.top + m_decorSize.bottom);
}

void MainWindow::OnMinimize(wxIconizeEvent& event)
{
    m_minimized = event.IsIconized();
    // Hidden only when the tray icon can bring the window back.
    if (event.IsIconized() && m_taskIcon && m_taskIcon->canRestore())
        Hide();
}
