// Every item of the list owns its files on disk: two orders with the same name,
// names that clean to the same name, the same item twice in Downloads.ini and names
// too long for the file system, downloaded by real workers from the loopback server.

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <tuple>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/DiskNames.h"
#include "diag/ReportError.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "support/EventQueue.h"
#include "support/TestHttpServer.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {
// The content the server has for a path: its size and a byte of its own, so that
// a file holding another item's bytes shows.
std::string contentOf(const std::string& path, size_t size)
{
    return std::string(size, static_cast<char>('A' + std::hash<std::string>()(path) % 26));
}

bool validUtf8(const std::string& text)
{
    return wxString::FromUTF8(text.data(), text.size()).utf8_str().length() == text.size() &&
           (text.empty() || !wxString::FromUTF8(text.data(), text.size()).empty());
}
}  // namespace

class OwnPaths : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        m_tracking.respond(Response::text("ok"));
        // Every path answers its own content, slowly enough that items run side by side.
        m_server.setHandler([this](const TestHttpServer::Request& request) {
            Response response = Response::text(contentOf(request.path, sizes().at(request.path)));
            response.dripBytes = 500;
            response.dripMs = 5;
            return response;
        });
        m_pump.reset(new EventPump([this](DownloadEvent& event) { list->messageThread(event); }));
        prefs().number_downloads = 3;
    }

    void TearDown() override
    {
        m_server.stop();
        list.reset();
        m_pump.reset();
        ReportError::waitForReports(60000);
        DownloadListSandbox::TearDown();
    }

    std::map<std::string, size_t> sizes() const
    {
        std::lock_guard<std::mutex> lock(m_sizesMutex);
        return m_sizes;
    }

    // An order with one section per (name, file id, size); each file has its own path.
    std::string order(unsigned number, const std::string& orderName,
                      const std::vector<std::tuple<std::string, std::string, size_t>>& files)
    {
        std::string text = "[commande]\nnumero=" + std::to_string(number) + "\nnom=" + orderName + "\n";
        for (const auto& file : files)
        {
            const std::string path = "/" + std::to_string(number) + "/" + std::get<1>(file);
            {
                std::lock_guard<std::mutex> lock(m_sizesMutex);
                m_sizes[path] = std::get<2>(file);
            }
            text += "[" + std::get<1>(file) + "]\nnom=" + std::get<0>(file) + "\nfile_id=" + std::get<1>(file) +
                    "\ntaille=" + std::to_string(std::get<2>(file)) + "\nurl=" + m_server.url(path) +
                    "\nurl_suivi=" + m_tracking.url("/t") + "\n";
        }
        return text;
    }

    bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 60000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;)
        {
            wxTheApp->ProcessPendingEvents();
            list->updateDownloads();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool allFinished()
    {
        return pumpUntil([this] {
            for (Download* d : list->downloads())
                if (d->getUserState() != Download::FINISHED)
                    return false;
            return true;
        });
    }

    // The item's final file, at the name given, holds what the server has for it.
    void expectOwnFile(const Download& d, const std::string& relative)
    {
        const std::string file = path("music/" + relative);
        const std::string url = utf8(d.getUrl().GetPath());
        SCOPED_TRACE(file);
        EXPECT_EQ(Download::FINISHED, d.getUserState());
        ASSERT_TRUE(fs::exists(file));
        EXPECT_TRUE(readWholeFile(file) == contentOf(url, sizes().at(url))) << "another item's bytes";
        EXPECT_FALSE(fs::exists(file + "~"));
    }

    void writeList(const std::string& text) const
    {
        const std::string ini = utf8(prefs().getDownloadsIniPath());
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
    }

    // The files in the download folder, relative to it.
    std::set<std::string> filesOnDisk() const
    {
        std::set<std::string> found;
        const fs::path root(path("music"));
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it)
            if (fs::is_regular_file(it->path()))
                found.insert(fs::relative(it->path(), root).string());
        return found;
    }

    TestHttpServer m_server;
    TestHttpServer m_tracking;
    std::unique_ptr<EventPump> m_pump;
    mutable std::mutex m_sizesMutex;
    std::map<std::string, size_t> m_sizes;
};

