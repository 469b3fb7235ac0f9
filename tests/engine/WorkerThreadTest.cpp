// The download worker against the loopback test server: failures, resume, stop,
// events, and sizes beyond 32 bits.
#include <fcntl.h>
#include <cerrno>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/ReadTimeout.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/Sandbox.h"
#include "support/TestClocks.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

constexpr uint64_t k5GiB = 5ULL << 30;

struct Seen
{
    wxEventType type;
    int64_t value;
    int64_t extra;
};

// Stands for the application object: applies the worker's events to the item as
// the application does, and records them.
class EventSink : public WorkerEventSink
{
public:
    std::vector<Seen> events;
    bool stopped = false;
    std::function<void(const Seen&, Download&)> hook;

    size_t count(wxEventType type) const
    {
        size_t n = 0;
        for (const Seen& seen : events)
            n += seen.type == type;
        return n;
    }

private:
    void onEvent(DownloadEvent& event) override
    {
        Download& item = *event.getDownload();
        const Seen seen{event.GetEventType(), event.getValue(), event.getExtra()};
        events.push_back(seen);
        if (item.applyEvent(event) == Download::EventOutcome::Ended)
            stopped = true;
        if (hook)
            hook(seen, item);
    }
};

void makeSparseFile(const std::string& path, uint64_t size)
{
    fs::create_directories(fs::path(path).parent_path());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

std::string readTail(const std::string& path, uint64_t offset, size_t length)
{
    std::string bytes(length, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd >= 0 ? pread(fd, &bytes[0], length, static_cast<off_t>(offset)) : -1;
    if (fd >= 0)
        close(fd);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

bool exists(const std::string& path)
{
    boost::system::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

uint64_t sizeOf(const std::string& path)
{
    boost::system::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    return ec ? UINT64_MAX : size;
}

}  // namespace

class WorkerFixture : public Sandbox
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
        m_item.reset();
        setDownloadEventTarget(nullptr);
        setReadDeadlineMilliseconds(0);
        ReportError::waitForReports(60000);
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    Download& makeItem(uint64_t size, const std::string& url)
    {
        m_item.reset(new Download(7, "Order", "", "file.bin", size, "mp3", false, 0, 1, wxURI(wxString::FromUTF8(url)),
                                  wxURI(wxString::FromUTF8(m_tracking.url("/t"))), wxURI(), wxDateTime(), 0,
                                  Download::WAITING, nullptr, false, "", -1, ""));
        return *m_item;
    }
    Download& makeItem(uint64_t size) { return makeItem(size, m_server.url("/file.bin")); }

    // Starts the worker and handles its events until it stopped and was ended.
    void run(int timeoutMs = 30000)
    {
        m_sink.stopped = false;
        m_item->begin();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_sink.stopped)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not stop";
            m_sink.pump(50);
        }
    }

    std::string filePath() const { return path("music/Order/file.bin"); }
    std::string partPath() const { return filePath() + "~"; }

    // The log has the line "<time>;<line>".
    void expectLogLine(const std::string& line)
    {
        const std::string log = logText();
        EXPECT_NE(log.find(";" + line + "\n"), std::string::npos) << "missing: " << line << "\nlog:\n" << log;
    }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    EventSink m_sink;
    std::unique_ptr<Download> m_item;
};

// --- Failures ----------------------------------------------------------------

