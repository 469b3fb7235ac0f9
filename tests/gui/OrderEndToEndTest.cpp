// A customer's road through the real program: an order file or a store link on the
// command line, files fetched from a loopback server into the music folder, the
// list saved at SIGTERM.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/ProgramRunner.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

const uint64_t kSizeA = 3 * 1024 * 1024 + 17;
const uint64_t kSizeB = 700 * 1024;

class OrderEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program.prepare(VARLO_BINARY_DIR);
        m_server.setHandler([](const TestHttpServer::Request& request) {
            if (request.path == "/files/a.flac")
            {
                Response r = Response::generatedBody(kSizeA);
                r.ranges = true;
                r.etag = "\"a1\"";
                return r;
            }
            if (request.path == "/files/b.flac")
                return Response::generatedBody(kSizeB);
            if (request.path.rfind("/suivi/", 0) == 0)
                return Response::text("OK");
            return Response::text("", 404);
        });
        const std::string store = m_server.url("");
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini", "[preferences]\nver_140_installed=1\ndebug=1\n"
                                                                      "debug_vlo_url=" +
                                                                          store +
                                                                          "/vlo/%s/%s\n"
                                                                          "debug_url_report=" +
                                                                          store + "/suivi/generique/\n" + updateLine());
    }

    std::string orderText() const
    {
        const std::string store = m_server.url("");
        return "[commande]\nnumero=77\nnom=Album: test/1\ndate=1700000000\n"
               "[a]\nnom=a.flac\ntaille=" +
               std::to_string(kSizeA) +
               "\nformat=FLAC\n"
               "ajoutable_iTunes_windows=0\najoutable_iTunes_mac=0\n"
               "url=" +
               store + "/files/a.flac\nurl_suivi=" + store + "/suivi/a\nurl_metadonnees=" + store +
               "/\n"
               "[b]\nnom=b.flac\ntaille=" +
               std::to_string(kSizeB) + "\nurl=" + store +
               "/files/b.flac\n"
               "url_suivi=" +
               store + "/suivi/b\n";
    }

    // Waits until both files of the order are complete in the music folder.
    bool waitForFiles(int timeoutSeconds) const
    {
        const std::string folder = m_program.home() + "/Music/Varlo/Album_ test_1/";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (std::chrono::steady_clock::now() < deadline)
        {
            boost::system::error_code ec;
            if (fs::file_size(folder + "a.flac", ec) == kSizeA && !ec &&
                fs::file_size(folder + "b.flac", ec) == kSizeB && !ec)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void expectFinishedAndSaved()
    {
        const std::string folder = m_program.home() + "/Music/Varlo/Album_ test_1/";
        EXPECT_EQ(readWholeFile(folder + "a.flac"), TestHttpServer::pattern(0, kSizeA));
        EXPECT_EQ(readWholeFile(folder + "b.flac"), TestHttpServer::pattern(0, kSizeB));
        ASSERT_TRUE(m_program.waitForLog("1000;b.flac;b.flac;;", 20)) << m_program.log();
        ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
        const std::string list = m_program.readHomeFile(".local/share/varlo/Downloads.ini");
        EXPECT_NE(list.find("[0]\ncommande_numero=77\ncommande_nom=Album_ test_1\n"), std::string::npos) << list;
        size_t finished = 0;
        for (size_t at = list.find("user_state=4"); at != std::string::npos; at = list.find("user_state=4", at + 1))
            ++finished;
        EXPECT_EQ(finished, 2u) << list;
        EXPECT_TRUE(m_server.waitForRequests(1, 1000));
        bool tracked = false;
        for (const TestHttpServer::Request& request : m_server.requests())
            tracked = tracked || request.path.rfind("/suivi/a/status=1000/libelle=a.flac/", 0) == 0;
        EXPECT_TRUE(tracked);
    }

    // The update check of every start goes to a stand-in of its own: the file
    // server's requests stay the downloads' alone.
    std::string updateLine()
    {
        m_updates.respond(Response::text("update=false\n"));
        return "debug_url_update=" + m_updates.url("/maj/") + "\n";
    }

    TestHttpServer m_updates;
    TestHttpServer m_server;
    ProgramRunner m_program;
};

TEST_F(OrderEndToEndTest, OrderFileOnTheCommandLineIsDownloaded)
{
    const std::string order = m_program.root() + "/commande.vlot";
    std::ofstream(order) << orderText();
    ASSERT_TRUE(m_program.start({order}));
    ASSERT_TRUE(waitForFiles(60)) << m_program.log();
    expectFinishedAndSaved();
}

// "varlo commande.vlot" from the folder that holds the order: the path is made
// absolute before the program moves to its own folder.
TEST_F(OrderEndToEndTest, OrderFileGivenByARelativePathIsDownloaded)
{
    fs::create_directories(m_program.root() + "/orders");
    std::ofstream(m_program.root() + "/orders/commande.vlot") << orderText();
    m_program.setWorkingDirectory(m_program.root() + "/orders");
    ASSERT_TRUE(m_program.start({"commande.vlot"}));
    ASSERT_TRUE(waitForFiles(60)) << m_program.log();
    expectFinishedAndSaved();
}

TEST_F(OrderEndToEndTest, StoreLinkOnTheCommandLineFetchesItsOrder)
{
    const std::string text = orderText();
    uLongf size = compressBound(text.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
    packed.resize(size);
    m_server.respondOnce(Response::text(packed));
    ASSERT_TRUE(m_program.start({"varlo:download:vlo:A1:B2"}));
    ASSERT_TRUE(waitForFiles(60)) << m_program.log();
    ASSERT_GE(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].path, "/vlo/A1/B2");
    expectFinishedAndSaved();
}

// Closing the program in the middle of a file keeps its part file; the next start
// resumes it with a range request instead of downloading it again.
TEST_F(OrderEndToEndTest, NextStartResumesThePartFile)
{
    const std::string store = m_server.url("");
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            "[preferences]\nver_140_installed=1\nnumber_downloads=1\ndebug=1\n"
                            "debug_url_report=" +
                                store + "/suivi/generique/\n" + updateLine());
    Response stalling = Response::generatedBody(kSizeA);
    stalling.stallAfter = 2 * 1024 * 1024;
    stalling.stallMs = 5000;
    stalling.etag = "\"a1\"";
    m_server.respondOnce(stalling);

    const std::string order = m_program.root() + "/commande.vlot";
    std::ofstream(order) << orderText();
    ASSERT_TRUE(m_program.start({order}));
    const std::string part = m_program.home() + "/Music/Varlo/Album_ test_1/a.flac~";
    // The server holds the transfer for five seconds after 2 MiB; the part file is
    // written a MiB at a time, so its first MiB on disk says the transfer is under way.
    ASSERT_TRUE(m_server.waitForRequests(1, 30000)) << m_program.log();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    boost::system::error_code ec;
    while (fs::file_size(part, ec) < 1024 * 1024 || ec)
    {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << m_program.log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    const uint64_t kept = fs::file_size(part);
    ASSERT_GE(kept, 1024u * 1024) << m_program.log();
    ASSERT_LT(kept, kSizeA);
    const size_t requestsBefore = m_server.requests().size();

    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(waitForFiles(60)) << m_program.log();
    bool resumed = false;
    const std::vector<TestHttpServer::Request> requests = m_server.requests();
    for (size_t i = requestsBefore; i < requests.size(); ++i)
    {
        if (requests[i].path == "/files/a.flac")
            resumed = requests[i].header("Range") == "bytes=" + std::to_string(kept) + "-" &&
                      requests[i].header("If-Range") == "\"a1\"";
    }
    EXPECT_TRUE(resumed);
    expectFinishedAndSaved();
}

}  // namespace

// A store link whose store never answers: the order fetch waits, and a quit
// request (logging out) still ends the program at once, the list saved.
TEST_F(OrderEndToEndTest, QuitDuringAStoreLinkFetchFromASilentStore)
{
    m_server.respondOnce(Response::silence());
    ASSERT_TRUE(m_program.start({"varlo:download:vlo:A1:B2"}));
    // The store has the request: the fetch waits for its answer.
    ASSERT_TRUE(m_server.waitForRequests(1, 30000)) << m_program.log();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0) << m_program.log();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(m_program.home() + "/.local/share/varlo/Downloads.ini"));
    EXPECT_NE(m_program.log().find("### Application stopped ###"), std::string::npos) << m_program.log();
}
