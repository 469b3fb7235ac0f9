// The real program killed (SIGKILL) while a large file comes over several
// connections: started again, it asks for every range from where the saved list
// says it stopped, and the file it ends with is the server's.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "download/RangePlan.h"
#include "support/ProgramRunner.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;
using Request = TestHttpServer::Request;

namespace {

constexpr uint64_t kSize = 24 * 1024 * 1024;
const char* const kList = ".local/share/varlo/Downloads.ini";

// The value of a key in the one section of a saved list; empty when absent.
std::string valueOf(const std::string& list, const std::string& key)
{
    std::istringstream in(list);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return std::string();
}

std::string wholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SplitCrashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program.prepare(VARLO_BINARY_DIR);
        m_updates.respond(Response::text("update=false\n"));
        m_server.setHandler([this](const Request& request) {
            if (request.path.rfind("/suivi/", 0) == 0)
                return Response::text("OK");
            Response file = Response::generatedBody(kSize);
            file.ranges = true;
            file.etag = "\"big-1\"";
            // Until the kill, about 330 KB/s per connection: a quarter takes some
            // twenty seconds, several saves of the list; after it, at full speed.
            if (!m_fast)
            {
                file.dripBytes = 16 * 1024;
                file.dripMs = 50;
            }
            return file;
        });
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                                "[preferences]\nver_140_installed=1\nconnections_per_file=4\ndebug=1\n"
                                "debug_url_report=" +
                                    m_server.url("/suivi/generique/") +
                                    "\n"
                                    "debug_url_update=" +
                                    m_updates.url("/maj/") + "\n");
        m_order = m_program.root() + "/commande.vlot";
        std::ofstream(m_order) << "[commande]\nnumero=601\nnom=Gros\ndate=1700000000\n[0]\nnom=long.flac\ntaille="
                               << kSize << "\nformat=FLAC\nurl=" << m_server.url("/files/long.flac")
                               << "\nurl_suivi=" << m_server.url("/suivi/0") << "\n";
    }

    std::string list() const { return m_program.readHomeFile(kList); }

    template <class Done>
    bool waitFor(Done done, int seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    std::atomic<bool> m_fast{false};
    TestHttpServer m_updates;
    TestHttpServer m_server;
    ProgramRunner m_program;
    std::string m_order;
};

TEST_F(SplitCrashTest, KilledDuringASplitResumesEveryRangeFromTheSavedList)
{
    ASSERT_TRUE(m_program.start({m_order}));
    // Killed once the saved list has a range from each of the four connections.
    std::vector<ByteRange> saved;
    ASSERT_TRUE(
        waitFor([&] { return RangePlan::parse(valueOf(list(), "plages"), kSize, saved) && saved.size() == 4; }, 90))
        << list() << m_program.log();
    m_program.terminate(SIGKILL, 30);
    m_fast = true;
    // What the kill left: the list's last save, whose ranges are on disk.
    const std::string atKill = list();
    ASSERT_TRUE(RangePlan::parse(valueOf(atKill, "plages"), kSize, saved)) << atKill;
    EXPECT_EQ(valueOf(atKill, "validateur"), "\"big-1\"");
    const std::string file = m_program.home() + "/Music/Varlo/Gros/long.flac";
    const std::string part = wholeFile(file + "~");
    ASSERT_EQ(part.size(), kSize + 1);
    for (const ByteRange& range : saved)
        EXPECT_TRUE(part.compare(range.start, range.end - range.start,
                                 TestHttpServer::pattern(range.start, range.end - range.start)) == 0)
            << "range " << range.start << "-" << range.end << " is not the server's";

    const size_t before = m_server.requests().size();
    ASSERT_TRUE(m_program.start({}));
    EXPECT_TRUE(waitFor([&] { return valueOf(list(), "user_state") == "4"; }, 120)) << list() << m_program.log();
    EXPECT_TRUE(wholeFile(file) == TestHttpServer::pattern(0, kSize)) << "the file is not the server's";
    EXPECT_FALSE(fs::exists(file + "~"));
    EXPECT_EQ(valueOf(list(), "plages"), "");

    // Every range went on from where the saved list had it, with the file's validator.
    std::set<uint64_t> starts;
    const std::vector<Request> requests = m_server.requests();
    for (size_t i = before; i < requests.size(); ++i)
    {
        const std::string range = requests[i].header("Range");
        if (requests[i].path.rfind("/files/", 0) != 0)
            continue;
        ASSERT_EQ(range.rfind("bytes=", 0), 0u) << requests[i].raw;
        EXPECT_EQ(requests[i].header("If-Range"), "\"big-1\"");
        starts.insert(std::stoull(range.substr(6)));
    }
    for (const ByteRange& range : saved)
    {
        if (range.end < kSize)
        {
            EXPECT_EQ(starts.count(range.end), 1u) << "no request from " << range.end;
        }
    }
    EXPECT_EQ(0, m_program.terminate(SIGTERM, 30));
}

}  // namespace