TEST_F(OwnPaths, TwoOrdersWithTheSameNameKeepBothFiles)
{
    loadOrder("a.vlot", order(1, "Best Of", {{"01.flac", "fa", 30000}}));
    ASSERT_TRUE(allFinished());
    loadOrder("b.vlot", order(2, "Best Of", {{"01.flac", "fb", 20000}}));
    ASSERT_TRUE(allFinished());

    const std::vector<Download*> d = items();
    ASSERT_EQ(2u, d.size());
    expectOwnFile(*d[0], "Best Of/01.flac");
    expectOwnFile(*d[1], "Best Of (2)/01.flac");
}

TEST_F(OwnPaths, TwoOrdersWithTheSameNameRunningAtOnce)
{
    loadOrder("a.vlot", order(1, "Best Of", {{"01.flac", "fa", 30000}, {"02.flac", "fa2", 10000}}));
    loadOrder("b.vlot", order(2, "Best Of", {{"01.flac", "fb", 20000}}));
    list->updateDownloads();
    ASSERT_TRUE(m_server.waitForRequests(3, 30000));
    ASSERT_TRUE(allFinished());

    const std::vector<Download*> d = items();
    ASSERT_EQ(3u, d.size());
    expectOwnFile(*d[0], "Best Of/01.flac");
    expectOwnFile(*d[1], "Best Of/02.flac");
    expectOwnFile(*d[2], "Best Of (2)/01.flac");
    // No request resumed from another item's part file.
    for (const TestHttpServer::Request& request : m_server.requests())
        EXPECT_FALSE(request.hasHeader("Range")) << request.raw;
}

TEST_F(OwnPaths, NamesThatCleanToTheSameNameBecomeDistinctFiles)
{
    loadOrder("o.vlot", order(3, "Disque",
                              {{"collide?.flac", "q", 1000},
                               {"collide*.flac", "s", 2000},
                               {"collide_.flac", "u", 3000},
                               {"..", "dd", 4000},
                               {".", "d", 5000}}));
    ASSERT_TRUE(allFinished());
    const std::vector<Download*> d = items();
    ASSERT_EQ(5u, d.size());
    expectOwnFile(*d[0], "Disque/collide_.flac");
    expectOwnFile(*d[1], "Disque/collide_ (2).flac");
    expectOwnFile(*d[2], "Disque/collide_ (3).flac");
    expectOwnFile(*d[3], "Disque/_");
    expectOwnFile(*d[4], "Disque/_ (2)");
    EXPECT_EQ(5u, filesOnDisk().size());
}

TEST_F(OwnPaths, FinishedFileOfAnotherPurchaseIsNotReplaced)
{
    // A file left by an item that is no longer listed.
    writeFile("music/Best Of/01.flac", "someone else's music");
    loadOrder("b.vlot", order(2, "Best Of", {{"01.flac", "fb", 20000}}));
    ASSERT_TRUE(allFinished());
    expectOwnFile(*items().at(0), "Best Of/01 (2).flac");
    EXPECT_EQ("someone else's music", readFile("music/Best Of/01.flac"));
}

