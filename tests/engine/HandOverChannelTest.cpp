// The single-instance channel on a real Unix socket: a second launch's commands
// reach the handler in order and are answered once taken; a peer that breaks the
// framing, lies about lengths, drips or stays silent is dropped without holding
// anything, and the next second launch is served at once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/AppClient.h"
#include "app/AppServer.h"
#include "support/UnixPeer.h"
#include "desktop/SingleInstance.h"
#include "support/Sandbox.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands for the application object: keeps the queued commands.
class Receiver : public wxEvtHandler
{
public:
    void QueueEvent(wxEvent* event) override
    {
        std::unique_ptr<wxEvent> owned(event);
        wxThreadEvent* handOver = dynamic_cast<wxThreadEvent*>(event);
        ASSERT_NE(handOver, nullptr);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back({handOver->GetString(), handOver->GetPayload<std::function<void()>>()});
        m_arrived.notify_all();
    }

    // The next command within the time, taken (answered) when `take` is set.
    bool next(wxString& command, int timeoutMs, bool take = true)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_commands.empty(); }))
            return false;
        command = m_commands.front().first;
        std::function<void()> taken = m_commands.front().second;
        m_commands.pop_front();
        lock.unlock();
        if (take)
            taken();
        return true;
    }

    size_t waiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::pair<wxString, std::function<void()>>> m_commands;
};

std::string length(uint32_t n)
{
    return handOverFrame("", n);
}

std::string frame(const std::string& text)
{
    return handOverFrame(text);
}

class HandOverChannelTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        m_path = path("DL.sock");
        m_server.reset(new AppServer(m_receiver));
        ASSERT_TRUE(m_server->Create(wxString::FromUTF8(m_path)));
    }
    void TearDown() override
    {
        m_server.reset();
        Sandbox::TearDown();
    }

    // A second launch sending one focus command: true when it is taken and
    // answered within the time.
    bool normalHandOver(int timeoutMs)
    {
        const Clock::time_point start = Clock::now();
        std::thread secondLaunch([this] {
            AppClient client;
            m_clientOk = client.Connect("localhost", wxString::FromUTF8(m_path), IPC_TOPIC) && client.Execute("");
        });
        wxString command = "unset";
        const bool received = m_receiver.next(command, timeoutMs);
        secondLaunch.join();
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        return received && command.empty() && m_clientOk && elapsed < timeoutMs;
    }

    Receiver m_receiver;
    std::unique_ptr<AppServer> m_server;
    std::string m_path;
    bool m_clientOk = false;
};

