// A large file fetched over several connections, against the loopback test
// server: the pieces asked, a piece cut early, a server that ignores ranges or
// changes its file meanwhile, a stop and a resume from the saved ranges, and the
// per-server bound.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "diag/ReportError.h"
#include "download/ConnectionBound.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "download/RangePlan.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;
using Request = TestHttpServer::Request;

namespace {

constexpr uint64_t MiB = 1024 * 1024;
const std::string kTag = "\"v1\"";

// Applies the workers' events to their items as the application does.
class Sink : public WorkerEventSink
{
public:
    std::set<Download*> ended;

private:
    void onEvent(DownloadEvent& event) override
    {
        Download& item = *event.getDownload();
        if (item.applyEvent(event) == Download::EventOutcome::Ended)
            ended.insert(&item);
    }
};

// "bytes=A-B" of a request: A, and B (UINT64_MAX when open); false without a range.
bool rangeOf(const Request& request, uint64_t& first, uint64_t& last)
{
    const std::string value = request.header("Range");
    if (value.compare(0, 6, "bytes=") != 0)
        return false;
    const std::size_t dash = value.find('-');
    first = std::stoull(value.substr(6, dash - 6));
    last = dash + 1 < value.size() ? std::stoull(value.substr(dash + 1)) : UINT64_MAX;
    return true;
}

std::string wholeFile(const std::string& path)
{
    // In one read: a character at a time takes seconds for a few MiB in a debug build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A body that differs from the generated pattern: another file of the same size.
std::string otherContent(uint64_t size)
{
    std::string bytes = TestHttpServer::pattern(0, static_cast<size_t>(size));
    for (char& c : bytes)
        c = static_cast<char>(~c);
    return bytes;
}

Response rangedFile(uint64_t size)
{
    Response response = Response::generatedBody(size);
    response.ranges = true;
    response.etag = kTag;
    return response;
}

}  // namespace

class RangeFetchTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Singleton<Preferences>::inst()->setSaveFilePath(wxPath("music"));
        m_tracking.respond(Response::text("ok"));
        setDownloadEventTarget(&m_sink);
    }

    void TearDown() override
    {
        m_items.clear();
        setDownloadEventTarget(nullptr);
        ReportError::waitForReports(60000);
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    Download& makeItem(uint64_t size, const std::string& name = "file.bin")
    {
        m_items.emplace_back(new Download(7, "Order", "", wxString::FromUTF8(name), size, "flac", false, 0, 1,
                                          wxURI(wxString::FromUTF8(m_server.url("/" + name))),
                                          wxURI(wxString::FromUTF8(m_tracking.url("/t"))), wxURI(), wxDateTime(), 0,
                                          Download::WAITING, nullptr, false, "", -1, ""));
        return *m_items.back();
    }

    // Starts the items' workers and handles events until all of them ended.
    void run(const std::vector<Download*>& items, int timeoutMs = 120000)
    {
        m_sink.ended.clear();
        for (Download* item : items)
            item->begin();
        waitFor([&] { return m_sink.ended.size() == items.size(); }, timeoutMs, "the workers did not end");
    }
    void run(Download& item) { run(std::vector<Download*>{&item}); }

    void waitFor(const std::function<bool()>& done, int timeoutMs, const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done())
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
            m_sink.pump(20);
        }
    }

    std::string filePath(const std::string& name = "file.bin") const { return path("music/Order/" + name); }

    // The range requests the server received, sorted by their first byte.
    std::vector<std::pair<uint64_t, uint64_t>> ranges() const
    {
        std::vector<std::pair<uint64_t, uint64_t>> seen;
        for (const Request& request : m_server.requests())
        {
            uint64_t first, last;
            if (rangeOf(request, first, last))
                seen.emplace_back(first, last);
        }
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    Sink m_sink;
    std::vector<std::unique_ptr<Download>> m_items;
};

