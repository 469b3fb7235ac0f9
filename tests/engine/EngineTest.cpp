// The engine's long-lived parts close once, in order: the report thread ends
// before the preferences and the proxy go, nothing is re-created afterwards,
// and a report stuck in a fetch does not hold the shutdown past its deadline.

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/Engine.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

using Response = TestHttpServer::Response;

class EngineTest : public Sandbox
{
protected:
    void TearDown() override
    {
        m_server.stop();
        ReportError::waitForReports(60000);
        Engine::reopen();
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    static long long millisecondsSince(std::chrono::steady_clock::time_point start)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    TestHttpServer m_server;
};

TEST_F(EngineTest, ClosedSingletonsAreNeverCreatedAgain)
{
    Engine engine;
    engine.open();
    engine.startPreparation();
    Singleton<Preferences>::inst()->nb_retries = 7;
    EXPECT_TRUE(engine.close(5000));

    EXPECT_EQ(nullptr, Singleton<Preferences>::inst());
    EXPECT_EQ(nullptr, Singleton<Proxy>::inst());
    EXPECT_EQ(nullptr, Singleton<DLPreparation>::inst());
    // Closing saved the preferences.
    EXPECT_NE(std::string::npos, readFile(".local/share/varlo/Preferences.ini").find("nb_retries=7\n"));
    // A report after the close is still logged, and sent nowhere.
    ReportError::reportError(ReportError::FILE_ACCESS, "late", true, wxString(), wxString());
    EXPECT_NE(std::string::npos, logText().find(";2101;late;;;\n"));
}

// Reports queued when the close comes are still sent, in order, while its time
// lasts; those left when it runs out are logged only. Every one is in the log.
TEST_F(EngineTest, ReportsQueuedAtCloseAreSentWhileTimeIsLeft)
{
    struct Row
    {
        int closeMs;
        bool allSent;
    };
    for (const Row row : {Row{10000, true}, Row{700, false}})
    {
        SCOPED_TRACE(row.closeMs);
        TestHttpServer server;
        Response slow = Response::text("ok");
        slow.delayMs = 300;
        server.respond(slow);
        Engine engine;
        engine.open();
        Singleton<Preferences>::inst()->debug = true;
        Singleton<Preferences>::inst()->debug_url_report = wxString::FromUTF8(server.url("/r/"));
        for (int i = 0; i < 5; ++i)
            ReportError::reportError(ReportError::FILE_ACCESS, wxString::Format("r%d-%d", row.closeMs, i), true,
                                     wxString(), wxString());
        ASSERT_TRUE(server.waitForRequests(1, 10000));

        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(engine.close(row.closeMs));
        EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(row.closeMs + 500));
        const std::string log = logText();
        for (int i = 0; i < 5; ++i)
            EXPECT_NE(std::string::npos,
                      log.find(";2101;r" + std::to_string(row.closeMs) + "-" + std::to_string(i) + ";;;\n"))
                << i;
        if (row.allSent)
        {
            EXPECT_EQ(5u, server.requests().size());
        }
        else
        {
            EXPECT_LT(server.requests().size(), 5u);  // the rest were only logged
        }
        EXPECT_EQ(nullptr, Singleton<Preferences>::existing());
        Engine::reopen();
    }
}

// A report whose tracking host accepts and never answers: the close does not
// wait for the read deadline, it cancels the fetch before its own deadline; the
// report's line says it was not sent, and the report thread has ended, so the
// preferences and the proxy go with the rest.
TEST_F(EngineTest, ReportStuckInAFetchIsCancelledBeforeTheDeadline)
{
    Response silent = Response::text("ok");
    silent.delayMs = TestHttpServer::kForever;
    m_server.respond(silent);
    Engine engine;
    engine.open();
    Preferences* preferences = Singleton<Preferences>::inst();
    preferences->debug = true;
    preferences->debug_url_report = wxString::FromUTF8(m_server.url("/r/"));
    preferences->nb_retries = 5;
    ReportError::reportError(ReportError::FILE_ACCESS, "stuck", true, wxString(), wxString());
    ASSERT_TRUE(m_server.waitForRequests(1, 10000));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine.close(600));
    const long long spent = millisecondsSince(start);
    EXPECT_LT(spent, 900);
    EXPECT_GE(spent, 300);  // the report had its chance until shortly before the deadline
    EXPECT_EQ(nullptr, Singleton<Preferences>::existing());
    EXPECT_EQ(nullptr, Singleton<Proxy>::existing());
    EXPECT_NE(std::string::npos, readFile(".local/share/varlo/Preferences.ini").find("nb_retries=5\n"));
    const std::string log = logText();
    EXPECT_NE(std::string::npos, log.find(";2101;stuck;;;\n")) << log;
    EXPECT_NE(std::string::npos, log.find(";2201;" + m_server.url("/r/") + "status=2101/libelle=stuck/")) << log;
}

// The whole quit of a program whose failure report hangs in its fetch, up to the
// end of the process (the static parts of the report side included): the engine's
// close deadline and no more. Run in a process of its own, measured from outside.
TEST_F(EngineTest, QuitDuringAStuckReportEndsWithinTheCloseDeadline)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int closeDeadlineMs = 2000;  // what the program gives its engine
    Response silent = Response::text("ok");
    silent.delayMs = TestHttpServer::kForever;
    m_server.respond(silent);

    // What starting and ending a test process costs by itself.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    const long long processMs = millisecondsSince(start);

    start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            Engine engine;
            engine.open();
            Singleton<Preferences>::inst()->debug = true;
            Singleton<Preferences>::inst()->debug_url_report = wxString::FromUTF8(m_server.url("/r/"));
            ReportError::reportError(ReportError::FILE_ACCESS, "stuck", true, wxString(), wxString());
            if (!m_server.waitForRequests(1, 10000))
                std::exit(2);
            engine.close(closeDeadlineMs);
            m_server.stop();  // its threads end before the process does
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_LT(millisecondsSince(start) - processMs, closeDeadlineMs + 700);
}
