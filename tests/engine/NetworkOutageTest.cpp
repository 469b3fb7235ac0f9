// Downloads that come back by themselves: a server away for minutes, the desktop
// saying the network is back, the wall clock set back or forward during a retry
// delay, a server that answers with an error, a disk that fills up.

#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>

#include "diag/ReportError.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/NetworkWatch.h"
#include "support/DownloadTestAccess.h"
#include "support/EventQueue.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {
const int64_t kDay = 24 * 3600 * 1000LL;
const char* const kNoServer = "impossible d'établir une connexion vers le serveur";

// The desktop's network monitor, played by the test.
class FakeNetworkWatch : public NetworkWatch
{
public:
    explicit FakeNetworkWatch(Back* back) : m_back(back) {}
    void start(Back onBack) override { *m_back = std::move(onBack); }

private:
    Back* m_back;
};

size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}
}  // namespace

class NetworkOutage : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        prefs().nb_retries = 3;
        m_tracking.respond(Response::text("ok"));
        m_pump.reset(new EventPump([this](DownloadEvent& event) { list->messageThread(event); }));
    }

    void TearDown() override
    {
        m_server.reset();
        list.reset();
        m_pump.reset();
        setReadDeadlineMilliseconds(0);
        ReportError::waitForReports(60000);
        DownloadListSandbox::TearDown();
    }

    Download* load(const std::string& name, uint64_t size, uint16_t port)
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + name;
        loadOrder("o.vlot", "[commande]\nnumero=5\nnom=Ordre\n[" + name + "]\nnom=" + name + "\ntaille=" +
                                std::to_string(size) + "\nurl=" + url + "\nurl_suivi=" + m_tracking.url("/t") + "\n");
        return items().at(0);
    }

    // Worker events and the 900 ms tick (on the engine clock) until the condition holds.
    bool tickUntil(const std::function<bool()>& done, int timeoutMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int64_t nextTick = 0;
        for (;;)
        {
            wxTheApp->ProcessPendingEvents();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            const int64_t now = engineClock()->steadyMs();
            if (now >= nextTick)
            {
                list->timer();
                nextTick = now + 900;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::string savedFile(const Download& d) const
    {
        return utf8(prefs().getSaveFilePath(d.getOrderName(), d.getName()));
    }

    std::unique_ptr<TestHttpServer> m_server{new TestHttpServer};
    TestHttpServer m_tracking;
    std::unique_ptr<EventPump> m_pump;
};

// The server goes away in the middle of the file for 150 s and comes back on the
// same port: the item keeps trying without using its retries, and completes within
// seconds of the return, asking only for the rest.
TEST_F(NetworkOutage, ServerAwayForMinutesThenBackCompletesTheFileByItself)
{
    // 25 s of engine time last 2.5 s: the 150 s outage takes 15 s.
    setReadDeadlineMilliseconds(2500);
    const uint64_t size = 3 << 20;
    Response cut = Response::generatedBody(size);
    cut.ranges = true;
    cut.etag = "\"album-1\"";
    cut.closeAfter = 1 << 20;
    m_server->respond(cut);
    const uint16_t port = m_server->port();
    Download* d = load("a.flac", size, port);
    list->updateDownloads();
    ASSERT_TRUE(tickUntil([&] { return !d->isThreadRunning() && d->getUserState() == Download::SUSPENDED; }));
    m_server.reset();  // away, with 1 MiB received

    ASSERT_TRUE(tickUntil([&] { return d->getWait() == Download::Wait::Network; }));
    const int64_t awaySince = engineClock()->steadyMs();
    ASSERT_TRUE(tickUntil([&] { return engineClock()->steadyMs() - awaySince >= 150000; }));
    EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    EXPECT_EQ(Download::Wait::Network, d->getWait());
    EXPECT_TRUE(d->waitsForRetry());
    EXPECT_EQ(kNoServer, utf8(d->getStateMessage()));
    // Only the cut body used a retry; the refused connections used none and were reported once.
    EXPECT_EQ(2, d->getRetriesLeft());
    EXPECT_EQ(1u, occurrences(logText(), kNoServer));
    const uint64_t kept = fs::file_size(savedFile(*d) + "~");
    EXPECT_EQ(uint64_t(1) << 20, kept);

    Response whole = Response::generatedBody(size);
    whole.ranges = true;
    whole.etag = cut.etag;
    m_server.reset(new TestHttpServer(port));
    m_server->respond(whole);
    const int64_t back = engineClock()->steadyMs();
    ASSERT_TRUE(tickUntil([&] { return d->getUserState() == Download::FINISHED; }));
    EXPECT_LE(engineClock()->steadyMs() - back, 30000);
    ASSERT_EQ(1u, m_server->requests().size());
    EXPECT_EQ("bytes=" + std::to_string(kept) + "-", m_server->requests()[0].header("Range"));
    EXPECT_EQ(cut.etag, m_server->requests()[0].header("If-Range"));
    EXPECT_EQ(TestHttpServer::pattern(0, size), readWholeFile(savedFile(*d)));
}

// The desktop says the network is back: an item waiting for it tries again at
// once, while the clock stands still in the middle of its delay.
TEST_F(NetworkOutage, NetworkBackSignalRetriesAtOnce)
{
    InstalledClock<ManualClock> clock(1000000);
    NetworkWatch::Back back;
    list->watchNetwork(std::unique_ptr<NetworkWatch>(new FakeNetworkWatch(&back)));
    ASSERT_TRUE(back);
    const uint16_t port = m_server->port();
    m_server.reset();
    Download* d = load("b.flac", 5000, port);
    list->updateDownloads();
    ASSERT_TRUE(tickUntil([&] { return !d->isThreadRunning() && d->getUserState() == Download::SUSPENDED; }));
    EXPECT_EQ(Download::Wait::Network, d->getWait());
    EXPECT_GT(d->getTimeBeforeRetry(), 0);

    m_server.reset(new TestHttpServer(port));
    m_server->respond(Response::generatedBody(5000));
    back();
    EXPECT_EQ(Download::DOWNLOADING, d->getUserState());
    ASSERT_TRUE(tickUntil([&] { return d->getUserState() == Download::FINISHED; }));
    EXPECT_EQ(TestHttpServer::pattern(0, 5000), readWholeFile(savedFile(*d)));
}

// The wall clock set back a day, then forward a day, during a retry delay: the
// delay neither grows nor ends; it ends when its time has passed.
TEST_F(NetworkOutage, WallClockJumpsDuringARetryDelayChangeNothing)
{
    InstalledClock<ManualClock> clock(1700000000000LL);
    m_server->respond(Response::text("busy", 503));
    Download* d = load("c.flac", 100, m_server->port());
    list->updateDownloads();
    ASSERT_TRUE(tickUntil([&] { return !d->isThreadRunning() && d->getUserState() == Download::SUSPENDED; }));
    const int64_t left = d->getTimeBeforeRetry();
    ASSERT_GT(left, 5000);

    const int64_t jumps[] = {-kDay, 2 * kDay};  // a day back, then a day ahead of the real date
    for (int64_t jump : jumps)
    {
        SCOPED_TRACE(jump);
        clock->shiftDate(jump);
        EXPECT_EQ(left, d->getTimeBeforeRetry());
        list->timer();
        EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    }
    EXPECT_EQ(1u, m_server->requests().size());
    clock->advance(left);
    list->timer();
    EXPECT_EQ(Download::WAITING, d->getUserState());
}

// A reachable server that answers 404 keeps the bounded retries: the item stops
// after them, instead of waiting like an unreachable one.
TEST_F(NetworkOutage, NotFoundStillFailsAfterTheBoundedRetries)
{
    prefs().nb_retries = 2;
    m_server->respond(Response::text("not found", 404));
    Download* d = load("d.flac", 100, m_server->port());
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        SCOPED_TRACE(attempt);
        list->updateDownloads();
        ASSERT_TRUE(tickUntil([&] { return !d->isThreadRunning() && d->getUserState() == Download::SUSPENDED; }));
        EXPECT_EQ(Download::Wait::Retry, d->getWait());
        DownloadTestAccess::setLastTryStart(*d, DownloadTestAccess::now() - 3600 * 1000);
        list->updateDownloads();
    }
    EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    EXPECT_FALSE(d->waitsForRetry());
    list->updateDownloads();
    EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    EXPECT_EQ(3u, m_server->requests().size());
}

// The music folder on a small file system that fills up: the item waits for
// space with its reason, the user hears of it once, and once there is room the
// file completes by itself, identical.
TEST_F(NetworkOutage, FullDiskWaitsForSpaceThenCompletesByItself)
{
    const std::string music = path("small-disk");
    fs::create_directories(music);
    if (::mount("tmpfs", music.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): needs root";
    struct Unmount
    {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{music};
    prefs().setSaveFilePath(wxString::FromUTF8(music));

    const uint64_t size = 3 << 20;
    Response whole = Response::generatedBody(size);
    whole.ranges = true;
    m_server->respond(whole);
    Download* d = load("e.flac", size, m_server->port());
    list->updateDownloads();
    ASSERT_TRUE(tickUntil([&] { return !d->isThreadRunning() && d->getUserState() == Download::SUSPENDED; }));
    EXPECT_EQ("espace disque insuffisant", utf8(d->getStateMessage()));
    EXPECT_EQ(Download::Wait::DiskSpace, d->getWait());
    EXPECT_FALSE(d->waitsForRetry());
    EXPECT_EQ(3, d->getRetriesLeft());
    ASSERT_TRUE(tickUntil([&] { return !ui.balloons.empty(); }));
    EXPECT_NE(std::string::npos, utf8(ui.balloons[0]).find("Espace disque insuffisant"));

    // Still full: the item stays as it is, and the notice is not repeated.
    for (int i = 0; i < 5; ++i)
    {
        list->timer();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    EXPECT_EQ(1u, ui.balloons.size());

    ASSERT_EQ(0, ::mount("tmpfs", music.c_str(), "tmpfs", MS_REMOUNT, "size=16m")) << std::strerror(errno);
    ASSERT_TRUE(tickUntil([&] { return d->getUserState() == Download::FINISHED; }));
    EXPECT_EQ(TestHttpServer::pattern(0, size), readWholeFile(savedFile(*d)));
    size_t diskNotices = 0;
    for (const wxString& balloon : ui.balloons)
        diskNotices += utf8(balloon).find("Espace disque insuffisant") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, diskNotices);
}

class FullDiskSave : public DownloadListSandbox
{};

// Downloads.ini and Preferences.ini on a full disk (their temporary files lead to
// /dev/full): the previous files stay whole, and the saves are tried again by the
// ticks that follow, without another change.
TEST_F(FullDiskSave, FailedSavesKeepTheOldFilesAndAreTriedAgain)
{
    InstalledClock<ManualClock> clock(1000000);
    prefs().number_downloads = 1;
    loadOrder("o.vlot", "[commande]\nnumero=5\nnom=Ordre\n[a]\nnom=a.flac\ntaille=10\nurl=http://127.0.0.1:9/a\n");
    const std::string downloads = utf8(prefs().getDownloadsIniPath());
    const std::string preferences = utf8(prefs().getPreferenceIniPath());
    ASSERT_TRUE(prefs().savePreferences());
    list->saveDownloads();
    const std::string oldList = readWholeFile(downloads);
    const std::string oldPreferences = readWholeFile(preferences);

    fs::create_symlink("/dev/full", downloads + "~");
    fs::create_symlink("/dev/full", preferences + "~");
    list->pause(*items().at(0));
    prefs().nb_retries = 7;
    EXPECT_FALSE(prefs().savePreferences());
    EXPECT_TRUE(prefs().savePending);
    clock->advance(2000);
    list->timer();
    EXPECT_EQ(oldList, readWholeFile(downloads));
    EXPECT_EQ(oldPreferences, readWholeFile(preferences));

    // Room again: within a few ticks both files hold the changes.
    fs::remove(downloads + "~");
    fs::remove(preferences + "~");
    for (int tick = 0; tick < 10 && (readWholeFile(downloads) == oldList || prefs().savePending); ++tick)
    {
        clock->advance(900);
        list->timer();
    }
    EXPECT_NE(std::string::npos, readWholeFile(downloads).find("user_state=3"));
    EXPECT_FALSE(prefs().savePending);
    EXPECT_NE(std::string::npos, readWholeFile(preferences).find("nb_retries=7"));
}
