// What the worker does with the body's form: a gzip or deflate body becomes the
// file itself, any other coding and a web page in place of a track fail the item
// with no file, and a part file from a decoded body is never continued with a
// range of the compressed form.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "diag/ReportError.h"
#include "download/ContentDecoder.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/ReadTimeout.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

// Applies the worker's events to the item as the application does.
class EndWatcher : public EventQueue
{
public:
    EndWatcher()
    {
        Bind(EVENT_THREAD_INITIALIZING, &EndWatcher::onEvent, this);
        Bind(EVENT_THREAD_DOWNLOADING, &EndWatcher::onEvent, this);
        Bind(EVENT_THREAD_STOPPING, &EndWatcher::onEvent, this);
        Bind(EVENT_THREAD_STOPPED, &EndWatcher::onEvent, this);
        Bind(EVENT_THREAD_LINK_EXPIRED, &EndWatcher::onEvent, this);
    }
    void pump(int waitMs)
    {
        for (auto& event : takeAll(waitMs))
            ProcessEvent(*event);
    }
    bool stopped = false;

private:
    void onEvent(DownloadEvent& event)
    {
        if (event.getDownload()->applyEvent(event) == Download::EventOutcome::Ended)
            stopped = true;
    }
};

// windowBits as zlib's deflateInit2 takes them: 31 gzip, 15 zlib, -15 raw deflate.
std::string compress(const std::string& data, int windowBits)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

constexpr int kGzip = 31;
constexpr int kZlib = 15;
constexpr int kRaw = -15;

const std::string& original()
{
    static const std::string bytes = TestHttpServer::pattern(0, 300000);
    return bytes;
}

Response encoded(const std::string& body, const std::string& coding)
{
    Response response = Response::text(body);
    response.headers.emplace_back("Content-Encoding", coding);
    response.headers.emplace_back("Content-Type", "audio/flac");
    return response;
}

bool exists(const std::string& path)
{
    boost::system::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

class ContentEncodingTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Singleton<Preferences>::inst()->setSaveFilePath(wxPath("music"));
        m_tracking.respond(Response::text("ok"));
        setDownloadEventTarget(&m_events);
    }
    void TearDown() override
    {
        m_item.reset();
        setDownloadEventTarget(nullptr);
        ReportError::waitForReports(60000);
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    Download& makeItem(uint64_t size, const std::string& name = "file.bin")
    {
        m_name = name;
        m_item.reset(new Download(7, "Order", "", wxString::FromUTF8(name), size, "flac", false, 0, 1,
                                  wxURI(wxString::FromUTF8(m_server.url("/f"))),
                                  wxURI(wxString::FromUTF8(m_tracking.url("/t"))), wxURI(), wxDateTime(), 0,
                                  Download::WAITING, nullptr, false, "", -1, ""));
        return *m_item;
    }
    void run()
    {
        m_events.stopped = false;
        m_item->begin();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_events.stopped)
        {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the worker did not stop";
            m_events.pump(50);
        }
    }
    std::string filePath() const { return path("music/Order/" + m_name); }
    std::string partPath() const { return filePath() + "~"; }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    EndWatcher m_events;
    std::unique_ptr<Download> m_item;
    std::string m_name;
};

// --- Bodies that decode to the file ----------------------------------------------

struct DecodedRow
{
    const char* name;
    std::vector<std::string> pieces;  // encoded parts sent one after the other
    std::string coding;
    bool length;  // Content-Length sent
};

void PrintTo(const DecodedRow& row, std::ostream* out)
{
    *out << row.name;
}

std::vector<DecodedRow> decodedRows()
{
    const std::string& file = original();
    const std::string half1 = file.substr(0, 120000), half2 = file.substr(120000);
    return {
        {"Gzip", {compress(file, kGzip)}, "gzip", true},
        {"GzipUntilClose", {compress(file, kGzip)}, "gzip", false},
        {"XGzipUpperCase", {compress(file, kGzip)}, "X-GZIP", true},
        {"GzipTwoMembers", {compress(half1, kGzip), compress(half2, kGzip)}, "gzip", true},
        {"DeflateZlib", {compress(file, kZlib)}, "deflate", true},
        {"DeflateRaw", {compress(file, kRaw)}, "deflate", true},
        {"IdentityNamed", {file}, "identity", true},
    };
}

class DecodedBodyTest : public ContentEncodingTest, public ::testing::WithParamInterface<DecodedRow>
{};

