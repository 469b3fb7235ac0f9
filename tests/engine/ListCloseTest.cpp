// The end of the download list: every worker stopped at once and joined before the
// deadline, even one held by a server that stopped sending; the last save holds
// every item's progress; nothing happens after the close, a second one included.
// Real workers downloading from the loopback server.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "diag/ReportError.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "support/EventQueue.h"
#include "support/TestHttpServer.h"
#include "DownloadListFixture.h"

using Response = TestHttpServer::Response;
using Steady = std::chrono::steady_clock;

namespace {
// Sends that many body bytes of a larger file, then nothing, for as long as the
// connection lasts.
Response stallingAfter(uint64_t sent, uint64_t size)
{
    Response response = Response::generatedBody(size);
    response.stallAfter = sent;
    return response;
}

long long millisecondsSince(Steady::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}
}  // namespace

class ListClose : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        m_tracking.respond(Response::text("ok"));
        m_pump.reset(new EventPump([this](DownloadEvent& event) { list->messageThread(event); }));
        prefs().number_downloads = 3;
    }

    void TearDown() override
    {
        m_server.stop();
        list.reset();
        m_pump.reset();
        ReportError::waitForReports(60000);
        DownloadListSandbox::TearDown();
    }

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

    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            wxTheApp->ProcessPendingEvents();
            if (done())
                return true;
            if (Steady::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The bytes of an item as its worker's progress events told the list.
    static uint64_t received(const Download& d) { return d.getDownloadedSize(); }

    // The saved value of key in the section of the item named name; "absent" when none.
    std::string savedValue(const std::string& name, const std::string& key) const
    {
        const std::string ini = readWholeFile(utf8(prefs().getDownloadsIniPath()));
        const size_t section = ini.find("\nnom=" + name + "\n");
        if (section == std::string::npos)
            return "absent";
        const size_t next = ini.find("\n[", section);
        const size_t at = ini.find("\n" + key + "=", section);
        if (at == std::string::npos || (next != std::string::npos && at > next))
            return "absent";
        const size_t from = at + key.size() + 2;
        return ini.substr(from, ini.find('\n', from) - from);
    }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    std::unique_ptr<EventPump> m_pump;
};

// Three workers held by a server that stopped sending in the middle of their bodies:
// the close reaches them at once, joins them before its deadline (shorter than the
// 25 s after which their reads would end by themselves) and frees every item.
TEST_F(ListClose, StopsWorkersHeldByAStalledServerWithinItsDeadline)
{
    m_server.respond(stallingAfter(1000, 100000));
    const std::vector<Download*> d = load(item("a", 100000) + item("b", 100000) + item("c", 100000));
    ASSERT_EQ(3u, d.size());
    list->updateDownloads();
    ASSERT_TRUE(
        pumpUntil([&] { return received(*d[0]) == 1000 && received(*d[1]) == 1000 && received(*d[2]) == 1000; }));

    const Steady::time_point start = Steady::now();
    const Steady::time_point deadline = start + std::chrono::seconds(20);
    EXPECT_TRUE(list->close(deadline));
    const long long tookMs = millisecondsSince(start);
    EXPECT_LT(Steady::now(), deadline);
    std::printf("close with three stalled workers: %lld ms\n", tookMs);
    EXPECT_TRUE(list->isClosed());
    EXPECT_TRUE(list->downloads().empty());
    EXPECT_TRUE(list->startedDownloads().empty());
    EXPECT_EQ(std::string::npos, logText().find("Download worker not ended in time"));
}

// An item removed a moment before the quit, its worker still running: the close
// joins that worker as well before the item goes.
TEST_F(ListClose, JoinsTheWorkerOfAnItemRemovedJustBefore)
{
    m_server.respond(stallingAfter(1000, 100000));
    const std::vector<Download*> d = load(item("a", 100000) + item("b", 100000));
    list->updateDownloads();
    ASSERT_TRUE(pumpUntil([&] { return received(*d[0]) == 1000 && received(*d[1]) == 1000; }));
    list->clearDownloads(d[0], -1);
    ASSERT_EQ(1u, list->removedDownloads().size());

    EXPECT_TRUE(list->close(Steady::now() + std::chrono::seconds(20)));
    EXPECT_TRUE(list->removedDownloads().empty());
    EXPECT_TRUE(list->downloads().empty());
    EXPECT_EQ((std::vector<std::string>{"b:1"}), savedStates());
}