namespace {

enum class Target
{
    Server,
    UnknownHost,
    RefusedPort
};
enum class PartSetup
{
    None,
    Directory,  // a folder stands where the part file goes
    DevFull,    // the part file is a link to /dev/full: every write fails
    Sparse,     // partBytes of zeros already received
};
constexpr int64_t kAbsent = -1;
constexpr int64_t kAnyPart = -2;

struct FailureRow
{
    const char* name;
    std::vector<Response> answers;  // all but the last answer once, in order
    uint64_t size;
    std::string log;  // "code;label;name;message;location"; {part} stands for the part path
    Download::UserState state;
    std::string message;
    int64_t partAfter;  // bytes in the part file afterwards, or kAbsent / kAnyPart
    bool stopping;      // the transfer reached its end (EVENT_THREAD_STOPPING)
    Target target = Target::Server;
    PartSetup part = PartSetup::None;
    uint64_t partBytes = 0;
    long readTimeoutMs = 0;
};

Response withLength(const std::string& length)
{
    Response response;
    response.headers.emplace_back("Content-Length", length);
    response.contentLength = false;
    return response;
}

Response raw(const std::string& head)
{
    Response response = Response::generatedBody(100);
    response.rawHead = head;
    response.stallAfter = 0;
    return response;
}

Response generated(uint64_t size, void (*tune)(Response&))
{
    Response response = Response::generatedBody(size);
    tune(response);
    return response;
}

std::vector<FailureRow> failureRows()
{
    const std::string lost = "connexion au serveur rompue";
    const std::string badAnswer = "erreur de communication avec le serveur";
    const std::string badData = "données reçues incorrectes";
    const std::string unavailable = "téléchargement indisponible, veuillez contacter le support client";
    const std::string expired =
        "fichier déjà téléchargé, veuillez réitérer votre téléchargement à partir de votre compte Varlo";
    std::vector<FailureRow> rows;
    auto add = [&rows](FailureRow row) { rows.push_back(std::move(row)); };

    FailureRow row{"E1_UnknownHost",
                   {Response::text("x")},
                   5000,
                   "2107;nothing.invalid;file.bin;impossible d'établir une connexion Internet;",
                   Download::SUSPENDED,
                   "impossible d'établir une connexion Internet",
                   kAbsent,
                   false};
    row.target = Target::UnknownHost;
    add(row);

    row = {"E2_ConnectionRefused",
           {Response::text("x")},
           5000,
           "2107;127.0.0.1;file.bin;impossible d'établir une connexion vers le serveur;",
           Download::SUSPENDED,
           "impossible d'établir une connexion vers le serveur",
           kAbsent,
           false};
    row.target = Target::RefusedPort;
    add(row);

    row = {"E3_PartPathIsAFolder",
           {Response::generatedBody(5000)},
           5000,
           "2101;{part};file.bin;impossible d'ouvrir le fichier sur le disque;",
           Download::SUSPENDED,
           "impossible d'ouvrir le fichier sur le disque",
           kAnyPart,
           false};
    row.part = PartSetup::Directory;
    add(row);

    row = {"E4_NoStatusLine",
           {Response::silence()},
           5000,
           "2204;125;file.bin;" + lost + ";Download:83",
           Download::SUSPENDED,
           lost,
           kAbsent,
           false};
    row.readTimeoutMs = 300;
    add(row);

    add({"E5_NotHttp",
         {raw("FOO 200 OK\r\nServer: t\r\n\r\n")},
         5000,
         "2203;;file.bin;" + badAnswer + ";Download:278",
         Download::SUSPENDED,
         badAnswer,
         kAbsent,
         false});

    row = {"E6_HeadersNeverEnd",
           {raw("HTTP/1.0 200 OK\r\nServer: t\r\n")},
           5000,
           "2204;125;file.bin;" + lost + ";Download:83",
           Download::SUSPENDED,
           lost,
           kAbsent,
           false};
    row.readTimeoutMs = 300;
    add(row);

    add({"E7_EmptyLength",
         {Response::text("")},
         0,
         "2206;0;file.bin;" + unavailable + ";Download:325",
         Download::FAILED,
         unavailable,
         kAbsent,
         true});
    add({"E8_Expired",
         {Response::redirect(302, "http://store.invalid/account#expired")},
         5000,
         "2203;302;file.bin;" + expired + ";Download:340",
         Download::FAILED,
         expired,
         kAbsent,
         false});
    add({"E9_ContactSupport",
         {Response::redirect(301, "http://store.invalid/#contactsupport")},
         5000,
         "2203;301;file.bin;" + unavailable + ";Download:340",
         Download::FAILED,
         unavailable,
         kAbsent,
         false});
    add({"E10_NotFound",
         {Response::redirect(302, "http://store.invalid/#notfound")},
         5000,
         "2203;302;file.bin;téléchargement non prêt;Download:340",
         Download::SUSPENDED,
         "téléchargement non prêt",
         kAbsent,
         false});
    add({"E11_OtherRedirect",
         {Response::redirect(300, "http://store.invalid/elsewhere")},
         5000,
         "2203;300;file.bin;téléchargement temporairement indisponible;Download:340",
         Download::SUSPENDED,
         "téléchargement temporairement indisponible",
         kAbsent,
         false});
    add({"E11_RedirectWithoutLocation",
         {Response::text("", 302)},
         5000,
         "2203;302;file.bin;téléchargement temporairement indisponible;Download:340",
         Download::SUSPENDED,
         "téléchargement temporairement indisponible",
         kAbsent,
         false});
    add({"E12_ServerError",
         {Response::text("boom", 500)},
         5000,
         "2203;;file.bin;" + badAnswer + ";Download:338",
         Download::SUSPENDED,
         badAnswer,
         kAbsent,
         false});
    add({"E13_SizeChangesAgain",
         {withLength("4000"), withLength("3000")},
         5000,
         "2301;!= 3000;file.bin;" + badData + ";",
         Download::SUSPENDED,
         badData,
         kAbsent,
         false});
    add({"E13_SizeChangesAgainBeyond4GiB",
         {withLength("6442450944"), withLength("7516192768")},
         5000,
         "2301;!= 7516192768;file.bin;" + badData + ";",
         Download::SUSPENDED,
         badData,
         kAbsent,
         false});
    add({"E14_TooMuchData",
         {generated(6000, [](Response& r) { r.contentLength = false; })},
         5000,
         "2301;> 5000;file.bin;" + badData + ";",
         Download::SUSPENDED,
         badData,
         kAbsent,
         true});
    add({"E14_UnknownSizeWithoutLength",
         {generated(100, [](Response& r) { r.contentLength = false; })},
         0,
         "2301;> 0;file.bin;" + badData + ";",
         Download::SUSPENDED,
         badData,
         kAbsent,
         true});

    // A full disk suspends the item with its reason; the list resumes it once there is room.
    row = {"E15_DiskFullAtLastFlush",
           {Response::generatedBody(10000)},
           10000,
           "2304;espace disque insuffisant;file.bin;;",
           Download::SUSPENDED,
           "espace disque insuffisant",
           kAnyPart,
           true};
    row.part = PartSetup::DevFull;
    add(row);
    row.name = "E15_DiskFullDuringBody";
    row.answers = {Response::generatedBody(3 << 20)};
    row.size = 3 << 20;
    add(row);

    row = {"E16_BodyStalls",
           {generated(10000, [](Response& r) { r.stallAfter = 5000; })},
           10000,
           "2204;" + std::to_string(ECANCELED) + ";file.bin;" + lost + ";Download:478",
           Download::SUSPENDED,
           lost,
           5000,
           false};
    row.readTimeoutMs = 300;
    add(row);

    // The bytes received stay for the next try.
    add({"E17_ClosedEarly",
         {generated(5000, [](Response& r) { r.closeAfter = 4999; })},
         5000,
         "2302;4999 < 5000;file.bin;connexion fermée par le serveur;",
         Download::SUSPENDED,
         "connexion fermée par le serveur",
         4999,
         true});

    row = {"E17_ClosedEarlyBeyond4GiB",
           {generated(k5GiB + 10,
                      [](Response& r) {
                          r.ranges = true;
                          r.etag = "\"big\"";
                          r.closeAfter = 5;
                      })},
           k5GiB + 10,
           "2302;5368709125 < 5368709130;file.bin;connexion fermée par le serveur;",
           Download::SUSPENDED,
           "connexion fermée par le serveur",
           static_cast<int64_t>(k5GiB + 5),
           true};
    row.part = PartSetup::Sparse;
    row.partBytes = k5GiB;
    add(row);

    // The reset comes after a read that ended with exactly the 4096 bytes it asked for.
    add({"E18_ConnectionReset",
         {generated(5000,
                    [](Response& r) {
                        r.stallAfter = 0;
                        r.stallMs = 200;
                        r.closeAfter = 4096;
                        r.reset = true;
                    })},
         5000,
         "2111;104;file.bin;impossible de continuer le téléchargement;Download:514",
         Download::SUSPENDED,
         "impossible de continuer le téléchargement",
         4096,
         true});
    return rows;
}

void PrintTo(const FailureRow& row, std::ostream* out)
{
    *out << row.name;
}

}  // namespace

class WorkerFailureTest : public WorkerFixture, public ::testing::WithParamInterface<FailureRow>
{};