TEST_F(RangeFetchTest, AFileSplitInFourDownloadsIdentical)
{
    const uint64_t size = 16 * MiB;
    Response answer = rangedFile(size);
    // A server that caps each connection (about 3 MB/s): more connections pay.
    answer.dripBytes = 64 * 1024;
    answer.dripMs = 20;
    m_server.respond(answer);
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    ASSERT_EQ(fs::file_size(filePath()), size);
    EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    EXPECT_FALSE(fs::exists(filePath() + "~"));
    EXPECT_TRUE(item.getRanges().empty());

    // The whole file asked as a range; once one connection's rate showed no
    // growth, pieces of what was left, each closed and with the validator.
    const std::vector<Request> requests = m_server.requests();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0].header("Range"), "bytes=0-16777215");
    EXPECT_FALSE(requests[0].hasHeader("If-Range"));
    for (size_t i = 1; i < requests.size(); ++i)
    {
        uint64_t first, last;
        ASSERT_TRUE(rangeOf(requests[i], first, last)) << requests[i].raw;
        ASSERT_NE(last, UINT64_MAX) << requests[i].raw;
        EXPECT_LT(last, size);
        EXPECT_GE(last + 1 - first, RangePlan::kMinPiece) << requests[i].raw;
        EXPECT_EQ(requests[i].header("If-Range"), kTag);
    }
    EXPECT_GE(m_server.mostOpenConnections(), 3u);
    EXPECT_LE(m_server.mostOpenConnections(), 4u);
}

TEST_F(RangeFetchTest, AFastServerKeepsOneConnection)
{
    // Over loopback one connection brings all there is: no other is opened.
    const uint64_t size = 32 * MiB;
    m_server.respond(rangedFile(size));
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].header("Range"), "bytes=0-33554431");
    EXPECT_EQ(m_server.connectionCount(), 1u);
    EXPECT_TRUE(item.getRanges().empty());
}

TEST_F(RangeFetchTest, APieceCutEarlyIsTakenOverFromWhereItStopped)
{
    const uint64_t size = 16 * MiB;
    const uint64_t cutAfter = 300000;
    // The second request (the first extra piece) is cut.
    std::atomic<int> answered{0};
    std::atomic<uint64_t> cutStart{0};
    m_server.setHandler([&](const Request& request) {
        Response answer = rangedFile(size);
        answer.dripBytes = 64 * 1024;
        answer.dripMs = 20;
        uint64_t first, last;
        if (answered++ == 1 && rangeOf(request, first, last))
        {
            cutStart = first;
            answer.closeAfter = cutAfter;
        }
        return answer;
    });
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    const auto seen = ranges();
    ASSERT_GT(cutStart.load(), 0u);
    EXPECT_NE(std::find_if(seen.begin(), seen.end(),
                           [&](const std::pair<uint64_t, uint64_t>& r) { return r.first == cutStart + cutAfter; }),
              seen.end())
        << "no request from where the cut piece stopped";
}

TEST_F(RangeFetchTest, AServerThatIgnoresRangesGetsOneConnection)
{
    const uint64_t size = 12 * MiB;
    Response answer = Response::generatedBody(size);
    answer.etag = kTag;
    m_server.respond(answer);  // ranges off: every answer is the whole file
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    EXPECT_EQ(m_server.connectionCount(), 1u);
}

TEST_F(RangeFetchTest, AFileWithoutValidatorIsFetchedOnOneConnection)
{
    const uint64_t size = 12 * MiB;
    Response answer = Response::generatedBody(size);
    answer.ranges = true;
    m_server.respond(answer);
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    EXPECT_EQ(m_server.connectionCount(), 1u);
}

TEST_F(RangeFetchTest, ASmallFileIsAskedAsBefore)
{
    const uint64_t size = 8 * MiB - 1;
    m_server.respond(rangedFile(size));
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_FALSE(m_server.requests()[0].hasHeader("Range"));
}

