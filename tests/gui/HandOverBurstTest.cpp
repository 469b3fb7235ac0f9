// No hand-over is lost: a hundred second launches at once, one order file each,
// all reach the running program's list; a launch that faces an instance which
// never answers says so and fails instead of ending as if it had delivered.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;
using Clock = std::chrono::steady_clock;

namespace {

class HandOverBurstTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_program.prepare(VARLO_BINARY_DIR);
        m_server.setHandler([](const TestHttpServer::Request& request) {
            if (request.path.rfind("/files/", 0) == 0)
                return Response::generatedBody(1000);
            return Response::text("OK");
        });
        const std::string store = m_server.url("");
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini", "[preferences]\nver_140_installed=1\ndebug=1\n"
                                                                      "debug_url_report=" +
                                                                          store + "/suivi/generique/\n");
    }

    std::string socketPath() const { return m_program.home() + "/.local/share/varlo/DL.sock"; }
    std::string listText() const { return m_program.readHomeFile(".local/share/varlo/Downloads.ini"); }

    std::string writeOrder(const std::string& path, int number) const
    {
        const std::string store = m_server.url("");
        std::ofstream(path) << "[commande]\nnumero=" << number << "\nnom=Commande " << number
                            << "\ndate=1700000000\n[f]\nnom=f" << number << ".flac\ntaille=1000\n"
                            << "url=" << store << "/files/f" << number << "\nurl_suivi=" << store << "/suivi/f\n";
        return path;
    }

    // The order numbers from..to-1 that the saved list does not hold.
    std::vector<int> missing(int from, int to) const
    {
        const std::string list = listText();
        std::vector<int> absent;
        for (int n = from; n < to; ++n)
            if (list.find("commande_numero=" + std::to_string(n) + "\n") == std::string::npos)
                absent.push_back(n);
        return absent;
    }

    TestHttpServer m_server;
    ProgramRunner m_program;
};

TEST_F(HandOverBurstTest, HundredLaunchesAtOnceLoseNoOrder)
{
    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 120)) << m_program.log();

    const int kLaunches = 100;
    const int kFirst = 700;
    std::vector<std::string> orders;
    for (int i = 0; i < kLaunches; ++i)
        orders.push_back(writeOrder(m_program.root() + "/salve-" + std::to_string(i) + ".vlot", kFirst + i));

    const Clock::time_point start = Clock::now();
    std::vector<pid_t> launches;
    for (const std::string& order : orders)
        launches.push_back(m_program.startAnother({order}));
    int failed = 0;
    for (pid_t pid : launches)
    {
        ASSERT_GT(pid, 0);
        // Every launch ends by itself within its own limit; a generous one here for
        // a loaded machine, where a hundred programs start at once.
        if (ProgramRunner::waitForProcess(pid, 300) != 0)
            ++failed;
    }
    const double launchSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(failed, 0) << m_program.standardError();

    // Every order handed over is in the list on disk (each order is saved as it is read).
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(120);
    while (!missing(kFirst, kFirst + kLaunches).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<int> absent = missing(kFirst, kFirst + kLaunches);
    std::printf("[ burst    ] %d launches ended in %.1f s, %d orders of %d in the list\n", kLaunches, launchSeconds,
                kLaunches - static_cast<int>(absent.size()), kLaunches);
    EXPECT_TRUE(absent.empty()) << absent.size() << " orders lost, first " << (absent.empty() ? 0 : absent[0]);
    EXPECT_TRUE(m_program.running());
    EXPECT_EQ(m_program.terminate(SIGTERM, 60), 0);
}

TEST_F(HandOverBurstTest, LaunchFacingAnInstanceThatNeverAnswersSaysSoAndFails)
{
    // Stands for a running program whose channel is there but never answers: it
    // listens and never accepts.
    fs::create_directories(fs::path(socketPath()).parent_path());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);

    const std::string order = writeOrder(m_program.root() + "/perdue.vlot", 801);
    ASSERT_TRUE(m_program.start({order}));
    // It tries within its limit, then tells the user (its message box shows).
    ASSERT_TRUE(m_program.waitForLog("The running instance did not take the hand-over", 120)) << m_program.log();
    // The message comes after the log line: waited for, not assumed there.
    std::string said = m_program.standardError();
    for (const auto deadline = Clock::now() + std::chrono::seconds(60);
         said.find(order) == std::string::npos && Clock::now() < deadline; said = m_program.standardError())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(said.find("ne lui ont pas été transmises"), std::string::npos) << said;
    EXPECT_NE(said.find(order), std::string::npos) << said;
    // Closing the message box (a quit request ends it) ends the launch with a failure.
    const int status = m_program.terminate(SIGTERM, 60);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_EQ(m_program.log().find("### Application successfully initialized ###"), std::string::npos);
    close(listener);
}

}  // namespace