TEST_P(WorkerFailureTest, ReportsAndLeavesTheItemAndFilesAsExpected)
{
    const FailureRow& row = GetParam();
    for (size_t i = 0; i + 1 < row.answers.size(); ++i)
        m_server.respondOnce(row.answers[i]);
    m_server.respond(row.answers.back());
    if (row.readTimeoutMs)
        setReadDeadlineMilliseconds(row.readTimeoutMs);

    std::string url = m_server.url("/file.bin");
    if (row.target == Target::UnknownHost)
        url = "http://nothing.invalid/file.bin";
    else if (row.target == Target::RefusedPort)
        url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/file.bin";
    if (row.part == PartSetup::Directory)
        fs::create_directories(partPath());
    else if (row.part == PartSetup::DevFull)
    {
        fs::create_directories(fs::path(partPath()).parent_path());
        fs::create_symlink("/dev/full", partPath());
    }
    else if (row.part == PartSetup::Sparse)
        makeSparseFile(partPath(), row.partBytes);

    Download& item = makeItem(row.size, url);
    // A part file on disk came from the server's file: with its ETag, when it sends one.
    if (row.part == PartSetup::Sparse)
        item.setResumeValidator(row.answers.back().etag);
    run();

    std::string line = row.log;
    const size_t at = line.find("{part}");
    if (at != std::string::npos)
        line.replace(at, 6, partPath());
    expectLogLine(line);
    EXPECT_EQ(item.getUserState(), row.state);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(row.message));
    if (row.partAfter == kAbsent)
    {
        EXPECT_FALSE(exists(partPath()));
    }
    else if (row.partAfter >= 0)
    {
        EXPECT_EQ(sizeOf(partPath()), static_cast<uint64_t>(row.partAfter));
        EXPECT_EQ(item.getDownloadedSize(), static_cast<uint64_t>(row.partAfter));
    }
    EXPECT_EQ(m_sink.count(EVENT_THREAD_STOPPING) > 0, row.stopping);
    EXPECT_EQ(m_sink.count(EVENT_THREAD_STOPPED), 1u);
    EXPECT_EQ(m_sink.count(EVENT_THREAD_LINK_EXPIRED), std::string(row.name) == "E8_Expired" ? 1u : 0u);
    // An empty body is an error of 2xx answers only.
    EXPECT_EQ(logText().find(";2206;") != std::string::npos, std::string(row.name) == "E7_EmptyLength");
    // The count follows the part file: none left, nothing counted.
    if (row.partAfter == kAbsent)
    {
        EXPECT_EQ(item.getDownloadedSize(), 0u);
    }
    if (row.size != 0)
    {
        EXPECT_FALSE(exists(filePath()));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerFailureTest, ::testing::ValuesIn(failureRows()),
                         [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// A request that the server refuses to read to its end: the write fails and the
// exception ends the transfer.
TEST_F(WorkerFixture, FailedRequestWriteIsReportedAsException)
{
    m_server.setRequestLimit(4096);
    m_server.respond(Response::generatedBody(5000));
    Download& item = makeItem(5000, m_server.url("/file.bin?pad=" + std::string(8 << 20, 'a')));
    run();

    const std::string log = logText();
    EXPECT_NE(log.find(";2112;write: "), std::string::npos) << log;
    EXPECT_NE(log.find(";file.bin;échec du téléchargement;Download:240\n"), std::string::npos) << log;
    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("échec du téléchargement"));
}

// --- Complete transfers ---------------------------------------------------------

TEST_F(WorkerFixture, DownloadsTheWholeFileWithItsEventSequence)
{
    m_server.respond(Response::generatedBody(200000));
    Download& item = makeItem(200000);
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(item.getDownloadedSize(), 200000u);
    EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, 200000));
    EXPECT_FALSE(exists(partPath()));
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_FALSE(m_server.requests()[0].hasHeader("Range"));
    EXPECT_EQ(logText(), "");

    const std::vector<Seen>& events = m_sink.events;
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events[0].type, EVENT_THREAD_INITIALIZING);
    EXPECT_EQ(events[1].type, EVENT_THREAD_DOWNLOADING);
    EXPECT_EQ(events[1].value, 0);
    EXPECT_EQ(events[1].extra, 200000);
    for (size_t i = 2; i + 3 < events.size(); ++i)
        EXPECT_EQ(events[i].type, EVENT_THREAD_DOWNLOADING);
    const size_t n = events.size();
    for (size_t i : {n - 3, n - 2})
    {
        EXPECT_EQ(events[i].type, EVENT_THREAD_STOPPING);
        EXPECT_EQ(events[i].value, 200000);
        EXPECT_EQ(events[i].extra, 200000);
    }
    EXPECT_EQ(events[n - 1].type, EVENT_THREAD_STOPPED);
}

// Over https the transfer is the same: resumed from the part file, whole at the end.
TEST_F(WorkerFixture, DownloadsOverHttpsFromWhereThePartFileEnds)
{
    TestHttpServer secure(testPki().valid);
    Response whole = Response::generatedBody(3000000);
    whole.ranges = true;
    whole.etag = "\"e1\"";
    secure.respond(whole);
    fs::create_directories(fs::path(partPath()).parent_path());
    {
        std::ofstream part(partPath(), std::ios::binary);
        part << TestHttpServer::pattern(0, 100000);
    }
    Download& item = makeItem(3000000, secure.url("/file.bin"));
    item.setResumeValidator("\"e1\"");
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_TRUE(readWholeFile(filePath()) == TestHttpServer::pattern(0, 3000000));
    ASSERT_EQ(secure.requests().size(), 1u);
    EXPECT_EQ(secure.requests()[0].header("Range"), "bytes=100000-");
    EXPECT_EQ(secure.requests()[0].header("If-Range"), "\"e1\"");
    EXPECT_EQ(logText(), "");
}

// A refused certificate fails the item at once (no retry mends it) with its own
// reason in French and in the log (the verifier's words); the one connection was
// the TLS one, no request was sent.
TEST_F(WorkerFixture, RefusedCertificateFailsTheItemWithItsReason)
{
    struct Case
    {
        const char* name;
        TestPki::Identity identity;
        const char* message;
        const char* line;
    };
    const Case cases[] = {
        {"expired", testPki().expired, "connexion sécurisée refusée : certificat du serveur expiré",
         "2116;127.0.0.1 (certificate has expired);file.bin;"},
        {"unknown authority", testPki().untrusted, "connexion sécurisée refusée : certificat du serveur non reconnu",
         "2113;127.0.0.1 (unable to get local issuer certificate);file.bin;"},
        {"another server's", testPki().wrongHost,
         "connexion sécurisée refusée : le certificat ne correspond pas au serveur",
         "2114;127.0.0.1 (IP address mismatch);file.bin;"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReportError::truncateLogFile();
        TestHttpServer refused(c.identity);
        refused.respond(Response::generatedBody(5000));
        Download& item = makeItem(5000, refused.url("/file.bin"));
        run();

        EXPECT_EQ(item.getUserState(), Download::FAILED);
        EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(c.message));
        expectLogLine(std::string(c.line) + c.message + ";");
        EXPECT_EQ(refused.connectionCount(), 1u);
        EXPECT_TRUE(refused.requests().empty());
        EXPECT_FALSE(exists(partPath()));
    }
}

// A client error is the server's last word: the item fails at once with its
// reason; a time-out (408), "too many requests" (429) and server errors stay
// suspended for the automatic retries.
TEST_F(WorkerFixture, ClientErrorsSayWhyAndAreRetriedLikeOtherAnswers)
{
    struct Case
    {
        int status;
        Download::UserState state;
        const char* message;
    };
    const Case cases[] = {
        {404, Download::SUSPENDED, "fichier introuvable sur le serveur"},
        {410, Download::SUSPENDED, "fichier introuvable sur le serveur"},
        {403, Download::SUSPENDED, "téléchargement refusé par le serveur"},
        {400, Download::SUSPENDED, "téléchargement refusé par le serveur"},
        {408, Download::SUSPENDED, "erreur de communication avec le serveur"},
        {429, Download::SUSPENDED, "erreur de communication avec le serveur"},
        {500, Download::SUSPENDED, "erreur de communication avec le serveur"},
        {503, Download::SUSPENDED, "erreur de communication avec le serveur"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        TestHttpServer server;
        server.respond(Response::text("no", c.status));
        Download& item = makeItem(5000, server.url("/file.bin"));
        run();
        EXPECT_EQ(item.getUserState(), c.state);
        EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(c.message));
    }
}

