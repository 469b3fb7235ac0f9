#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/zstream.h>

#include "diag/ReportError.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"

namespace {

class ReportErrorTest : public Sandbox
{
protected:
    std::vector<std::string> logBodies() const
    {
        std::vector<std::string> bodies;
        std::istringstream in(logText());
        std::string line;
        const std::regex stamp(R"(^\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2} \d{2}:\d{2}:\d{2};)");
        while (std::getline(in, line))
        {
            std::smatch m;
            EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
            bodies.push_back(line.substr(m.length()));
        }
        return bodies;
    }
};

TEST_F(ReportErrorTest, LinesCarryTimeStampAndBody)
{
    LOG_INFO("Read preferences");
    ReportError::reportInfo("Reloading");
    ReportError::waitForReports(10000);
    ReportError::reportError(ReportError::FILE_ACCESS, "/tmp/a b", false,
                             "impossible d'ouvrir le fichier sur le disque", "Download:7");
    LOG_DEBUG("not written");
    const std::vector<std::string> expected{
        "Read preferences",
        "0000;Reloading;;;",
        "2101;/tmp/a b;;impossible d'ouvrir le fichier sur le disque;Download:7",
    };
    EXPECT_EQ(logBodies(), expected);
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A FIFO or a folder in the log's place never holds the program: the lines go to
// standard error, after one line that says why; a regular file takes them again.
TEST_F(ReportErrorTest, LogThatIsNoRegularFileGoesToStandardError)
{
    const std::string log = path("error.log");
    for (const std::string kind : {"fifo", "folder"})
    {
        SCOPED_TRACE(kind);
        boost::filesystem::remove_all(log);
        if (kind == "fifo")
            ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
        else
            boost::filesystem::create_directory(log);
        testing::internal::CaptureStderr();
        std::atomic<bool> done{false};
        std::thread writer([&done] {
            LOG_INFO("first line");
            LOG_INFO("second line");
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool inTime = done;
        // A writer stuck in the FIFO's open is let go by a reader.
        const int reader = inTime || kind != "fifo" ? -1 : ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (reader >= 0)
            ::close(reader);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(inTime) << "the log held the program";
        EXPECT_EQ(occurrences(err, "is not a regular file: its lines go to standard error"), 1u) << err;
        EXPECT_NE(err.find(";first line\n"), std::string::npos) << err;
        EXPECT_NE(err.find(";second line\n"), std::string::npos) << err;
        // A regular file takes the lines again.
        boost::filesystem::remove_all(log);
        LOG_INFO("in the file");
        EXPECT_EQ(readFile("error.log").find(";in the file\n") != std::string::npos, true);
    }
    testing::internal::CaptureStderr();
    LOG_INFO("back in the file");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(logBodies(), (std::vector<std::string>{"in the file", "back in the file"}));
}

TEST_F(ReportErrorTest, FrenchTextIsWrittenAsUtf8)
{
    LOG_INFO(wxString::FromUTF8("échec du téléchargement"));
    EXPECT_EQ(logBodies(), std::vector<std::string>{"échec du téléchargement"});
}

TEST_F(ReportErrorTest, ReportAddressTable)
{
    struct Case
    {
        const char* base;
        ReportError::ErrorCode code;
        const char* label;
        const char* message;
        const char* location;
        const char* expected;
    } cases[] = {
        {"http://h/suivi/", ReportError::CONNECTION_FAILED, "", "", "",
         "http://h/suivi/status=2107/libelle=*/client_msg=*/source_line=*"},
        {"http://h/t", ReportError::DOWNLOAD_COMPLETE, "a.flac", "", "",
         "http://h/t/status=1000/libelle=a.flac/client_msg=*/source_line=*"},
        {"http://h/t/", ReportError::SERVER_ANSWER, "302 http://x/y", "erreur", "http:4",
         "http://h/t/status=2203/libelle=302%20http:%2F%2Fx%2Fy/client_msg=erreur/source_line=http:4"},
        // Texts cannot add a query, a fragment or path segments to the address.
        {"http://h/", ReportError::FILE_ACCESS, "a?b#c/../d%", "", "",
         "http://h/status=2101/libelle=a%3Fb%23c%2F..%2Fd%25/client_msg=*/source_line=*"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(ReportError::buildReportUrl(c.base, c.code, c.label, c.message, c.location), c.expected) << c.label;
    }
    const wxString accented = ReportError::buildReportUrl("http://h/", ReportError::CONNECTION_LOST, "25",
                                                          wxString::FromUTF8("connexion rompue é"), "");
    EXPECT_EQ(accented, "http://h/status=2204/libelle=25/client_msg=connexion%20rompue%20%C3%A9/source_line=*");
}

TEST_F(ReportErrorTest, PreferencesReportAddressEndsWithSlash)
{
    EXPECT_TRUE(Singleton<Preferences>::inst()->getUrlReport().EndsWith("/suivi/telechargement/generique/"));
}

TEST_F(ReportErrorTest, LogIsCutToItsLast90000BytesOnlyAbove100000)
{
    struct Case
    {
        size_t size;
        bool cut;
    } cases[] = {{100000, false}, {100001, true}, {250000, true}};
    for (const Case& c : cases)
    {
        std::string content;
        for (size_t i = 0; i < c.size; ++i)
            content += static_cast<char>('a' + i % 26);
        writeFile("error.log", content);
        LOG_INFO("next");
        const std::string after = readFile("error.log");
        const size_t lineStart = c.cut ? 90000 : c.size;
        ASSERT_GT(after.size(), lineStart) << c.size;
        EXPECT_EQ(after.substr(0, lineStart), c.cut ? content.substr(c.size - 90000) : content) << c.size;
        EXPECT_EQ(after.substr(after.size() - 6), ";next\n") << c.size;
        EXPECT_FALSE(std::ifstream(path("error.log.bak")).good());
    }
}

TEST_F(ReportErrorTest, ConcurrentReportsNeverInterleaveLines)
{
    const int threads = 8;
    const int perThread = 30;  // stays below the 100000-byte cut
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
    {
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
            {
                const wxString label = wxString::Format("t%d-%d-%s", t, i, wxString('x', 300));
                ReportError::reportError(ReportError::CONNECTION_LOST, label, false, "", "");
            }
        });
    }
    for (std::thread& w : writers)
        w.join();
    ASSERT_TRUE(ReportError::waitForReports(60000));
    std::set<std::string> seen;
    for (const std::string& body : logBodies())
    {
        ASSERT_TRUE(std::regex_match(body, std::regex("2204;t\\d-\\d+-x{300};;;"))) << body;
        seen.insert(body);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(threads * perThread));
}

std::string gunzip(const std::string& path)
{
    std::string packed = readWholeFile(path);
    wxMemoryInputStream memory(packed.data(), packed.size());
    wxZlibInputStream gzip(memory, wxZLIB_GZIP);
    std::string out;
    char buffer[4096];
    while (!gzip.Eof())
    {
        gzip.Read(buffer, sizeof buffer);
        out.append(buffer, gzip.LastRead());
        if (gzip.LastRead() == 0)
            break;
    }
    return out;
}

TEST_F(ReportErrorTest, PackHoldsPreferencesDownloadsAndLogInOrder)
{
    Preferences* preferences = Singleton<Preferences>::inst();
    std::ofstream(preferences->getPreferenceIniPath().utf8_string(), std::ios::trunc) << "[preferences]\nA=1\n";
    std::ofstream(preferences->getDownloadsIniPath().utf8_string(), std::ios::trunc) << "[0]\nnom=x\n";
    writeFile("error.log", "log line\n");
    std::vector<wxString> opened;
    ASSERT_TRUE(ReportError::createPack([&opened](const wxString& folder) {
        opened.push_back(folder);
        return true;
    }));
    EXPECT_EQ(gunzip(path("report/Rapport.gz")), "[preferences]\nA=1\n[0]\nnom=x\nlog line\n");
    EXPECT_EQ(opened, std::vector<wxString>{wxPath("report")});
    EXPECT_FALSE(std::ifstream(path("report/Rapport.tmp")).good());
}

TEST_F(ReportErrorTest, PackWithoutDownloadListStillHoldsTheRest)
{
    Preferences* preferences = Singleton<Preferences>::inst();
    std::ofstream(preferences->getPreferenceIniPath().utf8_string(), std::ios::trunc) << "P\n";
    writeFile("error.log", "L\n");
    ASSERT_TRUE(ReportError::createPack([](const wxString&) { return true; }));
    EXPECT_EQ(gunzip(path("report/Rapport.gz")), "P\nL\n");
}

// The support pack reads regular files only: a FIFO in the log's place is left out.
TEST_F(ReportErrorTest, PackLeavesOutALogThatIsAFifo)
{
    Preferences* preferences = Singleton<Preferences>::inst();
    std::ofstream(preferences->getPreferenceIniPath().utf8_string(), std::ios::trunc) << "P\n";
    ASSERT_EQ(mkfifo(path("error.log").c_str(), 0600), 0);
    std::atomic<bool> done{false};
    bool created = false;
    std::thread packer([&] {
        created = ReportError::createPack([](const wxString&) { return true; });
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool inTime = done;
    const int writer = inTime ? -1 : ::open(path("error.log").c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    packer.join();
    EXPECT_TRUE(inTime) << "the FIFO held the pack";
    EXPECT_TRUE(created);
    EXPECT_EQ(gunzip(path("report/Rapport.gz")), "P\n");
}

}  // namespace
