// One program per user and settings folder: a second launch hands its orders to
// the running one over the local channel and ends; nothing ever lets two
// processes work on the same list.
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "support/ProgramRunner.h"
#include "support/UnixPeer.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

class SingleInstanceTest : public ::testing::Test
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

    // An order file with one small file; its path.
    std::string writeOrder(const std::string& path, int number) const
    {
        const std::string store = m_server.url("");
        std::ofstream(path) << "[commande]\nnumero=" << number << "\nnom=Commande " << number
                            << "\ndate=1700000000\n[f]\nnom=f" << number << ".flac\ntaille=1000\n"
                            << "url=" << store << "/files/f" << number << "\nurl_suivi=" << store << "/suivi/f\n";
        return path;
    }

    void startFirst()
    {
        ASSERT_TRUE(m_program.start({}));
        ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 60)) << m_program.log();
    }

    // Runs a second launch to its end; its exit status (-1 when it did not end).
    int secondLaunch(const std::vector<std::string>& arguments, const std::string& folder = "")
    {
        const pid_t pid = m_program.startAnother(arguments, folder);
        return pid > 0 ? ProgramRunner::waitForProcess(pid, 60) : -1;
    }

    static size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    TestHttpServer m_server;
    ProgramRunner m_program;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverTwoOrderFilesAndEnds)
{
    startFirst();
    const std::string absolute = writeOrder(m_program.root() + "/premiere.vlot", 501);
    writeOrder(m_program.root() + "/seconde.vlot", 502);
    // The second order is given relative to the folder the launch starts in.
    EXPECT_EQ(secondLaunch({absolute, "seconde.vlot", "--ignored"}, m_program.root()), 0);

    const std::string log = m_program.log();
    EXPECT_EQ(count(log, "### Application launched"), 2u) << log;
    EXPECT_EQ(count(log, "### Application successfully initialized ###"), 1u) << log;
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    const std::string list = listText();
    EXPECT_NE(list.find("commande_numero=501"), std::string::npos) << list;
    EXPECT_NE(list.find("commande_numero=502"), std::string::npos) << list;
}

TEST_F(SingleInstanceTest, FocusRequestAndDeletedOrderChangeNothing)
{
    startFirst();
    // No arguments: the running window is raised; a deleted order is ignored.
    EXPECT_EQ(secondLaunch({}), 0);
    EXPECT_EQ(secondLaunch({m_program.root() + "/effacee.vlot"}), 0);
    EXPECT_TRUE(m_program.running());
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    EXPECT_EQ(listText().find("commande_numero"), std::string::npos) << listText();
    EXPECT_EQ(count(m_program.log(), "### Application successfully initialized ###"), 1u);
}

