// The completion notice as a desktop notification: through a session bus of the
// test's own with a recording notification service, without a service, and with a
// bus that never answers.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/statusbr.h>

#include "WindowTestEnv.h"
#include "support/ProgramRunner.h"
#include "support/TestHttpServer.h"
#include "ui/MainWindow.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;
using namespace window_test;

namespace {

const char* const kAllDone = "Tous les téléchargements sont terminés";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFor(const std::function<bool()>& condition, int millis)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A session bus of our own (dbus-daemon) with, on request, the recording service.
class SessionBus
{
public:
    SessionBus()
    {
        char pattern[] = "/tmp/varlo-bus-XXXXXX";
        m_folder = mkdtemp(pattern);
        m_address = "unix:path=" + m_folder + "/bus";
        Command daemon;
        daemon.arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_address};
        m_daemon = startCommand(daemon);
        waitFor([this] { return fs::exists(m_folder + "/bus"); }, 10000);
    }
    ~SessionBus()
    {
        if (m_recorder > 0)
            stopProcess(m_recorder, SIGTERM, 5);
        if (m_daemon > 0)
            stopProcess(m_daemon, SIGTERM, 5);
        fs::remove_all(m_folder);
    }
    bool startRecorder()
    {
        Command recorder;
        recorder.arguments = {std::string(VARLO_BINARY_DIR) + "/varlo-notification-recorder", records()};
        recorder.environment = {"DBUS_SESSION_BUS_ADDRESS=" + m_address, "PATH=/usr/bin:/bin"};
        m_recorder = startCommand(recorder);
        return waitFor([this] { return fs::exists(records() + ".ready"); }, 10000);
    }
    const std::string& address() const { return m_address; }
    std::string records() const { return m_folder + "/notifications.txt"; }

private:
    std::string m_folder;
    std::string m_address;
    pid_t m_daemon = -1;
    pid_t m_recorder = -1;
};

// The program finishes the last download of an order: one notification, with the
// program's name and icon, and nothing in the status bar to go stale.
TEST(NotificationTest, LastDownloadFinishedSendsOneNotification)
{
    SessionBus bus;
    ASSERT_TRUE(bus.startRecorder());
    TestHttpServer store;
    TestHttpServer updates;
    updates.respond(Response::text("update=false\n"));
    store.setHandler([](const TestHttpServer::Request& request) {
        if (request.path == "/files/a.flac")
            return Response::generatedBody(200000);
        return Response::text("OK");
    });
    ProgramRunner program;
    program.prepare(VARLO_BINARY_DIR);
    program.writeHomeFile(".local/share/varlo/Preferences.ini",
                          "[preferences]\nver_140_installed=1\ndebug=1\ndebug_url_report=" + store.url("/suivi/") +
                              "\ndebug_url_update=" + updates.url("/maj/") + "\n");
    program.setEnvironment("DBUS_SESSION_BUS_ADDRESS", bus.address());
    program.setEnvironment("NO_AT_BRIDGE", "1");  // no accessibility bus started on ours
    const std::string order = program.root() + "/commande.vlot";
    std::ofstream(order) << "[commande]\nnumero=5\nnom=Album\n[a]\nnom=a.flac\ntaille=200000\nurl="
                         << store.url("/files/a.flac") << "\nurl_suivi=" << store.url("/suivi/a") << "\n";
    ASSERT_TRUE(program.start({order}));
    ASSERT_TRUE(waitFor([&bus] { return !readFile(bus.records()).empty(); }, 60000)) << program.log();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // a second notice would be there by now
    EXPECT_EQ(readFile(bus.records()), "Downloader Varlo\t" + program.root() +
                                           "/bin/ressources/icons/varlo-128.png\tDownloader Varlo\t" + kAllDone +
                                           "\t-1\n");
    EXPECT_TRUE(fs::exists(program.root() + "/bin/ressources/icons/varlo-128.png"));
    EXPECT_EQ(program.terminate(SIGTERM, 30), 0);
}

class NoticeWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
        m_hadAddress = saved != nullptr;
        if (saved)
            m_savedAddress = saved;
        m_window = new MainWindow(app());
        m_window->Show();
    }
    void TearDown() override
    {
        if (m_window)
            m_window->Destroy();
        pump();
        if (m_hadAddress)
            setenv("DBUS_SESSION_BUS_ADDRESS", m_savedAddress.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    bool pumpUntil(const std::function<bool()>& condition, int millis)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pump(20);
        }
        return true;
    }

    MainWindow* m_window = nullptr;
    bool m_hadAddress = false;
    std::string m_savedAddress;
};

// Without a notification service the text goes to the status bar, and leaves it
// when something is active again (unless another text replaced it).
TEST_F(NoticeWindow, WithoutAServiceTheStatusBarKeepsTheNoticeUntilSomethingIsActive)
{
    struct Case
    {
        const char* name;
        bool withBus;  // a bus on which nobody owns the service's name
    };
    for (const Case& c : {Case{"no bus", false}, Case{"bus without service", true}})
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SessionBus> bus;
        if (c.withBus)
        {
            bus.reset(new SessionBus);
            setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        }
        else
            setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/varlo-test-bus", 1);
        m_window->SetStatusText(wxEmptyString, 0);
        m_window->ShowBalloon(wxString::FromUTF8(kAllDone));
        ASSERT_TRUE(pumpUntil([this] { return !m_window->GetStatusBar()->GetStatusText(0).empty(); }, 5000));
        EXPECT_EQ(m_window->GetStatusBar()->GetStatusText(0), wxString::FromUTF8(kAllDone));
        m_window->clearNotice();
        EXPECT_EQ(m_window->GetStatusBar()->GetStatusText(0), "");
    }

    // A later status text is not the notice's to clear.
    m_window->ShowBalloon(wxString::FromUTF8(kAllDone));
    ASSERT_TRUE(pumpUntil([this] { return !m_window->GetStatusBar()->GetStatusText(0).empty(); }, 5000));
    m_window->SetStatusText(wxString::FromUTF8("'Piste' ajouté à la bibliothèque de iTunes"), 0);
    m_window->clearNotice();
    EXPECT_EQ(m_window->GetStatusBar()->GetStatusText(0),
              wxString::FromUTF8("'Piste' ajouté à la bibliothèque de iTunes"));
}

// A bus that takes the connection and never says a word: the window goes on at
// once, the notice ends in the status bar after its deadline, and a window closed
// meanwhile is not held up.
TEST_F(NoticeWindow, ABusThatNeverAnswersHoldsNothingUp)
{
    char pattern[] = "/tmp/varlo-silent-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/bus";
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    auto start = std::chrono::steady_clock::now();
    m_window->ShowBalloon(wxString::FromUTF8(kAllDone));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_TRUE(pumpUntil([this] { return !m_window->GetStatusBar()->GetStatusText(0).empty(); }, 6000));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2500));  // the deadline, not a refusal
    EXPECT_EQ(m_window->GetStatusBar()->GetStatusText(0), wxString::FromUTF8(kAllDone));

    m_window->SetStatusText(wxEmptyString, 0);
    m_window->ShowBalloon(wxString::FromUTF8(kAllDone));
    pump(100);
    start = std::chrono::steady_clock::now();
    m_window->Destroy();  // cancels the notice under way
    m_window = nullptr;
    wxTheApp->ProcessIdle();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    pump(100);
    close(silent);
    fs::remove_all(folder);
}

}  // namespace