TEST_F(HandOverChannelTest, CommandsArriveInOrderAndEachIsAnswered)
{
    struct stat info
    {};
    ASSERT_EQ(lstat(m_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::vector<wxString> commands = {"varlo:download:vlo:A:B", wxString::FromUTF8("/tmp/é t/o.vlot"), "",
                                            wxString(kMaxHandOverText, 'x')};
    std::thread secondLaunch([&] {
        AppClient client;
        ASSERT_TRUE(client.Connect("localhost", wxString::FromUTF8(m_path), IPC_TOPIC));
        for (const wxString& command : commands)
            EXPECT_TRUE(client.Execute(command));
    });
    for (const wxString& expected : commands)
    {
        wxString command;
        ASSERT_TRUE(m_receiver.next(command, 5000));
        EXPECT_EQ(command, expected);
    }
    secondLaunch.join();
}

// One command is held by the GUI thread at a time per peer: the next frame is not
// even read before the first is taken, so a peer cannot pile up work.
TEST_F(HandOverChannelTest, NextCommandWaitsUntilThePreviousIsTaken)
{
    UnixPeer peer(m_path);
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(peer.send(frame(IPC_TOPIC) + frame("a") + frame("b") + frame("c")));
    wxString command;
    ASSERT_TRUE(m_receiver.next(command, 5000, false));
    EXPECT_EQ(command, "a");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_receiver.waiting(), 0u);
}

// Each hostile peer is dropped within the frame deadline (a rule broken at once:
// at once), nothing reaches the handler, and a second launch right after is served
// within a second.
TEST_F(HandOverChannelTest, PeersBreakingTheRulesAreDroppedAndOthersServed)
{
    const std::string topic = frame(IPC_TOPIC);
    struct Case
    {
        const char* name;
        std::string bytes;
        int dropWithinMs;
    };
    const Case cases[] = {
        {"length 0xFFFFFFFF in 15 bytes", length(0xFFFFFFFF) + std::string(11, 'A'), 500},
        {"length 0xFFFFFFFF after the topic", topic + length(0xFFFFFFFF) + "xx", 500},
        {"100 MB announced", topic + length(100u * 1024 * 1024) + std::string(4096, 'x'), 500},
        {"one byte over the cap", topic + length(kMaxHandOverText + 1), 500},
        {"garbage", std::string("\x00\x00\x00\x05\xff\xfe\xfd\xfc\xfb", 9), 500},
        {"NUL in a command", topic + frame(std::string("a\0b", 3)), 500},
        {"surrogate in UTF-8", topic + frame("\xed\xa0\x80"), 500},
        {"another topic", frame("OTHER") + frame(""), 500},
        {"half a header, then silence", topic + std::string("\x00\x00", 2), kHandOverFrameMs + 1500},
        {"nothing at all", "", kHandOverFrameMs + 1500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UnixPeer peer(m_path);
        ASSERT_TRUE(peer.connected);
        peer.send(c.bytes);
        EXPECT_TRUE(peer.closedWithin(c.dropWithinMs));
        EXPECT_EQ(m_receiver.waiting(), 0u);
        EXPECT_TRUE(normalHandOver(1000));
    }
}

// A peer that drips a frame one byte at a time never completes it past the
// deadline; many idle peers at once do not lock out a second launch for good.
TEST_F(HandOverChannelTest, DrippingAndCrowdingPeersEndAtTheDeadline)
{
    UnixPeer dripping(m_path);
    ASSERT_TRUE(dripping.send(frame(IPC_TOPIC)));
    const std::string slow = frame(std::string(100, 'x'));
    const Clock::time_point start = Clock::now();
    bool open = true;
    for (size_t i = 0; i < slow.size() && open; ++i)
    {
        open = dripping.send(slow.substr(i, 1)) && !dripping.closedWithin(100);
        open = open && Clock::now() - start < std::chrono::milliseconds(kHandOverFrameMs + 2000);
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(m_receiver.waiting(), 0u);

    std::vector<std::unique_ptr<UnixPeer>> crowd;
    for (int i = 0; i < 40; ++i)
        crowd.emplace_back(new UnixPeer(m_path));
    std::this_thread::sleep_for(std::chrono::milliseconds(kHandOverFrameMs + 1000));
    EXPECT_TRUE(normalHandOver(1000));
}

// Shutdown ends the thread at once, even with peers connected and a command held
// by the GUI thread; the socket file goes, an answer that comes later is harmless.
TEST_F(HandOverChannelTest, DisconnectEndsWithinASecond)
{
    UnixPeer idle(m_path);
    UnixPeer holding(m_path);
    ASSERT_TRUE(holding.send(frame(IPC_TOPIC) + frame("")));
    wxString command;
    ASSERT_TRUE(m_receiver.next(command, 5000, false));
    const Clock::time_point start = Clock::now();
    m_server->Disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(idle.closedWithin(100));
    struct stat info
    {};
    EXPECT_NE(lstat(m_path.c_str(), &info), 0);

    AppClient client;
    EXPECT_FALSE(client.Connect("localhost", wxString::FromUTF8(m_path), IPC_TOPIC));
}

// Only a socket left by an earlier run is replaced; any other file at the path
// is kept and the server not created. A client finds no server there.
TEST_F(HandOverChannelTest, OnlyAStaleSocketIsReplaced)
{
    m_server.reset();
    const std::string other = writeFile("plain.sock", "keep");
    AppServer server(m_receiver);
    EXPECT_FALSE(server.Create(wxString::FromUTF8(other)));
    EXPECT_EQ(readFile("plain.sock"), "keep");
    AppClient client;
    EXPECT_FALSE(client.Connect("localhost", wxString::FromUTF8(other), IPC_TOPIC));

    // A socket nobody listens on (the program was killed).
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", m_path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    EXPECT_FALSE(client.Connect("localhost", wxString::FromUTF8(m_path), IPC_TOPIC));
    ASSERT_TRUE(server.Create(wxString::FromUTF8(m_path)));
    m_server.reset();  // nothing else listens
    EXPECT_TRUE(client.Connect("localhost", wxString::FromUTF8(m_path), IPC_TOPIC));
}

// The reader alone: frames cut anywhere give the same texts; any broken rule
// stops it for good.
TEST(HandOverReaderTest, FramesCutAnywhereGiveTheSameTexts)
{
    const std::string bytes = frame("ADD_VLO") + frame("") + frame(u8"é/ü.vlot") + frame(std::string(5000, 'z'));
    for (size_t piece : {size_t(1), size_t(3), size_t(4), size_t(7), size_t(4096), bytes.size()})
    {
        HandOverReader reader;
        for (size_t at = 0; at < bytes.size(); at += piece)
            ASSERT_TRUE(reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at)));
        std::vector<std::string> texts;
        std::string text;
        while (reader.next(text))
            texts.push_back(text);
        EXPECT_EQ(texts, (std::vector<std::string>{"ADD_VLO", "", u8"é/ü.vlot", std::string(5000, 'z')})) << piece;
        EXPECT_FALSE(reader.inFrame());
    }
    const std::string broken[] = {length(0xFFFFFFFF), length(kMaxHandOverText + 1), frame("\xc0\x80"),
                                  frame("\xf4\x90\x80\x80"), frame("ab\xe2\x82")};
    for (const std::string& b : broken)
    {
        HandOverReader reader;
        EXPECT_FALSE(reader.feed(b.data(), b.size()));
        const std::string good = frame("ok");
        EXPECT_FALSE(reader.feed(good.data(), good.size()));
        std::string text;
        EXPECT_FALSE(reader.next(text));
    }
}

}  // namespace

