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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WindowTestEnv.h"
#include "support/ProgramRunner.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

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
    EXPECT_EQ(rowLine(lines, 0), "row 0|Beta||expandable,expanded,showing|Beta;;;|");
    EXPECT_EQ(rowLine(lines, 1), "row 1|c.flac|0.1 Mo, 0 %, En attente|showing|c.flac;0.1 Mo;0 %;En attente|0");
    EXPECT_EQ(rowLine(lines, 3),
              "row 3|a.flac|0.1 Mo, 25 %, Suspendu|selected,showing|a.flac;0.1 Mo;25 %;Suspendu|25");
    EXPECT_EQ(rowLine(lines, 4),
              "row 4|b.flac|0.1 Mo, 100 %, Terminé|showing|b.flac;0.1 Mo;100 %;Terminé|100");

    // Folded, the order is still a parent, no longer expanded; its files are gone.
    m_window->collapseExpand(true, 0);
    lines = readTree();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(std::string("list Liste des téléchargements 4 "), 0), 0u) << lines[0];
    EXPECT_EQ(rowLine(lines, 0), "row 0|Beta||expandable,showing|Beta;;;|");
    EXPECT_EQ(rowLine(lines, 1).rfind("row 1|Alpha|", 0), 0u) << rowLine(lines, 1);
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
            addDownload({static_cast<uint32_t>(1 + i / 25), "Album", "Piste.flac", 1000, static_cast<uint64_t>(i % 1000),
                         Download::PAUSED});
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
