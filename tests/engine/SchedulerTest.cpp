// The scheduler and the handling of worker events, with real workers downloading
// from the loopback server: the number of simultaneous downloads, the automatic
// retries, the completion notice, the end of a finished download, the preparation
// tracker's answers, and removed items whose worker is still running.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>

#include "diag/ReportError.h"
#include "download/ConnectionBound.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/ReadTimeout.h"
#include "support/DownloadTestAccess.h"
#include "support/EventQueue.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {
const char* const kAllDone = "Tous les téléchargements sont terminés";

Response stalled()
{
    Response response = Response::generatedBody(1000);
    response.stallAfter = 10;
    return response;
}

std::vector<Download::UserState> states(const std::vector<Download*>& items)
{
    std::vector<Download::UserState> result;
    for (const Download* d : items)
        result.push_back(d->getUserState());
    return result;
}
}  // namespace

class Scheduler : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        m_tracking.respond(Response::text("ok"));
        m_pump.reset(new EventPump([this](DownloadEvent& event) { list->messageThread(event); }));
    }

    void TearDown() override
    {
        // Closing the connections ends every stalled worker at once.
        m_server.stop();
        list.reset();
        m_pump.reset();
        setReadDeadlineMilliseconds(0);
        Download::setMusicLibraryHandoff(nullptr);
        ReportError::waitForReports(60000);
        DownloadListSandbox::TearDown();
    }

    // An item section downloading from the server's path.
    std::string item(const std::string& name, uint64_t size, const std::string& extra = "") const
    {
        return "[" + name + "]\nnom=" + name + "\ntaille=" + std::to_string(size) +
               "\nurl=" + m_server.url("/" + name) + "\nurl_suivi=" + m_tracking.url("/t") + "\n" + extra;
    }

    std::vector<Download*> load(const std::string& sections)
    {
        loadOrder("o.vlot", "[commande]\nnumero=5\nnom=Ordre\n" + sections);
        return items();
    }

    // Handles worker events until the condition holds; false after the time-out.
    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            wxTheApp->ProcessPendingEvents();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    std::unique_ptr<EventPump> m_pump;
};

TEST_F(Scheduler, StartsWaitingItemsInListOrderUpToTheLimit)
{
    prefs().number_downloads = 2;
    Response quick = Response::generatedBody(100);
    quick.delayMs = 300;
    const Response slow = stalled();
    m_server.setHandler([quick, slow](const TestHttpServer::Request& r) { return r.path == "/f0" ? quick : slow; });
    const std::vector<Download*> d =
        load(item("f0", 100) + item("f1", 1000) + item("f2", 1000) + item("f3", 1000) + item("f4", 1000));
    ASSERT_EQ(5u, d.size());

    list->updateDownloads();
    using S = Download::UserState;
    EXPECT_EQ((std::vector<S>{S::DOWNLOADING, S::DOWNLOADING, S::WAITING, S::WAITING, S::WAITING}), states(d));
    list->updateDownloads();  // nothing more while both slots are taken
    EXPECT_EQ(S::WAITING, d[2]->getUserState());

    // The end of the first frees its slot for the third at once.
    ASSERT_TRUE(pumpUntil([&] { return d[0]->getUserState() == S::FINISHED; }));
    EXPECT_EQ((std::vector<S>{S::FINISHED, S::DOWNLOADING, S::DOWNLOADING, S::WAITING, S::WAITING}), states(d));
    ASSERT_TRUE(m_server.waitForRequests(3, 10000));
    EXPECT_EQ("/f2", m_server.requests()[2].path);

    const std::string file = utf8(prefs().getSaveFilePath(d[0]->getOrderName(), d[0]->getName()));
    EXPECT_EQ(TestHttpServer::pattern(0, 100), readWholeFile(file));
    EXPECT_FALSE(fs::exists(file + "~"));
    EXPECT_EQ(Download::ThreadPhase::None, d[0]->getThreadPhase());
    // Reported once the list that says so is saved, which the tick does.
    EXPECT_TRUE(pumpUntil([&] {
        list->timer();
        return logText().find(";1000;f0;f0;;\n") != std::string::npos;
    }));
    EXPECT_TRUE(ui.cleared.empty());  // auto_clean is off
}

