// The machine stays awake while bytes flow: a private system bus of the test's
// own (dbus-daemon with its own configuration) and a small logind on it that
// records Inhibit and sees its descriptor closed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <wx/app.h>

#include "desktop/SleepInhibitor.h"
#include "download/DownloadEvents.h"
#include "support/EventQueue.h"
#include "support/TestHttpServer.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {
const char* const kLogindXml =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

// logind's Inhibit, as far as the program uses it: the arguments of each call, and
// the read end of a pipe whose write end went to the caller.
class FakeLogind
{
public:
    explicit FakeLogind(const std::string& address)
    {
        GError* error = nullptr;
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!m_bus)
        {
            ADD_FAILURE() << "fake logind: " << (error ? error->message : "?");
            g_clear_error(&error);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kLogindXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeLogind::call, nullptr, nullptr, {}};
        m_object = g_dbus_connection_register_object(m_bus, "/org/freedesktop/login1", node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned =
            g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (!owned)
        {
            ADD_FAILURE() << "fake logind name: " << (error ? error->message : "?");
            g_clear_error(&error);
        }
        else
            g_variant_unref(owned);
    }

    ~FakeLogind()
    {
        for (int fd : readEnds)
            ::close(fd);
        if (m_bus)
        {
            g_dbus_connection_unregister_object(m_bus, m_object);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
    }

    // The caller closed the descriptor of that call (the pipe has no writer left).
    bool released(size_t call) const
    {
        pollfd p{readEnds.at(call), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLIN)) != 0;
    }

    std::vector<std::vector<std::string>> calls;
    std::vector<int> readEnds;

private:
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        FakeLogind& self = *static_cast<FakeLogind*>(data);
        if (g_strcmp0(method, "Inhibit") != 0)
        {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "?");
            return;
        }
        const gchar *what, *who, *why, *mode;
        g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
        self.calls.push_back({what, who, why, mode});
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
        {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
            return;
        }
        self.readEnds.push_back(ends[0]);
        GUnixFDList* fds = g_unix_fd_list_new();
        g_unix_fd_list_append(fds, ends[1], nullptr);  // a copy goes with the answer
        ::close(ends[1]);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
        g_object_unref(fds);
    }

    GDBusConnection* m_bus = nullptr;
    guint m_object = 0;
};
}  // namespace

class SleepInhibit : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        const std::string socket = path("bus/system_bus_socket");
        fs::create_directories(path("bus"));
        std::ofstream(path("bus/system.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << socket
            << "</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        const std::string config = "--config-file=" + path("bus/system.conf");
        m_daemon = ::fork();
        if (m_daemon == 0)
        {
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr);
            ::_exit(127);
        }
        ASSERT_GT(m_daemon, 0);
        // A first start can take seconds (the daemon reads its users and limits).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon)
            {
                m_daemon = -1;
                GTEST_SKIP() << "dbus-daemon could not start (not installed?)";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(socket));
        m_address = "unix:path=" + socket;
        // The program's system bus is this one.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.c_str(), 1);
        m_pump.reset(new EventPump([this](DownloadEvent& event) { list->messageThread(event); }));
    }

    void TearDown() override
    {
        m_server.stop();
        list.reset();
        m_pump.reset();
        if (m_daemon > 0)
        {
            ::kill(m_daemon, SIGTERM);
            ::waitpid(m_daemon, nullptr, 0);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        DownloadListSandbox::TearDown();
    }

    // Worker events, the GLib main context (the bus's answers) and the scheduler's
    // tick, until the condition holds.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto nextTick = std::chrono::steady_clock::now();
        for (;;)
        {
            wxTheApp->ProcessPendingEvents();
            while (g_main_context_iteration(nullptr, FALSE))
            {}
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (std::chrono::steady_clock::now() >= nextTick)
            {
                list->timer();
                nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    pid_t m_daemon = -1;
    std::string m_address;
    TestHttpServer m_server;
    std::unique_ptr<EventPump> m_pump;
};

// Held from the first download's start to the last one's end, then let go.
TEST_F(SleepInhibit, HeldWhileDownloadsRunAndReleasedWhenTheLastEnds)
{
    FakeLogind logind(m_address);
    SleepInhibitor inhibitor;
    list->onDownloadingChanged = [&](bool downloading) { inhibitor.setHeld(downloading); };

    Response slow = Response::generatedBody(200000);
    slow.dripBytes = 20000;
    slow.dripMs = 100;
    m_server.respond(slow);
    std::string sections;
    for (const char* name : {"a.flac", "b.flac"})
        sections +=
            std::string("[") + name + "]\nnom=" + name + "\ntaille=200000\nurl=" + m_server.url("/") + name + "\n";
    loadOrder("o.vlot", "[commande]\nnumero=5\nnom=Ordre\n" + sections);
    const std::vector<Download*> d = items();
    list->updateDownloads();

    ASSERT_TRUE(runUntil([&] { return inhibitor.holding(); }));
    ASSERT_EQ(1u, logind.calls.size());
    EXPECT_EQ((std::vector<std::string>{"sleep", "Downloader Varlo", "Téléchargements en cours", "block"}),
              logind.calls[0]);
    EXPECT_FALSE(logind.released(0));

    // One finishes: the other still downloads, the inhibition stays.
    ASSERT_TRUE(runUntil(
        [&] { return d[0]->getUserState() == Download::FINISHED || d[1]->getUserState() == Download::FINISHED; }));
    if (d[0]->getUserState() != Download::FINISHED || d[1]->getUserState() != Download::FINISHED)
    {
        EXPECT_FALSE(logind.released(0));
    }

    ASSERT_TRUE(runUntil(
        [&] { return d[0]->getUserState() == Download::FINISHED && d[1]->getUserState() == Download::FINISHED; }));
    ASSERT_TRUE(runUntil([&] { return logind.released(0); }));
    EXPECT_FALSE(inhibitor.holding());
    EXPECT_EQ(1u, logind.calls.size());
}

// A quit while a download runs lets go of the inhibition too.
TEST_F(SleepInhibit, QuitReleasesTheInhibition)
{
    FakeLogind logind(m_address);
    std::unique_ptr<SleepInhibitor> inhibitor(new SleepInhibitor);
    list->onDownloadingChanged = [&](bool downloading) { inhibitor->setHeld(downloading); };
    Response stalled = Response::generatedBody(100000);
    stalled.stallAfter = 1000;
    m_server.respond(stalled);
    loadOrder("o.vlot", "[commande]\nnumero=5\nnom=Ordre\n[c.flac]\nnom=c.flac\ntaille=100000\nurl=" +
                            m_server.url("/c.flac") + "\n");
    list->updateDownloads();
    ASSERT_TRUE(runUntil([&] { return inhibitor->holding(); }));

    list->exiting = true;
    list->close(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_FALSE(inhibitor->holding());
    ASSERT_TRUE(runUntil([&] { return logind.released(0); }));
}
