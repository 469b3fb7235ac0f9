// The main window in a real toolkit session: the row model, folding, cell texts,
// the context menu's actions, "Télécharger", the search box and the geometry.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/webview.h>

#include "WindowTestEnv.h"
#include "diag/HttpGet.h"
#include "storage/OwnedThreads.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/DownloadTestAccess.h"
#include "support/ProgramRunner.h"
#include "support/TestHttpServer.h"
#include "ui/DialogProgressClosing.h"
#include "ui/PageCheck.h"
#include "ui/DrawProgressBar.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

using namespace window_test;

namespace {

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        m_window = new MainWindow(app());
        m_window->SetSize(900, 600);
        m_window->Show();
        pump();
    }

    void TearDown() override
    {
        if (m_window)
            m_window->Destroy();
        for (wxWindow* window : wxTopLevelWindows)
            if (dynamic_cast<DialogProgressClosing*>(window))
                window->Destroy();
        pump();
        clearList();
        takeOpened(0);
    }

    // The downloads shown at the visible rows, nullptr for order rows.
    std::vector<const Download*> visibleDownloads() const
    {
        std::vector<const Download*> rows;
        for (unsigned index : m_window->visibleItems)
            rows.push_back(m_window->itemDescs[index].download);
        return rows;
    }

    void focusRow(long row)
    {
        m_window->list()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent event(wxEVT_LIST_ITEM_FOCUSED, m_window->list()->GetId());
        event.SetIndex(row);
        m_window->OnItemFocused(event);
    }

    void clickIcon(long row)
    {
        wxWindow* rows = m_window->list()->GetMainWindow();
        const int y = row * m_window->list()->GetRowHeight() + m_window->list()->GetRowHeight() / 2;
        wxMouseEvent down(wxEVT_LEFT_DOWN);
        down.SetPosition(wxPoint(ListCtrl::kIconMargin + 8, y));
        down.SetEventObject(rows);
        rows->GetEventHandler()->ProcessEvent(down);
    }

    void activate(long row)
    {
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, m_window->list()->GetId());
        event.SetIndex(row);
        event.SetEventObject(m_window->list());
        m_window->list()->GetEventHandler()->ProcessEvent(event);
    }

    // Loads a local page and waits until its script set the title.
    void loadAndWaitForTitle(const std::string& page, const wxString& title)
    {
        m_window->loadPage(wxString::FromUTF8(("file://" + page).c_str()), true);
        ASSERT_TRUE(waitForTitle(title)) << page << ": " << m_window->webView()->GetCurrentTitle();
    }

    bool waitForTitle(const wxString& title)
    {
        for (int i = 0; i < 300; ++i)
        {
            if (m_window->webView()->GetCurrentTitle() == title)
                return true;
            pump(100);
        }
        return false;
    }

    std::string blankPage() const
    {
        const std::string page = home() + "/blank.html";
        std::ofstream(page) << "<html><body><script>document.title = 'blank';</script></body></html>";
        return page;
    }

    // A click of the user in the web view, a real one of the X server (xdotool):
    // the program sees it before the page does.
    void clickPage()
    {
        wxWebView* view = m_window->webView();
        const wxPoint at = view->GetScreenPosition() + wxPoint(30, 30);
        m_window->Raise();
        pump(50);
        // No --sync: it waits for a motion, and the pointer may be there already.
        ASSERT_EQ(runCommand({"xdotool", "mousemove", std::to_string(at.x), std::to_string(at.y), "click", "1"}, 20),
                  0);
        pump(100);
    }

    MainWindow* m_window = nullptr;
};

TEST_F(MainWindowTest, EmptyListHasNoRows)
{
    m_window->refreshDownloads(MainWindow::VIEW_CURRENT);
    EXPECT_EQ(m_window->list()->GetItemCount(), 0);
    EXPECT_TRUE(m_window->itemDescs.empty());
    EXPECT_EQ(m_window->currentView, MainWindow::VIEW_EXPANDED);
    EXPECT_TRUE(m_window->listReady);
}