TEST_P(DecodedBodyTest, FileIsTheOriginalAndKeepsTheOrdersSize)
{
    const DecodedRow& row = GetParam();
    std::string body;
    for (const std::string& piece : row.pieces)
        body += piece;
    Response response = encoded(body, row.coding);
    response.contentLength = row.length;
    m_server.respond(response);
    Download& item = makeItem(original().size());
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << logText();
    EXPECT_TRUE(readWholeFile(filePath()) == original());
    EXPECT_FALSE(exists(partPath()));
    EXPECT_EQ(item.getSize(), original().size());
    EXPECT_EQ(item.getDownloadedSize(), original().size());
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(logText(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, DecodedBodyTest, ::testing::ValuesIn(decodedRows()),
                         [](const ::testing::TestParamInfo<DecodedRow>& info) { return std::string(info.param.name); });

// --- Answers that are not the file -----------------------------------------------

struct RefusedRow
{
    const char* name;
    Response response;
    std::string fileName;
    uint64_t size;
    Download::UserState state;
    std::string message;
    std::string log;  // "code;label;name;message;location", or its end when the label varies
};

void PrintTo(const RefusedRow& row, std::ostream* out)
{
    *out << row.name;
}

Response withType(Response response, const std::string& type)
{
    response.headers.emplace_back("Content-Type", type);
    return response;
}

std::vector<RefusedRow> refusedRows()
{
    const std::string unknown = "fichier envoyé par le serveur sous une forme compressée inconnue";
    const std::string page = "le serveur a envoyé une page web à la place du fichier";
    const std::string badData = "données reçues incorrectes";
    const std::string gz = compress(original(), kGzip);
    std::string flipped = gz;
    flipped[flipped.size() / 2] ^= 0x55;
    std::string badCrc = gz;
    badCrc[badCrc.size() - 6] ^= 0x01;
    const uint64_t size = original().size();
    const std::string error = "<html><body>Erreur 500</body></html>";
    return {
        {"Brotli", encoded(std::string(1000, 'b'), "br"), "file.bin", size, Download::FAILED, unknown,
         "2203;br;file.bin;" + unknown + ";Download:338"},
        {"GzipThenBrotli", encoded(gz, "gzip, br"), "file.bin", size, Download::FAILED, unknown,
         "2203;gzip, br;file.bin;" + unknown + ";Download:338"},
        {"Compress", encoded(gz, "compress"), "file.bin", size, Download::FAILED, unknown,
         "2203;compress;file.bin;" + unknown + ";Download:338"},
        {"ErrorPage", withType(Response::text(error), "text/html; charset=utf-8"), "file.bin", error.size(),
         Download::SUSPENDED, page, "2203;text/html; charset=utf-8;file.bin;" + page + ";Download:338"},
        {"ErrorPageInUpperCase", withType(Response::text(error), "Text/HTML"), "01 Titre.flac", error.size(),
         Download::SUSPENDED, page, "2203;Text/HTML;01 Titre.flac;" + page + ";Download:338"},
        {"GzipDamaged", encoded(flipped, "gzip"), "file.bin", size, Download::SUSPENDED, badData,
         "file.bin;" + badData + ";Download:400"},
        {"GzipBadCrc", encoded(badCrc, "gzip"), "file.bin", size, Download::SUSPENDED, badData,
         "2301;incorrect data check;file.bin;" + badData + ";Download:400"},
        {"GzipShorterThanTheOrder", encoded(gz, "gzip"), "file.bin", size + 1, Download::SUSPENDED, badData,
         "2301;300000 != 300001;file.bin;" + badData + ";Download:400"},
        {"GzipLongerThanTheOrder", encoded(gz, "gzip"), "file.bin", size - 1, Download::SUSPENDED, badData,
         "2301;> 299999;file.bin;" + badData + ";"},
    };
}

class RefusedBodyTest : public ContentEncodingTest, public ::testing::WithParamInterface<RefusedRow>
{};

TEST_P(RefusedBodyTest, FailsWithItsReasonAndLeavesNoFile)
{
    const RefusedRow& row = GetParam();
    m_server.respond(row.response);
    Download& item = makeItem(row.size, row.fileName);
    run();

    EXPECT_EQ(item.getUserState(), row.state);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8(row.message));
    const std::string log = logText();
    EXPECT_NE(log.find(row.log + "\n"), std::string::npos) << row.log << "\nlog:\n" << log;
    EXPECT_FALSE(exists(filePath()));
    EXPECT_FALSE(exists(partPath()));
    EXPECT_EQ(item.getDownloadedSize(), 0u);
    EXPECT_EQ(item.getSize(), row.size);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusedBodyTest, ::testing::ValuesIn(refusedRows()),
                         [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// A page is a file like any other when the purchase is a page.
TEST_F(ContentEncodingTest, PageIsKeptWhenTheFileIsAPage)
{
    const std::string page = "<html><body>Livret</body></html>";
    for (const char* name : {"livret.html", "LIVRET.HTM"})
    {
        SCOPED_TRACE(name);
        m_server.respond(withType(Response::text(page), "text/html"));
        Download& item = makeItem(page.size(), name);
        run();
        EXPECT_EQ(item.getUserState(), Download::FINISHED);
        EXPECT_EQ(readWholeFile(filePath()), page);
    }
}

// --- Resume --------------------------------------------------------------------

// A part file of decoded bytes, and a server that answers the range from the
// compressed form: the part goes, the file is asked whole and decoded.
TEST_F(ContentEncodingTest, RangeOfTheCompressedFormRestartsFromZero)
{
    Response response = encoded(compress(original(), kGzip), "gzip");
    response.ranges = true;
    m_server.respond(response);
    fs::create_directories(fs::path(path("music/Order/file.bin")).parent_path());
    {
        std::ofstream part(path("music/Order/file.bin~"), std::ios::binary);
        part << original().substr(0, 100000);
    }
    Download& item = makeItem(original().size());
    item.setDownloadedSize(100000);
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED) << logText();
    EXPECT_TRUE(readWholeFile(filePath()) == original());
    const std::vector<TestHttpServer::Request> requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].hasHeader("Range"));
    EXPECT_FALSE(requests[1].hasHeader("Range"));
}

