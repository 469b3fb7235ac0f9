// The row menu's entries beyond starting and pausing (open the file, its folder,
// remove it from the list), the keyboard (Delete, Shift+F10) with real key
// presses, and the speed and remaining time a running download shows.
#include <fstream>
#include <functional>
#include <memory>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/webview.h>
#include <wx/toolbar.h>

#include "WindowTestEnv.h"
#include "download/DownloadEvents.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/ProgramRunner.h"
#include "support/TestClocks.h"
#include "ui/AccessibleName.h"
#include "ui/DialogOptions.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

// The toolkit calls the keyboard test needs (the toolkit's development headers are not needed).
extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
GdkWindow* gtk_widget_get_window(GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(GdkWindow* window);
void gtk_menu_popdown(void* menu);
}

using namespace window_test;
namespace fs = boost::filesystem;

namespace {

std::string pathOf(const Download& download)
{
    return Singleton<Preferences>::inst()
        ->getSaveFilePath(download.getOrderName(), download.getName())
        .ToStdString(wxConvUTF8);
}

void writeBytes(const std::string& path, size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Once the program's question shows: records its text, then answers it.
void answerQuestion(int answer, wxString* text)
{
    wxTheApp->CallAfter([=] {
        for (wxWindow* window : wxTopLevelWindows)
            if (wxDialog* dialog = dynamic_cast<wxDialog*>(window))
                if (dialog->IsModal())
                {
                    if (text)
                        if (wxMessageDialogBase* message = dynamic_cast<wxMessageDialogBase*>(dialog))
                            *text = message->GetTitle() + "\n" + message->GetMessage();
                    dialog->EndModal(answer);
                    return;
                }
    });
}

// With VARLO_SHOTS_DIR set: a picture of the whole screen in that folder.
void shot(const std::string& name)
{
    if (const char* folder = getenv("VARLO_SHOTS_DIR"))
        runCommand({"import", "-window", "root", std::string(folder) + "/" + name}, 60);
}

class ListActionsTest : public ::testing::Test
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
        pump();
        clearList();
        takeOpened(0);
    }

    void focusRow(long row)
    {
        m_window->list()->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent event(wxEVT_LIST_ITEM_FOCUSED, m_window->list()->GetId());
        event.SetIndex(row);
        m_window->OnItemFocused(event);
    }

    void menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        m_window->OnContextualMenu(event);
    }

    bool listed(const Download* download) const
    {
        for (const Download* d : app().downloadList().downloads())
            if (d == download)
                return true;
        return false;
    }

    MainWindow* m_window = nullptr;
};

TEST_F(ListActionsTest, RowMenuOpensTheFileAndItsFolder)
{
    Download* done = addDownload({1, "Alpha", "done.flac", 10, 10, Download::FINISHED});
    Download* paused = addDownload({1, "Alpha", "paused.flac", 10, 0, Download::PAUSED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    takeOpened(0);

    focusRow(m_window->getItemByDownload(*done));
    std::unique_ptr<wxMenu> forDone(m_window->buildContextMenu());
    ASSERT_NE(forDone->FindItem(MainWindow::ID_CONTEXT_OPEN), nullptr);
    EXPECT_EQ(forDone->FindItem(MainWindow::ID_CONTEXT_OPEN)->GetItemLabelText(), "Ouvrir");
    EXPECT_TRUE(forDone->IsEnabled(MainWindow::ID_CONTEXT_OPEN));
    EXPECT_EQ(forDone->FindItem(MainWindow::ID_CONTEXT_OPEN_FOLDER)->GetItemLabelText(), "Ouvrir le dossier");
    EXPECT_EQ(forDone->FindItem(MainWindow::ID_CONTEXT_REMOVE)->GetItemLabelText(), "Retirer de la liste");
    menu(MainWindow::ID_CONTEXT_OPEN);
    std::vector<std::string> opened = takeOpened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], pathOf(*done));
    menu(MainWindow::ID_CONTEXT_OPEN_FOLDER);
    opened = takeOpened();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], fs::path(pathOf(*done)).parent_path().string());

    // A file not finished has nothing to open; an order row neither.
    focusRow(m_window->getItemByDownload(*paused));
    std::unique_ptr<wxMenu> forPaused(m_window->buildContextMenu());
    EXPECT_FALSE(forPaused->IsEnabled(MainWindow::ID_CONTEXT_OPEN));
    EXPECT_TRUE(forPaused->IsEnabled(MainWindow::ID_CONTEXT_OPEN_FOLDER));
    menu(MainWindow::ID_CONTEXT_OPEN);
    focusRow(0);
    std::unique_ptr<wxMenu> forOrder(m_window->buildContextMenu());
    EXPECT_FALSE(forOrder->IsEnabled(MainWindow::ID_CONTEXT_OPEN));
    EXPECT_TRUE(takeOpened(300).empty());
}

