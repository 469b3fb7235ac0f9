// A store link whose order file is slow to come: the fetch runs off the GUI
// thread, which stays in its event loop, sees the progress as events, and can end
// the fetch at once.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/DownloadList.h"
#include "net/ReadTimeout.h"
#include "net/http.h"
#include "DownloadListFixture.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The progress window: records the thread of every repaint.
class PaintingUi : public RecordingUi
{
public:
    struct Bar : DownloadProgress
    {
        std::vector<std::thread::id> threads;
        uint64_t lastValue = 0;
        void refreshBar(uint64_t value, uint64_t) override
        {
            threads.push_back(std::this_thread::get_id());
            lastValue = value;
        }
    } bar;

    DownloadProgress* openProgress(const wxString& label) override
    {
        RecordingUi::openProgress(label);
        return &bar;
    }
};

// Runs the events queued for this (GUI) thread until the condition holds.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (SteadyClock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

class OrderFetch : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        prefs().debug = true;
        prefs().debug_vlo_url = wxString::FromUTF8(store.url("/get-vlo-file/%s/%s"));
        // The real 25 s deadline: the store never answers within the test.
        setReadDeadlineMilliseconds(0);
    }

    bool temporaryFilesLeft() const { return !boost::filesystem::is_empty(path("tmp")); }

    TestHttpServer store;
};

TEST_F(OrderFetch, SilentStoreLeavesTheGuiThreadFreeAndCancelEndsTheFetchAtOnce)
{
    store.respond(TestHttpServer::Response::silence());
    PaintingUi painting;
    DownloadList fetching(painting);

    const auto start = SteadyClock::now();
    ASSERT_TRUE(fetching.executeVarloUri("varlo:download:vlo:A:B"));
    EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(500));  // no wait on the store
    EXPECT_TRUE(fetching.fetchingOrder());
    EXPECT_EQ(1, painting.progressOpen);
    ASSERT_TRUE(pumpUntil([&] { return !store.requests().empty(); }, 10000));

    // The user quits while the store says nothing.
    const auto cancelled = SteadyClock::now();
    fetching.cancelOrderFetches();
    EXPECT_LT(SteadyClock::now() - cancelled, std::chrono::seconds(1));
    EXPECT_FALSE(fetching.fetchingOrder());
    EXPECT_EQ(0, painting.progressOpen);
    EXPECT_FALSE(temporaryFilesLeft());
    // Nothing of the ended fetch comes back afterwards, and quitting is no failure to show.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(painting.errors.empty());
    EXPECT_TRUE(fetching.downloads().empty());
}

TEST_F(OrderFetch, ProgressIsShownOnTheGuiThreadAndLinksAreFetchedOneAtATime)
{
    // A body that drips: several progress repaints while it comes.
    TestHttpServer::Response dripping = TestHttpServer::Response::file(dataFile("orders/order-gzip.vlo"));
    dripping.dripBytes = 64;
    dripping.dripMs = 20;
    store.respond(dripping);
    PaintingUi painting;
    DownloadList fetching(painting);
    std::vector<Download*> taken;
    fetching.onOrderTaken = [&](Download* first) { taken.push_back(first); };
    int mostOpen = 0;

    ASSERT_TRUE(fetching.executeVarloUri("varlo:download:vlo:A:B"));
    ASSERT_TRUE(fetching.executeVarloUri("varlo:download:vlo:C:D"));
    ASSERT_TRUE(pumpUntil(
        [&] {
            mostOpen = std::max(mostOpen, painting.progressOpen);
            return taken.size() == 2;
        },
        30000));

    EXPECT_EQ(1, mostOpen);  // one progress window at a time
    ASSERT_EQ(2u, store.requests().size());
    EXPECT_EQ("/get-vlo-file/A/B", store.requests()[0].path);
    EXPECT_EQ("/get-vlo-file/C/D", store.requests()[1].path);
    ASSERT_NE(nullptr, taken[0]);
    EXPECT_EQ(taken[0], taken[1]);  // the same order twice: the second matches the listed items
    ASSERT_GE(painting.bar.threads.size(), 2u);
    for (const std::thread::id& thread : painting.bar.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_GT(painting.bar.lastValue, 0u);
    EXPECT_EQ(0, painting.progressOpen);
    EXPECT_FALSE(temporaryFilesLeft());
}

TEST_F(OrderFetch, ListDestroyedDuringAFetchEndsItWithoutACallback)
{
    store.respond(TestHttpServer::Response::silence());
    PaintingUi painting;
    bool called = false;
    {
        DownloadList fetching(painting);
        fetching.onOrderTaken = [&](Download*) { called = true; };
        ASSERT_TRUE(fetching.executeVarloUri("varlo:download:vlo:A:B"));
        ASSERT_TRUE(pumpUntil([&] { return !store.requests().empty(); }, 10000));
    }
    pumpUntil([] { return false; }, 200);
    EXPECT_FALSE(called);
    EXPECT_FALSE(temporaryFilesLeft());
}

// The store hands the order out from another address; a link it marked keeps its meaning.
TEST_F(OrderFetch, RedirectedOrderLoadsAndMarkedLinkFails)
{
    const std::string order = dataFile("orders/order-gzip.vlo");
    store.setHandler([this, order](const TestHttpServer::Request& request) {
        if (request.path == "/get-vlo-file/A/B")
            return TestHttpServer::Response::redirect(302, "/cdn/A-B.vlo");
        if (request.path == "/cdn/A-B.vlo")
            return TestHttpServer::Response::file(order);
        return TestHttpServer::Response::redirect(302, store.url("/compte#notfound"));
    });
    setReadDeadlineMilliseconds(5000);

    Download* first = fetchStoreLink(*list, "varlo:download:vlo:A:B");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(store.requests().size(), 2u);

    EXPECT_EQ(fetchStoreLink(*list, "varlo:download:vlo:C:D"), nullptr);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].mainText, wxString::FromUTF8("La lecture de votre commande a échoué, merci de vérifier "
                                                        "votre connexion Internet et réessayer."));
    EXPECT_EQ(store.requests().size(), 3u);
}
