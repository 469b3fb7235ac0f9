// A real self-update under Xvfb: version 1.4.4 runs in a fresh HOME, the stand-in
// store offers 1.4.5 with a package built and signed here, the user answers OK,
// the new version is installed per user and started; and the ways it must fail.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/ScreenWindows.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;
using namespace std::chrono_literals;

extern char** environ;

namespace {

const std::string kBuild = VARLO_BINARY_DIR;

std::set<std::string> listing(const std::string& folder)
{
    std::set<std::string> names;
    boost::system::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; ++it)
        names.insert(it->path().filename().string());
    return names;
}

class SelfUpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_screen.ready()) << "Xvfb with openbox did not start";
        m_program.prepare(kBuild, "varlo-update-old");
        m_work = m_program.root() + "/work";
        m_tmp = m_program.root() + "/tmp";
        fs::create_directories(m_work);
        fs::create_directories(m_tmp);
        fs::create_directories(m_program.root() + "/fakebin");
        // The first-launch page would open through xdg-open: leave a mark instead.
        std::ofstream(m_program.root() + "/fakebin/xdg-open")
            << "#!/bin/sh\necho \"$@\" >> '" << m_program.root() << "/browser-opened'\n";
        fs::permissions(m_program.root() + "/fakebin/xdg-open", fs::owner_all);
        m_savedPath = std::getenv("PATH");
        m_savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        setenv("PATH", (m_program.root() + "/fakebin:" + m_savedPath).c_str(), 1);
        setenv("TMPDIR", m_tmp.c_str(), 1);  // the program's temporary files land here

        m_installRoot = m_program.home() + "/.local/share/varlo/app";
        m_package = m_work + "/varlo-1.4.5.tar.gz";
        m_store.setHandler([this](const TestHttpServer::Request& request) {
            if (request.path.rfind("/maj/", 0) == 0)
            {
                // The version started after the update hears that it is the latest.
                if (m_checks++ > 0)
                    return Response::text("[maj]\nupdate=false\n");
                return Response::text("[maj]\nupdate=true\nversion=10405000\ncommentaire=Test\nurl=" +
                                      m_store.url("/paquets/varlo-1.4.5.tar.gz") + "\n");
            }
            if (request.path == "/paquets/varlo-1.4.5.tar.gz" && fs::exists(m_package))
                return Response::file(m_package);
            if (request.path == "/paquets/varlo-1.4.5.tar.gz.sig" && fs::exists(m_package + ".sig"))
                return Response::file(m_package + ".sig");
            if (request.path.rfind("/suivi/", 0) == 0)
                return Response::text("OK");
            return Response::text("", 404);
        });
        const std::string store = m_store.url("");
        m_program.writeHomeFile(
            ".local/share/varlo/Preferences.ini",
            "[preferences]\nver_140_installed=0\ncol1_width=333\ncol4_width=70\ncol5_width=80\nnb_retries=5\n"
            "ver_143_installed=1\nver_144_installed=1\ndebug=1\n"
            "debug_url_update=" +
                store +
                "/maj/\n"
                "debug_url_report=" +
                store + "/suivi/generique/\n");
        m_program.writeHomeFile(".local/share/varlo/Downloads.ini",
                                "[0]\ncommande_numero=12\ncommande_nom=Gardé\nnom=piste.flac\ntaille=10\n"
                                "url=" +
                                    store + "/f/piste.flac\ntaille_effectuee=10\nuser_state=4\n");
    }

    void TearDown() override
    {
        if (m_newPid > 0)
        {
            kill(m_newPid, SIGKILL);
            eventually([&] { return kill(m_newPid, 0) != 0; }, 10s);
        }
        setenv("PATH", m_savedPath.c_str(), 1);
        if (m_savedTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", m_savedTmp.c_str(), 1);
    }

    // The package of version 1.4.5: one top folder holding varlo and ressources/.
    void buildPackage(const std::vector<std::string>& extraTarArguments = {})
    {
        const std::string stage = m_work + "/stage";
        fs::create_directories(stage + "/varlo-1.4.5");
        fs::copy_file(kBuild + "/varlo-update-new", stage + "/varlo-1.4.5/varlo", fs::copy_option::overwrite_if_exists);
        copyTree(kBuild + "/ressources", stage + "/varlo-1.4.5/ressources");
        std::vector<std::string> tar{"tar", "-C", stage, "-czPf", m_package};
        tar.insert(tar.end(), extraTarArguments.begin(), extraTarArguments.end());
        tar.push_back("varlo-1.4.5");
        ASSERT_EQ(runCommand(tar), 0);
    }

    void sign(const std::string& keyFile = VARLO_TEST_SIGNING_KEY)
    {
        ASSERT_EQ(runCommand({kBuild + "/varlo-sign", "sign", keyFile, m_package}), 0);
        ASSERT_EQ(fs::file_size(m_package + ".sig"), 64u);
    }

    // Both log places: beside the executable or in the settings folder.
    std::string oldLog() const
    {
        return m_program.log() + readWholeFile(m_program.home() + "/.local/share/varlo/error.log");
    }
    // Both versions write the one log of the settings folder: the new version's lines
    // start with its launch line.
    std::string newLog() const
    {
        const std::string log = readWholeFile(m_program.home() + "/.local/share/varlo/error.log");
        const size_t start = log.find("### Application launched (Downloader Varlo, 1.4.5 (");
        return start == std::string::npos ? std::string() : log.substr(start);
    }

    // Starts 1.4.4 and answers OK to the new-version question.
    void startAndAccept()
    {
        ASSERT_TRUE(m_program.start({}));
        ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 60)) << oldLog();
        const std::string main = screen::waitForWindow("Downloader Varlo", screen::Role::Main, 60s);
        ASSERT_FALSE(main.empty()) << "main window not found";
        // The user made the window smaller this session: the old version keeps that
        // when it gives way to the new one.
        ASSERT_TRUE(screen::waitForFrame(main, 30s));
        runCommand({"xdotool", "windowsize", "--sync", main, "777", "555"});
        // The question: a modal dialog with the program's title, whenever it came.
        const std::string dialog = screen::waitForWindow("Downloader Varlo", screen::Role::Modal, 60s);
        ASSERT_FALSE(dialog.empty()) << oldLog();
        // The picture only: what the user sees once the question is drawn.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        runCommand({"import", "-window", "root", m_work + "/question.png"});
        if (const char* keep = std::getenv("VARLO_SCREENSHOTS"))
            fs::copy_file(m_work + "/question.png", std::string(keep) + "/question.png",
                          fs::copy_option::overwrite_if_exists);
        screen::activate(dialog);
        ASSERT_EQ(runCommand({"xdotool", "key", "Return"}), 0);
        m_question = dialog;
    }

    // Closes the failure message box (the next new window) with OK.
    void dismissFailureMessage()
    {
        // Modal, unlike the install's progress window that may still be closing.
        const std::string box = screen::waitForWindow("Downloader Varlo", screen::Role::Modal, 30s, {m_question});
        ASSERT_FALSE(box.empty()) << oldLog();
        // The picture only: what the user sees once the box is drawn.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        runCommand({"import", "-window", "root", m_work + "/failure.png"});
        if (const char* keep = std::getenv("VARLO_SCREENSHOTS"))
            fs::copy_file(m_work + "/failure.png", std::string(keep) + "/failure.png",
                          fs::copy_option::overwrite_if_exists);
        screen::activate(box);
        runCommand({"xdotool", "key", "Return"});
    }

    void expectFailedAndStillRunning()
    {
        ASSERT_TRUE(eventually([&] { return oldLog().find("Installation failed") != std::string::npos; }, 60s))
            << oldLog();
        dismissFailureMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_TRUE(m_program.running());
        EXPECT_EQ(m_program.waitForExit(0), -1) << "the running version ended";
        const std::string log = oldLog();
        EXPECT_EQ(log.find("Execute new application"), std::string::npos) << log;
        EXPECT_EQ(listing(m_tmp), std::set<std::string>{}) << "temporary file left";
        // Nothing installed: at most the empty install root.
        EXPECT_EQ(listing(m_installRoot), std::set<std::string>{});
        EXPECT_EQ(m_program.terminate(SIGTERM, 30), 0);
        const std::string prefs = m_program.readHomeFile(".local/share/varlo/Preferences.ini");
        EXPECT_NE(prefs.find("waiting_delay=0"), std::string::npos) << prefs;
    }

    // A screen of its own with a window manager: the dialogs are told by their modal state.
    ManagedScreen m_screen;
    ProgramRunner m_program;
    // The store speaks https, as a real one does: its authority is trusted through SSL_CERT_FILE.
    TestHttpServer m_store{testPki().valid};
    std::string m_work, m_tmp, m_installRoot, m_package, m_savedPath, m_savedTmp;
    std::string m_question;
    pid_t m_newPid = 0;
    std::atomic<int> m_checks{0};
};

