// The whole program under a window manager (openbox on an Xvfb screen of the
// test's own) at the moments a person meets: closing the window or quitting while
// a store link's order is on its way from a slow store, a quit from the system with
// a question or a failure box open, and the window's place across starts. Every
// quit ends the program within 3 seconds, in order, with the list and the settings written.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <gio/gio.h>

#include "FakeStatusNotifierWatcher.h"
#include "support/ProgramRunner.h"
#include "support/ScreenWindows.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

class AwkwardMomentsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ready()) << "Xvfb with openbox did not start";
        m_program.prepare(VARLO_BINARY_DIR);
        m_program.setEnvironment("DISPLAY", m_screen.display());
        m_store.setHandler([this](const TestHttpServer::Request& request) {
            if (request.path.rfind("/vlo/", 0) == 0)
            {
                // A store that takes 8 seconds to send the order.
                Response order = Response::text("[commande]\nnumero=9\nnom=Lent\n[f]\nnom=f.flac\ntaille=10\n");
                order.delayMs = 8000;
                return order;
            }
            if (request.path.rfind("/maj/", 0) == 0)
                return m_silentUpdate ? Response::silence() : Response::text(m_updateAnswer);
            if (request.path == "/f/silent.flac")
                return Response::silence();
            return Response::text("", 404);
        });
        const std::string store = m_store.url("");
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                                "[preferences]\nver_140_installed=1\ndebug=1\nmain_window_x=60\nmain_window_y=50\n"
                                "main_window_width=900\nmain_window_height=700\n"
                                "debug_vlo_url=" +
                                    store +
                                    "/vlo/%s/%s\n"
                                    "debug_url_update=" +
                                    store +
                                    "/maj/\n"
                                    "debug_url_report=" +
                                    store + "/suivi/\n");
        m_program.writeHomeFile(".local/share/varlo/Downloads.ini",
                                "[0]\ncommande_numero=12\ncommande_nom=Gardé\nnom=piste.flac\ntaille=10\n"
                                "url=" +
                                    store + "/f/piste.flac\ntaille_effectuee=10\nuser_state=4\n");
        for (const char* name : {"Downloads.ini", "Preferences.ini"})
            fs::last_write_time(settings(name), std::time(nullptr) - 60);
        m_started = std::time(nullptr);
    }

    std::string settings(const std::string& name) const { return m_program.home() + "/.local/share/varlo/" + name; }

    // Starts the program and waits for its main window; its id.
    std::string startAndFindMainWindow()
    {
        EXPECT_TRUE(m_program.start({}));
        EXPECT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 60)) << m_program.log();
        const std::string id = screen::waitForWindow("Downloader Varlo", screen::Role::Main, 30s);
        EXPECT_FALSE(id.empty()) << "no main window";
        return id;
    }

    // Waits for a dialog of the program (a question, a box, a progress window) other
    // than those known; its id, or empty.
    static std::string waitForDialog(const std::string& title, const std::set<std::string>& known = {})
    {
        return screen::waitForWindow(title, screen::Role::Dialog, 30s, known);
    }
    // The same for a modal dialog (a question or a message box).
    static std::string waitForModal(const std::string& title, const std::set<std::string>& known = {})
    {
        return screen::waitForWindow(title, screen::Role::Modal, 30s, known);
    }

    // A second start hands the store link over; the order is then on its way.
    void handOverSlowStoreLink()
    {
        const pid_t second = m_program.startAnother({"varlo:download:vlo:A:B"});
        ASSERT_GT(second, 0);
        EXPECT_EQ(ProgramRunner::waitForProcess(second, 60), 0);
        ASSERT_TRUE(m_store.waitForRequests(1, 30000));
        ASSERT_TRUE(eventually(
            [&] {
                for (const TestHttpServer::Request& request : m_store.requests())
                    if (request.path == "/vlo/A/B")
                        return true;
                return false;
            },
            30s));
    }

    // The program ends within 3 seconds of `since`, in order, with both files written.
    void expectOrderlyEndWithin3s(SteadyClock::time_point since)
    {
        const int status = m_program.waitForExit(30);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since);
        // The figure of each state, for comparing one build's quit with another's.
        std::printf("quit took %lld ms\n", static_cast<long long>(took.count()));
        EXPECT_EQ(status, 0) << m_program.log();
        EXPECT_LT(took.count(), 3000) << m_program.log();
        const std::string log = m_program.log();
        EXPECT_NE(log.find("### Application stopping ###"), std::string::npos) << log;
        EXPECT_NE(log.find("### Application stopped ###"), std::string::npos) << log;
        // Both written by this run (the fixture's files are older).
        for (const char* name : {"Downloads.ini", "Preferences.ini"})
            EXPECT_GE(fs::last_write_time(settings(name)), m_started) << name;
        EXPECT_NE(readWholeFile(settings("Preferences.ini")).find("main_window_width="), std::string::npos);
        // Nothing of the cut fetch stays behind.
        EXPECT_EQ(readWholeFile(settings("Downloads.ini")).find("commande_numero=9"), std::string::npos);
    }

    ManagedScreen m_screen;
    ProgramRunner m_program;
    TestHttpServer m_store;
    std::string m_updateAnswer = "[maj]\nupdate=false\n";
    // The update check's answer never comes.
    bool m_silentUpdate = false;
    std::time_t m_started = 0;
};