TEST_F(ListActionsTest, RemovingNeverDeletesAFinishedFileAndAsksBeforeAPartFile)
{
    Download* done = addDownload({1, "Alpha", "done.flac", 10, 10, Download::FINISHED});
    Download* kept = addDownload({1, "Alpha", "kept.flac", 10, 4, Download::PAUSED});
    Download* dropped = addDownload({1, "Alpha", "dropped.flac", 10, 4, Download::PAUSED});
    Download* stays = addDownload({1, "Alpha", "stays.flac", 10, 4, Download::PAUSED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    const std::string donePath = pathOf(*done);
    writeBytes(donePath, 10);
    for (Download* d : {kept, dropped, stays})
        writeBytes(pathOf(*d) + "~", 4);
    const std::string keptPart = pathOf(*kept) + "~";
    const std::string droppedPart = pathOf(*dropped) + "~";
    const std::string staysPart = pathOf(*stays) + "~";

    // A finished file leaves the list without a question; the file stays.
    focusRow(m_window->getItemByDownload(*done));
    menu(MainWindow::ID_CONTEXT_REMOVE);
    EXPECT_FALSE(listed(done));
    EXPECT_TRUE(fs::exists(donePath));

    // Cancel: nothing changes.
    wxString question;
    focusRow(m_window->getItemByDownload(*stays));
    answerQuestion(wxID_CANCEL, &question);
    menu(MainWindow::ID_CONTEXT_REMOVE);
    EXPECT_NE(question.find(wxString::FromUTF8("fichiers partiels")), wxString::npos) << question;
    EXPECT_TRUE(listed(stays));
    EXPECT_TRUE(fs::exists(staysPart));

    // No: out of the list, the part file kept.
    focusRow(m_window->getItemByDownload(*kept));
    answerQuestion(wxID_NO, nullptr);
    menu(MainWindow::ID_CONTEXT_REMOVE);
    EXPECT_FALSE(listed(kept));
    EXPECT_TRUE(fs::exists(keptPart));

    // Yes: out of the list, the part file deleted.
    focusRow(m_window->getItemByDownload(*dropped));
    answerQuestion(wxID_YES, nullptr);
    menu(MainWindow::ID_CONTEXT_REMOVE);
    EXPECT_FALSE(listed(dropped));
    EXPECT_FALSE(fs::exists(droppedPart));
    EXPECT_TRUE(fs::exists(donePath));
    EXPECT_EQ(m_window->list()->GetItemCount(), 2);  // the order and "stays"
}

// Real key presses through the X server, as a keyboard-only user gives them.
TEST_F(ListActionsTest, DeleteShiftF10AndTheMenuKeyFromTheKeyboard)
{
    Download* first = addDownload({1, "Alpha", "first.flac", 10, 10, Download::FINISHED});
    Download* second = addDownload({1, "Alpha", "second.flac", 10, 10, Download::FINISHED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    m_window->Raise();
    pump(200);
    GtkWidget* widget = m_window->GetHandle();
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(xid)}, 20), 0);
    m_window->list()->GetMainWindow()->SetFocus();
    focusRow(m_window->getItemByDownload(*first));
    pump(200);

    ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", "Delete"}, 20), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listed(first) && std::chrono::steady_clock::now() < deadline)
        pump(20);
    EXPECT_FALSE(listed(first));
    EXPECT_TRUE(listed(second));

    // Shift+F10 and the Menu key open the row's menu (closed again here once it shows).
    std::vector<wxString> shown;
    wxMenu* openMenu = nullptr;
    wxTimer closer;
    closer.Bind(wxEVT_TIMER, [&openMenu](wxTimerEvent&) {
        if (!openMenu)
            return;
        shot("row-menu.png");
        gtk_menu_popdown(openMenu->m_menu);
        openMenu = nullptr;
    });
    m_window->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
        wxMenu* open = event.GetMenu();
        if (open && open->FindItem(MainWindow::ID_CONTEXT_REMOVE) && shown.empty())
        {
            for (wxMenuItem* item : open->GetMenuItems())
                if (!item->IsSeparator())
                    shown.push_back(item->GetItemLabelText());
            // Closed a moment later, once it is drawn (and pictured when asked).
            openMenu = open;
            closer.StartOnce(getenv("VARLO_SHOTS_DIR") ? 500 : 50);
        }
        event.Skip();
    });
    for (const char* key : {"shift+F10", "Menu"})
    {
        shown.clear();
        focusRow(m_window->getItemByDownload(*second));
        m_window->list()->GetMainWindow()->SetFocus();
        pump(100);
        ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", key}, 20), 0);
        const auto menuDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((shown.empty() || openMenu) && std::chrono::steady_clock::now() < menuDeadline)
            pump(20);
        ASSERT_FALSE(shown.empty()) << "no menu opened by " << key;
        EXPECT_EQ(shown.back(), "Retirer de la liste") << key;
        EXPECT_NE(std::find(shown.begin(), shown.end(), wxString("Ouvrir")), shown.end()) << key;
    }
}