TEST_F(Scheduler, RetriesAfterGrowingDelaysWhileRetriesRemain)
{
    prefs().nb_retries = 3;
    m_server.respond(Response::text("boom", 500));
    Download* d = load(item("x", 10)).at(0);
    const int64_t delays[] = {9100, 19100, 39100, 79100};
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        SCOPED_TRACE(attempt);
        list->updateDownloads();
        ASSERT_EQ(Download::DOWNLOADING, d->getUserState());
        ASSERT_TRUE(pumpUntil([&] { return !d->isThreadRunning(); }));
        EXPECT_EQ(Download::SUSPENDED, d->getUserState());
        EXPECT_EQ("erreur de communication avec le serveur", utf8(d->getStateMessage()));
        EXPECT_EQ(3 - attempt, d->getRetriesLeft());

        // The delay counts from the start of the failed try.
        const int64_t left = d->getTimeBeforeRetry();
        EXPECT_LE(left, delays[attempt]);
        EXPECT_GT(left, delays[attempt] - 5000);
        DownloadTestAccess::setLastTryStart(*d, DownloadTestAccess::now() - delays[attempt] + 1000);
        list->updateDownloads();
        EXPECT_EQ(Download::SUSPENDED, d->getUserState());

        DownloadTestAccess::setLastTryStart(*d, DownloadTestAccess::now() - delays[attempt]);
        EXPECT_EQ(0, d->getTimeBeforeRetry());
        list->updateDownloads();
        if (attempt < 3)
        {
            EXPECT_EQ(Download::WAITING, d->getUserState());
            EXPECT_EQ(2 - attempt, d->getRetriesLeft());
        }
    }
    // No retry left: it stays suspended until the user acts.
    EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    EXPECT_EQ(0, d->getRetriesLeft());
    list->updateDownloads();
    EXPECT_EQ(Download::SUSPENDED, d->getUserState());
    EXPECT_EQ(4u, m_server.requests().size());
}

TEST_F(Scheduler, CompletionNoticeOnlyWhenSomethingNewlyFinished)
{
    const Response quick = Response::generatedBody(100);
    const Response slow = stalled();
    m_server.setHandler([quick, slow](const TestHttpServer::Request& r) { return r.path == "/a" ? quick : slow; });
    const std::vector<Download*> d = load(item("a", 100) + item("b", 1000));
    list->updateDownloads();
    ASSERT_TRUE(pumpUntil([&] { return d[0]->getUserState() == Download::FINISHED; }));
    EXPECT_TRUE(ui.balloons.empty());

    // Pausing the last active download is no completion.
    d[1]->stop(Download::PAUSED);
    list->updateDownloads();
    EXPECT_TRUE(ui.balloons.empty());

    list->clearDownloads(d[1], -1);
    list->updateDownloads();
    ASSERT_EQ(1u, ui.balloons.size());
    EXPECT_EQ(kAllDone, utf8(ui.balloons[0]));
    list->updateDownloads();
    EXPECT_EQ(1u, ui.balloons.size());
    EXPECT_EQ(0, ui.noticesCleared);

    // A new order makes the notice out of date, once.
    Download* next = load(item("c", 1000)).back();
    list->updateDownloads();
    EXPECT_EQ(1, ui.noticesCleared);
    list->updateDownloads();
    EXPECT_EQ(1, ui.noticesCleared);
    next->stop(Download::PAUSED);
}

TEST_F(Scheduler, NoNoticeForWhatWasFinishedBeforeStartUp)
{
    // Finished in an earlier run: they come from the saved list.
    writeFile(utf8(prefs().getDownloadsIniPath()).substr(m_root.size() + 1),
              "[0]\nnom=a\ntaille=100\ntaille_effectuee=100\nuser_state=4\n"
              "[1]\nnom=b\ntaille=100\ntaille_effectuee=100\nuser_state=4\n");
    list->loadDownloads();
    list->finishedAtLastNotice = list->getNumberOfDownloadsThat(Download::FINISHED);
    ASSERT_EQ(2u, list->finishedAtLastNotice);
    list->allDoneNotified = true;
    list->updateDownloads();
    list->allDoneNotified = false;
    list->updateDownloads();
    EXPECT_TRUE(ui.balloons.empty());
}