TEST_F(AwkwardMomentsTest, CloseBoxWhileAHandedOverStoreLinkIsFetched)
{
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    handOverSlowStoreLink();
    const std::string progress = waitForDialog("Downloader Varlo", {main});
    ASSERT_FALSE(progress.empty()) << "no progress window";

    const auto asked = SteadyClock::now();
    ASSERT_EQ(runCommand({"wmctrl", "-i", "-c", screen::hexId(main)}), 0);
    expectOrderlyEndWithin3s(asked);
}

class CtrlQDuringAFetch : public AwkwardMomentsTest, public ::testing::WithParamInterface<bool>
{};

// Ctrl+Q with the progress window focused, or with the main window focused.
TEST_P(CtrlQDuringAFetch, EndsTheFetchAndTheProgramAtOnce)
{
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    handOverSlowStoreLink();
    const std::string progress = waitForDialog("Downloader Varlo", {main});
    ASSERT_FALSE(progress.empty()) << "no progress window";

    screen::activate(GetParam() ? progress : main);
    const auto asked = SteadyClock::now();
    ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, 10), 0);
    expectOrderlyEndWithin3s(asked);
}

INSTANTIATE_TEST_SUITE_P(FocusedWindow, CtrlQDuringAFetch, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ProgressWindow" : "MainWindow";
                         });

// The engine's threads waiting on servers that never answer: a download whose
// server accepted and says nothing, the update check's store the same. A quit from
// the system and the window's close box each end the program within 3 seconds.
struct WaitingState
{
    const char* name;
    bool download;  // else the update check waits
    bool sigterm;   // else the window's close box
};

void PrintTo(const WaitingState& state, std::ostream* out)
{
    *out << state.name;
}

class QuitWhileAThreadWaits : public AwkwardMomentsTest, public ::testing::WithParamInterface<WaitingState>
{};

