// A store link whose order file is slow to come: the fetch runs off the GUI
// thread, which keeps the progress dialog painted and can end the fetch.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/DownloadList.h"
#include "net/ReadTimeout.h"
#include "net/http.h"
#include "DownloadListFixture.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"

namespace {

// The progress dialog: records the thread of every repaint, and lets the test act from it.
class PaintingUi : public RecordingUi
{
public:
    struct Bar : DownloadProgress
    {
        std::vector<std::thread::id> threads;
        std::function<void()> onRefresh;
        void refreshBar(uint64_t, uint64_t) override
        {
            threads.push_back(std::this_thread::get_id());
            if (onRefresh)
                onRefresh();
        }
    } bar;

    DownloadProgress* openProgress(const wxString& label) override
    {
        RecordingUi::openProgress(label);
        return &bar;
    }
};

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

    TestHttpServer store;
};

TEST_F(OrderFetch, SilentStoreKeepsTheDialogPaintedAndAQuitEndsTheFetch)
{
    store.respond(TestHttpServer::Response::silence());
    PaintingUi painting;
    DownloadList fetching(painting);
    // The user quits after a second of waiting for the asked store, as the main window's close does.
    painting.bar.onRefresh = [&] {
        if (painting.bar.threads.size() >= 20 && !store.requests().empty())
            fetching.exiting = true;
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, fetching.executeVarloUri("varlo:download:vlo:A:B"));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_LT(elapsed, std::chrono::seconds(15));
    ASSERT_GE(painting.bar.threads.size(), 20u);
    for (const std::thread::id& thread : painting.bar.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(0, painting.progressOpen);
    // Quitting is no failure to show.
    EXPECT_TRUE(painting.errors.empty());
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

    Download* first = list->executeVarloUri("varlo:download:vlo:A:B");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(store.requests().size(), 2u);

    EXPECT_EQ(list->executeVarloUri("varlo:download:vlo:C:D"), nullptr);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].mainText, wxString::FromUTF8("La lecture de votre commande a échoué, merci de vérifier "
                                                        "votre connexion Internet et réessayer."));
    EXPECT_EQ(store.requests().size(), 3u);
}