TEST_F(Scheduler, FinishedDownloadIsReportedHandedToTheLibraryAndCleaned)
{
    prefs().auto_clean = true;
    prefs().add_iTunes = true;
    std::vector<std::string> handedOver;
    Download::setMusicLibraryHandoff([&handedOver](const wxString& path, StringHashMapType* metas) {
        handedOver.push_back(std::string(path.utf8_str()));
        delete metas;
    });
    m_server.respond(Response::generatedBody(100));
    Download* d = load(item("a.mp3", 100, "ajoutable_iTunes_mac=1\n")).at(0);

    list->updateDownloads();
    ASSERT_TRUE(pumpUntil([&] { return list->downloads().empty(); }));
    EXPECT_EQ(Download::FINISHED, d->getUserState());
    EXPECT_EQ(std::vector<Download*>{d}, ui.cleared);
    ASSERT_EQ(1u, list->removedDownloads().size());
    EXPECT_EQ(d, list->removedDownloads().front().second);
    EXPECT_EQ(std::vector<std::string>{utf8(prefs().getSaveFilePath(d->getOrderName(), d->getName()))}, handedOver);
    // Reported once the list that says so is saved, which the tick does.
    EXPECT_TRUE(pumpUntil([&] {
        list->timer();
        return logText().find(";1000;a.mp3;a.mp3;;\n") != std::string::npos;
    }));
    // The completion is sent to the item's tracking address.
    ReportError::waitForReports(60000);
    bool sent = false;
    for (const TestHttpServer::Request& request : m_tracking.requests())
        sent = sent || request.path.rfind("/t/status=1000/libelle=a.mp3/", 0) == 0;
    EXPECT_TRUE(sent);
}

TEST_F(Scheduler, WorkerEventsUpdateTheItem)
{
    const std::vector<Download*> d = load(item("a", 1) + item("b", 1) + "[c]\ncommande_numero=6\nnom=c\n");
    Download& a = *d[0];
    auto send = [this](wxEventType type, Download* item, int64_t value = 0, int64_t extra = 0) {
        DownloadEvent event(type, item, value, extra);
        list->messageThread(event);
    };

    send(EVENT_THREAD_INITIALIZING, &a);
    EXPECT_EQ(Download::ThreadPhase::Initializing, a.getThreadPhase());
    send(EVENT_THREAD_DOWNLOADING, &a, 5000000000LL, 6000000000LL);
    EXPECT_EQ(Download::ThreadPhase::Transferring, a.getThreadPhase());
    EXPECT_EQ(5000000000u, a.getDownloadedSize());
    EXPECT_EQ(6000000000u, a.getSize());
    send(EVENT_THREAD_STOPPING, &a, 5500000000LL, 6000000000LL);
    EXPECT_EQ(Download::ThreadPhase::Stopping, a.getThreadPhase());
    EXPECT_EQ(5500000000u, a.getDownloadedSize());
    EXPECT_EQ(3u, ui.refreshed.size());
    send(EVENT_THREAD_PAUSING, d[1], 1, 2);
    EXPECT_EQ(Download::PAUSED, d[1]->getUserState());
    EXPECT_EQ(Download::ThreadPhase::Stopping, d[1]->getThreadPhase());

    // One entry per order, however many links expired.
    ui.refreshed.clear();
    for (Download* item : {d[0], d[1], d[2], d[0]})
        send(EVENT_THREAD_LINK_EXPIRED, item);
    EXPECT_EQ((std::vector<uint32_t>{5, 6}), list->expiredOrders());
    EXPECT_TRUE(ui.refreshed.empty());

    // While quitting, and for an item the list does not know, nothing happens.
    list->exiting = true;
    send(EVENT_THREAD_DOWNLOADING, d[2], 7, 9);
    list->exiting = false;
    std::unique_ptr<Download> stranger(new Download(1, "x", "", "x", 0, "", false, 0, 0, wxURI(), wxURI(), wxURI(),
                                                    wxDateTime(), 0, Download::WAITING, nullptr, false, "", -1, ""));
    send(EVENT_THREAD_DOWNLOADING, stranger.get(), 7, 9);
    EXPECT_EQ(Download::ThreadPhase::None, d[2]->getThreadPhase());
    EXPECT_EQ(0u, d[2]->getDownloadedSize());
    EXPECT_EQ(Download::ThreadPhase::None, stranger->getThreadPhase());
    EXPECT_TRUE(ui.refreshed.empty());
}