TEST_F(RangeFetchTest, AValidatorChangeDuringASplitRestartsTheFileWhole)
{
    const uint64_t size = 12 * MiB;
    const std::string newer = otherContent(size);
    const std::string newerPath = writeFile("served/newer.bin", newer);
    std::atomic<int> answered{0};
    m_server.setHandler([&](const Request&) {
        // The first answer starts the split; the file changes right after it.
        if (answered++ == 0)
        {
            Response first = rangedFile(size);
            first.dripBytes = 64 * 1024;
            first.dripMs = 20;
            return first;
        }
        Response changed = Response::file(newerPath);
        changed.etag = "\"v2\"";
        return changed;
    });
    Download& item = makeItem(size);
    run(item);

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_TRUE(wholeFile(filePath()) == newer) << "the file is not the server's new file";
    const std::vector<Request> requests = m_server.requests();
    ASSERT_GE(requests.size(), 3u);
    // The last request asks for the whole file, on one connection, without a range.
    EXPECT_FALSE(requests.back().hasHeader("Range")) << requests.back().raw;
    EXPECT_TRUE(item.getRanges().empty());
}

TEST_F(RangeFetchTest, AStoppedSplitResumesEveryRangeFromWhatIsOnDisk)
{
    const uint64_t size = 16 * MiB;
    Response slow = rangedFile(size);
    slow.dripBytes = 16 * 1024;
    slow.dripMs = 10;
    m_server.respond(slow);
    Download& item = makeItem(size);
    m_sink.ended.clear();
    item.begin();
    // Stopped once every piece has bytes on disk.
    std::vector<ByteRange> done;
    waitFor([&] { return RangePlan::parse(item.getRanges(), size, done) && done.size() == 4; }, 60000,
            "the pieces did not all start");
    item.stop(Download::PAUSED);
    waitFor([&] { return m_sink.ended.count(&item) != 0; }, 60000, "the worker did not stop");

    ASSERT_TRUE(RangePlan::parse(item.getRanges(), size, done)) << item.getRanges();
    EXPECT_EQ(item.getDownloadedSize(), RangePlan(size, done).doneBytes());
    // One byte more than the file while pieces are in place.
    EXPECT_EQ(fs::file_size(filePath() + "~"), size + 1);
    const std::string part = wholeFile(filePath() + "~");
    for (const ByteRange& range : done)
        EXPECT_TRUE(part.compare(range.start, range.end - range.start,
                                 TestHttpServer::pattern(range.start, range.end - range.start)) == 0)
            << range.start << "-" << range.end;
    EXPECT_EQ(item.getResumeValidator(), kTag);

    // Resumed: every missing span is asked from where its range stopped, nothing on disk again.
    const size_t before = m_server.requests().size();
    m_server.respond(rangedFile(size));
    item.queue();
    run(item);
    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    const std::vector<Request> requests = m_server.requests();
    std::set<uint64_t> starts;
    for (size_t i = before; i < requests.size(); ++i)
    {
        uint64_t first, last;
        ASSERT_TRUE(rangeOf(requests[i], first, last)) << requests[i].raw;
        EXPECT_EQ(requests[i].header("If-Range"), kTag);
        starts.insert(first);
        for (const ByteRange& range : done)
            EXPECT_FALSE(first >= range.start && first < range.end) << "asked again: " << requests[i].header("Range");
    }
    for (const ByteRange& range : done)
    {
        if (range.end < size)
        {
            EXPECT_EQ(starts.count(range.end), 1u) << "no request from " << range.end;
        }
    }
}

TEST_F(RangeFetchTest, SavedRangesThatDoNotFitThePartFileStartItAgain)
{
    const uint64_t size = 10 * MiB;
    m_server.respond(rangedFile(size));
    struct Row
    {
        const char* ranges;
        uint64_t partSize;
        const char* validator;
    };
    const Row rows[] = {
        {"0-1048576,x", size + 1, "\"v1\""},  // malformed
        {"0-1048576", size, "\"v1\""},        // not the size of a part file written in place
        {"0-1048576", size + 1, ""},          // no validator: nothing says it is the same file
        {"0-20971520", size + 1, "\"v1\""},   // beyond the file
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.ranges);
        m_items.clear();
        fs::remove(filePath());
        Download& item = makeItem(size);
        item.setRanges(row.ranges);
        item.setResumeValidator(row.validator);
        // A part file whose bytes are all wrong: nothing of it may stay.
        fs::create_directories(path("music/Order"));
        std::ofstream(filePath() + "~", std::ios::binary) << std::string(static_cast<size_t>(row.partSize), '\xEE');
        run(item);
        EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
        EXPECT_TRUE(wholeFile(filePath()) == TestHttpServer::pattern(0, size)) << "the file differs";
    }
}

