// The download list as a screen reader reads it: the program's accessibility tree
// over AT-SPI (a private session bus, with the accessibility bus it starts), read
// by a separate client as Orca would. Run under dbus-run-session by its own test
// entry (tests/CMakeLists.txt); skipped elsewhere.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WindowTestEnv.h"
#include "support/ProgramRunner.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

// The toolkit calls the keyboard test needs (as ListActionsTest declares them).
extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkWindow GdkWindow;
GdkWindow* gtk_widget_get_window(GtkWidget* widget);
unsigned long gdk_x11_window_get_xid(GdkWindow* window);
}

using namespace window_test;

namespace {

class ListAccessibilityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!getenv("VARLO_ATSPI"))
            GTEST_SKIP() << "run by the ListAccessibilityTest.AtSpi entry, on a bus of its own";
        app();
        m_window = new MainWindow(app());
        m_window->SetSize(900, 600);
        m_window->Show();
        pump();
    }

    void TearDown() override
    {
        if (!getenv("VARLO_ATSPI"))
            return;  // skipped: nothing was made
        if (m_window)
            m_window->Destroy();
        pump();
        clearList();
    }

    // The lines the AT-SPI client printed; the toolkit answers its questions meanwhile.
    std::vector<std::string> readTree()
    {
        const std::string out = home() + "/atspi.txt";
        const std::string script = std::string(VARLO_TEST_DATA) + "/../gui/read-atspi.py";
        std::atomic<bool> done{false};
        int status = -1;
        std::thread client([&] {
            status = runCommand({"sh", "-c",
                                 "/usr/bin/python3 '" + script + "' " + std::to_string(getpid()) +
                                     " 'Liste des téléchargements' 0 20 > '" + out + "' 2>&1"},
                                120);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (!done && std::chrono::steady_clock::now() < deadline)
            pump(20);
        client.join();
        std::ifstream in(out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        EXPECT_EQ(status, 0) << [&] {
            std::string all;
            for (const std::string& line : lines)
                all += line + "\n";
            return all;
        }();
        return lines;
    }

    // An AT-SPI client of the table (atspi-table.py) running beside the test, its
    // output in a file; the toolkit answers its questions while the test waits.
    struct Client
    {
        std::string out;
        std::thread thread;
        std::atomic<bool> done{false};
        int status = -1;
    };
    std::unique_ptr<Client> startClient(const std::vector<std::string>& arguments)
    {
        auto client = std::make_unique<Client>();
        client->out = home() + "/atspi-" + std::to_string(++m_clients) + ".txt";
        std::string command = "/usr/bin/python3 '" + std::string(VARLO_TEST_DATA) + "/../gui/atspi-table.py' " +
                              arguments[0] + " " + std::to_string(getpid()) + " 'Liste des téléchargements'";
        for (size_t i = 1; i < arguments.size(); ++i)
            command += " '" + arguments[i] + "'";
        command += " > '" + client->out + "' 2>&1";
        Client* raw = client.get();
        client->thread = std::thread([raw, command] {
            raw->status = runCommand({"sh", "-c", command}, 120);
            raw->done = true;
        });
        return client;
    }
    static std::vector<std::string> linesOf(const Client& client)
    {
        std::ifstream in(client.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    static std::string allOf(const Client& client)
    {
        std::string all;
        for (const std::string& line : linesOf(client))
            all += line + "\n";
        return all;
    }
    // Pumps until the client printed a line that starts with `prefix` (true), or ended
    // without one (false).
    static bool waitForLine(const Client& client, const std::string& prefix, int seconds = 120)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const bool ended = client.done;
            for (const std::string& line : linesOf(client))
                if (line.rfind(prefix, 0) == 0)
                    return true;
            if (ended)
                return false;
            pump(20);
        }
        return false;
    }
    // Lets the client end (answering it meanwhile); its output.
    static std::vector<std::string> finish(Client& client)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (!client.done && std::chrono::steady_clock::now() < deadline)
            pump(20);
        client.thread.join();
        EXPECT_EQ(client.status, 0) << allOf(client);
        return linesOf(client);
    }
    static bool has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // The row's line, without "focused" (the window may or may not have the focus
    // of the display).
    static std::string rowLine(const std::vector<std::string>& lines, int row)
    {
        const std::string prefix = "row " + std::to_string(row) + "|";
        for (std::string line : lines)
            if (line.rfind(prefix, 0) == 0)
            {
                const size_t focused = line.find(",focused");
                if (focused != std::string::npos)
                    line.erase(focused, 8);
                return line;
            }
        return std::string();
    }

    MainWindow* m_window = nullptr;
    int m_clients = 0;
};

TEST_F(ListAccessibilityTest, EveryRowIsReadWithItsNameStateAndProgress)
{
    addDownload({1, "Alpha", "a.flac", 1000, 250, Download::PAUSED});
    addDownload({1, "Alpha", "b.flac", 1000, 1000, Download::FINISHED});
    addDownload({2, "Beta", "c.flac", 2000, 0, Download::WAITING});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    // Rows: Beta, c.flac, Alpha, a.flac, b.flac.
    m_window->list()->SetItemState(3, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    pump(100);

    std::vector<std::string> lines = readTree();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(std::string("list Liste des téléchargements 5 "), 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("manages-descendants"), std::string::npos) << lines[0];
    EXPECT_EQ(rowLine(lines, 0), "row 0|Beta||expandable,expanded,showing|Beta;;;;;|");
    EXPECT_EQ(rowLine(lines, 1), "row 1|c.flac|0.1 Mo, 0 %, En attente|showing|c.flac;0.1 Mo;0 %;En attente;;|0");
    EXPECT_EQ(rowLine(lines, 3),
              "row 3|a.flac|0.1 Mo, 25 %, Suspendu|selected,showing|a.flac;0.1 Mo;25 %;Suspendu;;|25");
    EXPECT_EQ(rowLine(lines, 4), "row 4|b.flac|0.1 Mo, 100 %, Terminé|showing|b.flac;0.1 Mo;100 %;Terminé;;|100");

    // Folded, the order is still a parent, no longer expanded; its files are gone.
    m_window->collapseExpand(true, 0);
    lines = readTree();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(std::string("list Liste des téléchargements 4 "), 0), 0u) << lines[0];
    EXPECT_EQ(rowLine(lines, 0), "row 0|Beta||expandable,showing|Beta;;;;;|");
    EXPECT_EQ(rowLine(lines, 1).rfind("row 1|Alpha|", 0), 0u) << rowLine(lines, 1);
}

// The list as a table: rows by six columns, each column with its header, each
// cell with its place, header and table; the selected row.
TEST_F(ListAccessibilityTest, TableAnswersByRowAndColumn)
{
    addDownload({1, "Alpha", "a.flac", 1000, 250, Download::PAUSED});
    addDownload({1, "Alpha", "b.flac", 1000, 1000, Download::FINISHED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    // Rows: Alpha, a.flac, b.flac.
    m_window->list()->SetItemState(2, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    pump(100);

    auto client = startClient({"table"});
    const std::vector<std::string> lines = finish(*client);
    const std::string all = allOf(*client);
    EXPECT_TRUE(has(lines, "table 3 6")) << all;
    const char* const headers[] = {"Nom", "Taille", "Avancement", "État", "Vitesse", "Temps restant"};
    for (int column = 0; column < 6; ++column)
        EXPECT_TRUE(has(lines, "header " + std::to_string(column) + " " + headers[column] + "|" + headers[column]))
            << column << "\n"
            << all;
    const struct
    {
        int row, column;
        const char* name;
    } cells[] = {
        {0, 0, "Alpha"},    {0, 3, ""}, {1, 0, "a.flac"}, {1, 1, "0.1 Mo"}, {1, 2, "25 %"},
        {1, 3, "Suspendu"}, {1, 4, ""}, {1, 5, ""},       {2, 0, "b.flac"}, {2, 3, "Terminé"},
    };
    for (const auto& cell : cells)
    {
        const std::string at = std::to_string(cell.row) + "," + std::to_string(cell.column);
        EXPECT_TRUE(has(lines, "cell " + std::to_string(cell.row) + " " + std::to_string(cell.column) + " " +
                                   cell.name + "|" + at + "|" + headers[cell.column] + "|tree table"))
            << at << "\n"
            << all;
    }
    EXPECT_TRUE(has(lines, "selected 2")) << all;
    EXPECT_TRUE(has(lines, "selection 1 b.flac")) << all;
}

// A screen reader's selection commands change the list's selection (and the page
// shown follows, as after a click); clearing it leaves no row selected.
TEST_F(ListAccessibilityTest, SelectionCommandsChangeTheListsSelection)
{
    addDownload({1, "Alpha", "a.flac", 1000, 250, Download::PAUSED});
    addDownload({1, "Alpha", "b.flac", 1000, 1000, Download::FINISHED});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    pump(100);
    ListCtrl* list = m_window->list();
    ASSERT_EQ(list->GetSelectedItemCount(), 0);

    auto select = startClient({"select", "1"});
    std::vector<std::string> lines = finish(*select);
    EXPECT_TRUE(has(lines, "selected 1")) << allOf(*select);
    EXPECT_TRUE(has(lines, "selection 1 a.flac")) << allOf(*select);
    EXPECT_EQ(list->GetSelectedItemCount(), 1);
    EXPECT_EQ(list->GetFocusedItem(), 1);
    EXPECT_EQ(m_window->focusedItem, 1);

    auto deselect = startClient({"deselect"});
    lines = finish(*deselect);
    EXPECT_TRUE(has(lines, "selected ")) << allOf(*deselect);
    EXPECT_TRUE(has(lines, "selection 0 ")) << allOf(*deselect);
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
}

// Moving with the arrow keys (real key presses through the X server) is announced
// as a screen reader hears it: the active descendant is the new row, by its name,
// with the selection changed and the row focused and selected.
TEST_F(ListAccessibilityTest, KeyboardMovesAreAnnounced)
{
    addDownload({1, "Alpha", "a.flac", 1000, 250, Download::PAUSED});
    addDownload({1, "Alpha", "b.flac", 1000, 1000, Download::FINISHED});
    addDownload({1, "Alpha", "c.flac", 1000, 0, Download::WAITING});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    m_window->Raise();
    pump(200);
    const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(m_window->GetHandle()));
    ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", std::to_string(xid)}, 20), 0);
    wxWindow* rows = m_window->list()->GetMainWindow();
    rows->SetFocus();
    m_window->list()->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    const auto focused = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (wxWindow::FindFocus() != rows && std::chrono::steady_clock::now() < focused)
        pump(20);
    ASSERT_EQ(wxWindow::FindFocus(), rows);

    auto client = startClient({"events", "2"});
    ASSERT_TRUE(waitForLine(*client, "ready")) << allOf(*client);
    for (const char* key : {"Down", "Down"})
    {
        const long before = m_window->list()->GetFocusedItem();
        ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", key}, 20), 0);
        const auto moved = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_window->list()->GetFocusedItem() == before && std::chrono::steady_clock::now() < moved)
            pump(20);
    }
    EXPECT_EQ(m_window->list()->GetFocusedItem(), 3);
    const std::vector<std::string> lines = finish(*client);
    const std::string all = allOf(*client);
    for (const std::string name : {"b.flac", "c.flac"})
    {
        const std::string index = name == "b.flac" ? "2" : "3";
        EXPECT_TRUE(has(lines, "event object:active-descendant-changed " + index + " " + name)) << name << "\n" << all;
        EXPECT_TRUE(has(lines, "event object:state-changed:focused 1 " + name)) << name << "\n" << all;
        EXPECT_TRUE(has(lines, "event object:state-changed:selected 1 " + name)) << name << "\n" << all;
    }
    // The row left is no longer selected.
    EXPECT_TRUE(has(lines, "event object:state-changed:selected 0 b.flac")) << all;
    EXPECT_TRUE(has(lines, "event object:selection-changed 0 Liste des téléchargements")) << all;
}

// A row object a reader still holds when its item leaves the list is defunct: asked
// its name it answers nothing (and never another row's name), and the program goes
// on answering about the list.
TEST_F(ListAccessibilityTest, RowHeldByAReaderIsDefunctOnceRemoved)
{
    addDownload({1, "Alpha", "a.flac", 1000, 250, Download::PAUSED});
    Download* removed = addDownload({1, "Alpha", "b.flac", 1000, 1000, Download::FINISHED});
    addDownload({1, "Alpha", "c.flac", 1000, 0, Download::WAITING});
    m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    pump(100);

    const std::string go = home() + "/atspi-go";
    std::remove(go.c_str());
    auto client = startClient({"hold", "2", go});
    ASSERT_TRUE(waitForLine(*client, "held ")) << allOf(*client);
    EXPECT_TRUE(has(linesOf(*client), "held b.flac")) << allOf(*client);
    // "Retirer de la liste" of its row; c.flac is row 2 now.
    ASSERT_TRUE(m_window->selectDownload(*removed));
    m_window->removeFocused();
    ASSERT_EQ(m_window->list()->GetItemCount(), 3);
    std::ofstream(go) << "go\n";
    const std::vector<std::string> lines = finish(*client);
    const std::string all = allOf(*client);
    EXPECT_TRUE(has(lines, "after |defunct") ||
                std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("after |gone", 0) == 0; }) != lines.end())
        << all;
    EXPECT_TRUE(has(lines, "rows 3")) << all;
    std::remove(go.c_str());
}

}  // namespace

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A key pressed on the rows, and the time until they are painted again.
double pressMs(wxWindow* rows, int key)
{
    const auto start = std::chrono::steady_clock::now();
    wxKeyEvent press(wxEVT_KEY_DOWN);
    press.m_keyCode = key;
    press.SetEventObject(rows);
    rows->GetEventHandler()->ProcessEvent(press);
    rows->Update();
    return millisecondsSince(start);
}

