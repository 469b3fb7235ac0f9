// The download list as a screen reader reads it: the program's accessibility tree
// over AT-SPI (a private session bus, with the accessibility bus it starts), read
// by a separate client as Orca would. Run under dbus-run-session by its own test
// entry (tests/CMakeLists.txt); skipped elsewhere.
#include <unistd.h>

#include <atomic>
#include <chrono>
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