// A compressed body cut by the server leaves the decoded bytes, which a later
// plain range continues exactly.
TEST_F(ContentEncodingTest, CutCompressedBodyLeavesDecodedBytesThatAPlainRangeContinues)
{
    const std::string gz = compress(original(), kGzip);
    Response cut = encoded(gz, "gzip");
    cut.closeAfter = gz.size() / 2;
    m_server.respondOnce(cut);
    Response plain = Response::text(original());
    plain.ranges = true;
    m_server.respond(plain);

    Download& item = makeItem(original().size());
    run();
    EXPECT_EQ(item.getUserState(), Download::SUSPENDED);
    EXPECT_EQ(item.getStateMessage(), wxString::FromUTF8("connexion fermée par le serveur"));
    const std::string part = readWholeFile(partPath());
    ASSERT_GT(part.size(), 0u);
    ASSERT_LT(part.size(), original().size());
    EXPECT_TRUE(part == original().substr(0, part.size()));
    EXPECT_EQ(item.getDownloadedSize(), part.size());

    run();
    EXPECT_EQ(item.getUserState(), Download::FINISHED) << logText();
    EXPECT_TRUE(readWholeFile(filePath()) == original());
    ASSERT_EQ(m_server.requests().size(), 2u);
    EXPECT_TRUE(m_server.requests()[1].hasHeader("Range"));
}

// The server's length wins over the order's, as for any answer: an answer of
// 2,000,000 bytes for an order of 5,000,000 ends finished at the server's size.
TEST_F(ContentEncodingTest, ShorterPlainAnswerThanTheOrderEndsAtTheServersSize)
{
    m_server.respond(Response::generatedBody(2000000));
    Download& item = makeItem(5000000);
    run();

    EXPECT_EQ(item.getUserState(), Download::FINISHED);
    EXPECT_EQ(item.getSize(), 2000000u);
    EXPECT_EQ(item.getDownloadedSize(), 2000000u);
    EXPECT_EQ(readWholeFile(filePath()).size(), 2000000u);
    EXPECT_EQ(m_server.requests().size(), 2u);
}

// --- The decoder alone ----------------------------------------------------------

TEST(ContentDecoderTest, NamesOfCodings)
{
    using Coding = ContentDecoder::Coding;
    const std::pair<const char*, Coding> rows[] = {
        {"", Coding::Identity},           {"identity", Coding::Identity}, {" gzip ", Coding::Gzip},
        {"x-gzip", Coding::Gzip},         {"GZip", Coding::Gzip},         {"deflate", Coding::Deflate},
        {"identity, gzip", Coding::Gzip}, {"br", Coding::Unknown},        {"gzip, gzip", Coding::Unknown},
        {"zstd", Coding::Unknown},        {"gzip;q=1", Coding::Unknown},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ContentDecoder::codingOf(row.first), row.second) << row.first;
}

// Fed one byte at a time, a body still decodes whole, in pieces of bounded size.
TEST(ContentDecoderTest, DecodesByteByByteInBoundedPieces)
{
    for (int windowBits : {kGzip, kZlib, kRaw})
    {
        SCOPED_TRACE(windowBits);
        const std::string body = compress(original(), windowBits);
        ContentDecoder decoder(windowBits == kGzip ? ContentDecoder::Coding::Gzip : ContentDecoder::Coding::Deflate);
        std::string out;
        size_t largest = 0;
        for (char c : body)
            ASSERT_TRUE(decoder.feed(&c, 1, [&](const char* data, size_t size) {
                out.append(data, size);
                largest = std::max(largest, size);
                return true;
            }));
        EXPECT_TRUE(decoder.finished());
        EXPECT_TRUE(out == original());
        EXPECT_LE(largest, ContentDecoder::kOutputBytes);
    }
}