// A redirect to an address wxURI would not read whole fails the item at once
// ("-1" and "+80" were read as port 80, "80a/" lost the path, 0 and 99999 were
// tried): nothing more is asked. From https down to http fails at once too.
TEST_F(WorkerFixture, RedirectsThatNoRetryMendsFailAtOnce)
{
    const std::string bad = "redirection vers une adresse invalide refusée";
    const std::string port = std::to_string(m_server.port());
    const char* const locations[] = {":-1/file.bin",    ":+80/file.bin",   ":80a/file.bin", ":0/file.bin",
                                     ":99999/file.bin", ":65536/file.bin", ":0x50/file.bin"};
    for (const char* tail : locations)
    {
        const std::string location = "http://127.0.0.1" + std::string(tail);
        SCOPED_TRACE(location);
        TestHttpServer first;
        first.respond(Response::redirect(302, location));
        Download& item = makeItem(5000, first.url("/file.bin"));
        run();
        EXPECT_EQ(item.getUserState(), Download::FAILED);
        EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(bad));
        EXPECT_EQ(first.requests().size(), 1u);
    }
    {
        SCOPED_TRACE("IPv6 host");
        TestHttpServer first;
        first.respond(Response::redirect(302, "http://[::1]:" + port + "/file.bin"));
        Download& item = makeItem(5000, first.url("/file.bin"));
        run();
        EXPECT_EQ(item.getUserState(), Download::FAILED);
        EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(bad));
    }
    {
        SCOPED_TRACE("https to http");
        TestHttpServer secure(testPki().valid);
        secure.respond(Response::redirect(302, m_server.url("/file.bin")));
        Download& item = makeItem(5000, secure.url("/file.bin"));
        run();
        EXPECT_EQ(item.getUserState(), Download::FAILED);
        EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("redirection vers une adresse non sécurisée refusée"));
        EXPECT_TRUE(m_server.requests().empty());
    }
}

TEST_F(WorkerFixture, UnknownSizeIsLearnedFromContentLengthOnASecondTry)
{
    m_server.respond(Response::generatedBody(7000));
    Download& item = makeItem(0);
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(item.getSize(), 7000u);
    EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, 7000));
    EXPECT_EQ(m_server.requests().size(), 2u);
}

TEST_F(WorkerFixture, CompleteFinalFileOnDiskSendsNoRequest)
{
    writeFile("music/Order/file.bin", TestHttpServer::pattern(0, 5000));
    m_server.respond(Response::generatedBody(5000));
    Download& item = makeItem(5000);
    run();

    EXPECT_TRUE(m_server.requests().empty());
    ASSERT_EQ(m_sink.count(EVENT_THREAD_STOPPING), 1u);
    for (const Seen& seen : m_sink.events)
        if (seen.type == EVENT_THREAD_STOPPING)
        {
            EXPECT_EQ(seen.value, 5000);
            EXPECT_EQ(seen.extra, 5000);
        }
    EXPECT_EQ(m_sink.count(EVENT_THREAD_DOWNLOADING), 0u);
    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, 5000));
}

// --- Resume ----------------------------------------------------------------------

namespace {

constexpr uint64_t kFileSize = 5000;
// The validator of the answer that started the part files of the resume rows.
const char* const kPartValidator = "\"p1\"";

struct ResumeRow
{
    const char* name;
    std::string partFile;   // content of the part file before the download
    std::string finalFile;  // content of a partial final file, or empty
    TestHttpServer::Handler answer;
    std::vector<std::string> ranges;  // Range header of each request ("" when none)
};

Response fullFile()
{
    return Response::generatedBody(kFileSize);
}

std::vector<ResumeRow> resumeRows()
{
    const std::string head = TestHttpServer::pattern(0, 1000);
    const std::string junk(1000, 'x');
    return {
        {"RangeAnsweredWithContentRange",
         head,
         "",
         [](const TestHttpServer::Request&) {
             Response r = fullFile();
             r.ranges = true;
             r.etag = kPartValidator;
             return r;
         },
         {"bytes=1000-"}},
        {"RangeAnsweredWithLengthOnly",
         head,
         "",
         [](const TestHttpServer::Request& request) {
             if (!request.hasHeader("Range"))
                 return fullFile();
             Response r = Response::text(TestHttpServer::pattern(1000, 4000), 206);
             return r;
         },
         {"bytes=1000-"}},
        // The server ignores the range: the part file starts again within the same try.
        {"RangeIgnoredRestartsInTheSameTry",
         junk,
         "",
         [](const TestHttpServer::Request&) { return fullFile(); },
         {"bytes=1000-"}},
        {"RangeNotSatisfiableRetriesWithoutRange",
         junk,
         "",
         [](const TestHttpServer::Request& request) {
             return request.hasHeader("Range") ? Response::text("", 416) : fullFile();
         },
         {"bytes=1000-", ""}},
        {"RangeFromAnotherOffsetRetriesWithoutRange",
         junk,
         "",
         [](const TestHttpServer::Request& request) {
             if (!request.hasHeader("Range"))
                 return fullFile();
             Response r = Response::text(TestHttpServer::pattern(0, kFileSize), 206);
             r.headers.emplace_back("Content-Range", "bytes 0-4999/5000");
             return r;
         },
         {"bytes=1000-", ""}},
        {"PartLargerThanTheFileStartsFromZero",
         std::string(6000, 'x'),
         "",
         [](const TestHttpServer::Request&) { return fullFile(); },
         {""}},
        // HTTP/1.0 allows an answer without any header line.
        {"AnswerWithoutHeaderLines",
         "",
         "",
         [](const TestHttpServer::Request&) {
             Response r = fullFile();
             r.rawHead = "HTTP/1.0 200 OK\r\n\r\n";
             return r;
         },
         {""}},
        {"PartialFinalFileIsResumed",
         "",
         TestHttpServer::pattern(0, 2000),
         [](const TestHttpServer::Request&) {
             Response r = fullFile();
             r.ranges = true;
             r.etag = kPartValidator;
             return r;
         },
         {"bytes=2000-"}},
    };
}

void PrintTo(const ResumeRow& row, std::ostream* out)
{
    *out << row.name;
}

}  // namespace

class WorkerResumeTest : public WorkerFixture, public ::testing::WithParamInterface<ResumeRow>
{};

