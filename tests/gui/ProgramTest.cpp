// Runs the real program in a window (under Xvfb in the test script) with a fresh
// HOME and its own copy of the executable, so that error.log lands in the test's folder.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;

namespace {

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program.prepare(VARLO_BINARY_DIR);
        m_store.respond(TestHttpServer::Response::text("[maj]\nupdate=false\n"));
    }
    // The update check of every start goes to a stand-in store on loopback.
    std::string storeLines() const
    {
        return "debug=1\ndebug_url_update=" + m_store.url("/maj/") + "\ndebug_url_report=" + m_store.url("/suivi/") +
               "\n";
    }
    TestHttpServer m_store;
    ProgramRunner m_program;
};

TEST_F(ProgramTest, StartsAndStopsInOrderOnSigterm)
{
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            "[other]\nnb_retries=1\n[preferences]\nnumber_downloads=9\nadd_iTunes=yes\n"
                            "ver_140_installed=1\nunknown_key=5\n" + storeLines());
    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 30));
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);

    const std::vector<std::string> expected{
        "### Application launched (Downloader Varlo, 1.4.4 (",
        "Read preferences",
        "Check waiting delay",
        "Check application directory",
        "Check old version",
        "Try to connect to localhost",
        "Check URI protocol",
        "Write Flash application cookie",
        "Check associations",
        "Install URI event handler",
        "### Application successfully initialized ###",
        "### Application stopping ###",
        "### Application stopped ###",
    };
    const std::vector<std::string> lines = m_program.logBodies();
    ASSERT_EQ(lines.size(), expected.size()) << m_program.log();
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];

    const std::string musicFolder = m_program.home() + "/Music/Varlo";
    // The "État" column fills the list: 900 - 200 (web view) - 415 - 130 - 15.
    EXPECT_EQ(m_program.readHomeFile(".local/share/varlo/Preferences.ini").substr(0, 1000).rfind(
                  "[preferences]\n"
              "save_file_path=" + musicFolder + "\n"
              "number_downloads=3\nadd_wmp=0\nadd_iTunes=0\niconify=1\nauto_clean=0\nnb_retries=3\n"
              "main_window_x=100\nmain_window_y=50\nmain_window_width=900\nmain_window_height=700\n"
              "main_window_state=0\ncol1_width=415\ncol2_width=130\ncol3_width=140\n"
              "downloads_ini_crash=0\npreferences_ini_crash=0\nuse_proxy=0\nproxy_address=\nproxy_port=8080\n"
              "ver_140_installed=1\nver_143_installed=1\nver_144_installed=1\nwaiting_delay=0\ndebug=1\n", 0),
              0u);
    EXPECT_TRUE(fs::is_directory(musicFolder));
}

// A first start, with no settings folder yet: the log is in the settings folder
// (never beside the executable) and holds the lines written before the
// preferences were read.
TEST_F(ProgramTest, FirstStartLogsFromTheFirstLineInTheSettingsFolder)
{
    ASSERT_FALSE(fs::exists(m_program.home() + "/.local/share/varlo"));
    m_program.writeHomeFile(".local/share/.keep", "");
    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 30));
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    const std::vector<std::string> lines = m_program.logBodies();
    ASSERT_GE(lines.size(), 2u) << m_program.log();
    EXPECT_EQ(lines[0].rfind("### Application launched (Downloader Varlo, 1.4.4 (", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "Read preferences");
    EXPECT_FALSE(fs::exists(m_program.root() + "/bin/error.log"));
}

// Without a display the program says so on standard error and fails.
TEST_F(ProgramTest, MissingDisplayIsSaidOnStandardError)
{
    m_program.setEnvironment("DISPLAY", ":4711");
    m_program.setEnvironment("WAYLAND_DISPLAY", "");
    m_program.setEnvironment("GDK_BACKEND", "x11");
    ASSERT_TRUE(m_program.start({}));
    const int status = m_program.waitForExit(30);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);  // it ended by itself
    EXPECT_NE(m_program.standardError().find("cannot open display :4711"), std::string::npos)
        << m_program.standardError();
}

TEST_F(ProgramTest, SigintAlsoStopsInOrder)
{
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini", "[preferences]\nver_140_installed=1\n" + storeLines());
    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 30));
    ASSERT_EQ(m_program.terminate(SIGINT, 30), 0);
    const std::string log = m_program.log();
    EXPECT_NE(log.find("### Application stopped ###"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(m_program.home() + "/.local/share/varlo/Downloads.ini"));
}

}  // namespace