// The list at scale while a screen reader listens: 100 000 rows ready, End and
// Page Down, and a screen reader's look at the rows around the current one. The
// figures are printed (the goal of a release build: 10 000 rows under 1 s,
// 100 000 under 5 s, End and Page Down in tens of milliseconds); the bounds
// asserted leave room for a sanitizer build on a loaded machine.
TEST_F(ListAccessibilityTest, HundredThousandRowsWithTheReaderListening)
{
    for (const int count : {10000, 100000})
    {
        clearList();
        m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
        pump();
        for (int i = 0; i < count; ++i)
            addDownload({static_cast<uint32_t>(1 + i / 25), "Album", "Piste.flac", 1000,
                         static_cast<uint64_t>(i % 1000), Download::PAUSED});
        const auto start = std::chrono::steady_clock::now();
        m_window->refreshDownloads(MainWindow::VIEW_EXPANDED);
        m_window->list()->GetMainWindow()->Update();
        const double readyMs = millisecondsSince(start);
        const long rows = m_window->list()->GetItemCount();
        ASSERT_EQ(rows, count + count / 25);

        wxWindow* rowsWindow = m_window->list()->GetMainWindow();
        rowsWindow->SetFocus();
        m_window->list()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        pump();
        const double endMs = pressMs(rowsWindow, WXK_END);
        EXPECT_EQ(m_window->list()->GetFocusedItem(), rows - 1);
        pressMs(rowsWindow, WXK_HOME);
        double pageDownMs = 0;
        for (int i = 0; i < 10; ++i)
            pageDownMs = std::max(pageDownMs, pressMs(rowsWindow, WXK_PAGEDOWN));
        printf("%d items (%ld rows): ready %.0f ms, End %.1f ms, Page Down %.1f ms (slowest of 10)\n", count, rows,
               readyMs, endMs, pageDownMs);
        EXPECT_LT(readyMs, count == 10000 ? 10000 : 50000);
        EXPECT_LT(endMs, 2000);
        EXPECT_LT(pageDownMs, 2000);
    }
    // A reader looks at 20 rows of the 104 000: it is answered at once.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> lines = readTree();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("list Liste des téléchargements 104000 ", 0), 0u) << lines[0];
    printf("AT-SPI: the list and 20 rows read in %.0f ms\n", millisecondsSince(start));
}

}  // namespace