TEST_F(SingleInstanceTest, ChannelIsClosedToOtherUsers)
{
    startFirst();
    struct stat info
    {};
    ASSERT_EQ(stat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";

    // A process of another user (nobody) tries to connect.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        _exit(connected ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user could connect";
}

TEST_F(SingleInstanceTest, StaleSocketAfterACrashDoesNotStopTheNextStart)
{
    startFirst();
    ASSERT_EQ(m_program.terminate(SIGKILL, 30), 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(socketPath()));

    ASSERT_TRUE(m_program.start({}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###\n", 60));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(m_program.log(), "### Application successfully initialized ###") < 2 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(count(m_program.log(), "### Application successfully initialized ###"), 2u) << m_program.log();

    // The new channel works.
    const std::string order = writeOrder(m_program.root() + "/apres.vlot", 503);
    EXPECT_EQ(secondLaunch({order}), 0);
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    EXPECT_NE(listText().find("commande_numero=503"), std::string::npos) << listText();
}

TEST_F(SingleInstanceTest, WithoutAChannelASecondProcessLeavesTheListAlone)
{
    const std::string order = writeOrder(m_program.root() + "/premiere.vlot", 504);
    ASSERT_TRUE(m_program.start({order}));
    ASSERT_TRUE(m_program.waitForLog("### Application successfully initialized ###", 60));
    ASSERT_TRUE(m_program.waitForLog("1000;f504.flac", 60)) << m_program.log();
    // The channel is gone, the first process still runs.
    ASSERT_TRUE(fs::remove(socketPath()));

    const pid_t second = m_program.startAnother({order});
    ASSERT_GT(second, 0);
    ASSERT_TRUE(m_program.waitForLog("Another instance holds the settings folder and does not answer", 60))
        << m_program.log();
    // Its message box is showing; it has not touched the list.
    kill(second, SIGTERM);
    ProgramRunner::waitForProcess(second, 30);
    EXPECT_EQ(count(m_program.log(), "### Application successfully initialized ###"), 1u);

    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    const std::string list = listText();
    EXPECT_EQ(count(list, "commande_numero=504"), 1u) << list;
    EXPECT_EQ(count(list, "user_state=4"), 1u) << list;
    EXPECT_EQ(fs::file_size(m_program.home() + "/Music/Varlo/Commande 504/f504.flac"), 1000u);
}

}  // namespace

namespace {

// The road of a store link clicked in a browser: the desktop opens "varlo:" links
// with the registered entry, whose launch hands the link to the running program.
TEST_F(SingleInstanceTest, LinkOpenedByTheDesktopReachesTheRunningProgram)
{
    const std::string store = m_server.url("");
    m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                            "[preferences]\nver_140_installed=1\ndebug=1\ndebug_vlo_url=" + store +
                                "/vlo/%s/%s\n"
                                "debug_url_report=" +
                                store + "/suivi/generique/\n");
    const std::string order = "[commande]\nnumero=610\nnom=Lien\ndate=1700000000\n[f]\nnom=f.flac\ntaille=1000\n"
                              "url=" +
                              store + "/files/f\nurl_suivi=" + store + "/suivi/f\n";
    uLongf size = compressBound(order.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(order.data()), order.size(),
              9);
    packed.resize(size);
    m_server.setHandler([packed](const TestHttpServer::Request& request) {
        if (request.path == "/vlo/A/B")
            return Response::text(packed);
        if (request.path.rfind("/files/", 0) == 0)
            return Response::generatedBody(1000);
        return Response::text("OK");
    });
    startFirst();
    const std::string entry = m_program.readHomeFile(".local/share/applications/varlo.desktop");
    ASSERT_NE(entry.find("MimeType=x-scheme-handler/varlo;application/x-varlo-order;text/x-varlo-order;\n"),
              std::string::npos)
        << entry;

    // xdg-open as the desktop runs it, with the program's HOME.
    std::vector<std::string> env{"HOME=" + m_program.home(), "PATH=/usr/bin:/bin",
                                 "DISPLAY=" + std::string(getenv("DISPLAY") ? getenv("DISPLAY") : ""),
                                 "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1", "NO_AT_BRIDGE=1"};
    for (const char* name : {"xdg-mime", "xdg-open"})
    {
        std::vector<std::string> args =
            std::string(name) == "xdg-mime"
                ? std::vector<std::string>{name, "query", "default", "x-scheme-handler/varlo"}
                : std::vector<std::string>{name, "varlo:download:vlo:A:B"};
        const std::string out = m_program.root() + "/" + name + ".out";
        const pid_t pid = startCommand(Command{args, env, "", out, ""});
        ASSERT_GT(pid, 0) << name;
        EXPECT_EQ(ProgramRunner::waitForProcess(pid, 60), 0) << name;
        if (std::string(name) == "xdg-mime")
        {
            EXPECT_EQ(readWholeFile(out), "varlo.desktop\n");
        }
    }

    ASSERT_TRUE(m_program.waitForLog("1000;f.flac", 60)) << m_program.log();
    EXPECT_EQ(count(m_program.log(), "### Application launched"), 2u);
    ASSERT_EQ(m_program.terminate(SIGTERM, 30), 0);
    EXPECT_NE(listText().find("commande_numero=610"), std::string::npos) << listText();
}

}  // namespace

namespace {

std::string frame(const std::string& text, uint32_t announced)
{
    return handOverFrame(text, announced);
}

std::string frame(const std::string& text)
{
    return handOverFrame(text);
}

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

}  // namespace

// Hostile local peers and an order path naming a FIFO never hold the running
// program: after each, with the hostile peers still connected, a normal hand-over
// is answered within a second, memory stays bounded, the list is untouched, and
// SIGTERM still ends the program at once.
TEST_F(SingleInstanceTest, HostilePeersAndFifoNeverHoldTheRunningProgram)
{
    startFirst();
    const std::string listBefore = listText();
    const std::string fifo = m_program.home() + "/order.vlot";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    const std::string topic = frame("ADD_VLO");
    const std::string hostile[] = {
        frame(std::string(11, 'A'), 0xFFFFFFFF),              // 15 bytes announcing 4 GiB
        std::string("\x00\x00\x00\x06", 4) + "ADD_VL",        // a 6-byte hello, then...
        topic + frame(std::string(100u * 1024 * 1024, 'x')),  // a well-formed 100 MB message
        topic + frame(std::string(4096, 'x'), 0xFFFFFFFF),
        std::string("\xde\xad\xbe\xef garbage \xff\xfe\x00\x01", 17),
        topic + frame("\xff\xfe not UTF-8"),
        topic + frame(fifo),  // the FIFO, by a raw peer
    };
    std::vector<std::unique_ptr<UnixPeer>> peers;
    auto answersNormalHandOver = [&](const std::string& after) {
        UnixPeer normal(socketPath());
        ASSERT_TRUE(normal.connected) << after;
        normal.send(topic + frame(""));
        EXPECT_EQ(normal.answer(1000), 0x06) << "no answer within 1 s after: " << after;
        const long rss = residentKiB(m_program.pid());
        EXPECT_GT(rss, 0);
        EXPECT_LT(rss, 300 * 1024) << after;
    };
    for (const std::string& bytes : hostile)
    {
        peers.emplace_back(new UnixPeer(socketPath()));
        ASSERT_TRUE(peers.back()->connected);
        peers.back()->send(bytes);
        answersNormalHandOver(bytes.substr(0, 24));
    }
    // The FIFO given to a second launch on its command line.
    EXPECT_EQ(secondLaunch({fifo}), 0);
    answersNormalHandOver("a second launch naming the FIFO");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_program.terminate(SIGTERM, 10), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(listText(), listBefore);
}