TEST_F(Scheduler, PreparedItemStartsOnlyWithASizeFromTheTracker)
{
    TestHttpServer status;
    prefs().debug = true;
    prefs().debug_status_url = wxString::FromUTF8(status.url("/get_status.aspx?id=%s&format=ini"));
    m_server.respond(Response::generatedBody(100));
    struct Case
    {
        const char* name;
        Response reply;
        Download::UserState state;
        const char* message;
    };
    const Case cases[] = {
        {"ready with a size", Response::text("[f]\nid=P1\npreparation_time=0\nsize=100\n"), Download::FINISHED, ""},
        {"ready without size", Response::text("[f]\nid=P1\npreparation_time=0\n"), Download::SUSPENDED,
         "téléchargement non prêt"},
        {"cannot be prepared", Response::text("[f]\nid=P1\npreparation_time=-1\nsize=100\n"), Download::SUSPENDED,
         "téléchargement non prêt"},
        {"service failing", Response::text("down", 500), Download::SUSPENDED,
         "veuillez vérifier votre connexion Internet"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.reset(new DownloadList(ui));
        Singleton<DLPreparation>::destroy();
        status.respond(c.reply);
        Download* d = load(item("p", 0, "id=P1\nneed_preparation=1\n")).at(0);
        list->updateDownloads();
        EXPECT_EQ(Download::WAITING, d->getUserState());  // the tracker has not answered

        ASSERT_TRUE(Singleton<DLPreparation>::inst()->start());
        ASSERT_TRUE(pumpUntil([&] {
            list->updateDownloads();
            return Download::userStateIsStopped(d->getUserState());
        }));
        EXPECT_EQ(c.state, d->getUserState());
        EXPECT_EQ(c.message, utf8(d->getStateMessage()));
        if (c.state == Download::FINISHED)
            EXPECT_EQ(100u, d->getSize());
        else
            EXPECT_GT(d->getTimeBeforeRetry(), 0);  // retried like any suspended download
    }
}

TEST_F(Scheduler, RemovedItemIsKeptUntilItsWorkerHasEnded)
{
    InstalledClock<ManualClock> clock(wxGetUTCTimeMillis().GetValue());
    m_server.respond(stalled());
    Download* d = load(item("a", 1000)).at(0);
    list->updateDownloads();
    ASSERT_TRUE(m_server.waitForRequests(1, 10000));

    list->clearDownloads(d, -1);
    clock->advance(60000);
    list->cleanGC(false);
    ASSERT_EQ(1u, list->removedDownloads().size());  // its last event will still name it

    m_server.stop();
    // Once its worker has ended the item goes, at this clean-up or at the one of the
    // save its end asks for; until then it is still listed as removed, never deleted.
    Download::UserState last = Download::DOWNLOADING;
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& removed : list->removedDownloads())
            if (removed.second == d && !d->isThreadRunning())
                last = d->getUserState();
        list->cleanGC(false);
        return list->removedDownloads().empty();
    }));
    // Cancelled by the removal, or suspended when the closed connection is seen first.
    EXPECT_TRUE(last == Download::CANCELLED || last == Download::SUSPENDED || last == Download::DOWNLOADING) << last;
}

// A removed download stops transferring: its worker ends after the current read
// and the file is neither finished nor reported as complete.
TEST_F(Scheduler, RemovedItemStopsItsTransfer)
{
    Response slow = Response::generatedBody(4 * 1024 * 1024);
    slow.stallAfter = 65536;
    slow.stallMs = 500;
    m_server.respond(slow);
    Download* d = load(item("a", 4 * 1024 * 1024)).at(0);
    list->updateDownloads();
    ASSERT_TRUE(m_server.waitForRequests(1, 10000));

    list->clearDownloads(d, -1);
    ASSERT_TRUE(pumpUntil([&] { return !d->isThreadRunning(); }, 10000));
    EXPECT_EQ(Download::CANCELLED, d->getUserState());
    EXPECT_LT(d->getDownloadedSize(), d->getSize());
    EXPECT_EQ(logText().find("1000;"), std::string::npos);
}