TEST_P(QuitWhileAThreadWaits, EndsWithin3s)
{
    const std::string path = GetParam().download ? "/f/silent.flac" : "/maj/";
    if (GetParam().download)
    {
        // A list saved by this version is read back, not dropped as an old one.
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                                readWholeFile(settings("Preferences.ini")) + "ver_144_installed=1\n");
        fs::last_write_time(settings("Preferences.ini"), std::time(nullptr) - 60);
        m_program.writeHomeFile(".local/share/varlo/Downloads.ini",
                                "[0]\ncommande_numero=12\ncommande_nom=Gardé\nnom=silent.flac\ntaille=100000\n"
                                "url=" +
                                    m_store.url("/f/silent.flac") + "\ntaille_effectuee=0\nuser_state=0\nfile_id=f1\n");
    }
    else
    {
        m_silentUpdate = true;
    }
    fs::last_write_time(settings("Downloads.ini"), std::time(nullptr) - 60);
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    ASSERT_TRUE(eventually(
        [&] {
            for (const TestHttpServer::Request& request : m_store.requests())
                if (request.path.rfind(path, 0) == 0)
                    return true;
            return false;
        },
        30s))
        << "nothing asked for " << path << "\n"
        << m_program.log();

    const auto asked = SteadyClock::now();
    if (GetParam().sigterm)
        kill(m_program.pid(), SIGTERM);
    else
        ASSERT_EQ(runCommand({"wmctrl", "-i", "-c", screen::hexId(main)}), 0);
    expectOrderlyEndWithin3s(asked);
    if (GetParam().download)
    {
        EXPECT_NE(readWholeFile(settings("Downloads.ini")).find("nom=silent.flac"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(States, QuitWhileAThreadWaits,
                         ::testing::Values(WaitingState{"DownloadSigterm", true, true},
                                           WaitingState{"DownloadCloseBox", true, false},
                                           WaitingState{"UpdateCheckSigterm", false, true},
                                           WaitingState{"UpdateCheckCloseBox", false, false}),
                         [](const ::testing::TestParamInfo<WaitingState>& info) { return info.param.name; });

TEST_F(AwkwardMomentsTest, SigtermWithTheNewVersionQuestionOpen)
{
    m_updateAnswer =
        "[maj]\nupdate=true\nversion=99000000\ncommentaire=Test\nurl=" + m_store.url("/paquets/v.tar.gz") + "\n";
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    // The question is modal: once it is mapped, the program is in its modal loop.
    ASSERT_FALSE(waitForModal("Downloader Varlo").empty()) << "no question";

    const auto asked = SteadyClock::now();
    kill(m_program.pid(), SIGTERM);
    expectOrderlyEndWithin3s(asked);
}

TEST_F(AwkwardMomentsTest, SigtermWithTheInstallFailureBoxOpen)
{
    // The package is missing: the update fails and says so in a box.
    m_updateAnswer =
        "[maj]\nupdate=true\nversion=99000000\ncommentaire=Test\nurl=" + m_store.url("/paquets/v.tar.gz") + "\n";
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    const std::string question = waitForModal("Downloader Varlo");
    ASSERT_FALSE(question.empty()) << "no question";
    screen::activate(question);
    runCommand({"xdotool", "key", "Return"}, 10);
    ASSERT_TRUE(m_program.waitForLog("Installation failed", 30)) << m_program.log();
    // The box is modal, the install's progress window (which may still be going) is not.
    ASSERT_FALSE(waitForModal("Downloader Varlo", {question}).empty()) << "no failure box";

    const auto asked = SteadyClock::now();
    kill(m_program.pid(), SIGTERM);
    expectOrderlyEndWithin3s(asked);
}

// "Réinitialiser tout", Yes: the program ends in order, and the one it starts again
// takes over once the old one let go of the settings folder (it used to find the old
// one still there and give up), with a fresh list.
TEST_F(AwkwardMomentsTest, ResetStartsTheProgramAgainOnceTheOldOneEnded)
{
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    screen::activate(main);
    ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+p"}, 10), 0);
    const std::string options = waitForModal("Préférences");
    ASSERT_FALSE(options.empty()) << "no options dialog";
    // Placed by the window manager: clicks land where its buttons are drawn.
    ASSERT_TRUE(screen::waitForFrame(options, 30s));
    screen::activate(options);
    // "Réinitialiser tout" is the second button of the bottom row.
    const std::string geometry = m_program.root() + "/geometry";
    runCommand({"sh", "-c", "xdotool getwindowgeometry --shell " + options + " > '" + geometry + "'"}, 10);
    const std::string shell = readWholeFile(geometry);
    const size_t at = shell.find("HEIGHT=");
    ASSERT_NE(at, std::string::npos) << shell;
    const int height = std::atoi(shell.c_str() + at + 7);
    runCommand({"xdotool", "mousemove", "--window", options, "183", std::to_string(height - 31), "click", "1"}, 10);
    const std::string question = waitForModal("Réinitialisation");
    ASSERT_FALSE(question.empty()) << "no question";
    screen::activate(question);
    ASSERT_EQ(runCommand({"xdotool", "key", "Return"}, 10), 0);  // Oui is the default

    EXPECT_EQ(m_program.waitForExit(30), 0) << m_program.log();
    const std::string log = settings("error.log");
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = readWholeFile(log);
            const size_t second = text.find("### Application launched", text.find("### Application stopped ###"));
            return second != std::string::npos &&
                   text.find("### Application successfully initialized ###", second) != std::string::npos;
        },
        30s))
        << readWholeFile(log);
    const std::string text = readWholeFile(log);
    EXPECT_EQ(text.find("ne répond pas"), std::string::npos);
    EXPECT_EQ(text.find("Another instance holds the settings folder"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(settings("Downloads.ini")));  // the list was reset
    // The new process is no child of this test: it ends by its own channel's rules.
    const pid_t started = processRunning(m_program.root() + "/bin/varlo");
    ASSERT_GT(started, 0);
    kill(started, SIGTERM);
    EXPECT_TRUE(eventually([&] { return kill(started, 0) != 0; }, 10s));
}

// Under a window manager the size stored at the close is the size restored at the
// next start: three starts and closes keep 900 x 700.
TEST_F(AwkwardMomentsTest, StoredWindowSizeStaysTheSameAcrossStarts)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        const std::string main = startAndFindMainWindow();
        ASSERT_FALSE(main.empty());
        // The frame's size reaches the program before the close request (X keeps the
        // order of events): the size stored is the one without the frame.
        ASSERT_TRUE(screen::waitForFrame(main, 30s));
        ASSERT_EQ(runCommand({"wmctrl", "-i", "-c", screen::hexId(main)}), 0);
        ASSERT_EQ(m_program.waitForExit(30), 0);
        const std::string prefs = readWholeFile(settings("Preferences.ini"));
        EXPECT_NE(prefs.find("main_window_width=900\n"), std::string::npos) << prefs;
        EXPECT_NE(prefs.find("main_window_height=700\n"), std::string::npos) << prefs;
    }
}