TEST_P(WorkerResumeTest, EndsWithTheExactFile)
{
    const ResumeRow& row = GetParam();
    if (!row.partFile.empty())
        writeFile("music/Order/file.bin~", row.partFile);
    if (!row.finalFile.empty())
        writeFile("music/Order/file.bin", row.finalFile);
    m_server.setHandler(row.answer);
    Download& item = makeItem(kFileSize);
    // The part file came with this validator: a resume sends it in If-Range.
    item.setResumeValidator(kPartValidator);
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, kFileSize));
    EXPECT_FALSE(exists(partPath()));
    const std::vector<TestHttpServer::Request> requests = m_server.requests();
    ASSERT_EQ(requests.size(), row.ranges.size());
    for (size_t i = 0; i < requests.size(); ++i)
    {
        EXPECT_EQ(requests[i].header("Range"), row.ranges[i]) << "request " << i;
        if (!row.ranges[i].empty())
        {
            EXPECT_EQ(requests[i].header("If-Range"), kPartValidator) << "request " << i;
        }
    }
    // A 416 answer's empty body is no unavailable download.
    EXPECT_EQ(logText(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerResumeTest, ::testing::ValuesIn(resumeRows()),
                         [](const ::testing::TestParamInfo<ResumeRow>& info) { return std::string(info.param.name); });

// --- Redirects ---------------------------------------------------------------------

namespace {

struct RedirectRow
{
    const char* name;
    int status;
    int hops;              // redirects before the file (each to /hop<n>)
    bool relative;         // Locations without scheme and host
    std::string lastMark;  // when not empty, the last redirect carries this store mark instead of the file
    Download::UserState state;
    std::string message;
    std::string log;  // "" for none; {url} stands for the last address named
};

std::vector<RedirectRow> redirectRows()
{
    const std::string tooMany = "trop de redirections";
    const std::string expired =
        "fichier déjà téléchargé, veuillez réitérer votre téléchargement à partir de votre compte Varlo";
    return {
        {"Moved301", 301, 1, false, "", Download::FINISHED, "", ""},
        {"Found302", 302, 1, false, "", Download::FINISHED, "", ""},
        {"SeeOther303", 303, 1, false, "", Download::FINISHED, "", ""},
        {"Temporary307", 307, 1, false, "", Download::FINISHED, "", ""},
        {"Permanent308", 308, 1, false, "", Download::FINISHED, "", ""},
        {"RelativeLocations", 302, 3, true, "", Download::FINISHED, "", ""},
        {"ChainOfFive", 302, 5, false, "", Download::FINISHED, "", ""},
        {"ChainOfSixRefused", 302, 6, false, "", Download::FAILED, tooMany,
         "2203;302 {url};file.bin;" + tooMany + ";Download:340"},
        // A content network's own redirect may still say the link expired: that keeps its meaning.
        {"StoreMarkAfterARedirect", 307, 2, false, "#expired", Download::FAILED, expired,
         "2203;307;file.bin;" + expired + ";Download:340"},
    };
}

void PrintTo(const RedirectRow& row, std::ostream* out)
{
    *out << row.name;
}

}  // namespace

class WorkerRedirectTest : public WorkerFixture, public ::testing::WithParamInterface<RedirectRow>
{};

TEST_P(WorkerRedirectTest, FollowsUpToFiveRedirects)
{
    const RedirectRow& row = GetParam();
    auto hopPath = [](int n) { return "/hop" + std::to_string(n) + "/file.bin"; };
    m_server.setHandler([&row, hopPath, this](const TestHttpServer::Request& request) {
        int hop = 0;
        while (hop < row.hops && request.path != (hop == 0 ? "/file.bin" : hopPath(hop)))
            ++hop;
        if (hop == row.hops)
            return Response::generatedBody(kFileSize);
        if (hop + 1 == row.hops && !row.lastMark.empty())
            return Response::redirect(row.status, m_server.url("/account" + row.lastMark));
        const std::string next = hopPath(hop + 1);
        // Relative forms: a path from the root, then one from the current folder.
        const std::string relative = hop % 2 == 0 ? next : "../hop" + std::to_string(hop + 1) + "/file.bin";
        return Response::redirect(row.status, row.relative ? relative : m_server.url(next));
    });
    Download& item = makeItem(kFileSize);
    run();

    EXPECT_EQ(item.getUserState(), row.state) << item.getStateMessage();
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(row.message));
    const std::vector<TestHttpServer::Request> requests = m_server.requests();
    // A marked redirect ends the chain; otherwise the sixth is refused.
    const int asked = row.lastMark.empty() ? std::min(row.hops, 5) + 1 : row.hops;
    ASSERT_EQ(requests.size(), static_cast<size_t>(asked));
    EXPECT_EQ(requests[0].path, "/file.bin");
    for (size_t i = 1; i < requests.size(); ++i)
    {
        EXPECT_EQ(requests[i].path, hopPath(static_cast<int>(i))) << "request " << i;
        EXPECT_EQ(requests[i].header("Host"), m_server.hostPort());
    }
    if (row.state == Download::FINISHED)
    {
        EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, kFileSize));
        EXPECT_EQ(logText(), "");
    }
    else
    {
        std::string line = row.log;
        const size_t at = line.find("{url}");
        if (at != std::string::npos)
            line.replace(at, 5, m_server.url(hopPath(row.hops)));
        expectLogLine(line);
        EXPECT_FALSE(exists(filePath()));
        EXPECT_FALSE(exists(partPath()));
    }
    // The item keeps the store's address: the next try starts from it again.
    EXPECT_EQ(item.getUrl().BuildURI(), wxString::FromUTF8(m_server.url("/file.bin")));
    EXPECT_EQ(m_sink.count(EVENT_THREAD_LINK_EXPIRED), row.lastMark == "#expired" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerRedirectTest, ::testing::ValuesIn(redirectRows()),
                         [](const ::testing::TestParamInfo<RedirectRow>& info) {
                             return std::string(info.param.name);
                         });

// --- A resume across tries: the bytes stay, the file must be the same ---------------

namespace {

constexpr const char* kMonday = "Mon, 14 Dec 2026 10:00:00 GMT";
constexpr const char* kTuesday = "Tue, 15 Dec 2026 10:00:00 GMT";

struct Version
{
    std::string body;
    std::string etag;
    std::string lastModified;
};

struct SwapRow
{
    const char* name;
    Version before;                        // what the server had when the body was cut
    Version after;                         // what it has at the next try
    std::string ifRange;                   // If-Range of the resuming request ("" when none)
    std::vector<std::string> laterRanges;  // Range of each request of the second try
};

std::vector<SwapRow> swapRows()
{
    const std::string file = TestHttpServer::pattern(0, kFileSize);
    const std::string sameSize = TestHttpServer::pattern(11, kFileSize);
    const std::string longer = TestHttpServer::pattern(23, kFileSize + 1000);
    return {
        {"CutBodyResumedFromItsBytes", {file, "\"v1\"", kMonday}, {file, "\"v1\"", kMonday}, "\"v1\"", {"bytes=2000-"}},
        {"SameSizeReplacementRestartsWhole", {file, "\"v1\"", ""}, {sameSize, "\"v2\"", ""}, "\"v1\"", {"bytes=2000-"}},
        {"OtherSizeReplacementRestartsWhole",
         {file, "\"v1\"", ""},
         {longer, "\"v2\"", ""},
         "\"v1\"",
         {"bytes=2000-", ""}},
        {"DateStandsForAMissingETag", {file, "", kMonday}, {sameSize, "", kTuesday}, kMonday, {"bytes=2000-"}},
        // A weak ETag never matches in If-Range: the date is sent instead.
        {"DateStandsForAWeakETag", {file, "W/\"w1\"", kMonday}, {file, "W/\"w1\"", kMonday}, kMonday, {"bytes=2000-"}},
        // Without validators nothing proves where a part file came from: one this short
        // is fetched again from the start (a longer one is checked by its last bytes,
        // see ResumeWithoutValidatorChecksTheOverlapFirst), so a same-size replacement
        // never ends mixed.
        {"ServerWithoutValidators", {file, "", ""}, {file, "", ""}, "", {""}},
        {"SameSizeReplacementWithoutValidators", {file, "", ""}, {sameSize, "", ""}, "", {""}},
    };
}

void PrintTo(const SwapRow& row, std::ostream* out)
{
    *out << row.name;
}

Response serving(const Version& version)
{
    Response response = Response::text(version.body);
    response.ranges = true;
    response.etag = version.etag;
    response.lastModified = version.lastModified;
    return response;
}

}  // namespace

class WorkerSwapTest : public WorkerFixture, public ::testing::WithParamInterface<SwapRow>
{};