// A later order that comes while the item's worker runs (the user clicks the
// store link again after an expiry) keeps its newer address and date, and they
// take effect when the worker's end is handled.
TEST_F(Scheduler, LaterOrderDuringATransferAppliesWhenTheWorkerEnds)
{
    Response slow = Response::generatedBody(4 * 1024 * 1024);
    slow.stallAfter = 65536;
    slow.stallMs = 500;
    m_server.respond(slow);
    Download* d = loadOrder("1.vlot", "[commande]\nnumero=5\nnom=Ordre\ndate=1000\n" + item("a", 4 * 1024 * 1024));
    ASSERT_NE(nullptr, d);
    list->updateDownloads();
    ASSERT_TRUE(m_server.waitForRequests(1, 10000));
    ASSERT_TRUE(d->isThreadRunning());
    const std::string oldUrl = utf8(d->getUrl().BuildURI());

    const std::string newUrl = m_server.url("/renewed");
    EXPECT_EQ(d, loadOrder("2.vlot", "[commande]\nnumero=5\nnom=Ordre\ndate=2000\n[a]\nnom=a\ntaille=" +
                                         std::to_string(4 * 1024 * 1024) + "\nurl=" + newUrl + "\n"));
    // An older order that arrives next does not undo the newer one.
    loadOrder("3.vlot", "[commande]\nnumero=5\nnom=Ordre\ndate=1500\n[a]\nnom=a\ntaille=" +
                            std::to_string(4 * 1024 * 1024) + "\nurl=http://older.invalid/a\n");
    EXPECT_EQ(oldUrl, utf8(d->getUrl().BuildURI()));  // the worker still reads it
    EXPECT_EQ(Download::DOWNLOADING, d->getUserState());

    // The paused item is queued again with the new address, and fetched from it.
    ASSERT_TRUE(pumpUntil([&] { return d->getThreadPhase() == Download::ThreadPhase::Transferring; }, 15000));
    d->stop(Download::PAUSED);
    ASSERT_TRUE(pumpUntil([&] { return utf8(d->getUrl().BuildURI()) == newUrl; }, 15000));
    EXPECT_EQ(wxDateTime(wxLongLong(2000) * 1000), d->getOrderDate());
    ASSERT_EQ(1u, list->downloads().size());
    ASSERT_TRUE(pumpUntil([&] { return m_server.requests().size() >= 2; }, 15000));
    EXPECT_EQ("/renewed", m_server.requests()[1].path);
}

// However many worker ends are queued, one scheduler pass follows them.
TEST_F(Scheduler, QueuedWorkerEndsShareOneSchedulerPass)
{
    prefs().number_downloads = 0;  // nothing starts: the pass count is all that moves
    std::string sections;
    for (int i = 0; i < 50; ++i)
        sections += "[s" + std::to_string(i) + "]\nnom=s" + std::to_string(i) + "\ntaille=10\n";
    const std::vector<Download*> d = load(sections);
    ASSERT_EQ(50u, d.size());
    wxTheApp->ProcessPendingEvents();
    const unsigned long before = list->passCount();
    for (Download* item : d)
        queueDownloadEvent(new DownloadEvent(EVENT_THREAD_STOPPED, item, 0, 0));
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(before + 1, list->passCount());
}