// Interleaved orders: each group keeps its list order, the order met last comes first.
TEST_F(MainWindowTest, RowModelGroupsInterleavedOrders)
{
    Download* a1 = addDownload({1, "Alpha", "a1"});
    Download* b1 = addDownload({2, "Beta", "b1"});
    Download* a2 = addDownload({1, "Alpha", "a2"});
    Download* b2 = addDownload({2, "Beta", "b2"});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);

    ASSERT_EQ(m_window->itemDescs.size(), 6u);
    EXPECT_TRUE(m_window->itemDescs[0].bOrder);
    EXPECT_EQ(m_window->itemDescs[0].label, "Beta");
    EXPECT_TRUE(m_window->itemDescs[3].bOrder);
    EXPECT_EQ(m_window->itemDescs[3].label, "Alpha");
    EXPECT_EQ(visibleDownloads(), (std::vector<const Download*>{nullptr, b1, b2, nullptr, a1, a2}));
    EXPECT_EQ(m_window->getItemByDownload(*b2), 2);
    EXPECT_EQ(m_window->getItemByDownload(*a1), 4);
    EXPECT_EQ(m_window->list()->GetItemCount(), 6);
    EXPECT_EQ(m_window->list()->OnGetItemImage(0), 1);
    EXPECT_EQ(m_window->list()->OnGetItemImage(1), -1);

    m_window->refreshDownloads(MainWindow::VIEW_COLLAPSED);
    EXPECT_EQ(visibleDownloads(), (std::vector<const Download*>{nullptr, nullptr}));
    EXPECT_EQ(m_window->getItemByDownload(*a1), -1);
    EXPECT_EQ(m_window->list()->OnGetItemImage(1), 0);
    // The arrangement lasts across the application core's refreshes.
    m_window->refreshDownloads(MainWindow::VIEW_CURRENT);
    EXPECT_EQ(m_window->list()->GetItemCount(), 2);
}

TEST_F(MainWindowTest, FoldingByIconClickAndActivation)
{
    Download* a1 = addDownload({1, "Alpha", "a1"});
    addDownload({1, "Alpha", "a2"});
    Download* b1 = addDownload({2, "Beta", "b1"});
    m_window->refreshDownloads(MainWindow::VIEW_COLLAPSED);
    ASSERT_EQ(m_window->list()->GetItemCount(), 2);

    // Beta (row 0) unfolds alone by a click on its icon.
    clickIcon(0);
    EXPECT_EQ(visibleDownloads(), (std::vector<const Download*>{nullptr, b1, nullptr}));
    EXPECT_EQ(m_window->getItemByDownload(*b1), 1);
    // Alpha (row 2) unfolds by activation, then folds again.
    activate(2);
    EXPECT_EQ(m_window->list()->GetItemCount(), 5);
    EXPECT_EQ(m_window->getItemByDownload(*a1), 3);
    activate(2);
    EXPECT_EQ(m_window->list()->GetItemCount(), 3);
    // A click on a file row's label folds nothing.
    clickIcon(1);
    EXPECT_EQ(m_window->list()->GetItemCount(), 3);
    // The next refresh restores the chosen arrangement.
    m_window->refreshDownloads(MainWindow::VIEW_CURRENT);
    EXPECT_EQ(m_window->list()->GetItemCount(), 2);
}

