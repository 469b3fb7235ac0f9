// The preparation tracker against the loopback test server standing for the status service.
#include "download/DLPreparation.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>

#include "diag/ReportError.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"

using Response = TestHttpServer::Response;

namespace {

// The ids of a status request: "/status?id=a+b&format=ini" gives a, b.
std::vector<std::string> idsOf(const TestHttpServer::Request& request)
{
    std::vector<std::string> ids;
    const size_t from = request.path.find("id=");
    if (from == std::string::npos)
        return ids;
    const std::string group = request.path.substr(from + 3, request.path.find('&', from) - from - 3);
    size_t start = 0;
    for (;;)
    {
        const size_t plus = group.find('+', start);
        ids.push_back(group.substr(start, plus - start));
        if (plus == std::string::npos)
            return ids;
        start = plus + 1;
    }
}

bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

class PreparationTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Preferences& prefs = *Singleton<Preferences>::inst();
        prefs.debug = true;
        prefs.debug_status_url = wxString::FromUTF8(m_status.url("/status?id=%s&format=ini"));
        prefs.debug_url_report = wxString::FromUTF8(m_reports.url("/report"));
        m_reports.respond(Response::text("ok"));
    }

    void TearDown() override
    {
        Singleton<DLPreparation>::destroy();  // stops and joins the thread
        ReportError::waitForReports(60000);
        Sandbox::TearDown();
    }

    DLPreparation& tracker() { return *Singleton<DLPreparation>::inst(); }

    void start() { ASSERT_TRUE(tracker().start()); }

    TestHttpServer m_status;
    TestHttpServer m_reports;
};

// --- Reply format ------------------------------------------------------------------

TEST_F(PreparationTest, ListenerKeepsOnlyValuesThatFitTheFormat)
{
    struct Case
    {
        const char* reply;
        long refresh;
        std::vector<std::pair<const char*, long>> times;
        std::vector<std::pair<const char*, int64_t>> sizes;
        bool error;
    };
    const Case cases[] = {
        {"[params]\nrefresh_time=60000\n[f1]\nid=A\npreparation_time=5000\nsize=6000000000\n",
         60000,
         {{"A", 5000}},
         {{"A", 6000000000LL}},
         false},
        // A value before its section's id is dropped.
        {"[f1]\npreparation_time=5000\nid=A\nsize=7\n", -1, {}, {{"A", 7}}, true},
        {"[f1]\nid=A\npreparation_time=soon\n", -1, {}, {}, true},
        {"[params]\nrefresh_time=later\n", -1, {}, {}, true},
        // A new section forgets the previous id; a later value replaces an earlier one.
        {"[f1]\nid=A\npreparation_time=1\npreparation_time=-3\n[f2]\npreparation_time=2\n", -1, {{"A", -3}}, {}, true},
        // Times beyond a 32-bit count of milliseconds are clamped to it.
        {"[f1]\nid=A\npreparation_time=9223372036854775807\n[f2]\nid=B\npreparation_time=-9223372036854775808\n",
         -1,
         {{"A", 2147483647L}, {"B", -2147483648L}},
         {},
         false},
    };
    for (const Case& c : cases)
    {
        const std::string text = c.reply;
        wxMemoryInputStream in(text.data(), text.size());
        DLPreparation::StatusIniListener listener;
        IniReader(in).read(&listener);
        EXPECT_EQ(listener.m_refreshTime, c.refresh) << c.reply;
        EXPECT_EQ(listener.m_error, c.error) << c.reply;
        ASSERT_EQ(listener.m_preparationTimes.size(), c.times.size()) << c.reply;
        for (const auto& time : c.times)
            EXPECT_EQ(listener.m_preparationTimes[time.first], time.second) << c.reply;
        ASSERT_EQ(listener.m_sizes.size(), c.sizes.size()) << c.reply;
        for (const auto& size : c.sizes)
            EXPECT_EQ(listener.m_sizes[size.first], size.second) << c.reply;
    }
}