// The counts per state are kept by the items as they change (the worker threads
// included) and must always equal a count over the list.
TEST_F(Scheduler, StateCountsFollowEveryChange)
{
    const auto expectCountsMatchTheList = [this](const char* when) {
        SCOPED_TRACE(when);
        for (int32_t state = Download::WAITING; state <= Download::FAILED; ++state)
        {
            unsigned listed = 0;
            for (const Download* d : list->downloads())
                listed += d->getUserState() == state ? 1 : 0;
            EXPECT_EQ(listed, list->getNumberOfDownloadsThat(static_cast<Download::UserState>(state))) << state;
        }
    };
    const Response quick = Response::generatedBody(100);
    const Response broken = Response::text("boom", 500);
    const Response slow = stalled();
    m_server.setHandler([=](const TestHttpServer::Request& r) {
        return r.path == "/a" ? quick : r.path == "/b" ? broken : slow;
    });
    // Saved states, one of them no state of ours (a damaged list).
    writeFile(utf8(prefs().getDownloadsIniPath()).substr(m_root.size() + 1),
              "[0]\nnom=done\ntaille=100\ntaille_effectuee=100\nuser_state=4\n"
              "[1]\nnom=odd\ntaille=100\nuser_state=9\n"
              "[2]\nnom=paused\ntaille=100\nuser_state=3\n");
    list->loadDownloads();
    expectCountsMatchTheList("loaded");
    const std::vector<Download*> d = load(item("a", 100) + item("b", 10) + item("c", 1000));
    expectCountsMatchTheList("order added");

    list->updateDownloads();
    expectCountsMatchTheList("started");
    ASSERT_TRUE(pumpUntil([&] {
        return d[3]->getUserState() == Download::FINISHED && d[4]->getUserState() == Download::SUSPENDED &&
               d[5]->getUserState() == Download::DOWNLOADING;
    }));
    expectCountsMatchTheList("workers ended");

    d[5]->stop(Download::PAUSED);
    ASSERT_TRUE(pumpUntil([&] { return !d[5]->isThreadRunning(); }));
    expectCountsMatchTheList("paused");
    list->clearDownloads(d[3], -1);
    list->clearDownloads(nullptr, 5);
    expectCountsMatchTheList("removed");
    EXPECT_EQ(3u, list->downloads().size());
}

// A retry wave changes states all the time and saves nothing; the user pausing
// every item one by one in the middle of it costs one save, made by the tick.
TEST_F(Scheduler, RetryWaveSavesNothingAndAPauseOfEveryItemOneSave)
{
    setReadDeadlineMilliseconds(2500);  // engine time runs ten times faster: retries after about a second
    prefs().number_downloads = 3;
    m_server.respond(Response::text("boom", 500));
    std::string sections;
    for (int i = 0; i < 12; ++i)
        sections += item("w" + std::to_string(i), 10);
    const std::vector<Download*> d = load(sections);
    ASSERT_EQ(12u, d.size());
    const unsigned long saves = list->saveCount();

    // The program's loop: worker events as they come, the tick every 900 ms of engine time.
    const auto tickUntil = [this](const std::function<bool()>& done) {
        int64_t nextTick = 0;
        return pumpUntil([&] {
            if (engineClock()->nowMs() >= nextTick)
            {
                list->timer();
                nextTick = engineClock()->nowMs() + 900;
            }
            return done();
        });
    };
    // Every item tried, and tried again after its delay.
    ASSERT_TRUE(tickUntil([&] { return m_server.requests().size() >= 24; }));
    EXPECT_EQ(saves, list->saveCount());

    for (Download* item : d)
        list->pause(*item);
    const int64_t pausedAt = engineClock()->nowMs();
    ASSERT_TRUE(tickUntil([&] { return engineClock()->nowMs() > pausedAt + 5000; }));
    EXPECT_EQ(saves + 1, list->saveCount());
    for (const std::string& saved : savedStates())
        EXPECT_TRUE(saved.find(":3") != std::string::npos || saved.find(":5") != std::string::npos) << saved;
}

// Addresses that wxURI would not read whole (an IPv6 host read as "%5b", ports
// written otherwise than 1-65535 in digits) are no address: the item fails at once
// with its reason, and nothing is asked anywhere.
TEST_F(Scheduler, OrderAddressWithAnIpv6HostOrABadPortFailsAtOnce)
{
    prefs().debug = true;
    prefs().debug_url_report = wxString::FromUTF8(m_tracking.url("/r/"));
    const std::string port = std::to_string(m_server.port());
    const char* const authorities[] = {"[::1]:",      "127.0.0.1:-",     "127.0.0.1:+",
                                       "127.0.0.1:0", "127.0.0.1:99999", "127.0.0.1:80a"};
    std::string order = "[commande]\nnumero=77\nnom=Adresses\ndate=1700000000\n";
    int n = 0;
    for (const char* authority : authorities)
    {
        const std::string text(authority);
        // The test server's own port after the ones that name none.
        const std::string written = text.back() == ':' || text.back() == '-' || text.back() == '+' ? text + port : text;
        order += "[f" + std::to_string(n) + "]\nnom=f" + std::to_string(n) + ".flac\ntaille=1000\nurl=http://" +
                 written + "/files/f\n";
        ++n;
    }
    writeFile("adresses.vlot", order);
    ASSERT_NE(nullptr, list->loadVlo(wxString::FromUTF8(path("adresses.vlot")), false));
    ASSERT_EQ(size_t(n), list->downloads().size());
    list->updateDownloads();
    for (Download* d : list->downloads())
    {
        SCOPED_TRACE(utf8(d->getName()));
        EXPECT_EQ(Download::FAILED, d->getUserState());
        EXPECT_EQ("adresse de téléchargement invalide, veuillez contacter le support client",
                  utf8(d->getStateMessage()));
        EXPECT_FALSE(d->isThreadRunning());
    }
    EXPECT_TRUE(m_server.requests().empty());
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("File address refused (adresse IPv6 non prise en charge): http://[::1]:"))
        << log;
    EXPECT_NE(std::string::npos,
              log.find("File address refused (numéro de port invalide dans l'adresse): http://127.0.0.1:-" + port))
        << log;
}