TEST_F(MainWindowTest, CellTexts)
{
    Download* small = addDownload({1, "Alpha", "small.flac", 50000, 25000, Download::WAITING});
    Download* unknown = addDownload({1, "Alpha", "unknown.flac", 0, 0, Download::WAITING});
    Download* big = addDownload({1, "Alpha", "big.flac", 6000000000ULL, 5000000000ULL, Download::PAUSED});
    Download* failed = addDownload({1, "Alpha", "failed.flac", 1000, 10, Download::FAILED});
    Download* suspended = addDownload({1, "Alpha", "suspended.flac", 1000, 400, Download::SUSPENDED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    auto text = [this](const Download* d, long column) {
        return m_window->itemText(m_window->getItemByDownload(*d), column);
    };

    EXPECT_EQ(m_window->itemText(0, 0), "Alpha");
    EXPECT_EQ(m_window->itemText(0, 1), "");
    EXPECT_EQ(m_window->itemText(99, 0), "");
    EXPECT_EQ(text(small, 0), "       small.flac");
    EXPECT_EQ(text(small, 1), "0.1 Mo|025000/50000");
    EXPECT_EQ(text(small, 2), "En attente");
    EXPECT_EQ(text(unknown, 1), "|00/0");
    EXPECT_EQ(text(big, 1), "5722.0 Mo|05000000000/6000000000");
    EXPECT_EQ(text(big, 2), "Suspendu");
    EXPECT_EQ(text(failed, 1), "0.1 Mo|110/1000");
    EXPECT_EQ(text(failed, 2),
              wxString::FromUTF8("Erreur : veuillez réitérer votre téléchargement à partir de votre compte Varlo"));

    // Retry countdown: 9100 ms after the try start, rounded up to whole seconds.
    const wxLongLong now = DownloadTestAccess::now();
    DownloadTestAccess::setLastTryStart(*suspended, now - (9100 - 4200));
    EXPECT_EQ(text(suspended, 2), "Suspendu : prochaine tentative dans 5 secondes...");
    DownloadTestAccess::setLastTryStart(*suspended, now - (9100 - 800));
    EXPECT_EQ(text(suspended, 2), "Suspendu : prochaine tentative dans 1 seconde...");
    DownloadTestAccess::setLastTryStart(*suspended, now - 20000);
    EXPECT_EQ(text(suspended, 2), "Suspendu : prochaine tentative dans 0 seconde...");
    EXPECT_EQ(text(suspended, 1), "0.1 Mo|1400/1000");  // red, real counts
    suspended->cancelRetries();
    suspended->setUserState(Download::SUSPENDED, "disque plein");
    EXPECT_EQ(text(suspended, 2), "Suspendu : disque plein");

    // Waiting for the network: its own words, and its own shorter delay (5 s first).
    suspended->setWait(Download::Wait::Network);
    DownloadTestAccess::setLastTryStart(*suspended, DownloadTestAccess::now() - 1000);
    EXPECT_EQ(text(suspended, 2),
              wxString::FromUTF8("Suspendu : en attente du réseau, prochaine tentative dans 4 secondes..."));
    // Waiting for disk space: no countdown, the reason.
    suspended->setWait(Download::Wait::DiskSpace);
    suspended->setUserState(Download::SUSPENDED, wxString::FromUTF8("espace disque insuffisant"));
    EXPECT_EQ(text(suspended, 2), "Suspendu : espace disque insuffisant");
}

TEST(UserStateText, EveryState)
{
    const wxString none;
    EXPECT_EQ(userStateToString(Download::WAITING, none, "40 %"), wxString::FromUTF8("En préparation (40 %)"));
    EXPECT_EQ(userStateToString(Download::WAITING, none, none), "En attente");
    EXPECT_EQ(userStateToString(Download::DOWNLOADING, "x", none), "En cours");
    EXPECT_EQ(userStateToString(Download::CANCELLED, none, none), wxString::FromUTF8("Annulé"));
    EXPECT_EQ(userStateToString(Download::PAUSED, none, none), "Suspendu");
    EXPECT_EQ(userStateToString(Download::SUSPENDED, "r", none), "Suspendu : r");
    EXPECT_EQ(userStateToString(Download::FINISHED, none, none), wxString::FromUTF8("Terminé"));
    EXPECT_EQ(userStateToString(Download::FAILED, wxString::FromUTF8("lien expiré"), none),
              wxString::FromUTF8("Échec : lien expiré"));
    EXPECT_EQ(userStateToString(static_cast<Download::UserState>(9), none, none), "");
}

// A failure no retry mends says so ("Échec"), and the whole state text of a row,
// which the column cuts at its default width, is the row's tooltip.
TEST_F(MainWindowTest, WholeStateTextIsTheRowsTooltip)
{
    Download* failed = addDownload({1, "Alpha", "failed.flac", 1000, 10, Download::WAITING});
    Download* suspended = addDownload({1, "Alpha", "suspended.flac", 1000, 400, Download::SUSPENDED});
    failed->setUserState(Download::FAILED, wxString::FromUTF8(kCertificateExpiredText));
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    const wxString failedText =
        wxString::FromUTF8("Échec : connexion sécurisée refusée : certificat du serveur expiré");
    EXPECT_EQ(m_window->itemText(m_window->getItemByDownload(*failed), 2), failedText);

    wxWindow* rows = m_window->list()->GetMainWindow();
    auto hover = [&](long row) {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetPosition(wxPoint(40, row * m_window->list()->GetRowHeight() + m_window->list()->GetRowHeight() / 2));
        motion.SetEventObject(rows);
        rows->GetEventHandler()->ProcessEvent(motion);
        return rows->GetToolTipText();
    };
    EXPECT_EQ(hover(m_window->getItemByDownload(*failed)), failedText);
    const long suspendedRow = m_window->getItemByDownload(*suspended);
    EXPECT_EQ(hover(suspendedRow), m_window->itemText(suspendedRow, 2));
    EXPECT_TRUE(hover(suspendedRow).StartsWith("Suspendu")) << hover(suspendedRow);
    // The order row has no state text, and below the last row there is nothing.
    EXPECT_EQ(hover(0), "");
    EXPECT_EQ(hover(50), "");
}

// The context menu on an order row acts on every file of the order, folded ones too.
TEST_F(MainWindowTest, ContextMenuOnOrderRowReachesFoldedFiles)
{
    Download* a1 = addDownload({1, "Alpha", "a1", 1000, 0, Download::WAITING});
    Download* a2 = addDownload({1, "Alpha", "a2", 1000, 0, Download::WAITING});
    Download* done = addDownload({1, "Alpha", "a3", 1000, 1000, Download::FINISHED});
    Download* other = addDownload({2, "Beta", "b1", 1000, 0, Download::PAUSED});
    m_window->refreshDownloads(MainWindow::VIEW_COLLAPSED);
    focusRow(1);  // Alpha, folded
    wxCommandEvent pause(wxEVT_MENU, MainWindow::ID_CONTEXT_PAUSE);
    m_window->OnContextualMenu(pause);
    EXPECT_EQ(a1->getUserState(), Download::PAUSED);
    EXPECT_EQ(a2->getUserState(), Download::PAUSED);
    EXPECT_EQ(done->getUserState(), Download::FINISHED);
    EXPECT_EQ(other->getUserState(), Download::PAUSED);

    std::unique_ptr<wxMenu> menu(m_window->buildContextMenu());
    ASSERT_EQ(menu->GetMenuItemCount(), 7u);  // two separators among them
    EXPECT_EQ(menu->FindItem(MainWindow::ID_CONTEXT_PLAY)->GetItemLabel(), wxString::FromUTF8("&Télécharger"));
    EXPECT_EQ(menu->FindItem(MainWindow::ID_CONTEXT_PAUSE)->GetItemLabel(), "&Suspendre");

    wxCommandEvent play(wxEVT_MENU, MainWindow::ID_CONTEXT_PLAY);
    m_window->OnContextualMenu(play);
    // Queued again (the scheduler may already have started or retried them).
    for (Download* d : {a1, a2})
        EXPECT_NE(d->getUserState(), Download::PAUSED);
    EXPECT_EQ(other->getUserState(), Download::PAUSED);
    EXPECT_EQ(done->getUserState(), Download::FINISHED);
}

// "Télécharger" brings back what no automatic retry would: a download that used up
// its retries, and one paused after a full disk.
TEST_F(MainWindowTest, PlayResumesSuspendedWithoutRetriesAndPaused)
{
    Download* used = addDownload({1, "Alpha", "used", 1000, 10, Download::SUSPENDED});
    used->cancelRetries();
    Download* full = addDownload({1, "Alpha", "full", 1000, 10, Download::PAUSED});
    full->setUserState(Download::PAUSED, "disque plein");
    Download* failed = addDownload({1, "Alpha", "failed", 1000, 10, Download::FAILED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);

    focusRow(m_window->getItemByDownload(*used));
    wxCommandEvent play(wxEVT_MENU, MainWindow::ID_CONTEXT_PLAY);
    m_window->OnContextualMenu(play);
    // Its automatic retries are back (a quick failed try may have used one).
    EXPECT_GE(used->getRetriesLeft(), 2);

    activate(m_window->getItemByDownload(*full));
    EXPECT_NE(full->getUserState(), Download::PAUSED);

    m_window->play(*failed);
    EXPECT_EQ(failed->getUserState(), Download::FAILED);
    // Activating a failed file opens the account page.
    takeOpened(0);
    activate(m_window->getItemByDownload(*failed));
    const std::vector<std::string> opened = takeOpened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(wxString::FromUTF8(opened[0]), Singleton<Preferences>::inst()->getMyAccountUrl());
}

// "Suspendre" on a suspended download cancels its automatic retry.
TEST_F(MainWindowTest, PauseOnSuspendedCancelsTheRetry)
{
    Download* item = addDownload({1, "Alpha", "a", 1000, 10, Download::SUSPENDED});
    item->setUserState(Download::SUSPENDED, "serveur muet");
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    m_window->pause(*item);
    EXPECT_EQ(item->getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item->getRetriesLeft(), 0);
    EXPECT_EQ(m_window->itemText(1, 2), "Suspendu : serveur muet");
}

TEST_F(MainWindowTest, SearchBoxRules)
{
    wxTextCtrl* box = m_window->searchBox();
    EXPECT_EQ(box->GetValue(), "Recherche sur Varlo");
    EXPECT_EQ(box->GetForegroundColour(), wxColour(170, 170, 170));
    wxCommandEvent click(wxEVT_BUTTON);
    m_window->OnSearchClicked(click);  // the placeholder is not searched
    EXPECT_TRUE(takeOpened(300).empty());

    wxFocusEvent focus(wxEVT_SET_FOCUS);
    m_window->OnSearchFocused(focus);
    EXPECT_EQ(box->GetValue(), "");
    EXPECT_EQ(box->GetForegroundColour(), *wxBLACK);
    box->ChangeValue("   ");
    m_window->OnSearchClicked(click);
    EXPECT_TRUE(takeOpened(300).empty());

    box->ChangeValue(wxString::FromUTF8("Brel Ne me quitte pas  "));
    m_window->OnSearchClicked(click);
    const std::vector<std::string> opened = takeOpened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_NE(opened[0].find("Brel+Ne+me+quitte+pas"), std::string::npos) << opened[0];
    EXPECT_EQ(opened[0].find("pas+"), std::string::npos) << opened[0];
}

TEST_F(MainWindowTest, FocusLoadsThePageOnceAndTheHomePageForOrders)
{
    Download* a1 = addDownload({1, "Alpha", "a1", 1000, 0, Download::PAUSED, "http://127.0.0.1:1/unreachable"});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    const wxString home = m_window->lastLoadedAddress();
    EXPECT_TRUE(home.StartsWith("file://")) << home;
    EXPECT_TRUE(home.EndsWith("ressources/accueil.html")) << home;
    // A page whose server does not answer leaves the previous one.
    focusRow(m_window->getItemByDownload(*a1));
    pump(500);
    EXPECT_EQ(m_window->lastLoadedAddress(), home);
    (void)a1;
}

TEST_F(MainWindowTest, GeometryStoredAtCloseButNotWhileMinimised)
{
    Preferences& preferences = *Singleton<Preferences>::inst();
    m_window->Move(40, 30);
    m_window->SetSize(820, 540);
    m_window->list()->SetColumnWidth(0, 300);
    pump();
    m_window->Close(true);
    m_window = nullptr;
    pump();
    EXPECT_EQ(preferences.main_window_width, 820);
    EXPECT_EQ(preferences.main_window_height, 540);
    EXPECT_EQ(preferences.main_window_state, 0);
    EXPECT_EQ(preferences.col1_width, 300);

    // Minimised: the size stays as stored, the column widths are taken.
    m_window = new MainWindow(app());
    m_window->SetSize(700, 400);
    m_window->Show();
    pump();
    m_window->list()->SetColumnWidth(1, 111);
    wxIconizeEvent minimised(m_window->GetId(), true);
    m_window->OnMinimize(minimised);
    EXPECT_TRUE(m_window->IsShown());  // no tray here: the window is not hidden
    m_window->Close(true);
    m_window = nullptr;
    pump();
    EXPECT_EQ(preferences.main_window_width, 820);
    EXPECT_EQ(preferences.col2_width, 111);
}

// At the default window size and column widths (900 pixels; 245 and 130, "État"
// taking what "Vitesse" (75) and "Temps restant" (95) leave) the preparation text
// of the "État" column shows whole, and so do the longer speeds and times and the
// headers.
TEST_F(MainWindowTest, PreparationTextIsWholeAtTheDefaultWidths)
{
    ListCtrl* list = m_window->list();
    list->SetColumnWidth(0, Preferences::kDefaultNameWidth);
    list->SetColumnWidth(1, 130);
    list->SetColumnWidth(3, 75);
    list->SetColumnWidth(4, 95);
    m_window->SetSize(900, 700);
    pump(200);
    m_window->SendSizeEvent();
    pump(200);
    wxClientDC dc(list->GetMainWindow());
    dc.SetFont(list->GetFont());
    const struct
    {
        int column;
        wxString text;
    } cases[] = {
        {2, userStateToString(Download::WAITING, wxString(), "40 %")},
        {2, userStateToString(Download::WAITING, wxString(), "99 %")},
        {3, "1024,0 Ko/s"},
        {3, "999,9 Mo/s"},
        {4, "59 min 59 s"},
        {4, "23 h 59 min"},
    };
    for (const auto& c : cases)
    {
        const int room = list->GetColumnWidth(c.column) - 2 * kCellTextInset;
        wxCoord width = 0, height = 0;
        dc.GetTextExtent(c.text, &width, &height);
        EXPECT_LE(width, room) << c.text << " in a column of " << list->GetColumnWidth(c.column);
    }
    // The headers, in the header's own font, with the room the header keeps around a title.
    wxWindow* header = nullptr;
    for (wxWindow* child : list->GetChildren())
        if (child != list->GetMainWindow())
            header = child;
    ASSERT_NE(header, nullptr);
    wxClientDC headerDc(header);
    headerDc.SetFont(header->GetFont());
    const char* const titles[] = {"Nom", "Avancement", "État", "Vitesse", "Temps restant"};
    for (int column = 0; column < 5; ++column)
    {
        wxCoord width = 0, height = 0;
        headerDc.GetTextExtent(wxString::FromUTF8(titles[column]), &width, &height);
        EXPECT_LE(width + 16, list->GetColumnWidth(column)) << titles[column];
    }
}

// A file row that gets the focus shows its metadata page, whichever way it got it:
// selected by the program (a store link brings its download forward), clicked, or
// reached with the arrow keys. An order row shows the home page.
TEST_F(MainWindowTest, FocusedFileRowShowsItsPageHoweverItWasFocused)
{
    TestHttpServer store;
    store.setHandler([](const TestHttpServer::Request& request) {
        TestHttpServer::Response page =
            TestHttpServer::Response::text("<html><body>" + request.path + "</body></html>");
        page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
        return page;
    });
    const std::string page1 = store.url("/album/1"), page2 = store.url("/album/2"), page3 = store.url("/album/3");
    Download* d1 = addDownload({1, "Alpha", "a1", 1000, 0, Download::PAUSED, page1.c_str()});
    Download* d2 = addDownload({1, "Alpha", "a2", 1000, 0, Download::PAUSED, page2.c_str()});
    Download* d3 = addDownload({1, "Alpha", "a3", 1000, 0, Download::PAUSED, page3.c_str()});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    const wxString home = m_window->lastLoadedAddress();
    auto shows = [this](const std::string& address) {
        for (int i = 0; i < 200 && m_window->lastLoadedAddress() != wxString(address); ++i)
            pump(25);
        return m_window->lastLoadedAddress() == wxString(address);
    };

    // By the program, as the application brings a download forward.
    ASSERT_TRUE(m_window->selectDownload(*d2));
    EXPECT_TRUE(shows(page2));

    // By a click on a row.
    wxWindow* rows = m_window->list()->GetMainWindow();
    const int rowHeight = m_window->list()->GetRowHeight();
    wxMouseEvent down(wxEVT_LEFT_DOWN);
    down.SetPosition(wxPoint(60, m_window->getItemByDownload(*d1) * rowHeight + rowHeight / 2));
    down.SetEventObject(rows);
    rows->GetEventHandler()->ProcessEvent(down);
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(down.GetPosition());
    up.SetEventObject(rows);
    rows->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(m_window->focusedItem, m_window->getItemByDownload(*d1));
    EXPECT_TRUE(shows(page1));

    // By the arrow key, two rows down.
    for (int i = 0; i < 2; ++i)
    {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = WXK_DOWN;
        key.SetEventObject(rows);
        rows->GetEventHandler()->ProcessEvent(key);
    }
    EXPECT_TRUE(shows(page3));
    EXPECT_EQ(m_window->focusedItem, m_window->getItemByDownload(*d3));

    // The order row: the home page, without asking any server.
    ASSERT_TRUE(m_window->selectDownload(*d1));
    EXPECT_TRUE(shows(page1));
    m_window->list()->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                   wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EXPECT_EQ(m_window->lastLoadedAddress(), home);
}

}  // namespace

// The page shown follows the selection whatever order the page servers answer in:
// moving on before a slow page came, then back to a row whose page is already shown,
// never leaves the page of a row that is no longer selected.
TEST_F(MainWindowTest, ShownPageFollowsTheSelectionWhenServersAnswerLate)
{
    TestHttpServer store;
    store.setHandler([](const TestHttpServer::Request& request) {
        TestHttpServer::Response page =
            TestHttpServer::Response::text("<html><body>" + request.path + "</body></html>");
        page.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
        if (request.path.find("slow") != std::string::npos)
            page.delayMs = 400;
        return page;
    });
    const std::string last = store.url("/album/1/last"), slow = store.url("/album/2/slow"),
                      next = store.url("/album/2/next");
    Download* a = addDownload({1, "Alpha", "a", 1000, 0, Download::PAUSED, last.c_str()});
    Download* b1 = addDownload({2, "Beta", "b1", 1000, 0, Download::PAUSED, slow.c_str()});
    Download* b2 = addDownload({2, "Beta", "b2", 1000, 0, Download::PAUSED, next.c_str()});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    const wxString home = m_window->lastLoadedAddress();
    const long rowA = m_window->getItemByDownload(*a), rowB1 = m_window->getItemByDownload(*b1),
               rowB2 = m_window->getItemByDownload(*b2);
    auto settle = [this](const std::string& address) {
        for (int i = 0; i < 200 && m_window->lastLoadedAddress() != wxString(address); ++i)
            pump(25);
    };

    // (a) From the last file of one order: down to the next order's row, down to its
    // first file (slow), and back up to the order row before that page came.
    focusRow(rowA);
    settle(last);
    ASSERT_EQ(m_window->lastLoadedAddress(), wxString(last));
    focusRow(rowB1 - 1);
    focusRow(rowB1);
    focusRow(rowB1 - 1);
    pump(1200);
    EXPECT_EQ(m_window->lastLoadedAddress(), home);

    // (b) Down to a file whose page is slow, then up to one already shown.
    focusRow(rowB2);
    settle(next);
    ASSERT_EQ(m_window->lastLoadedAddress(), wxString(next));
    focusRow(rowB1);
    focusRow(rowB2);
    pump(1200);
    EXPECT_EQ(m_window->lastLoadedAddress(), wxString(next));
}

// A store page that opens a window from a user's click: the address goes to the
// browser, once per click, and the program neither opens a window of its own nor
// goes down.
TEST_F(MainWindowTest, PageWindowOpenGoesToTheBrowser)
{
    const std::string page = home() + "/opens-window.html";
    std::ofstream(page) << "<html><body style='height:100%'><script>"
                           "document.onclick = function() {"
                           "  var w = window.open('http://127.0.0.1:9/album?id=7');"
                           "  window.open('http://127.0.0.1:9/second');"
                           "  document.title = w === null ? 'no window' : 'window';"
                           "};"
                           "document.title = 'ready';"
                           "</script></body></html>";
    loadAndWaitForTitle(page, "ready");
    clickPage();
    ASSERT_TRUE(waitForTitle("no window")) << m_window->webView()->GetCurrentTitle();
    std::vector<std::string> opened;
    for (int i = 0; i < 150 && opened.empty(); ++i)
    {
        pump(100);
        opened = takeOpened(0);
    }
    pump(300);
    for (const std::string& address : takeOpened(0))
        opened.push_back(address);
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:9/album?id=7"}, opened);
    EXPECT_EQ(1u, wxTopLevelWindows.size());
}

// A page's script alone never opens the browser: fifty window.open() calls at
// load, a link clicked by the script, a message posted straight to the program.
TEST_F(MainWindowTest, ScriptAloneNeverOpensTheBrowser)
{
    const std::string page = home() + "/opens-windows.html";
    std::ofstream(page) << "<html><body><a id='l' href='http://127.0.0.1:9/blank' target='_blank'>l</a><script>"
                           "for (var i = 0; i < 50; ++i) window.open('http://127.0.0.1:9/w' + i);"
                           "document.getElementById('l').click();"
                           "window.webkit.messageHandlers.varlo.postMessage('http://127.0.0.1:9/direct');"
                           "document.title = 'done';"
                           "</script></body></html>";
    loadAndWaitForTitle(page, "done");
    pump(1000);
    EXPECT_EQ(std::vector<std::string>{}, takeOpened(0));

    // A link to another window that no click followed.
    wxWebViewEvent event(wxEVT_WEBVIEW_NEWWINDOW, m_window->webView()->GetId(), "http://127.0.0.1:9/n", "_blank");
    event.SetEventObject(m_window->webView());
    m_window->webView()->GetEventHandler()->ProcessEvent(event);
    pump(300);
    EXPECT_EQ(std::vector<std::string>{}, takeOpened(0));
}

// The store-page check takes http and https addresses only, with a port that is
// 1-65535 in digits: another scheme reaching a port that answers (ftp: reached the
// web view) is never even connected to.
TEST_F(MainWindowTest, PageCheckTakesOnlyWebAddresses)
{
    TestHttpServer server;
    server.respond(TestHttpServer::Response::text("<html></html>"));
    const std::string port = std::to_string(server.port());
    wxEvtHandler owner;
    std::vector<std::pair<wxString, bool>> answers;
    auto check = std::make_shared<PageCheck>(
        owner, [&answers](const wxString& address, bool reachable) { answers.emplace_back(address, reachable); });
    struct Case
    {
        std::string address;
        bool reachable;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:" + port + "/", false},
        {"gopher://127.0.0.1:" + port + "/", false},
        {"file://127.0.0.1:" + port + "/etc/passwd", false},
        {"http://127.0.0.1:" + port + "a/", false},
        {"http://127.0.0.1:" + port + "/page", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        answers.clear();
        const size_t connections = server.connectionCount();
        check->request(wxString::FromUTF8(c.address));
        for (int i = 0; i < 400 && answers.empty(); ++i)
            pump(25);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].second, c.reachable);
        if (!c.reachable)
        {
            EXPECT_EQ(server.connectionCount(), connections);
        }
    }
    check->close();
}

// A page check whose server never answers the connection (a listener whose
// backlog is full): the engine's close cancels the attempt and joins the check's
// thread at once, and no answer comes afterwards.
TEST_F(MainWindowTest, PageCheckToAStalledServerEndsWithTheClose)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i)
    {
        fillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    wxEvtHandler owner;
    bool answered = false;
    auto check = std::make_shared<PageCheck>(owner, [&answered](const wxString&, bool) { answered = true; });
    check->request(wxString::Format("http://127.0.0.1:%d/page", ntohs(address.sin_port)));
    ASSERT_GE(OwnedThreads::running(), 1u);

    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> left = OwnedThreads::close(start + std::chrono::milliseconds(2400));
    const auto took = std::chrono::steady_clock::now() - start;
    OwnedThreads::reopen();
    EXPECT_TRUE(left.empty());
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(OwnedThreads::running(), 0u);
    pump(100);
    EXPECT_FALSE(answered);
    check->close();
    for (int fd : fillers)
        close(fd);
    close(listener);
}