TEST_F(PreparationTest, HugeTimesInAReplyNeverOverflow)
{
    tracker().addDownload("LATE");
    tracker().addDownload("NEVER");
    const long refresh = tracker().applyStatusReply("[a]\nid=LATE\npreparation_time=9223372036854775807\nsize=5\n"
                                                    "[b]\nid=NEVER\npreparation_time=-9223372036854775808\nsize=5\n");
    EXPECT_EQ(refresh, -1);
    EXPECT_EQ(tracker().isDownloadReady("LATE"), 0);
    EXPECT_EQ(tracker().getDownloadStatus("LATE"), 0);
    EXPECT_EQ(tracker().getDownloadSize("LATE"), 5);
    EXPECT_EQ(tracker().isDownloadReady("NEVER"), 1);
    EXPECT_EQ(tracker().getDownloadSize("NEVER"), -1);
    // Two thirds of the longest wait, held to the longest interval.
    EXPECT_EQ(tracker().intervalFromCounters(), 12500);
}

// --- Polling ----------------------------------------------------------------------

TEST_F(PreparationTest, IdsAreAskedForInGroupsOfAtMost1000)
{
    m_status.respond(Response::text("[params]\nrefresh_time=60000\n"));
    for (int i = 0; i < 2500; ++i)
        tracker().addDownload(wxString::Format("id%d", i));
    start();
    ASSERT_TRUE(m_status.waitForRequests(3, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::vector<TestHttpServer::Request> requests = m_status.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::vector<size_t> counts;
    std::set<std::string> all;
    for (const TestHttpServer::Request& request : requests)
    {
        const std::vector<std::string> ids = idsOf(request);
        counts.push_back(ids.size());
        all.insert(ids.begin(), ids.end());
        EXPECT_NE(request.path.find("&format=ini"), std::string::npos);
    }
    std::sort(counts.begin(), counts.end());
    EXPECT_EQ(counts, (std::vector<size_t>{500, 1000, 1000}));
    EXPECT_EQ(all.size(), 2500u);
    EXPECT_EQ(tracker().getPollInterval(), 60000);
}

TEST_F(PreparationTest, SmallestRefreshTimeOfAPollBecomesTheInterval)
{
    struct Case
    {
        int ids;
        std::vector<const char*> refreshTimes;  // answer of each request in turn
        long interval;
    };
    const Case cases[] = {{1, {"60000"}, 60000}, {1001, {"60000", "30000"}, 30000}, {1001, {"30000", "60000"}, 30000}};
    for (const Case& c : cases)
    {
        Singleton<DLPreparation>::destroy();
        for (const char* refresh : c.refreshTimes)
            m_status.respondOnce(Response::text(std::string("[params]\nrefresh_time=") + refresh + "\n"));
        m_status.respond(Response::text("[params]\nrefresh_time=60000\n"));
        const size_t before = m_status.requests().size();
        for (int i = 0; i < c.ids; ++i)
            tracker().addDownload(wxString::Format("id%d", i));
        start();
        ASSERT_TRUE(m_status.waitForRequests(before + c.refreshTimes.size(), 10000));
        EXPECT_TRUE(eventually([&] { return tracker().getPollInterval() == c.interval; }))
            << tracker().getPollInterval();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(m_status.requests().size(), before + c.refreshTimes.size());
    }
}

TEST_F(PreparationTest, WithoutRefreshTimeTheIntervalFollowsTheCountersWithinBounds)
{
    struct Case
    {
        const char* time;
        long low;
        long high;
    };
    const Case cases[] = {{"5000", 3000, 3334}, {"300", 500, 500}, {"60000", 12500, 12500}, {"0", 12500, 12500}};
    for (const Case& c : cases)
    {
        Singleton<DLPreparation>::destroy();
        m_status.respond(Response::text(std::string("[file]\nid=A\npreparation_time=") + c.time + "\n"));
        tracker().addDownload("A");
        start();
        EXPECT_TRUE(eventually([&] {
            const long interval = tracker().getPollInterval();
            return interval >= c.low && interval <= c.high;
        })) << c.time
            << " gave " << tracker().getPollInterval();
    }
}

TEST_F(PreparationTest, RepliesSetReadinessPercentageAndSize)
{
    m_status.respond(Response::text("[params]\nrefresh_time=60000\n"
                                    "[a]\nid=A\npreparation_time=0\nsize=123\n"
                                    "[b]\nid=B\npreparation_time=-1\nsize=50\n"
                                    "[c]\nid=C\npreparation_time=5000\nsize=0\n"
                                    "[d]\nid=D\npreparation_time=5000\n"
                                    "[e]\nid=UNTRACKED\npreparation_time=0\n"));
    for (const char* id : {"A", "B", "C", "D"})
        tracker().addDownload(id);
    start();
    ASSERT_TRUE(eventually([&] { return tracker().isDownloadReady("A") == 1; }));

    EXPECT_EQ(tracker().getDownloadStatus("A"), 100);
    EXPECT_EQ(tracker().getDownloadSize("A"), 123);
    EXPECT_EQ(tracker().isDownloadReady("B"), 1);
    EXPECT_EQ(tracker().getDownloadSize("B"), -1);
    EXPECT_EQ(tracker().isDownloadReady("C"), 0);
    EXPECT_LT(tracker().getDownloadStatus("C"), 100);
    EXPECT_EQ(tracker().getDownloadSize("C"), -1);
    EXPECT_EQ(tracker().getDownloadSize("D"), 0);
    EXPECT_EQ(tracker().isDownloadReady("UNTRACKED"), 0);
    EXPECT_EQ(tracker().getDownloadStatus("UNTRACKED"), 0);
    EXPECT_EQ(tracker().getDownloadSize("UNTRACKED"), 0);
}

TEST_F(PreparationTest, StatusServiceOverHttps)
{
    TestHttpServer secure(testPki().valid);
    secure.respond(Response::text("[params]\nrefresh_time=60000\n[a]\nid=A\npreparation_time=0\nsize=123\n"));
    Singleton<Preferences>::inst()->debug_status_url = wxString::FromUTF8(secure.url("/status?id=%s&format=ini"));
    tracker().addDownload("A");
    start();
    ASSERT_TRUE(eventually([&] { return tracker().isDownloadReady("A") == 1; }));
    EXPECT_EQ(tracker().getDownloadSize("A"), 123);
    EXPECT_EQ(secure.requests()[0].path, "/status?id=A&format=ini");
}

TEST_F(PreparationTest, FailingServiceMarksUnfinishedIdsAndIsReportedOnce)
{
    // The short estimate keeps the polls close together while the service fails.
    m_status.respondOnce(Response::text("[params]\nrefresh_time=100\n"
                                        "[a]\nid=DONE\npreparation_time=0\n"
                                        "[b]\nid=WAIT\npreparation_time=3000\n"));
    m_status.respond(Response::text("down", 503));
    tracker().addDownload("DONE");
    tracker().addDownload("WAIT");
    start();
    ASSERT_TRUE(m_status.waitForRequests(3, 10000));
    EXPECT_EQ(tracker().isDownloadReady("WAIT"), -1);
    EXPECT_EQ(tracker().isDownloadReady("DONE"), 1);
    ReportError::waitForReports(60000);
    EXPECT_EQ(m_reports.requests().size(), 1u);

    // Back to working: the next successful reply ends the failure state.
    m_status.respond(Response::text("[params]\nrefresh_time=60000\n"));
    EXPECT_TRUE(eventually([&] { return tracker().isDownloadReady("WAIT") == 0; }, 20000));
}

TEST_F(PreparationTest, NewIdIsAskedForAtTheNextTick)
{
    m_status.respond(Response::text("[params]\nrefresh_time=60000\n"));
    tracker().addDownload("first");
    start();
    ASSERT_TRUE(m_status.waitForRequests(1, 30000));
    const auto added = std::chrono::steady_clock::now();
    tracker().addDownload("second");
    ASSERT_TRUE(m_status.waitForRequests(2, 30000));
    EXPECT_LT(std::chrono::steady_clock::now() - added, std::chrono::milliseconds(1000));
    const std::vector<std::string> ids = idsOf(m_status.requests()[1]);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "second"), ids.end());
}