TEST_P(WorkerSwapTest, EndsWithTheServersFileByteForByte)
{
    const SwapRow& row = GetParam();
    Response cut = serving(row.before);
    cut.closeAfter = 2000;
    m_server.respondOnce(cut);
    m_server.respond(serving(row.after));
    Download& item = makeItem(kFileSize);
    run();

    ASSERT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("connexion fermée par le serveur"));
    EXPECT_EQ(readWholeFile(partPath()), row.before.body.substr(0, 2000));
    EXPECT_EQ(item.getDownloadedSize(), 2000u);
    EXPECT_EQ(item.getResumeValidator(), row.ifRange);

    run();
    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_EQ(readWholeFile(filePath()), row.after.body);
    EXPECT_EQ(item.getSize(), row.after.body.size());
    EXPECT_FALSE(exists(partPath()));
    const std::vector<TestHttpServer::Request> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1 + row.laterRanges.size());
    EXPECT_FALSE(requests[0].hasHeader("Range"));
    for (size_t i = 0; i < row.laterRanges.size(); ++i)
    {
        EXPECT_EQ(requests[i + 1].header("Range"), row.laterRanges[i]) << "request " << i + 1;
        EXPECT_EQ(requests[i + 1].header("If-Range"), row.laterRanges[i].empty() ? "" : row.ifRange);
        EXPECT_EQ(requests[i + 1].hasHeader("If-Range"), !row.laterRanges[i].empty() && !row.ifRange.empty());
    }
    // Nothing is kept for a file that is complete.
    EXPECT_EQ(item.getResumeValidator(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerSwapTest, ::testing::ValuesIn(swapRows()),
                         [](const ::testing::TestParamInfo<SwapRow>& info) { return std::string(info.param.name); });

// The validator comes with the item (a list saved by an earlier run), and the resume
// through the store's redirect to its content network still asks for the same file.
TEST_F(WorkerFixture, ResumeThroughARedirectSendsTheSavedValidator)
{
    writeFile("music/Order/file.bin~", TestHttpServer::pattern(0, 3000));
    m_server.setHandler([this](const TestHttpServer::Request& request) {
        if (request.path == "/file.bin")
            return Response::redirect(302, m_server.url("/cdn/file.bin"));
        Response file = Response::generatedBody(kFileSize);
        file.ranges = true;
        file.etag = "\"v1\"";
        return file;
    });
    Download& item = makeItem(kFileSize);
    item.setResumeValidator("\"v1\"");
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << item.getStateMessage();
    EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, kFileSize));
    const std::vector<TestHttpServer::Request> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const TestHttpServer::Request& request : requests)
    {
        EXPECT_EQ(request.header("Range"), "bytes=3000-") << request.path;
        EXPECT_EQ(request.header("If-Range"), "\"v1\"") << request.path;
    }
}

TEST_F(WorkerFixture, StalledBodyKeepsThePartFileAndTheNextTryResumes)
{
    setReadDeadlineMilliseconds(300);
    Response stalling = Response::generatedBody(10000);
    stalling.stallAfter = 6000;
    stalling.etag = "\"s1\"";
    m_server.respondOnce(stalling);
    Response rest = Response::generatedBody(10000);
    rest.ranges = true;
    rest.etag = "\"s1\"";
    m_server.respond(rest);

    Download& item = makeItem(10000);
    run();
    ASSERT_EQ(item.getUserState(), Download::SUSPENDED);
    ASSERT_EQ(readWholeFile(partPath()), TestHttpServer::pattern(0, 6000));
    EXPECT_EQ(item.getDownloadedSize(), 6000u);

    run();
    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, 10000));
    ASSERT_EQ(m_server.requests().size(), 2u);
    EXPECT_EQ(m_server.requests()[1].header("Range"), "bytes=6000-");
    EXPECT_EQ(m_server.requests()[1].header("If-Range"), "\"s1\"");
}

// A part file whose origin nothing proves (an older list kept no validator, the
// server sends none) is resumed from 64 KiB before its end, and only when those
// bytes come back the same; a part file the server's file no longer starts with
// is started again from zero, so the final file is never two files in one.
TEST_F(WorkerFixture, ResumeWithoutValidatorChecksTheOverlapFirst)
{
    struct Case
    {
        const char* name;
        uint64_t partSize;
        bool sameFile;                    // the part file holds the server's bytes
        std::vector<std::string> ranges;  // the Range header of each request
    };
    const uint64_t size = 400000;
    const std::vector<Case> cases = {
        {"same file", 200000, true, {"bytes=134464-"}},
        {"same size, other file", 200000, false, {"bytes=134464-", ""}},
        {"short part file, other file", 30000, false, {""}},
        {"short part file, same file", 30000, true, {""}},
        {"part file complete, other file", size, false, {"bytes=334464-", ""}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        Response answer = Response::generatedBody(size);
        answer.ranges = true;
        server.respond(answer);
        fs::create_directories(fs::path(partPath()).parent_path());
        fs::remove(filePath());
        {
            std::string part = TestHttpServer::pattern(0, c.partSize);
            if (!c.sameFile)
                part[c.partSize - 1000] ^= 0x5a;  // the old file differs near the end
            std::ofstream(partPath(), std::ios::binary | std::ios::trunc) << part;
        }
        Download& item = makeItem(size, server.url("/file.bin"));
        run();

        EXPECT_EQ(item.getUserState(), Download::FINISHED);
        EXPECT_TRUE(readWholeFile(filePath()) == TestHttpServer::pattern(0, size));
        std::vector<std::string> ranges;
        for (const TestHttpServer::Request& request : server.requests())
        {
            ranges.push_back(request.header("Range"));
            EXPECT_FALSE(request.hasHeader("If-Range"));
        }
        EXPECT_EQ(c.ranges, ranges);
    }
}

TEST_F(WorkerFixture, StopDuringTheBodyKeepsThePartFileAndTheUsersState)
{
    // 100000 bytes over about 5 s: the pause comes at the first progress with bytes.
    Response slow = Response::generatedBody(100000);
    slow.dripBytes = 1000;
    slow.dripMs = 50;
    m_server.respond(slow);
    m_sink.hook = [](const Seen& seen, Download& item) {
        if (seen.type == EVENT_THREAD_DOWNLOADING && seen.value > 0)
            item.stop(Download::PAUSED);
    };
    Download& item = makeItem(100000);
    run();

    EXPECT_EQ(item.getUserState(), Download::PAUSED);
    EXPECT_EQ(item.getStateMessage(), "");
    const uint64_t kept = sizeOf(partPath());
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 100000u);
    EXPECT_EQ(item.getDownloadedSize(), kept);
    EXPECT_EQ(readWholeFile(partPath()), TestHttpServer::pattern(0, kept));
    EXPECT_FALSE(exists(filePath()));
    const size_t n = m_sink.events.size();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(m_sink.events[n - 2].type, EVENT_THREAD_STOPPING);
    EXPECT_EQ(m_sink.events[n - 1].type, EVENT_THREAD_STOPPED);
    EXPECT_EQ(logText(), "");
}

// Sizes beyond 4 GiB, without a real 4 GiB transfer: a sparse part file and a range.
TEST_F(WorkerFixture, SizesBeyond4GiBSurviveRangeEventsAndRename)
{
    const uint64_t size = k5GiB + 10;
    makeSparseFile(partPath(), k5GiB);
    Response answer = Response::generatedBody(size);
    answer.ranges = true;
    answer.etag = "\"big\"";
    m_server.respond(answer);
    Download& item = makeItem(size);
    item.setResumeValidator("\"big\"");
    run();

    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].header("Range"), "bytes=5368709120-");
    ASSERT_GE(m_sink.events.size(), 2u);
    EXPECT_EQ(m_sink.events[1].type, EVENT_THREAD_DOWNLOADING);
    EXPECT_EQ(m_sink.events[1].value, static_cast<int64_t>(k5GiB));
    EXPECT_EQ(m_sink.events[1].extra, static_cast<int64_t>(size));
    EXPECT_EQ(m_sink.count(EVENT_THREAD_STOPPING), 2u);
    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(item.getDownloadedSize(), size);
    EXPECT_EQ(sizeOf(filePath()), size);
    EXPECT_EQ(readTail(filePath(), k5GiB, 10), TestHttpServer::pattern(k5GiB, 10));
}