// A hundred second launches at once, each with its own command: all are taken,
// none refused, while the receiver takes them one at a time as the GUI thread does.
TEST_F(HandOverChannelTest, BurstOfAHundredLaunchesIsServedWhole)
{
    const int kLaunches = 100;
    std::vector<std::thread> launches;
    std::vector<int> delivered(kLaunches, 0);
    for (int i = 0; i < kLaunches; ++i)
        launches.emplace_back([this, i, &delivered] {
            const std::vector<wxString> commands{wxString::Format("/commandes/%d.vlot", i)};
            delivered[i] = AppClient::deliver(wxString::FromUTF8(m_path), commands, 25000, nullptr) ==
                           AppClient::Delivery::Delivered;
        });
    std::set<wxString> received;
    wxString command;
    while (received.size() < static_cast<size_t>(kLaunches) && m_receiver.next(command, 60000))
        received.insert(command);
    for (std::thread& launch : launches)
        launch.join();
    EXPECT_EQ(received.size(), static_cast<size_t>(kLaunches));
    for (int i = 0; i < kLaunches; ++i)
        EXPECT_TRUE(delivered[i]) << i;
}

// A server that listens and never answers: the launch gives up within its time
// and knows which commands were not taken.
TEST(HandOverDelivery, SilentServerLeavesTheCommandsUndelivered)
{
    char folder[] = "/tmp/varlo-silent-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/DL.sock";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    std::vector<wxString> undelivered;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(AppClient::deliver(wxString::FromUTF8(path), {"a.vlot", "varlo:download:vlo:A:B"}, 1500, &undelivered),
              AppClient::Delivery::Failed);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500 + 3000));
    EXPECT_EQ(undelivered, (std::vector<wxString>{"a.vlot", "varlo:download:vlo:A:B"}));
    // Nobody at all: no running instance.
    close(listener);
    unlink(path.c_str());
    EXPECT_EQ(AppClient::deliver(wxString::FromUTF8(path), {"a.vlot"}, 1500, nullptr), AppClient::Delivery::NoInstance);
    rmdir(folder);
}

// More peers than the server serves at once: the ones past the limit are not
// closed but wait connected, and are served once the silent ones ahead are dropped.
TEST_F(HandOverChannelTest, PeersPastTheLimitWaitTheirTurn)
{
    std::vector<std::unique_ptr<UnixPeer>> silent;
    for (int i = 0; i < 140; ++i)
    {
        silent.emplace_back(new UnixPeer(m_path));
        ASSERT_TRUE(silent.back()->connected) << i;
    }
    // The last silent peers were queued, not refused: their topic is read later.
    ASSERT_TRUE(silent.back()->send(frame(IPC_TOPIC) + frame("/tard.vlot")));
    bool delivered = false;
    std::thread launch([this, &delivered] {
        delivered = AppClient::deliver(wxString::FromUTF8(m_path), {"/commande.vlot"}, 25000, nullptr) ==
                    AppClient::Delivery::Delivered;
    });
    std::set<wxString> received;
    wxString command;
    while (received.size() < 2 && m_receiver.next(command, 30000))
        received.insert(command);
    launch.join();
    EXPECT_TRUE(delivered);
    EXPECT_EQ(received, (std::set<wxString>{"/commande.vlot", "/tard.vlot"}));
    EXPECT_EQ(silent.back()->answer(5000), kHandOverAck);
}