// Tab from the web page goes back to the list, Shift+Tab to the search field.
TEST_F(ListActionsTest, TabLeavesTheWebView)
{
    addDownload({1, "Alpha", "first.flac", 10, 10, Download::FINISHED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    m_window->Raise();
    pump(200);
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(m_window->GetHandle()));
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(xid)}, 20), 0);
    for (const char* key : {"Tab", "shift+Tab"})
    {
        m_window->webView()->SetFocus();
        const auto inPage = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wxWindow::FindFocus() != m_window->webView() && std::chrono::steady_clock::now() < inPage)
            pump(20);
        ASSERT_EQ(wxWindow::FindFocus(), m_window->webView());
        ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", key}, 20), 0);
        wxWindow* expected = std::string(key) == "Tab" ? m_window->list()->GetMainWindow() : nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wxWindow::FindFocus() == m_window->webView() && std::chrono::steady_clock::now() < deadline)
            pump(20);
        wxWindow* focus = wxWindow::FindFocus();
        if (expected)
            EXPECT_EQ(focus, expected) << key;
        else
            EXPECT_TRUE(focus && dynamic_cast<wxTextCtrl*>(focus)) << key;
    }
}

// The speed and remaining time of a running download, from its progress reports.
TEST_F(ListActionsTest, RunningDownloadShowsItsSpeedAndRemainingTime)
{
    InstalledClock<ManualClock> clock(1700000000000LL);
    Download* running = addDownload({1, "Alpha", "running.flac", 1000000, 0, Download::DOWNLOADING});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    const long row = m_window->getItemByDownload(*running);
    EXPECT_EQ(m_window->itemText(row, 2), "En cours");
    // No speed nor time before the first bytes.
    EXPECT_EQ(m_window->itemText(row, 3), "");
    EXPECT_EQ(m_window->itemText(row, 4), "");
    // 100 000 bytes a second for 3 s.
    for (int i = 0; i <= 6; ++i)
    {
        DownloadEvent progress(EVENT_THREAD_DOWNLOADING, running, i * 50000, 1000000);
        running->applyEvent(progress);
        clock->advance(500);
    }
    clock->advance(-500);
    // The speed and the remaining time in columns of their own.
    EXPECT_EQ(m_window->itemText(row, 2), "En cours");
    EXPECT_EQ(m_window->itemText(row, 3), "97,7 Ko/s");
    EXPECT_EQ(m_window->itemText(row, 4), "7 s");
    if (getenv("VARLO_SHOTS_DIR"))
    {
        m_window->showTotalSpeed(running->getSpeed());
        m_window->list()->Refresh();
        pump(300);
        shot("speed.png");
    }
    running->setUserState(Download::PAUSED, wxString());
    EXPECT_EQ(m_window->itemText(row, 2), "Suspendu");
    // A row that is not transferring shows neither.
    EXPECT_EQ(m_window->itemText(row, 3), "");
    EXPECT_EQ(m_window->itemText(row, 4), "");
}

}  // namespace

namespace {

// What a screen reader announces: the names on the controls' accessible objects.
TEST_F(ListActionsTest, ControlsHaveAccessibleNames)
{
    EXPECT_EQ(accessibleName(m_window->GetStatusBar()), wxString::FromUTF8("Barre d'état"));
    EXPECT_EQ(accessibleName(m_window->list()->GetMainWindow()), wxString::FromUTF8("Liste des téléchargements"));
    wxWindow* search = nullptr;
    for (wxWindow* child : m_window->GetToolBar()->GetChildren())
        if (dynamic_cast<wxTextCtrl*>(child))
            search = child;
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(accessibleName(search), "Recherche sur Varlo");

    DialogOptions options(m_window, app());
    for (wxWindow* control : std::initializer_list<wxWindow*>{options.folder()->GetTextCtrl(), options.downloads(),
                                                              options.retries(), options.speedLimit()})
        EXPECT_FALSE(accessibleName(control).empty()) << control->GetClassInfo()->GetClassName();
    EXPECT_EQ(accessibleName(options.speedLimit()), wxString::FromUTF8("Vitesse maximale des téléchargements en Ko/s"));
    EXPECT_EQ(options.speedLimit()->GetValue(), 0);  // off by default
    EXPECT_EQ(accessibleName(options.connections()), wxString::FromUTF8("Nombre de connexions par fichier"));
    EXPECT_EQ(options.connections()->GetValue(), 4);
    EXPECT_EQ(options.connections()->GetMin(), 1);
    EXPECT_EQ(options.connections()->GetMax(), 8);
}

}  // namespace