// Whatever the workers manage before a deadline already past, the close returns
// at once; an item whose worker it could not join is named in the log and kept
// (never freed under its worker) until the list goes, which joins it.
TEST_F(ListClose, DeadlineAlreadyPastReturnsAtOnceAndKeepsWhatStillRuns)
{
    m_server.respond(stallingAfter(1000, 100000));
    const std::vector<Download*> d = load(item("a", 100000) + item("b", 100000));
    list->updateDownloads();
    ASSERT_TRUE(pumpUntil([&] { return received(*d[0]) == 1000 && received(*d[1]) == 1000; }));

    const Steady::time_point start = Steady::now();
    const bool joined = list->close(start);
    const long long tookMs = millisecondsSince(start);
    std::printf("close with a deadline already past: %lld ms, every worker joined: %d\n", tookMs, joined ? 1 : 0);
    // Only the last save takes time.
    EXPECT_LT(tookMs, 10000);
    EXPECT_TRUE(list->downloads().empty());
    const bool named = logText().find("Download worker not ended in time: a") != std::string::npos ||
                       logText().find("Download worker not ended in time: b") != std::string::npos;
    EXPECT_EQ(!joined, named);
    if (joined)
    {
        EXPECT_EQ("1000", savedValue("a", "taille_effectuee"));
    }
    list.reset();  // joins what was kept
}

// The list on disk after the close has every item, in order, in the state it had
// before the stop (a download comes back waiting after a restart), with the bytes
// its worker had when it was joined.
TEST_F(ListClose, LastSaveHoldsEveryItemsProgress)
{
    m_server.setHandler([](const TestHttpServer::Request& r) {
        if (r.path == "/f")
            return Response::generatedBody(500);
        return stallingAfter(r.path == "/a" ? 3000 : r.path == "/b" ? 7000 : 2000, 50000);
    });
    const std::vector<Download*> d =
        load(item("f", 500) + item("a", 50000) + item("b", 50000) + item("p", 50000) + item("w", 50000));
    ASSERT_EQ(5u, d.size());
    list->pause(*d[3]);
    list->updateDownloads();
    // The slot of the finished one goes to the next waiting item, "w".
    ASSERT_TRUE(pumpUntil([&] {
        return d[0]->getUserState() == Download::FINISHED && received(*d[1]) == 3000 && received(*d[2]) == 7000 &&
               received(*d[4]) == 2000;
    }));

    ASSERT_TRUE(list->close(Steady::now() + std::chrono::seconds(30)));
    EXPECT_EQ((std::vector<std::string>{"f:4", "a:1", "b:1", "p:3", "w:1"}), savedStates());
    EXPECT_EQ("500", savedValue("f", "taille_effectuee"));
    EXPECT_EQ("3000", savedValue("a", "taille_effectuee"));
    EXPECT_EQ("7000", savedValue("b", "taille_effectuee"));
    EXPECT_EQ("0", savedValue("p", "taille_effectuee"));
    EXPECT_EQ("2000", savedValue("w", "taille_effectuee"));

    // A restart gives them back, the downloads waiting, with their bytes.
    list.reset(new DownloadList(ui));
    ui.list = list.get();
    list->loadDownloads();
    const std::vector<Download*> back = items();
    ASSERT_EQ(5u, back.size());
    EXPECT_EQ(Download::WAITING, back[1]->getUserState());
    EXPECT_EQ(3000u, back[1]->getDownloadedSize());
    EXPECT_EQ(7000u, back[2]->getDownloadedSize());
    EXPECT_EQ(Download::PAUSED, back[3]->getUserState());
    EXPECT_EQ(2000u, back[4]->getDownloadedSize());
}

// A second close, and anything asked of a closed list, does nothing: no save
// replaces the last one, no item comes in, no worker starts.
TEST_F(ListClose, NothingHappensAfterTheClose)
{
    m_server.respond(stallingAfter(10, 1000));
    load(item("a", 1000));
    list->updateDownloads();
    ASSERT_TRUE(list->close(Steady::now() + std::chrono::seconds(30)));
    const std::string saved = readWholeFile(utf8(prefs().getDownloadsIniPath()));
    const unsigned long saves = list->saveCount();
    const unsigned long passes = list->passCount();
    const size_t requests = m_server.requests().size();

    EXPECT_TRUE(list->close(Steady::now() + std::chrono::seconds(30)));
    list->saveDownloads();
    list->updateDownloads();
    list->timer();
    list->requestUpdate();
    list->networkBack();
    EXPECT_EQ(nullptr, loadOrder("later.vlot", "[commande]\nnumero=6\nnom=Plus tard\n" + item("b", 1000)));
    const wxURI url(wxString::FromUTF8(m_server.url("/c")));
    std::unique_ptr<Download> late(new Download(7, "Ordre", "", "c", 10, "flac", false, 0, 1, url, wxURI(), wxURI(),
                                                wxDateTime::Now(), 0, Download::WAITING, nullptr, false, wxString(), -1,
                                                wxString()));
    EXPECT_EQ(nullptr, list->append(std::move(late)));
    wxTheApp->ProcessPendingEvents();

    EXPECT_TRUE(list->downloads().empty());
    EXPECT_EQ(saves, list->saveCount());
    EXPECT_EQ(passes, list->passCount());
    EXPECT_EQ(saved, readWholeFile(utf8(prefs().getDownloadsIniPath())));
    EXPECT_EQ(requests, m_server.requests().size());
}