TEST_F(OwnPaths, DistinctNamesSurviveARestart)
{
    loadOrder("a.vlot", order(1, "Best Of", {{"01.flac", "fa", 3000}}));
    loadOrder("b.vlot", order(2, "Best Of", {{"01.flac", "fb", 2000}}));
    list->close(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    const std::string saved = readWholeFile(utf8(prefs().getDownloadsIniPath()));
    EXPECT_NE(std::string::npos, saved.find("nom_dossier=Best Of (2)\n")) << saved;
    // The first item keeps the format of older lists.
    EXPECT_EQ(1u, [&] {
        size_t n = 0;
        for (size_t at = saved.find("nom_dossier="); at != std::string::npos; at = saved.find("nom_dossier=", at + 1))
            ++n;
        return n;
    }());

    list.reset(new DownloadList(ui));
    ui.list = list.get();
    list->loadDownloads();
    ASSERT_TRUE(allFinished());
    const std::vector<Download*> d = items();
    ASSERT_EQ(2u, d.size());
    expectOwnFile(*d[0], "Best Of/01.flac");
    expectOwnFile(*d[1], "Best Of (2)/01.flac");
}

TEST_F(OwnPaths, SameItemTwiceInTheSavedListIsOneItem)
{
    order(7, "Album", {{"01.flac", "f1", 300000}});
    const std::string section = "commande_numero=7\ncommande_nom=Album\nnom=01.flac\ntaille=300000\nformat=FLAC\n"
                                "ajoutable_wmp_windows=0\najoutable_iTunes_windows=0\najoutable_iTunes_mac=0\n"
                                "url=" +
                                m_server.url("/7/f1") + "\nurl_suivi=" + m_tracking.url("/t") +
                                "\nurl_metadonnees=\ntaille_effectuee=0\nuser_state=0\nfile_id=f1\n";
    writeList("[0]\n" + section + "[1]\n" + section);
    list->loadDownloads();
    ASSERT_EQ(1u, items().size());
    ASSERT_TRUE(allFinished());
    expectOwnFile(*items()[0], "Album/01.flac");
    EXPECT_EQ(1u, m_server.requests().size());
}

TEST_F(OwnPaths, NameOfThreeHundredBytesCompletes)
{
    // 300 bytes of UTF-8 each: the cut must fall between characters.
    std::string longName;
    while (longName.size() < 294)
        longName += "\xC3\xA9";  // é
    const std::string longFile = longName + "x.flac";
    const std::string longOrder = longName + "xxxxxx";
    ASSERT_EQ(300u, longFile.size());
    ASSERT_EQ(300u, longOrder.size());
    // Two names that differ only past the cut stay two files.
    loadOrder("o.vlot", order(4, longOrder, {{longFile, "l1", 5000}, {longName + "y.flac", "l2", 6000}}));
    ASSERT_TRUE(allFinished());

    const std::set<std::string> files = filesOnDisk();
    ASSERT_EQ(2u, files.size());
    std::set<std::string> contents;
    for (const std::string& relative : files)
    {
        SCOPED_TRACE(relative);
        const fs::path file(relative);
        EXPECT_LE(file.filename().string().size(), 254u);
        EXPECT_LE(file.parent_path().string().size(), 255u);
        EXPECT_TRUE(validUtf8(file.filename().string()));
        EXPECT_TRUE(validUtf8(file.parent_path().string()));
        EXPECT_EQ(".flac", file.extension().string());
        contents.insert(readWholeFile(path("music/" + relative)));
    }
    EXPECT_EQ((std::set<std::string>{contentOf("/4/l1", 5000), contentOf("/4/l2", 6000)}), contents);

    // The shortened names come back with the list: nothing is fetched again.
    list->close(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    list.reset(new DownloadList(ui));
    ui.list = list.get();
    list->loadDownloads();
    ASSERT_EQ(2u, items().size());
    ASSERT_TRUE(allFinished());
    EXPECT_EQ(files, filesOnDisk());
    EXPECT_EQ(2u, m_server.requests().size());
}

TEST_F(OwnPaths, SavedNamesThatLeaveTheFolderAreNotUsed)
{
    order(8, "Album", {{"01.flac", "f1", 1000}});
    writeFile(".local/share/varlo/Downloads.ini",
              "[0]\ncommande_numero=8\ncommande_nom=Album\nnom=01.flac\ntaille=1000\nurl=" + m_server.url("/8/f1") +
                  "\nurl_suivi=" + m_tracking.url("/t") +
                  "\ntaille_effectuee=0\nuser_state=0\nfile_id=f1\nnom_dossier=..\nnom_fichier=../../escape\n");
    list->loadDownloads();
    ASSERT_TRUE(allFinished());
    expectOwnFile(*items().at(0), "Album/01.flac");
}

TEST(DiskNamesNumbering, CopiesAreNumberedBeforeTheExtension)
{
    struct Row
    {
        const char* leaf;
        unsigned n;
        bool keepExtension;
        const char* expected;
    };
    const Row rows[] = {
        {"01.flac", 1, true, "01.flac"},       {"01.flac", 2, true, "01 (2).flac"},
        {"Best Of", 2, false, "Best Of (2)"},  {"v1.2 Live", 3, false, "v1.2 Live (3)"},
        {".flac", 2, true, ".flac (2)"},       {"_", 2, true, "_ (2)"},
        {"a.tar.gz", 2, true, "a.tar (2).gz"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(wxString::FromUTF8(row.expected),
                  DiskNames::numbered(wxString::FromUTF8(row.leaf), row.n, DiskNames::kMaxFileBytes, row.keepExtension))
            << row.leaf;
    // A cut keeps the extension and whole characters.
    const wxString cut =
        DiskNames::numbered(wxString::FromUTF8("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC.mp3"), 2, 12, true);
    EXPECT_EQ(wxString::FromUTF8("\xE2\x82\xAC (2).mp3"), cut);
}
