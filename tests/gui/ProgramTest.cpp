// Runs the real program in a window (under Xvfb in the test script) with a fresh
// HOME and its own copy of the executable, so that error.log lands in the test's folder.
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/SettingsSandbox.h"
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
                            "ver_140_installed=1\nunknown_key=5\n" +
                                storeLines());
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
    // The "État" column fills the list: 900 - 200 (web view) - 245 - 130 - 75 - 95 - 15.
    EXPECT_EQ(
        m_program.readHomeFile(".local/share/varlo/Preferences.ini")
            .substr(0, 1000)
            .rfind("[preferences]\n"
                   "save_file_path=" +
                       musicFolder +
                       "\n"
                       "number_downloads=3\nadd_wmp=0\nadd_iTunes=0\niconify=1\nauto_clean=0\nnb_retries=3\n"
                       "main_window_x=100\nmain_window_y=50\nmain_window_width=900\nmain_window_height=700\n"
                       "main_window_state=0\ncol1_width=245\ncol2_width=130\ncol3_width=140\n"
                       "downloads_ini_crash=0\npreferences_ini_crash=0\nuse_proxy=0\nproxy_address=\nproxy_port=8080\n"
                       "ver_140_installed=1\nver_143_installed=1\nver_144_installed=1\nwaiting_delay=0\ndebug=1\n",
                   0),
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
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            "[preferences]\nver_140_installed=1\n" + storeLines());
    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 30));
    ASSERT_EQ(m_program.terminate(SIGINT, 30), 0);
    const std::string log = m_program.log();
    EXPECT_NE(log.find("### Application stopped ###"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(m_program.home() + "/.local/share/varlo/Downloads.ini"));
}

// An error.log that is a FIFO never holds the program: it starts, shows its
// window, and its log goes to standard error after one line that says why.
TEST_F(ProgramTest, LogThatIsAFifoGoesToStandardError)
{
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            "[preferences]\nver_140_installed=1\n" + storeLines());
    const std::string log = m_program.home() + "/.local/share/varlo/error.log";
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    ASSERT_TRUE(m_program.start({}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_program.standardError().find("### Application successfully initialized ###") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string err = m_program.standardError();
    EXPECT_NE(err.find("### Application successfully initialized ###"), std::string::npos) << err;
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    const std::string all = m_program.standardError();
    const std::string why = "varlo: the log " + log + " is not a regular file: its lines go to standard error\n";
    EXPECT_EQ(all.find(why), all.rfind(why)) << all;
    EXPECT_NE(all.find(why), std::string::npos) << all;
    EXPECT_NE(all.find("### Application stopped ###"), std::string::npos) << all;
    struct stat info
    {};
    ASSERT_EQ(stat(log.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// The windows of a process (by _NET_WM_PID), visible ones.
std::set<std::string> windowsOf(pid_t pid, const std::string& scratch)
{
    runCommand({"sh", "-c", "xdotool search --onlyvisible --pid " + std::to_string(pid) + " > '" + scratch + "'"}, 20);
    std::set<std::string> ids;
    std::istringstream in(readWholeFile(scratch));
    for (std::string id; in >> id;)
        ids.insert(id);
    return ids;
}

// A settings folder the user cannot write is no other copy of the program: the
// start says so at once (the folder and what to do), without waiting, and ends in
// order when the message is closed; a second start does the same. Run as nobody,
// with a HOME of its own and a settings folder that belongs to root.
TEST_F(ProgramTest, SettingsFolderThatCannotBeWrittenIsSaidAndTheProgramEnds)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user (nobody)";
    const std::string settings = m_program.home() + "/.local/share/varlo";
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            "[preferences]\nver_140_installed=1\n" + storeLines());
    ASSERT_EQ(runCommand({"chown", "-R", "65534:65534", m_program.home()}), 0);
    ASSERT_EQ(runCommand({"chown", "-R", "0:0", settings}), 0);
    ASSERT_EQ(chmod(settings.c_str(), 0755), 0);
    const std::string wrapper = m_program.root() + "/as-nobody";
    std::ofstream(wrapper) << "#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups -- '"
                           << m_program.root() << "/bin/varlo' \"$@\"\n";
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);
    m_program.useExecutable(wrapper);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(m_program.start({}));
    const pid_t second = m_program.startAnother({});
    ASSERT_GT(second, 0);
    // Never left behind, whatever fails below.
    struct Reaper
    {
        pid_t pid;
        ~Reaper()
        {
            if (pid > 0)
                ProgramRunner::waitForProcess(pid, 0);  // kills and reaps it
        }
    } reaper{second};
    const std::string said = "Cannot write the settings folder " + settings + ": Permission denied";
    auto count = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    const auto deadline = started + std::chrono::seconds(60);
    while (count(m_program.standardError(), said) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string err = m_program.standardError();
    ASSERT_EQ(count(err, said), 2u) << err;
    EXPECT_EQ(err.find("does not answer"), std::string::npos) << err;
    EXPECT_NE(err.find("varlo: the log " + settings + "/error.log cannot be opened for writing (Permission denied)"),
              std::string::npos)
        << err;

    // Each shows its message; closing it ends the process.
    const std::string scratch = m_program.root() + "/windows";
    for (pid_t pid : {m_program.pid(), second})
    {
        std::set<std::string> boxes;
        const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((boxes = windowsOf(pid, scratch)).empty() && std::chrono::steady_clock::now() < shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(boxes.size(), 1u) << "no message of process " << pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runCommand({"xdotool", "windowfocus", "--sync", *boxes.begin()}, 10);
        runCommand({"xdotool", "key", "Return"}, 10);
    }
    EXPECT_NE(m_program.waitForExit(30), -1) << "the first start did not end";
    EXPECT_NE(ProgramRunner::waitForProcess(second, 30), -1) << "the second start did not end";
    reaper.pid = 0;  // reaped
    EXPECT_FALSE(fs::exists(settings + "/Downloads.ini"));
    EXPECT_FALSE(fs::exists(settings + "/varlo.lock"));
}

}  // namespace
