// The self-update's flow behind its interface, without a window: what it asks and
// tells the user, its progress windows and its package, against a loopback store.
#include "app/SelfUpdate.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/SelfUpdateUi.h"
#include "app/Update.h"
#include "net/http.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

using Response = TestHttpServer::Response;

namespace {

// Records what the user would have seen; answers every question with `answer`.
class RecordingUpdateUi : public SelfUpdateUi
{
public:
    struct Bar : DownloadProgress
    {
        void refreshBar(uint64_t, uint64_t) override {}
    } bar;

    bool alive = true;
    bool quitting = false;
    bool answer = true;
    std::vector<wxString> questions;
    std::vector<wxString> tells;
    std::vector<wxString> statuses;
    std::vector<wxString> progressLabels;
    int progressOpen = 0;
    std::vector<std::string> relaunches;

    bool isAlive() const override { return alive; }
    bool updateQuitting() const override { return quitting; }
    bool askUpdate(const wxString&, const wxString& text) override
    {
        questions.push_back(text);
        return answer;
    }
    void tellUpdate(const wxString&, const wxString& text) override { tells.push_back(text); }
    void showUpdateStatus(const wxString& text) override { statuses.push_back(text); }
    DownloadProgress* openProgress(const wxString& label) override
    {
        progressLabels.push_back(label);
        ++progressOpen;
        return &bar;
    }
    void closeProgress(DownloadProgress*) override { --progressOpen; }
    void closeForNewVersion(const std::string& executable) override { relaunches.push_back(executable); }
};

bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

const char* const kFailedText = "L'installation de la nouvelle version a échoué.";

}  // namespace

class SelfUpdateFlowTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // A failed download is reported: to a loopback server of the test's own.
        m_reports.respond(Response::text("OK"));
        Preferences* preferences = Singleton<Preferences>::inst();
        preferences->debug = true;
        preferences->debug_url_report = wxString::FromUTF8(m_reports.url("/suivi/telechargement/generique/"));
        // The package's temporary file goes to a folder of the test's own.
        const char* old = std::getenv("TMPDIR");
        m_oldTmp = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
        boost::filesystem::create_directories(path("tmp"));
        setenv("TMPDIR", path("tmp").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_oldTmp.first)
            setenv("TMPDIR", m_oldTmp.second.c_str(), 1);
        else
            unsetenv("TMPDIR");
        Sandbox::TearDown();
    }

    bool temporaryFilesLeft() const { return !boost::filesystem::is_empty(path("tmp")); }
    static void offer(SelfUpdate& update, const wxString& address)
    {
        UpdateEvent event(EVENT_NEW_VERSION, new Update::Record{"9.9.9", address, wxString()});
        update.onNewVersion(event);
    }

    TestHttpServer m_store;
    TestHttpServer m_reports;
    wxEvtHandler m_target;
    RecordingUpdateUi m_ui;

private:
    std::pair<bool, std::string> m_oldTmp;
};

// The question is asked only while the window is there and the program is not
// closing; Cancel leaves everything as it was.
TEST_F(SelfUpdateFlowTest, NewVersionIsOfferedOnlyToAWindowThatStays)
{
    const struct
    {
        bool alive;
        bool quitting;
        bool answer;
        bool asked;
        bool downloads;
    } cases[] = {
        {false, false, true, false, false},
        {true, true, true, false, false},
        {true, false, false, true, false},
        {true, false, true, true, true},
    };
    m_store.respond(Response::silence());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.alive << c.quitting << c.answer);
        m_ui = RecordingUpdateUi();
        m_ui.alive = c.alive;
        m_ui.quitting = c.quitting;
        m_ui.answer = c.answer;
        SelfUpdate update(m_target, m_ui);
        offer(update, wxString::FromUTF8(m_store.url("/varlo-9.9.9.tar.gz")));
        EXPECT_EQ(m_ui.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(m_ui.progressOpen, c.downloads ? 1 : 0);
        if (c.downloads)
        {
            EXPECT_EQ(m_ui.progressLabels,
                      std::vector<wxString>{wxString::FromUTF8("Téléchargement de la version 9.9.9...")});
        }
        update.cancel();
        EXPECT_EQ(m_ui.progressOpen, 0);
        EXPECT_TRUE(m_ui.tells.empty());
    }
    EXPECT_FALSE(temporaryFilesLeft());
}

// A package the store does not have: the window closes, the user is told once,
// nothing is left in the temporary folder and nothing is relaunched.
TEST_F(SelfUpdateFlowTest, FailedDownloadTellsTheUserAndLeavesNothing)
{
    m_store.respond(Response::text("absent", 404));
    SelfUpdate update(m_target, m_ui);
    update.installNewVersion(wxString::FromUTF8(m_store.url("/varlo-9.9.9.tar.gz")), "9.9.9");
    ASSERT_TRUE(pumpUntil([this] { return !m_ui.tells.empty(); }, 30000));
    ASSERT_EQ(m_ui.tells.size(), 1u);
    EXPECT_TRUE(m_ui.tells[0].StartsWith(wxString::FromUTF8(kFailedText))) << m_ui.tells[0];
    EXPECT_EQ(m_ui.progressOpen, 0);
    EXPECT_TRUE(m_ui.relaunches.empty());
    EXPECT_FALSE(temporaryFilesLeft());
}

// A store that never answers: a cancel (a close or a quit) ends the step at once,
// silently, and takes its package away.
TEST_F(SelfUpdateFlowTest, CancelEndsAWaitingDownloadAtOnce)
{
    m_store.respond(Response::silence());
    SelfUpdate update(m_target, m_ui);
    update.installNewVersion(wxString::FromUTF8(m_store.url("/varlo-9.9.9.tar.gz")), "9.9.9");
    ASSERT_TRUE(m_store.waitForRequests(1, 30000));
    const auto start = std::chrono::steady_clock::now();
    update.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(m_ui.progressOpen, 0);
    EXPECT_TRUE(m_ui.tells.empty());
    EXPECT_FALSE(temporaryFilesLeft());
    // A second install can start afterwards.
    update.installNewVersion(wxString::FromUTF8(m_store.url("/varlo-9.9.9.tar.gz")), "9.9.9");
    EXPECT_EQ(m_ui.progressOpen, 1);
}

TEST_F(SelfUpdateFlowTest, NoNewVersionIsSaidInTheStatusLine)
{
    SelfUpdate update(m_target, m_ui);
    UpdateEvent event(EVENT_NO_NEW_VERSION, new Update::Record{});
    update.onNoNewVersion(event);
    EXPECT_EQ(m_ui.statuses, std::vector<wxString>{
                                 wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo")});
}