TEST_F(SelfUpdateTest, AcceptedUpdateIsInstalledPerUserAndStarted)
{
    buildPackage();
    sign();
    startAndAccept();

    // The old process ends by itself once the new one was started.
    ASSERT_EQ(m_program.waitForExit(90), 0) << oldLog();
    const std::string log = oldLog();
    for (const char* step : {"Install new version", "Open progress window", "Create temp file", "Download new version",
                             "Install disk image", "Set preferences", "Execute new application", "Remove temp file",
                             "Close progress window"})
        EXPECT_NE(log.find(step), std::string::npos) << step << "\n" << log;
    EXPECT_EQ(log.find("Installation failed"), std::string::npos) << log;
    EXPECT_EQ(listing(m_tmp), std::set<std::string>{});

    // Installed per user: one folder per version and `current`.
    EXPECT_EQ(listing(m_installRoot), (std::set<std::string>{"1.4.5", "current"}));
    EXPECT_EQ(fs::read_symlink(m_installRoot + "/current").string(), "1.4.5");
    EXPECT_TRUE(fs::is_regular_file(m_installRoot + "/1.4.5/ressources/accueil.html"));

    // The new version runs from its folder, after waiting two seconds, without the first-launch page.
    ASSERT_TRUE(eventually([&] { return (m_newPid = processRunning(m_installRoot + "/1.4.5/varlo")) > 0; }, 30s));
    ASSERT_TRUE(eventually([&] { return newLog().find("Check waiting delay") != std::string::npos; }, 60s)) << newLog();
    const auto waitStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return newLog().find("Check application directory") != std::string::npos; }, 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - waitStart, std::chrono::milliseconds(1500));
    ASSERT_TRUE(eventually(
        [&] { return newLog().find("### Application successfully initialized ###") != std::string::npos; }, 60s))
        << newLog();
    EXPECT_NE(newLog().find("### Application launched (Downloader Varlo, 1.4.5 ("), std::string::npos) << newLog();
    EXPECT_TRUE(eventually([&] { return m_checks == 2; }, 30s)) << "1.4.5 checks for updates too";
    bool newVersionAsked = false;
    for (const TestHttpServer::Request& request : m_store.requests())
        newVersionAsked = newVersionAsked || request.path == "/maj/num_version=10405000/os_version=Linux";
    EXPECT_TRUE(newVersionAsked);
    // It finds its images and home page beside its own executable, whatever folder
    // it was started in.
    EXPECT_EQ(readWholeFile(m_installRoot + "/1.4.5/ressources/accueil.html"),
              readWholeFile(kBuild + "/ressources/accueil.html"));
    EXPECT_EQ(newLog().find("Image not found"), std::string::npos) << newLog();
    runCommand({"import", "-window", "root", m_work + "/new-version.png"});
    if (const char* keep = std::getenv("VARLO_SCREENSHOTS"))
        fs::copy_file(m_work + "/new-version.png", std::string(keep) + "/new-version.png",
                      fs::copy_option::overwrite_if_exists);

    // The list and the preferences came through.
    kill(m_newPid, SIGTERM);
    ASSERT_TRUE(eventually([&] { return kill(m_newPid, 0) != 0; }, 30s));
    m_newPid = 0;
    // 1.4.4 had its first launch here; 1.4.5 opens no page.
    EXPECT_EQ(readWholeFile(m_program.root() + "/browser-opened").find("version=10405000"), std::string::npos);
    const std::string prefs = m_program.readHomeFile(".local/share/varlo/Preferences.ini");
    EXPECT_NE(prefs.find("col1_width=333\n"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("main_window_width=777\n"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("nb_retries=5\n"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("waiting_delay=0\n"), std::string::npos) << prefs;
    const std::string list = m_program.readHomeFile(".local/share/varlo/Downloads.ini");
    EXPECT_NE(list.find("nom=piste.flac"), std::string::npos) << list;
}

// The update is installed but its program cannot be started: the old version says
// so and ends; the next start by hand neither waits nor behaves as just updated.
TEST_F(SelfUpdateTest, FailedRelaunchPutsTheWaitingDelayBack)
{
    buildPackage();
    // The interpreter of the new "program" does not exist: starting it fails.
    const std::string stage = m_work + "/stage/varlo-1.4.5/varlo";
    fs::remove(stage);
    std::ofstream(stage) << "#!/nonexistent/interpreter\n";
    fs::permissions(stage, fs::owner_all);
    ASSERT_EQ(runCommand({"tar", "-C", m_work + "/stage", "-czf", m_package, "varlo-1.4.5"}), 0);
    sign();
    startAndAccept();

    ASSERT_TRUE(eventually([&] { return oldLog().find("Execute new application failed") != std::string::npos; }, 90s))
        << oldLog();
    dismissFailureMessage();
    ASSERT_EQ(m_program.waitForExit(60), 0) << oldLog();
    const std::string prefs = m_program.readHomeFile(".local/share/varlo/Preferences.ini");
    EXPECT_NE(prefs.find("waiting_delay=0\n"), std::string::npos) << prefs;
    EXPECT_EQ(prefs.find("waiting_delay=2"), std::string::npos) << prefs;
    // The user's settings are still there.
    EXPECT_NE(prefs.find("col1_width=333\n"), std::string::npos) << prefs;
    EXPECT_NE(prefs.find("nb_retries=5\n"), std::string::npos) << prefs;
}

TEST_F(SelfUpdateTest, TamperedPackageIsRefused)
{
    buildPackage();
    sign();
    {
        std::fstream package(m_package, std::ios::in | std::ios::out | std::ios::binary);
        package.seekg(100);
        const char byte = static_cast<char>(package.get());
        package.seekp(100);
        package.put(static_cast<char>(byte ^ 0x20));
    }
    startAndAccept();
    expectFailedAndStillRunning();
    EXPECT_NE(oldLog().find("Install disk image failed: the package signature does not match"), std::string::npos)
        << oldLog();
}

TEST_F(SelfUpdateTest, PackageSignedWithAnotherKeyIsRefused)
{
    buildPackage();
    const std::string otherKey = m_work + "/other.sec";
    ASSERT_EQ(runCommand({kBuild + "/varlo-sign", "keygen", otherKey, m_work + "/other.pub"}), 0);
    sign(otherKey);
    startAndAccept();
    expectFailedAndStillRunning();
    EXPECT_NE(oldLog().find("Install disk image failed: the package signature does not match"), std::string::npos)
        << oldLog();
}

TEST_F(SelfUpdateTest, PackageWithoutSignatureIsRefused)
{
    buildPackage();
    startAndAccept();
    expectFailedAndStillRunning();
    EXPECT_NE(oldLog().find("No signature for the new version at"), std::string::npos) << oldLog();
    EXPECT_EQ(oldLog().find("Install disk image"), std::string::npos) << oldLog();
}

TEST_F(SelfUpdateTest, PackageWithParentEntryIsRefused)
{
    std::ofstream(m_work + "/evil") << "outside";
    fs::create_directories(m_work + "/stage");
    fs::copy_file(m_work + "/evil", m_work + "/stage/evil");
    buildPackage({"--transform", "s,^evil,varlo-1.4.5/../../evil,", "evil"});
    sign();
    startAndAccept();
    expectFailedAndStillRunning();
    EXPECT_NE(oldLog().find("Install disk image failed: entry outside the package folder"), std::string::npos)
        << oldLog();
    EXPECT_FALSE(fs::exists(m_program.home() + "/.local/share/varlo/evil"));
    EXPECT_FALSE(fs::exists(m_program.home() + "/.local/share/evil"));
}

}  // namespace