// A list cut in its last item: the program keeps a copy before anything else,
// says so once in a box, starts with the items it could read, and the list it
// writes at the end has no cut item while the copy keeps the bytes as they were.
TEST_F(AwkwardMomentsTest, CutListIsToldOnceAndKeptAside)
{
    const std::string cut =
        readWholeFile(settings("Downloads.ini")) + "[1]\ncommande_numero=12\ncommande_nom=Gardé\nnom=10 Chans";
    m_program.writeHomeFile(".local/share/varlo/Downloads.ini", cut);
    // Not the first start of this version, which would discard the list.
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            readWholeFile(settings("Preferences.ini")) + "ver_144_installed=1\n");
    ASSERT_TRUE(m_program.start({}));
    const std::string notice = screen::waitForWindow("Liste des téléchargements endommagée", screen::Role::Modal, 60s);
    ASSERT_FALSE(notice.empty()) << m_program.log();
    std::vector<std::string> copies;
    for (fs::directory_iterator it(settings("")), end; it != end; ++it)
        if (it->path().filename().string().rfind("Downloads.ini.damaged-", 0) == 0)
            copies.push_back(it->path().string());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readWholeFile(copies[0]), cut);
    EXPECT_NE(m_program.log().find("Damaged download list: 1 items not read, copy " + copies[0]), std::string::npos);

    screen::activate(notice);
    runCommand({"xdotool", "key", "Return"}, 10);
    const std::string main = screen::waitForWindow("Downloader Varlo", screen::Role::Main, 30s);
    ASSERT_FALSE(main.empty()) << m_program.log();
    // Framed first: the size stored at the close is the one without the frame.
    ASSERT_TRUE(screen::waitForFrame(main, 30s));
    ASSERT_EQ(runCommand({"wmctrl", "-i", "-c", screen::hexId(main)}), 0);
    ASSERT_EQ(m_program.waitForExit(30), 0) << m_program.log();

    const std::string saved = readWholeFile(settings("Downloads.ini"));
    EXPECT_NE(saved.find("nom=piste.flac"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("10 Chans"), std::string::npos) << saved;
    EXPECT_EQ(readWholeFile(copies[0]), cut);
}

}  // namespace

namespace {

// A modal dialog of the program and how a person opens it from the main window.
struct DialogCase
{
    const char* name;
    const char* title;
    std::function<void(AwkwardMomentsTest&, const std::string& main)> open;
};

}  // namespace

