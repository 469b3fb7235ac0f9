// The whole program (openbox on an Xvfb screen of the test's own) with a list of
// 100,000 finished downloads, asked to add them all to the music library: while
// they are queued the program keeps answering, and a quit (SIGTERM, or Ctrl+Q in
// the progress window) ends the queueing and the program in order.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/ScreenWindows.h"
#include "support/UnixPeer.h"

namespace fs = boost::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const int kItems = 100000;

// What a quit may take. The goal, met by an optimised build, is 3 s at 100,000
// items; a sanitizer build needs several times longer for the list's own close
// (writing and deleting 100,000 items), whatever the music library does.
#ifdef VARLO_SLOW_TEST_BUILD
const long long kQuitMs = 30000;
#else
const long long kQuitMs = 3000;
#endif

long long msSince(SteadyClock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

class MusicLibraryProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ready()) << "Xvfb with openbox did not start";
        m_program.prepare(VARLO_BINARY_DIR);
        m_program.setEnvironment("DISPLAY", m_screen.display());
        m_program.setEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_program.root() + "/no-bus");
        m_program.setEnvironment("NO_AT_BRIDGE", "1");
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                                "[preferences]\nver_140_installed=1\nver_144_installed=1\nadd_iTunes=0\n"
                                "main_window_x=60\nmain_window_y=50\nmain_window_width=900\nmain_window_height=700\n");
        // 100 orders of 1,000 finished files each, which the music library may take.
        std::ostringstream list;
        for (int i = 0; i < kItems; ++i)
            list << "[" << i << "]\ncommande_numero=" << 100 + i / 1000 << "\ncommande_nom=Commande " << i / 1000
                 << "\nnom=" << i << " Piste.flac\ntaille=10\nurl=http://127.0.0.1:9/f/" << i
                 << ".flac\ntaille_effectuee=10\nuser_state=4\najoutable_iTunes_mac=1\n";
        m_program.writeHomeFile(".local/share/varlo/Downloads.ini", list.str());
        fs::last_write_time(settings("Downloads.ini"), std::time(nullptr) - 60);
        m_started = std::time(nullptr);
    }

    std::string settings(const std::string& name) const { return m_program.home() + "/.local/share/varlo/" + name; }

    // Starts the program, turns the music library on in "Préférences" and answers
    // Yes to queueing every finished download; the progress window's id.
    std::string startQueueing()
    {
        EXPECT_TRUE(m_program.start({}));
        EXPECT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 400)) << m_program.log();
        m_main = screen::waitForWindow("Downloader Varlo", screen::Role::Main, 60s);
        if (m_main.empty())
            return std::string();
        runCommand({"xdotool", "windowactivate", "--sync", m_main}, 20);
        runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+p"}, 20);
        const std::string options = screen::waitForWindow("Préférences", screen::Role::Modal, 60s);
        if (options.empty() || !screen::waitForFrame(options, 30s))
            return std::string();
        screen::activate(options);
        // From the folder field to "Ajouter à la bibliothèque d'iTunes": the browse
        // button, four spin controls (the Windows Media Player box is disabled).
        for (int i = 0; i < 6; ++i)
            runCommand({"xdotool", "key", "--clearmodifiers", "Tab"}, 20);
        runCommand({"xdotool", "key", "--clearmodifiers", "space"}, 20);
        runCommand({"xdotool", "key", "--clearmodifiers", "alt+o"}, 20);
        const std::string question = screen::waitForWindow("Ajout à iTunes", screen::Role::Modal, 60s);
        if (question.empty())
            return std::string();
        screen::activate(question);
        runCommand({"xdotool", "key", "--clearmodifiers", "Return"}, 20);  // Oui is the default
        return screen::waitForWindow("Downloader Varlo", screen::Role::Modal, 60s, {m_main});
    }

    // The program ends within kQuitMs of `since`, in order, its list written, and the
    // queueing was cut short rather than waited for.
    void expectOrderlyEnd(SteadyClock::time_point since, const char* what)
    {
        const int status = m_program.waitForExit(120);
        const long long took = msSince(since);
        std::printf("%s during the queueing of %d items: the program ended in %lld ms\n", what, kItems, took);
        RecordProperty("quit_ms", static_cast<int>(took));
        EXPECT_EQ(status, 0) << m_program.log();
        EXPECT_LT(took, kQuitMs) << m_program.log();
        const std::string log = m_program.log();
        EXPECT_NE(log.find("### Application stopped ###"), std::string::npos) << log;
        const size_t cut = log.find("Music library queueing cancelled at ");
        EXPECT_NE(cut, std::string::npos) << log;
        if (cut != std::string::npos)
            std::printf("%s\n", log.substr(cut, log.find('\n', cut) - cut).c_str());
        EXPECT_GE(fs::last_write_time(settings("Downloads.ini")), m_started);
        EXPECT_EQ(log.find("did not end in time"), std::string::npos) << log;
    }

    ManagedScreen m_screen;
    ProgramRunner m_program;
    std::string m_main;
    std::time_t m_started = 0;
};

// While the 100,000 items are queued, a second launch's command is answered at
// once (the GUI thread is in its event loop); then SIGTERM ends everything.
TEST_F(MusicLibraryProgramTest, AnswersWhileQueueingAndSigtermEndsIt)
{
    const std::string progress = startQueueing();
    ASSERT_FALSE(progress.empty()) << "no progress window\n" << m_program.log();

    UnixPeer peer(settings("DL.sock"));
    ASSERT_TRUE(peer.connected);
    const auto sent = SteadyClock::now();
    peer.send(handOverFrame("ADD_VLO") + handOverFrame(""));
    EXPECT_EQ(peer.answer(2000), 0x06) << "no answer within 2 s while queueing";
    std::printf("a hand-over answered in %lld ms while queueing\n", msSince(sent));
    // Still queueing: the answer came from the middle of the walk.
    EXPECT_EQ(m_program.log().find("Music library queueing done"), std::string::npos) << m_program.log();

    const auto asked = SteadyClock::now();
    kill(m_program.pid(), SIGTERM);
    expectOrderlyEnd(asked, "SIGTERM");
}

// Ctrl+Q with the progress window focused: it ends as cancelled and the program
// closes in order, as a quit from the system does.
TEST_F(MusicLibraryProgramTest, CtrlQInTheProgressWindowQuits)
{
    const std::string progress = startQueueing();
    ASSERT_FALSE(progress.empty()) << "no progress window\n" << m_program.log();
    screen::activate(progress);

    const auto asked = SteadyClock::now();
    ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, 10), 0);
    expectOrderlyEnd(asked, "Ctrl+Q");
    EXPECT_NE(m_program.log().find("Quit asked from a dialog"), std::string::npos) << m_program.log();
}

}  // namespace