// --- Completion: FINISHED means the final file is there --------------------------

namespace {

struct CompletionRow
{
    const char* name;
    Response answer;
    std::string partFile;  // content of the part file before the download
    Download::UserState state;
};

Response keepsTheConnectionOpen(uint64_t size, uint64_t sendFirst)
{
    Response response = Response::generatedBody(size);
    response.contentLength = false;
    response.headers.emplace_back("Content-Length", std::to_string(size));
    response.stallAfter = sendFirst;
    response.stallMs = TestHttpServer::kForever;
    return response;
}

std::vector<CompletionRow> completionRows()
{
    const std::string all = TestHttpServer::pattern(0, 5000);
    Response expiredLink = Response::redirect(302, "http://store.invalid/account#expired");
    Response missing = Response::text("missing", 404);
    // The excess would only come after a pause: every expected byte is in before it.
    Response excessLater = Response::generatedBody(140000);
    excessLater.contentLength = false;
    excessLater.stallAfter = 131072;
    excessLater.stallMs = 300;
    return {
        {"AllBytesInWhileTheServerKeepsTheConnection", keepsTheConnectionOpen(5000, 5000), "", Download::FINISHED},
        {"ExcessAfterAPauseIsNotWaitedFor", excessLater, "", Download::FINISHED},
        {"CompletePartFileAnsweredWithSilence", Response::silence(), all, Download::SUSPENDED},
        {"CompletePartFileAnsweredWith404", missing, all, Download::SUSPENDED},
        {"CompletePartFileWithAnExpiredLink", expiredLink, all, Download::FAILED},
    };
}

void PrintTo(const CompletionRow& row, std::ostream* out)
{
    *out << row.name;
}

}  // namespace

class WorkerCompletionTest : public WorkerFixture, public ::testing::WithParamInterface<CompletionRow>
{};

TEST_P(WorkerCompletionTest, FinishedOnlyWithTheWholeFileAtItsPath)
{
    const CompletionRow& row = GetParam();
    // Long enough to tell a completed body from one that waited for the deadline.
    setReadDeadlineMilliseconds(4000);
    if (!row.partFile.empty())
        writeFile("music/Order/file.bin~", row.partFile);
    m_server.respond(row.answer);
    const uint64_t size = std::string(row.name) == "ExcessAfterAPauseIsNotWaitedFor" ? 131072 : 5000;
    Download& item = makeItem(size);
    const auto start = std::chrono::steady_clock::now();
    run();
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(item.getUserState(), row.state) << item.getStateMessage();
    if (row.state == Download::FINISHED)
    {
        EXPECT_EQ(readWholeFile(filePath()), TestHttpServer::pattern(0, size));
        EXPECT_FALSE(exists(partPath()));
        EXPECT_EQ(m_sink.count(EVENT_THREAD_STOPPING), 2u);
        EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
        EXPECT_EQ(logText(), "");
    }
    else
    {
        EXPECT_FALSE(exists(filePath()));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerCompletionTest, ::testing::ValuesIn(completionRows()),
                         [](const ::testing::TestParamInfo<CompletionRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WorkerFixture, FailedFinalRenameIsNotFinished)
{
    // A folder with content takes the final name while the body is on its way.
    const std::string blocker = filePath() + "/inside";
    m_server.setHandler([blocker](const TestHttpServer::Request&) {
        fs::create_directories(blocker);
        return Response::generatedBody(5000);
    });
    Download& item = makeItem(5000);
    run();

    EXPECT_NE(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(readWholeFile(partPath()), TestHttpServer::pattern(0, 5000));
    expectLogLine("2101;" + filePath() + ";file.bin;impossible d'ouvrir le fichier sur le disque;");
}

// --- Stops: the user's choice wins, and comes at once ----------------------------

namespace {

// A listening socket that never accepts, its backlog already full: connection
// attempts to it wait (their SYNs are dropped) until they are given up.
class StalledListener
{
public:
    StalledListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 0);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Fill the queue: the first attempt completes, the next ones wait.
        for (int i = 0; i < 3; ++i)
        {
            int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_fillers.push_back(client);
        }
    }
    ~StalledListener()
    {
        for (int fd : m_fillers)
            close(fd);
        close(m_fd);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
};

enum class StallAt
{
    Connect,
    Handshake,  // an https address whose server never answers the client's first TLS message
    StatusLine,
    Body
};

std::string stallName(const ::testing::TestParamInfo<StallAt>& info)
{
    static const char* const names[] = {"Connect", "Handshake", "StatusLine", "Body"};
    return names[static_cast<int>(info.param)];
}

// The address of a stall: a port that never accepts, or the server (over TLS for the handshake).
std::string stalledUrl(StallAt at, const StalledListener& stalled, const TestHttpServer& server)
{
    if (at == StallAt::Connect)
        return stalled.url("/f");
    std::string url = server.url("/f");
    if (at == StallAt::Handshake)
        url.replace(0, 4, "https");
    return url;
}

}  // namespace

TEST_F(WorkerFixture, ConnectIsBoundedByTheReadDeadline)
{
    StalledListener stalled;
    setReadDeadlineMilliseconds(500);
    Download& item = makeItem(5000, stalled.url("/file.bin"));
    const auto start = std::chrono::steady_clock::now();
    run(20000);

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    expectLogLine("2107;127.0.0.1;file.bin;impossible d'établir une connexion vers le serveur;");
}

// The handshake has the read deadline too: a server that never answers it suspends the item.
TEST_F(WorkerFixture, HandshakeIsBoundedByTheReadDeadline)
{
    m_server.respond(Response::silence());
    setReadDeadlineMilliseconds(500);
    std::string url = m_server.url("/file.bin");
    url.replace(0, 4, "https");
    Download& item = makeItem(5000, url);
    const auto start = std::chrono::steady_clock::now();
    run(20000);

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("échec de la connexion sécurisée avec le serveur"));
    expectLogLine("2115;127.0.0.1 (no answer within 25 s);file.bin;échec de la connexion sécurisée avec le serveur;");
    EXPECT_EQ(m_server.connectionCount(), 1u);
}

class WorkerQuitTest : public WorkerFixture, public ::testing::WithParamInterface<StallAt>
{};

// Five downloads stalled in the same phase, with the real 25 s deadline; quitting
// ends every worker as the list does at exit: all asked first, then each joined.
TEST_P(WorkerQuitTest, QuittingEndsFiveStalledWorkersAtOnce)
{
    StalledListener stalled;
    Response answer = Response::silence();
    if (GetParam() == StallAt::Body)
    {
        answer = Response::generatedBody(100000);
        answer.stallAfter = 1000;
    }
    m_server.respond(answer);
    const std::string url = stalledUrl(GetParam(), stalled, m_server);

    std::vector<std::unique_ptr<Download>> items;
    for (int i = 0; i < 5; ++i)
    {
        items.emplace_back(new Download(7, "Order", "", wxString::Format("file%d.bin", i), 100000, "mp3", false, 0, 1,
                                        wxURI(wxString::FromUTF8(url)), wxURI(), wxURI(), wxDateTime(), 0,
                                        Download::WAITING, nullptr, false, "", -1, ""));
        items.back()->begin();
    }
    // Let every worker reach its stall.
    if (GetParam() == StallAt::Connect)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    else if (GetParam() == StallAt::Handshake)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_server.connectionCount() < 5 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(m_server.connectionCount(), 5u);
    }
    else
        ASSERT_TRUE(m_server.waitForRequests(5, 20000));
    if (GetParam() == StallAt::Body)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_sink.count(EVENT_THREAD_DOWNLOADING) < 5 && std::chrono::steady_clock::now() < deadline)
            m_sink.pump(50);
        ASSERT_GE(m_sink.count(EVENT_THREAD_DOWNLOADING), 5u);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto start = std::chrono::steady_clock::now();
    for (auto& item : items)
        item->requestStop();
    for (auto& item : items)
        item->end(Download::CANCELLED);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    RecordProperty("quitMilliseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

    EXPECT_LT(elapsed, std::chrono::seconds(2));
    // Stuck in the handshake: nothing was asked in clear text.
    if (GetParam() == StallAt::Handshake)
    {
        EXPECT_TRUE(m_server.requests().empty());
    }
    for (auto& item : items)
        EXPECT_EQ(item->getUserState(), Download::CANCELLED);
    m_sink.pump(50);
    items.clear();
    // A stop is no failure.
    EXPECT_EQ(logText(), "");
}