class CtrlQInADialog : public AwkwardMomentsTest, public ::testing::WithParamInterface<int>
{
protected:
    void pressKeys(const std::string& window, const std::vector<std::string>& keys)
    {
        runCommand({"xdotool", "windowactivate", "--sync", window}, 10);
        for (const std::string& key : keys)
        {
            ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", key}, 10), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    // Clicks the options dialog's "Avancé..." button, the first of its bottom row.
    void clickAdvanced(const std::string& options)
    {
        const std::string geometry = m_program.root() + "/geometry";
        runCommand({"sh", "-c", "xdotool getwindowgeometry --shell " + options + " > '" + geometry + "'"}, 10);
        const std::string shell = readWholeFile(geometry);
        const size_t at = shell.find("HEIGHT=");
        ASSERT_NE(at, std::string::npos) << shell;
        const int height = std::atoi(shell.c_str() + at + 7);
        runCommand({"xdotool", "mousemove", "--window", options, "50", std::to_string(height - 31), "click", "1"}, 10);
    }

public:
    static const DialogCase kCases[];
};

const DialogCase CtrlQInADialog::kCases[] = {
    {"Preferences", "Préférences",
     [](AwkwardMomentsTest& test, const std::string& main) {
         static_cast<CtrlQInADialog&>(test).pressKeys(main, {"ctrl+p"});
     }},
    {"Advanced", "Avancé",
     [](AwkwardMomentsTest& test, const std::string& main) {
         CtrlQInADialog& self = static_cast<CtrlQInADialog&>(test);
         self.pressKeys(main, {"ctrl+p"});
         const std::string options = waitForModal("Préférences");
         ASSERT_FALSE(options.empty()) << "no options dialog";
         // Placed by the window manager: the click lands where its button is drawn.
         ASSERT_TRUE(screen::waitForFrame(options, 30s));
         screen::activate(options);
         self.clickAdvanced(options);
     }},
    {"About", "À propos de Downloader Varlo",
     [](AwkwardMomentsTest& test, const std::string& main) {
         static_cast<CtrlQInADialog&>(test).pressKeys(main, {"alt+a", "p"});
     }},
    // GTK's own file choosers: "Fichier > Ouvrir une commande…", and the folder
    // chooser of the options dialog (its button follows the folder's field).
    {"OpenOrder", "Ouvrir une commande",
     [](AwkwardMomentsTest& test, const std::string& main) {
         static_cast<CtrlQInADialog&>(test).pressKeys(main, {"ctrl+o"});
     }},
    {"PreferencesFolder", "Dossier d'enregistrement des fichiers",
     [](AwkwardMomentsTest& test, const std::string& main) {
         CtrlQInADialog& self = static_cast<CtrlQInADialog&>(test);
         self.pressKeys(main, {"ctrl+p"});
         const std::string options = waitForModal("Préférences");
         ASSERT_FALSE(options.empty()) << "no options dialog";
         ASSERT_TRUE(screen::waitForFrame(options, 30s));
         self.pressKeys(options, {"Tab", "space"});
     }},
};

// Ctrl+Q in a modal dialog: the dialog ends as cancelled and the program closes in
// order within 3 seconds, as a quit from the system does.
TEST_P(CtrlQInADialog, EndsTheDialogAndTheProgram)
{
    const DialogCase& dialog = kCases[GetParam()];
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    dialog.open(*this, main);
    const std::string shown = waitForModal(dialog.title);
    ASSERT_FALSE(shown.empty()) << "no dialog " << dialog.title << "\n" << m_program.log();
    ASSERT_TRUE(screen::waitForFrame(shown, 30s));
    screen::activate(shown);

    const auto asked = SteadyClock::now();
    ASSERT_EQ(runCommand({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, 10), 0);
    expectOrderlyEndWithin3s(asked);
    EXPECT_NE(m_program.log().find("Quit asked from a dialog"), std::string::npos) << m_program.log();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, CtrlQInADialog, ::testing::Range(0, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(CtrlQInADialog::kCases[info.param].name);
                         });

namespace {

// The window's _NET_WM_STATE as xprop prints it.
std::string windowState(const std::string& root, const std::string& window)
{
    const std::string file = root + "/state";
    runCommand({"sh", "-c", "xprop -id " + window + " _NET_WM_STATE > '" + file + "' 2>&1"}, 10);
    return readWholeFile(file);
}

// The windows the window manager lists (wmctrl -l), in hexadecimal.
std::string managedWindows(const std::string& root)
{
    const std::string file = root + "/managed";
    runCommand({"sh", "-c", "wmctrl -l > '" + file + "' 2>&1"}, 10);
    return readWholeFile(file);
}

bool windowVisible(const std::string& root, const std::string& window)
{
    const std::string file = root + "/visible";
    runCommand({"sh", "-c", "xdotool search --onlyvisible --name 'Downloader Varlo' > '" + file + "' 2>/dev/null"}, 10);
    std::istringstream in(readWholeFile(file));
    for (std::string id; in >> id;)
        if (id == window)
            return true;
    return false;
}

// The labels of a dbusmenu layout's children.
std::vector<std::string> menuLabels(GVariant* answer)
{
    std::vector<std::string> labels;
    GVariant* layout = g_variant_get_child_value(answer, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i)
    {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        GVariant* properties = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label))
            labels.push_back(label);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return labels;
}

}  // namespace

// A session with a StatusNotifier host (a watcher that says one displays its items):
// the program's icon is an item there, with the program's own picture and the menu
// "Restaurer" / "Quitter"; minimised, the window waits in it, a click brings it
// back, and "Quitter" ends the program in order.
TEST_F(AwkwardMomentsTest, TrayIsAStatusNotifierItemWhereTheSessionHasAHost)
{
    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.ready());
    m_program.setEnvironment("DBUS_SESSION_BUS_ADDRESS", watcher.address());
    m_program.setEnvironment("NO_AT_BRIDGE", "1");
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    const std::string item = watcher.waitForItem(30000);
    ASSERT_FALSE(item.empty()) << "no item registered\n" << m_program.log();

    const char* const itemInterface = "org.kde.StatusNotifierItem";
    GVariant* id = watcher.property(item, "/StatusNotifierItem", itemInterface, "Id");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(g_variant_get_string(id, nullptr), "varlo");
    g_variant_unref(id);
    GVariant* name = watcher.property(item, "/StatusNotifierItem", itemInterface, "IconName");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(g_variant_get_string(name, nullptr), "varlo");
    g_variant_unref(name);
    // The pixels are the program's blue arrow, not a note: the 32 px picture's edge is blue.
    GVariant* pixmaps = watcher.property(item, "/StatusNotifierItem", itemInterface, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    bool found32 = false;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i)
    {
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
        gsize size = 0;
        const guint8* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
        EXPECT_EQ(size, static_cast<gsize>(width * height * 4));
        if (width == 32 && height == 32 && size == 32 * 32 * 4)
        {
            found32 = true;
            const guint8* pixel = argb + (16 * 32 + 3) * 4;  // left edge, half-way down
            EXPECT_EQ(pixel[0], 255);
            EXPECT_NEAR(pixel[1], 31, 12);
            EXPECT_NEAR(pixel[2], 111, 12);
            EXPECT_NEAR(pixel[3], 235, 12);
        }
        g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
    EXPECT_TRUE(found32);

    GVariant* menuPath = watcher.property(item, "/StatusNotifierItem", itemInterface, "Menu");
    ASSERT_NE(menuPath, nullptr);
    const std::string menu = g_variant_get_string(menuPath, nullptr);
    g_variant_unref(menuPath);
    std::string error;
    GVariant* layout = watcher.call(item, menu, "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    ASSERT_NE(layout, nullptr) << error;
    EXPECT_EQ(menuLabels(layout), (std::vector<std::string>{"_Restaurer", "_Quitter"}));
    g_variant_unref(layout);

    // Minimised, the window leaves the screen for the item; a click on it brings it back.
    ASSERT_EQ(runCommand({"xdotool", "windowminimize", "--sync", main}, 20), 0);
    EXPECT_TRUE(eventually([&] { return !windowVisible(m_program.root(), main); }, 20s));
    GVariant* answer =
        watcher.call(item, "/StatusNotifierItem", itemInterface, "Activate", g_variant_new("(ii)", 0, 0), &error);
    ASSERT_NE(answer, nullptr) << error;
    g_variant_unref(answer);
    EXPECT_TRUE(eventually([&] { return windowVisible(m_program.root(), main); }, 20s));

    // "Quitter" (the second entry) as a panel sends it.
    const auto asked = SteadyClock::now();
    answer = watcher.call(item, menu, "com.canonical.dbusmenu", "Event",
                          g_variant_new("(isvu)", 2, "clicked", g_variant_new_int32(0), 0u), &error);
    ASSERT_NE(answer, nullptr) << error;
    g_variant_unref(answer);
    expectOrderlyEndWithin3s(asked);
}

// No StatusNotifier host and no XEmbed tray (openbox alone): minimising is a normal
// minimise, the window stays in the window manager's list to come back from.
TEST_F(AwkwardMomentsTest, WithoutATrayMinimiseStaysANormalMinimise)
{
    m_program.setEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_program.root() + "/no-bus");
    m_program.setEnvironment("NO_AT_BRIDGE", "1");
    const std::string main = startAndFindMainWindow();
    ASSERT_FALSE(main.empty());
    ASSERT_EQ(runCommand({"xdotool", "windowminimize", "--sync", main}, 20), 0);
    EXPECT_TRUE(eventually(
        [&] { return windowState(m_program.root(), main).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }, 20s))
        << windowState(m_program.root(), main);
    // Still a window the manager lists (a hidden one would have left the list).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(managedWindows(m_program.root()).find(screen::hexId(main).substr(2)), std::string::npos)
        << managedWindows(m_program.root()) << " " << screen::hexId(main);
    const auto asked = SteadyClock::now();
    kill(m_program.pid(), SIGTERM);
    expectOrderlyEndWithin3s(asked);
}
