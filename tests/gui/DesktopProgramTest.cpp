// The real program with the desktop around it: downloads through a proxy found in
// the environment, and a store link left in the Flash mailbox.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/ProgramRunner.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "support/Tinyproxy.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

class DesktopProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program.prepare(VARLO_BINARY_DIR);
        m_server.setHandler([this](const TestHttpServer::Request& request) {
            if (request.path == "/vlo/A/B")
                return Response::text(packedOrder());
            if (request.path.rfind("/files/", 0) == 0)
                return Response::generatedBody(200 * 1024);
            return Response::text("OK");
        });
    }

    void TearDown() override { unsetenv("http_proxy"); }

    std::string order() const
    {
        const std::string store = m_server.url("");
        return "[commande]\nnumero=620\nnom=Mailbox\ndate=1700000000\n[f]\nnom=f.flac\ntaille=204800\n"
               "url=" +
               store + "/files/f\nurl_suivi=" + store + "/suivi/f\n";
    }

    std::string packedOrder() const
    {
        const std::string text = order();
        uLongf size = compressBound(text.size());
        std::string packed(size, '\0');
        compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
                  9);
        packed.resize(size);
        return packed;
    }

    void writePreferences(const std::string& extra)
    {
        const std::string store = m_server.url("");
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                                "[preferences]\nver_140_installed=1\ndebug=1\ndebug_vlo_url=" + store +
                                    "/vlo/%s/%s\ndebug_url_report=" + store +
                                    "/suivi/generique/\n"
                                    "debug_flash_domain=store.test\n" +
                                    extra);
    }

    size_t requestsFor(const std::string& path) const
    {
        size_t n = 0;
        for (const TestHttpServer::Request& request : m_server.requests())
            n += request.path == path ? 1 : 0;
        return n;
    }

    TestHttpServer m_server;
    ProgramRunner m_program;
};

TEST_F(DesktopProgramTest, AutomaticModeDownloadsThroughTheEnvironmentsProxy)
{
    Tinyproxy tinyproxy(m_program.root());
    ASSERT_GT(tinyproxy.port(), 0) << "tinyproxy did not start";
    setenv("http_proxy", tinyproxy.url().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    writePreferences("use_proxy=1\n");
    const std::string file = m_program.root() + "/commande.vlot";
    std::ofstream(file) << order();
    ASSERT_TRUE(m_program.start({file}));
    ASSERT_TRUE(m_program.waitForLog("1000;f.flac", 60)) << m_program.log();
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);

    EXPECT_EQ(fs::file_size(m_program.home() + "/Music/Varlo/Mailbox/f.flac"), 200u * 1024);
    bool viaProxy = false;
    for (const TestHttpServer::Request& request : m_server.requests())
        if (request.path == "/files/f")
            viaProxy = request.header("Via").find("tinyproxy") != std::string::npos;
    EXPECT_TRUE(viaProxy);
}

TEST_F(DesktopProgramTest, FlashMailboxLinkIsExecutedOnceAndTaken)
{
    writePreferences("");
    const std::string lso = ".macromedia/Flash_Player/#SharedObjects/RANDOM1/";
    m_program.writeHomeFile(lso + "store.test/DownloaderDownMessage.sol", "SO..<<<<varlo:download:vlo:A:B>>>>..");
    // The same link on the command line too: executed once.
    ASSERT_TRUE(m_program.start({"varlo:download:vlo:A:B"}));
    ASSERT_TRUE(m_program.waitForLog("1000;f.flac", 60)) << m_program.log();
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);

    EXPECT_EQ(requestsFor("/vlo/A/B"), 1u);
    EXPECT_FALSE(fs::exists(m_program.home() + "/" + lso + "store.test/DownloaderDownMessage.sol"));
    const std::string version = m_program.readHomeFile(lso + "store.test/DownloaderVersion.sol");
    EXPECT_EQ(version.size(), 60u);
    EXPECT_NE(version.find("10404000"), std::string::npos);
}

}  // namespace
