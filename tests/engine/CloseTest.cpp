// The engine's one close at the awkward moments: an update check connecting to a
// server that never answers, a proxy lookup that hangs, a started program still
// running, a report for a stalled server. Each close ends within the program's
// deadline and leaves no thread of the engine behind (the process's thread count
// is back to what it was); a thread that cannot end is named in the log.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/Engine.h"
#include "app/Update.h"
#include "desktop/ChildReaper.h"
#include "desktop/OsOperations.h"
#include "desktop/SystemProxy.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "storage/OwnedThreads.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

using SteadyClock = std::chrono::steady_clock;

namespace {

// What the program gives its engine's close (gui/DLApp.cpp), and what a quit may take.
const std::chrono::milliseconds kCloseDeadline(2400);
const long long kQuitLimitMs = 3000;

long long millisecondsSince(SteadyClock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

size_t countTasks()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

// The process's threads; a sanitizer's own helper thread, which starts with the
// first thread, is there from the first count on.
size_t threadCount()
{
    static const bool helpersStarted = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)helpersStarted;
    return countTasks();
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(30000))
{
    const auto deadline = SteadyClock::now() + limit;
    while (!condition())
    {
        if (SteadyClock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The thread count is back to count: a joined thread's entry leaves /proc a
// moment after its join returns.
bool threadsBackTo(size_t count)
{
    return eventually([count] { return threadCount() == count; }, std::chrono::milliseconds(10000));
}

// A listening socket that never accepts, its backlog already full: connection
// attempts to it wait (their SYNs are dropped) until they are given up.
class StalledListener
{
public:
    StalledListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 0);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int i = 0; i < 3; ++i)
        {
            const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(client);
        }
    }
    ~StalledListener()
    {
        for (int fd : m_fillers)
            close(fd);
        close(m_fd);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

// A GIO proxy resolver whose lookup hangs: until it is cancelled, or (a resolver
// that ignores cancellation) until the test lets it go.
std::atomic<bool> s_lookupStarted{false};
std::atomic<bool> s_honourCancel{true};
std::atomic<bool> s_releaseLookup{false};

struct HangingResolver
{
    GObject parent;
};
struct HangingResolverClass
{
    GObjectClass parent;
};

gboolean hangingIsSupported(GProxyResolver*)
{
    return TRUE;
}

gchar** hangingLookup(GProxyResolver*, const gchar*, GCancellable* cancellable, GError** error)
{
    s_lookupStarted = true;
    if (s_honourCancel && cancellable)
    {
        GPollFD poll;
        if (g_cancellable_make_pollfd(cancellable, &poll))
        {
            g_poll(&poll, 1, -1);
            g_cancellable_release_fd(cancellable);
        }
    }
    else
    {
        while (!s_releaseLookup)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
    return nullptr;
}

void hangingResolverInterface(gpointer iface, gpointer)
{
    GProxyResolverInterface* interface = static_cast<GProxyResolverInterface*>(iface);
    interface->is_supported = hangingIsSupported;
    interface->lookup = hangingLookup;
}

void hangingResolverClassInit(gpointer, gpointer) {}
void hangingResolverInit(GTypeInstance*, gpointer) {}

GType hangingResolverType()
{
    static GType type = 0;
    if (!type)
    {
        const GTypeInfo info = {sizeof(HangingResolverClass),
                                nullptr,
                                nullptr,
                                hangingResolverClassInit,
                                nullptr,
                                nullptr,
                                sizeof(HangingResolver),
                                0,
                                hangingResolverInit,
                                nullptr};
        type = g_type_register_static(G_TYPE_OBJECT, "VarloHangingResolver", &info, GTypeFlags(0));
        const GInterfaceInfo resolver = {hangingResolverInterface, nullptr, nullptr};
        g_type_add_interface_static(type, G_TYPE_PROXY_RESOLVER, &resolver);
    }
    return type;
}

// Makes the hanging resolver GIO's default; before anything in the process asked
// GIO for its resolver (a process of its own).
bool installHangingResolver()
{
    g_vfs_get_default();  // GIO registers its extension points and loads its modules
    g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME, hangingResolverType(), "varlo-hanging",
                                   100000);
    setenv("GIO_USE_PROXY_RESOLVER", "varlo-hanging", 1);
    return G_TYPE_FROM_INSTANCE(g_proxy_resolver_get_default()) == hangingResolverType();
}

class CloseTest : public Sandbox
{
protected:
    void TearDown() override
    {
        ReportError::waitForReports(60000);
        Engine::reopen();
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    // Opens an engine whose reports go to the address.
    void open(Engine& engine, const std::string& reportAddress)
    {
        engine.open();
        Preferences* preferences = Singleton<Preferences>::inst();
        preferences->debug = true;
        preferences->debug_url_report = wxString::FromUTF8(reportAddress);
    }

    // Closes with the program's deadline; what it took.
    static long long closeAndMeasure(Engine& engine, bool expectEnded = true)
    {
        const auto start = SteadyClock::now();
        EXPECT_EQ(engine.close(kCloseDeadline), expectEnded);
        const long long took = millisecondsSince(start);
        std::printf("close took %lld ms\n", took);
        return took;
    }
};

}  // namespace

TEST_F(CloseTest, UpdateCheckConnectingToAServerThatNeverAnswers)
{
    StalledListener stalled;
    const size_t before = threadCount();
    Engine engine;
    open(engine, stalled.url("/r/"));
    ASSERT_TRUE(Update::start("1.4.4", wxString::FromUTF8(stalled.url("/maj/"))));
    EXPECT_EQ(OwnedThreads::running(), 1u);

    EXPECT_LT(closeAndMeasure(engine), kQuitLimitMs);
    EXPECT_EQ(OwnedThreads::running(), 0u);
    EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " threads, " << before << " before";
    // Nothing starts once the engine is closing.
    EXPECT_FALSE(Update::start("1.4.4", wxString::FromUTF8(stalled.url("/maj/"))));
    EXPECT_EQ(logText().find("still running"), std::string::npos) << logText();
}

TEST_F(CloseTest, ReportForAServerThatNeverAnswersItsConnection)
{
    StalledListener stalled;
    const size_t before = threadCount();
    Engine engine;
    open(engine, stalled.url("/r/"));
    ReportError::reportError(ReportError::FILE_ACCESS, "stalled", true, wxString(), wxString());

    EXPECT_LT(closeAndMeasure(engine), kQuitLimitMs);
    EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " threads, " << before << " before";
    const std::string log = logText();
    EXPECT_NE(log.find(";2101;stalled;;;\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("still running"), std::string::npos) << log;
    EXPECT_EQ(Singleton<Preferences>::existing(), nullptr);
}

// A program started for the desktop (xdg-open waiting for its browser) is not the
// close's to wait for: its reaper ends at once, the program lives on.
TEST_F(CloseTest, StartedProgramStillRunning)
{
    namespace fs = boost::filesystem;
    const std::string lingering = path("bin/lingering");
    fs::create_directories(path("bin"));
    fs::copy_file("/bin/sleep", lingering, fs::copy_option::overwrite_if_exists);
    const size_t before = threadCount();
    Engine engine;
    std::atomic<bool> ended{false};
    ASSERT_TRUE(spawnDetached({lingering, "60"}, [&ended] { ended = true; }));
    EXPECT_EQ(ChildReaper::watched(), 1u);

    EXPECT_LT(closeAndMeasure(engine), kQuitLimitMs);
    EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " threads, " << before << " before";
    bool found = false;
    int pid = 0;
    ASSERT_TRUE(isProcessLaunched("lingering", found, pid));
    EXPECT_TRUE(found);  // left to the system
    EXPECT_FALSE(ended);

    // Once an engine runs again, the next program's reaper takes the first one back.
    Engine::reopen();
    kill(pid, SIGKILL);
    ASSERT_TRUE(spawnDetached({"true"}));
    EXPECT_TRUE(eventually([] { return ChildReaper::watched() == 0; }));
    EXPECT_TRUE(ended);
    Engine second;
    EXPECT_TRUE(second.close(kCloseDeadline));
    EXPECT_TRUE(threadsBackTo(before)) << threadCount() << " threads, " << before << " before";
}

// The reaper sees each program end, one after the other, and what a program's end
// starts (the MIME database's chain of runs) is watched the same way.
TEST_F(CloseTest, ReaperSeesEveryProgramEndAndTheChainItStarts)
{
    std::atomic<int> endings{0};
    std::function<void()> second = [&endings] { ++endings; };
    ASSERT_TRUE(spawnDetached({"sleep", "0.2"}, [&endings, second] {
        ++endings;
        EXPECT_TRUE(spawnDetached({"true"}, second));
    }));
    ASSERT_TRUE(spawnDetached({"true"}, [&endings] { ++endings; }));
    EXPECT_TRUE(eventually([&endings] { return endings == 3; }));
    EXPECT_EQ(ChildReaper::watched(), 0u);
    Engine engine;
    EXPECT_TRUE(engine.close(kCloseDeadline));
}

// The whole lookup hangs until it is cancelled (a resolver waiting on the network
// for its automatic configuration): the close cancels it and joins its thread. In a
// process of its own, where GIO's default resolver is the hanging one.
TEST_F(CloseTest, ProxyLookupThatHangsUntilCancelled)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!installHangingResolver())
                std::exit(3);
            const size_t before = threadCount();
            Engine engine;
            std::thread caller([] {
                std::string host;
                int port = 0;
                gioProxy("http://store.example/", host, port, 60000);
            });
            if (!eventually([] { return s_lookupStarted.load(); }))
                std::exit(4);
            const auto start = SteadyClock::now();
            const bool ended = engine.close(kCloseDeadline);
            const long long took = millisecondsSince(start);
            caller.join();
            if (!ended)
                std::exit(5);
            std::printf("close took %lld ms\n", took);
            if (took >= kQuitLimitMs)
                std::exit(6);
            if (!threadsBackTo(before))
                std::exit(7);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A lookup that does not even heed its cancellation: the close does not wait past
// its deadline, and says which thread it left running.
TEST_F(CloseTest, ProxyLookupThatIgnoresItsCancellationIsNamed)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            s_honourCancel = false;
            if (!installHangingResolver())
                std::exit(3);
            Engine engine;
            std::thread caller([] {
                std::string host;
                int port = 0;
                gioProxy("http://store.example/", host, port, 60000);
            });
            if (!eventually([] { return s_lookupStarted.load(); }))
                std::exit(4);
            const auto start = SteadyClock::now();
            const bool ended = engine.close(kCloseDeadline);
            const long long took = millisecondsSince(start);
            s_releaseLookup = true;
            caller.join();
            // Once it has ended, a later close joins it.
            if (!OwnedThreads::close(SteadyClock::now() + std::chrono::seconds(30)).empty())
                std::exit(8);
            if (ended || engine.leftRunning() != std::vector<std::string>{kLookupThreadName})
                std::exit(5);
            std::printf("close took %lld ms\n", took);
            if (took >= kQuitLimitMs)
                std::exit(6);
            if (logText().find("Thread varlo-proxy still running at the close\n") == std::string::npos)
                std::exit(7);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The order of the close: the workers first (a report they post on their way out is
// still sent), then the music library, then the other threads together, the report
// thread after them, the preferences last.
TEST_F(CloseTest, StepsRunInOrderAndTheWorkersLastReportIsSent)
{
    TestHttpServer store;
    store.respond(TestHttpServer::Response::text("OK"));
    Engine engine;
    open(engine, store.url("/r/"));
    std::vector<std::string> steps;
    std::mutex stepsMutex;
    const auto step = [&steps, &stepsMutex](const std::string& name) {
        std::lock_guard<std::mutex> lock(stepsMutex);
        steps.push_back(name);
    };
    std::atomic<bool> stopAsked{false};
    ASSERT_TRUE(OwnedThreads::start(
        "varlo-test",
        [&stopAsked] {
            while (!stopAsked)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        [&stopAsked, &step] {
            step("threads");
            stopAsked = true;
        }));
    Engine::OwnerSteps owner;
    owner.endWorkers = [&step](Engine::SteadyClock::time_point) {
        step("workers");
        ReportError::reportError(ReportError::FILE_ACCESS, "last", true, wxString(), wxString());
    };
    owner.stopMusicLibrary = [&step](Engine::SteadyClock::time_point) {
        step(Singleton<Preferences>::existing() ? "music" : "music without preferences");
        return false;
    };
    const auto start = SteadyClock::now();
    EXPECT_TRUE(engine.close(kCloseDeadline, owner));
    EXPECT_LT(millisecondsSince(start), kQuitLimitMs);
    EXPECT_EQ(steps, (std::vector<std::string>{"workers", "music", "threads"}));
    EXPECT_TRUE(store.waitForRequests(1, 1));  // sent before the report thread closed
    EXPECT_EQ(Singleton<Preferences>::existing(), nullptr);
    EXPECT_TRUE(Engine::closing());
}