TEST_F(RangeFetchTest, FilesAtOnceAndTheirPiecesStayWithinThePerServerBound)
{
    Singleton<Preferences>::inst()->connections_per_file = 4;
    const uint64_t size = 12 * MiB;
    Response answer = rangedFile(size);
    answer.dripBytes = 64 * 1024;
    answer.dripMs = 20;
    m_server.respond(answer);
    std::vector<Download*> items = {&makeItem(size, "a.bin"), &makeItem(size, "b.bin"), &makeItem(size, "c.bin")};
    run(items);

    for (Download* item : items)
    {
        EXPECT_EQ(item->getUserState(), Download::FINISHED) << item->getStateMessage();
        EXPECT_TRUE(wholeFile(filePath(std::string(item->getName().ToUTF8()))) == TestHttpServer::pattern(0, size));
    }
    // Three files of four connections each would be twelve.
    EXPECT_LE(m_server.mostOpenConnections(), static_cast<size_t>(ConnectionBound::kPerServer));
    EXPECT_GT(m_server.mostOpenConnections(), 3u);
    EXPECT_EQ(ConnectionBound::shared().inUse(m_server.hostPort()), 0);
}

// Saved ranges that leave the file's first bytes missing: the first request asks
// from byte 0 as a range; a server whose file changed answers whole, and the part
// file starts again with its answer.
TEST_F(RangeFetchTest, SavedRangesWithoutTheFirstBytesResumeFromByteZero)
{
    const uint64_t size = 10 * MiB;
    const ByteRange kept{5 * MiB, 6 * MiB};
    struct Row
    {
        const char* name;
        bool changed;
    };
    for (const Row& row : {Row{"same file", false}, Row{"changed file", true}})
    {
        SCOPED_TRACE(row.name);
        m_items.clear();
        fs::remove(filePath());
        const size_t before = m_server.requests().size();
        Response answer = rangedFile(size);
        std::string expected = TestHttpServer::pattern(0, size);
        if (row.changed)
        {
            expected = otherContent(size);
            answer = Response::file(writeFile("served/changed.bin", expected));
            answer.etag = "\"v2\"";
        }
        m_server.respond(answer);
        Download& item = makeItem(size);
        item.setRanges(RangePlan::format({kept}));
        item.setResumeValidator(kTag);
        // The kept range holds the server's bytes, everything else bytes that must be replaced.
        std::string part(static_cast<size_t>(size + 1), '\xEE');
        part.replace(kept.start, kept.end - kept.start, TestHttpServer::pattern(kept.start, kept.end - kept.start));
        fs::create_directories(path("music/Order"));
        std::ofstream(filePath() + "~", std::ios::binary) << part;
        run(item);

        EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
        EXPECT_TRUE(wholeFile(filePath()) == expected) << "the file differs";
        const std::vector<Request> requests = m_server.requests();
        ASSERT_GT(requests.size(), before);
        EXPECT_EQ(requests[before].header("Range"), "bytes=0-10485759");
        EXPECT_EQ(requests[before].header("If-Range"), kTag);
        if (!row.changed)
        {
            for (size_t i = before; i < requests.size(); ++i)
            {
                uint64_t first, last;
                ASSERT_TRUE(rangeOf(requests[i], first, last));
                EXPECT_FALSE(first >= kept.start && first < kept.end) << requests[i].header("Range");
            }
        }
    }
}