// One rule for what a store page sends to the browser, whether by a link to
// another window or by window.open(): http and https addresses only; file:,
// javascript:, mailto: and the like go nowhere.
TEST_F(MainWindowTest, OnlyWebAddressesLeaveForTheBrowser)
{
    const char* const links[] = {
        "file:///etc/passwd",     "javascript:alert(1)",      "mailto:a@example.com",      "ftp://127.0.0.1/x", "http:",
        "http://127.0.0.1:9/a b", "HTTP://127.0.0.1:9/upper", "https://127.0.0.1:9/secure"};
    loadAndWaitForTitle(blankPage(), "blank");
    for (const char* link : links)
    {
        clickPage();  // each link is followed from a click
        wxWebViewEvent event(wxEVT_WEBVIEW_NEWWINDOW, m_window->webView()->GetId(), link, "_blank");
        event.SetEventObject(m_window->webView());
        m_window->webView()->GetEventHandler()->ProcessEvent(event);
    }
    std::vector<std::string> opened;
    for (int i = 0; i < 50 && opened.size() < 2; ++i)
    {
        pump(100);
        for (const std::string& address : takeOpened(0))
            opened.push_back(address);
    }
    pump(300);
    for (const std::string& address : takeOpened(0))
        opened.push_back(address);
    EXPECT_EQ((std::vector<std::string>{"HTTP://127.0.0.1:9/upper", "https://127.0.0.1:9/secure"}), opened);

    const std::string page = home() + "/opens-files.html";
    std::ofstream(page) << "<html><body style='height:100%'><script>"
                           "document.onclick = function() {"
                           "  window.open('file:///etc/passwd'); window.open('javascript:void(0)');"
                           "  window.open('http://127.0.0.1:9/last');"
                           "  document.title = 'clicked';"
                           "};"
                           "document.title = 'ready';"
                           "</script></body></html>";
    loadAndWaitForTitle(page, "ready");
    takeOpened(0);
    clickPage();
    ASSERT_TRUE(waitForTitle("clicked"));
    opened.clear();
    for (int i = 0; i < 150 && opened.empty(); ++i)
    {
        pump(100);
        opened = takeOpened(0);
    }
    pump(300);
    for (const std::string& address : takeOpened(0))
        opened.push_back(address);
    EXPECT_EQ(std::vector<std::string>{"http://127.0.0.1:9/last"}, opened);
}