// An order whose item lines lost their "=" gives an item without a name and
// without an address. That is no network outage: the item fails at once with
// its reason, no try is made, and the store hears of it.
TEST_F(Scheduler, ItemWithoutAddressFailsAtOnceWithoutATry)
{
    prefs().debug = true;
    prefs().debug_url_report = wxString::FromUTF8(m_tracking.url("/r/"));
    Download* d = list->loadVlo(wxString::FromUTF8(dataFile("orders/malformed.vlot")), false);
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(1u, list->downloads().size());
    EXPECT_EQ("_", utf8(d->getName()));

    list->updateDownloads();
    EXPECT_EQ(Download::FAILED, d->getUserState());
    EXPECT_EQ("adresse de téléchargement invalide, veuillez contacter le support client", utf8(d->getStateMessage()));
    EXPECT_FALSE(d->isThreadRunning());
    // Ticks long after any retry delay change nothing.
    DownloadTestAccess::setLastTryStart(*d, DownloadTestAccess::now() - 3600 * 1000);
    for (int tick = 0; tick < 3; ++tick)
        list->timer();
    EXPECT_EQ(Download::FAILED, d->getUserState());
    EXPECT_FALSE(d->isThreadRunning());

    ASSERT_TRUE(m_tracking.waitForRequests(1, 10000));
    EXPECT_EQ(0u, m_tracking.requests()[0].path.find("/r/status=2203/libelle=*/client_msg=adresse"))
        << m_tracking.requests()[0].path;
    const std::string log = logText();
    EXPECT_NE(std::string::npos,
              log.find(";2203;;_;adresse de téléchargement invalide, veuillez contacter le support client;\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find(";2107;")) << log;
}

// The list on disk follows the list in memory: while a file downloads, its
// validator is saved as soon as its body starts and its byte count every few
// seconds; its end is saved within about two seconds, and only then is its
// completion reported, so a restart after a crash neither resumes without the
// validator nor reports it again.
TEST_F(Scheduler, ProgressValidatorAndEndReachDownloadsIniWhileTheListRuns)
{
    prefs().number_downloads = 1;
    Response slow = Response::generatedBody(400000);
    slow.ranges = true;
    slow.etag = "\"tag-7\"";
    slow.stallAfter = 150000;
    slow.stallMs = 6000;
    m_server.respond(slow);
    const std::string iniPath = utf8(prefs().getDownloadsIniPath());
    std::string listWhenReported;
    std::mutex reportedMutex;
    m_tracking.setHandler([&](const TestHttpServer::Request& request) {
        if (request.path.find("status=1000") != std::string::npos)
        {
            std::lock_guard<std::mutex> lock(reportedMutex);
            listWhenReported += readWholeFile(iniPath) + "----\n";
        }
        return Response::text("ok");
    });
    Download* d = load(item("a.flac", 400000)).at(0);

    // The program's loop: worker events as they come, the tick every 900 ms.
    int64_t nextTick = 0;
    const auto loop = [&](const std::function<bool()>& done, int timeoutMs) {
        return pumpUntil(
            [&] {
                if (engineClock()->nowMs() >= nextTick)
                {
                    list->timer();
                    nextTick = engineClock()->nowMs() + 900;
                }
                return done();
            },
            timeoutMs);
    };
    const auto saved = [&](const std::string& line) {
        return readWholeFile(iniPath).find(line + "\n") != std::string::npos;
    };
    ASSERT_TRUE(loop([&] { return saved("validateur=\"tag-7\""); }, 10000)) << readWholeFile(iniPath);
    // The server holds the body after 150,000 bytes: that count is saved.
    EXPECT_TRUE(loop([&] { return saved("taille_effectuee=150000"); }, 10000)) << readWholeFile(iniPath);

    ASSERT_TRUE(loop([&] { return d->getUserState() == Download::FINISHED; }, 30000));
    const auto finishedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(loop([&] { return saved("user_state=4"); }, 10000)) << readWholeFile(iniPath);
    const double latencyMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - finishedAt).count();
    // About two seconds at most (a tick, then at most one save a second); more on a loaded machine.
    EXPECT_LT(latencyMs, 5000);
    std::printf("finished state on disk %.0f ms after the end\n", latencyMs);
    EXPECT_TRUE(saved("taille_effectuee=400000"));
    EXPECT_TRUE(saved("fin_signalee=1"));

    ASSERT_TRUE(loop([&] { return !m_tracking.requests().empty(); }, 10000));
    ReportError::waitForReports(60000);
    {
        std::lock_guard<std::mutex> lock(reportedMutex);
        EXPECT_NE(std::string::npos, listWhenReported.find("user_state=4\n")) << listWhenReported;
        EXPECT_NE(std::string::npos, listWhenReported.find("fin_signalee=1\n")) << listWhenReported;
    }

    // A restart reads that list: the item is finished and reported, nothing is sent again.
    const size_t reports = m_tracking.requests().size();
    list.reset(new DownloadList(ui));
    ui.list = list.get();
    list->loadDownloads();
    ASSERT_EQ(1u, list->downloads().size());
    EXPECT_EQ(Download::FINISHED, list->downloads().front()->getUserState());
    EXPECT_TRUE(list->downloads().front()->isCompletionReported());
    list->updateDownloads();
    const int64_t until = engineClock()->nowMs() + 2000;
    loop([&] { return engineClock()->nowMs() > until; }, 10000);
    ReportError::waitForReports(60000);
    EXPECT_EQ(reports, m_tracking.requests().size());
}

// The files at once share the per-server bound with the extra connections of
// each file: while the server's connections are all in use nothing more starts
// there; a file of another server does.
TEST_F(Scheduler, NoFileStartsWhileItsServerHasNoConnectionLeft)
{
    prefs().number_downloads = 3;
    TestHttpServer other;
    other.respond(Response::generatedBody(100));
    m_server.respond(Response::generatedBody(100));
    const std::vector<Download*> d = load(item("f0", 100) + "[g0]\nnom=g0\ntaille=100\nurl=" + other.url("/g0") +
                                          "\nurl_suivi=" + m_tracking.url("/t") + "\n");
    ASSERT_EQ(2u, d.size());

    const std::string server = m_server.hostPort();
    for (int i = 0; i < ConnectionBound::kPerServer; ++i)
        ASSERT_TRUE(ConnectionBound::shared().tryTake(server));
    EXPECT_FALSE(ConnectionBound::shared().tryTake(server));
    list->updateDownloads();
    using S = Download::UserState;
    EXPECT_EQ(S::WAITING, d[0]->getUserState());
    EXPECT_EQ(S::DOWNLOADING, d[1]->getUserState());

    // One given back: the file starts at the next pass, and its own connection
    // counts while it runs.
    ConnectionBound::shared().give(server);
    list->updateDownloads();
    EXPECT_EQ(S::DOWNLOADING, d[0]->getUserState());
    EXPECT_EQ(ConnectionBound::kPerServer, ConnectionBound::shared().inUse(server));
    ASSERT_TRUE(pumpUntil([&] { return d[0]->getUserState() == S::FINISHED && d[1]->getUserState() == S::FINISHED; }));
    EXPECT_EQ(ConnectionBound::kPerServer - 1, ConnectionBound::shared().inUse(server));
    for (int i = 1; i < ConnectionBound::kPerServer; ++i)
        ConnectionBound::shared().give(server);
    EXPECT_EQ(0, ConnectionBound::shared().inUse(server));
}
