// The update checker against the loopback test server standing for the store.
#include "app/Update.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "download/DownloadEvents.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"

using Response = TestHttpServer::Response;

namespace {

// Stands for the application object: keeps the update events it receives.
class EventRecorder : public wxEvtHandler
{
public:
    struct Received
    {
        wxEventType type;
        std::unique_ptr<Update::Record> record;
    };

    EventRecorder()
    {
        Bind(EVENT_NEW_VERSION, &EventRecorder::onEvent, this);
        Bind(EVENT_NO_NEW_VERSION, &EventRecorder::onEvent, this);
    }
    void onEvent(UpdateEvent& event)
    {
        received.push_back({event.GetEventType(), std::unique_ptr<Update::Record>(event.takeRecord())});
    }

    std::vector<Received> received;
};

}  // namespace

class UpdateTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Preferences* preferences = Singleton<Preferences>::inst();
        preferences->debug = true;
        preferences->debug_url_report = wxString::FromUTF8(m_store.url("/suivi/telechargement/generique/"));
        setDownloadEventTarget(&m_app);
    }
    void TearDown() override
    {
        setDownloadEventTarget(nullptr);
        Sandbox::TearDown();
    }

    // Runs one check against the store's answer and delivers what it posted.
    void check(const Response& answer) { check(m_store, answer); }
    void check(TestHttpServer& store, const Response& answer)
    {
        store.setHandler([answer](const TestHttpServer::Request& request) {
            if (request.path.rfind("/suivi/telechargement/", 0) == 0)
                return Response::text("OK");
            return answer;
        });
        ASSERT_TRUE(
            Update::start("1.4.4", wxString::FromUTF8(store.url("/maj/num_version=10404000/os_version=Linux"))));
        ASSERT_TRUE(Update::waitForChecks(30000));
        ASSERT_TRUE(wxTheApp);
        wxTheApp->ProcessPendingEvents();  // every handler with queued events
    }

    TestHttpServer m_store;
    EventRecorder m_app;
};

TEST_F(UpdateTest, AnswerDecidesTheEvent)
{
    struct Case
    {
        const char* answer;
        bool offered;
        const char* version;
        const char* url;
        const char* comment;
    };
    const Case cases[] = {
        {"[maj]\nupdate=true\nversion=10405000\nurl=http://s/varlo-1.4.5.tar.gz\ncommentaire=Corrections\n", true,
         "1.4.5", "http://s/varlo-1.4.5.tar.gz", "Corrections"},
        // The store decides: the running version offered still asks.
        {"update=true\nversion=10404000\n", true, "1.4.4", "", ""},
        // Keys anywhere, a later one replacing an earlier one.
        {"[a]\nupdate=false\n[b]\nversion=1\nupdate=true\nversion=20000000\n", true, "2.0.0", "", ""},
        {"update=True\nversion=10405000\nurl=http://s/p\n", false, "", "", ""},
        {"", false, "", "", ""},
        {"update=true\nversion=1.4.5\n", false, "", "", ""},
        {"update=true\n", false, "", "", ""},
        {"update=true\nversion=10405000\nupdate=false\n", false, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        m_app.received.clear();
        check(Response::text(c.answer));
        ASSERT_EQ(m_app.received.size(), 1u);
        const EventRecorder::Received& event = m_app.received[0];
        EXPECT_EQ(event.type, c.offered ? EVENT_NEW_VERSION : EVENT_NO_NEW_VERSION);
        ASSERT_TRUE(event.record);
        EXPECT_EQ(event.record->version, c.version);
        EXPECT_EQ(event.record->downloadUrl, c.url);
        EXPECT_EQ(event.record->comment, c.comment);
    }
    EXPECT_EQ(m_store.requests()[0].path, "/maj/num_version=10404000/os_version=Linux");
}

// The update check over https: only the store holding a trusted certificate can answer it.
TEST_F(UpdateTest, CheckOverHttpsTrustsOnlyTheStore)
{
    const Response offer = Response::text("update=true\nversion=10405000\nurl=https://s/varlo-1.4.5.tar.gz\n");
    TestHttpServer store(testPki().valid);
    check(store, offer);
    ASSERT_EQ(m_app.received.size(), 1u);
    EXPECT_EQ(m_app.received[0].type, EVENT_NEW_VERSION);
    EXPECT_EQ(m_app.received[0].record->downloadUrl, "https://s/varlo-1.4.5.tar.gz");

    m_app.received.clear();
    TestHttpServer impostor(testPki().wrongHost);
    check(impostor, offer);
    EXPECT_TRUE(m_app.received.empty());
    EXPECT_TRUE(impostor.requests().empty());
    EXPECT_NE(logText().find(";2114;127.0.0.1 (IP address mismatch);;;"), std::string::npos) << logText();
}

TEST_F(UpdateTest, FailedFetchPostsNothing)
{
    check(Response::text("update=true\nversion=10405000\n", 404));
    EXPECT_TRUE(m_app.received.empty());
    check(Response::redirect(302, "http://elsewhere/"));
    EXPECT_TRUE(m_app.received.empty());
    EXPECT_NE(logText().find("2203"), std::string::npos) << logText();
}

TEST_F(UpdateTest, EventWithoutReceiverReleasesItsRecord)
{
    // At shutdown there is no application object: the event and its record go (LeakSanitizer watches).
    setDownloadEventTarget(nullptr);
    check(Response::text("update=true\nversion=10405000\n"));
    EXPECT_TRUE(m_app.received.empty());
}

// A quit while the store says nothing: the check ends at once and posts nothing, so
// the shutdown does not wait for the store.
TEST_F(UpdateTest, QuitCancelsACheckWaitingForASilentStore)
{
    m_store.respond(Response::silence());
    ASSERT_TRUE(Update::start("1.4.4", wxString::FromUTF8(m_store.url("/maj/num_version=10404000/os_version=Linux"))));
    ASSERT_TRUE(m_store.waitForRequests(1, 10000));
    const auto start = std::chrono::steady_clock::now();
    Update::cancelChecks();
    EXPECT_TRUE(Update::waitForChecks(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(m_app.received.empty());
}