INSTANTIATE_TEST_SUITE_P(Phases, WorkerQuitTest,
                         ::testing::Values(StallAt::Connect, StallAt::Handshake, StallAt::StatusLine, StallAt::Body),
                         stallName);

class WorkerUserStopTest : public WorkerFixture, public ::testing::WithParamInterface<StallAt>
{};

// The user pauses while the worker waits; the wait would end in a failure
// (time-out) later. The item keeps PAUSED and is not retried.
TEST_P(WorkerUserStopTest, PauseWinsOverALaterFailure)
{
    StalledListener stalled;
    setReadDeadlineMilliseconds(1500);
    Response answer = Response::silence();
    if (GetParam() == StallAt::Body)
    {
        answer = Response::generatedBody(10000);
        answer.stallAfter = 1000;
    }
    m_server.respond(answer);
    const wxEventType pauseOn = GetParam() == StallAt::Body ? EVENT_THREAD_DOWNLOADING : EVENT_THREAD_INITIALIZING;
    m_sink.hook = [pauseOn, this](const Seen& seen, Download& item) {
        if (seen.type != pauseOn)
            return;
        if (GetParam() == StallAt::StatusLine)
            m_server.waitForRequests(1, 10000);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        item.stop(Download::PAUSED);
    };
    Download& item = makeItem(10000, stalledUrl(GetParam(), stalled, m_server));
    const auto start = std::chrono::steady_clock::now();
    run();

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    if (GetParam() == StallAt::Handshake)
    {
        EXPECT_TRUE(m_server.requests().empty());
    }
    EXPECT_EQ(item.getUserState(), Download::PAUSED);
    EXPECT_EQ(item.getStateMessage(), "");
    EXPECT_EQ(logText(), "");
}

INSTANTIATE_TEST_SUITE_P(Phases, WorkerUserStopTest,
                         ::testing::Values(StallAt::Connect, StallAt::Handshake, StallAt::StatusLine, StallAt::Body),
                         stallName);

// A server at 4 KiB/s: the progress moves every interval, and a pause is prompt.
TEST_F(WorkerFixture, SlowServerShowsProgressAndPausesPromptly)
{
    Response slow = Response::generatedBody(200000);
    slow.dripBytes = 512;
    slow.dripMs = 125;
    m_server.respond(slow);
    std::vector<std::pair<std::chrono::steady_clock::time_point, int64_t>> progress;
    std::chrono::steady_clock::time_point pausedAt;
    m_sink.hook = [&](const Seen& seen, Download& item) {
        if (seen.type != EVENT_THREAD_DOWNLOADING)
            return;
        progress.emplace_back(std::chrono::steady_clock::now(), seen.value);
        if (progress.size() == 6)
        {
            pausedAt = std::chrono::steady_clock::now();
            item.stop(Download::PAUSED);
        }
    };
    Download& item = makeItem(200000);
    run();
    const auto stoppedAt = std::chrono::steady_clock::now();

    ASSERT_GE(progress.size(), 6u);
    // Five intervals of 500 ms, each with new bytes: well under the 16 s of 64 KiB at 4 KiB/s.
    EXPECT_LT(progress[5].first - progress[0].first, std::chrono::milliseconds(5000));
    for (size_t i = 1; i < 6; ++i)
        EXPECT_GT(progress[i].second, progress[i - 1].second) << "event " << i;
    EXPECT_LT(stoppedAt - pausedAt, std::chrono::milliseconds(1000));
    EXPECT_EQ(item.getUserState(), Download::PAUSED);
    EXPECT_EQ(sizeOf(partPath()), item.getDownloadedSize());
}

// Bytes sent, then the server pauses: while it is silent the item shows every byte
// written, not the count of the last progress event before the pause.
namespace {

struct StallRow
{
    const char* name;
    uint64_t dripBytes;  // 0: the bytes before the pause go out at once
    int dripMs;
};

void PrintTo(const StallRow& row, std::ostream* out)
{
    *out << row.name;
}

class WorkerStallProgressTest : public WorkerFixture, public ::testing::WithParamInterface<StallRow>
{};

}  // namespace

TEST_P(WorkerStallProgressTest, ShownProgressReachesTheBytesWrittenDuringThePause)
{
    const StallRow& row = GetParam();
    const uint64_t sent = 300000;
    Response answer = Response::generatedBody(1000000);
    answer.stallAfter = sent;
    answer.stallMs = TestHttpServer::kForever;  // until the worker is stopped
    answer.dripBytes = row.dripBytes;
    answer.dripMs = row.dripMs;
    m_server.respond(answer);
    Download& item = makeItem(1000000);
    m_sink.stopped = false;
    item.begin();

    // "About a second" after the pause, with a wide margin for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (item.getProgressBarNumerator() != sent && std::chrono::steady_clock::now() < deadline && !m_sink.stopped)
        m_sink.pump(50);
    EXPECT_EQ(item.getProgressBarNumerator(), sent);
    EXPECT_EQ(m_server.connectionCount(), 1u);  // still the first transfer, in its pause

    item.stop(Download::PAUSED);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_sink.stopped && std::chrono::steady_clock::now() < end)
        m_sink.pump(50);
    ASSERT_TRUE(m_sink.stopped);
    EXPECT_EQ(sizeOf(partPath()), sent);
    // The count shown never goes back.
    std::vector<int64_t> shown;
    for (const Seen& seen : m_sink.events)
        if (seen.type == EVENT_THREAD_DOWNLOADING)
            shown.push_back(seen.value);
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_GE(shown[i], shown[i - 1]);
}

INSTANTIATE_TEST_SUITE_P(Rows, WorkerStallProgressTest,
                         ::testing::Values(StallRow{"FastThenPause", 0, 0}, StallRow{"DripThenPause", 30000, 100}),
                         [](const ::testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });
