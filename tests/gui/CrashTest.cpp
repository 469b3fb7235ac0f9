// The real program killed (SIGKILL: a crash, a power cut) at random moments while
// it downloads, again and again, with files that the server cuts in the middle of
// their body or replaces by another file of the same size between two tries,
// with and without validators. After every kill, and at the end:
// - every item saved as finished has the bytes the server last served for it;
// - no order the list once held is missing from it;
// - no completion was reported twice.
// The orders include two of the same name and file names that clean to the same
// name (each item gets a numbered copy name of its own), and once the saved list
// gets one of its items twice, as a restored or hand-edited list may.
// The number of kills is VARLO_CRASH_KILLS (default 20; the long run is 200).
// The files are the rows of kTracks: more cases are more rows.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;
using Response = TestHttpServer::Response;

namespace {

// What the server does to a file during the run.
enum class Event
{
    None,
    CutMidBody,            // the first answers stop in the middle of the body
    ReplacedBetweenTries,  // while the program is down, the file becomes another of the same size
};

struct Track
{
    int number;         // the order's number
    const char* order;  // the order's name (its folder, or a numbered copy of it)
    const char* name;   // the file's name in the order
    uint64_t size;
    bool validators;  // ETag and Last-Modified sent
    Event event;
};

const Track kTracks[] = {
    {501, "Album A", "01 plain.flac", 2900 * 1024, true, Event::None},
    {501, "Album A", "02 cut.flac", 3200 * 1024, true, Event::CutMidBody},
    {501, "Album A", "03 cut bare.flac", 3100 * 1024, false, Event::CutMidBody},
    {501, "Album A", "04 replaced.flac", 3300 * 1024, true, Event::ReplacedBetweenTries},
    {501, "Album A", "05 replaced bare.flac", 3400 * 1024, false, Event::ReplacedBetweenTries},
    {502, "Album B", "01 plain.flac", 2700 * 1024, false, Event::None},
    {502, "Album B", "02 replaced bare.flac", 3000 * 1024, false, Event::ReplacedBetweenTries},
    {502, "Album B", "03 replaced.flac", 2800 * 1024, true, Event::ReplacedBetweenTries},
    {502, "Album B", "collide?.flac", 2600 * 1024, false, Event::CutMidBody},
    {502, "Album B", "collide*.flac", 2500 * 1024, true, Event::None},
    // The same album bought again in another quality: another order of the same name.
    {503, "Album A", "01 plain.flac", 2400 * 1024, false, Event::ReplacedBetweenTries},
    {503, "Album A", "02 cut.flac", 2300 * 1024, true, Event::CutMidBody},
};
const int kOrders[] = {501, 502, 503};
constexpr size_t kTrackCount = sizeof kTracks / sizeof kTracks[0];
// Answers cut per track of CutMidBody, and replacements per ReplacedBetweenTries track.
constexpr int kCuts = 2;
constexpr int kReplacements = 3;

int killCount()
{
    const char* value = std::getenv("VARLO_CRASH_KILLS");
    const int kills = value ? std::atoi(value) : 0;
    return kills > 0 ? kills : 20;
}

// Version v of a track: its own bytes, the same size for every version.
std::string content(size_t track, int version, uint64_t size)
{
    std::mt19937_64 generator(track * 1000 + static_cast<unsigned>(version) + 1);
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8)
    {
        const uint64_t word = generator();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

// One section of Downloads.ini, as far as the checks need it.
struct SavedItem
{
    std::string number;
    std::string order;
    std::string name;
    std::string url;
    std::string diskFolder;  // nom_dossier, when the item's folder is a numbered copy
    std::string diskFile;    // nom_fichier, likewise for its file
    int state = -1;
};

// A name as the program cleans it for the disk.
std::string cleaned(std::string name)
{
    for (char& c : name)
        if (std::string("\\/:*?\"<>").find(c) != std::string::npos)
            c = '_';
    return name;
}

std::vector<SavedItem> readList(const std::string& text)
{
    std::vector<SavedItem> items;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line[0] == '[')
            items.emplace_back();
        else if (!items.empty() && line.rfind("commande_numero=", 0) == 0)
            items.back().number = line.substr(16);
        else if (!items.empty() && line.rfind("commande_nom=", 0) == 0)
            items.back().order = line.substr(13);
        else if (!items.empty() && line.rfind("nom=", 0) == 0)
            items.back().name = line.substr(4);
        else if (!items.empty() && line.rfind("url=", 0) == 0)
            items.back().url = line.substr(4);
        else if (!items.empty() && line.rfind("nom_dossier=", 0) == 0)
            items.back().diskFolder = line.substr(12);
        else if (!items.empty() && line.rfind("nom_fichier=", 0) == 0)
            items.back().diskFile = line.substr(12);
        else if (!items.empty() && line.rfind("user_state=", 0) == 0)
            items.back().state = std::atoi(line.c_str() + 11);
    }
    return items;
}

class CrashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A longer run downloads larger files, so that kills keep landing in bodies.
        m_scale = std::max(1, killCount() / 50);
        for (const Track& track : kTracks)
            m_sizes.push_back(track.size * static_cast<uint64_t>(m_scale));
        m_program.prepare(VARLO_BINARY_DIR);
        m_updates.respond(Response::text("update=false\n"));
        for (size_t t = 0; t < kTrackCount; ++t)
        {
            m_versions.push_back(0);
            m_current.push_back(content(t, 0, m_sizes[t]));
            m_lastServed.push_back(-1);
            m_cutsLeft.push_back(kTracks[t].event == Event::CutMidBody ? kCuts : 0);
        }
        m_server.setHandler([this](const TestHttpServer::Request& request) { return answer(request); });
        m_program.writeHomeFile(".local/share/varlo/Preferences.ini",
                                "[preferences]\nver_140_installed=1\nnumber_downloads=3\ndebug=1\n"
                                "debug_url_report=" +
                                    m_server.url("/suivi/generique/") +
                                    "\n"
                                    "debug_url_update=" +
                                    m_updates.url("/maj/") + "\n");
        for (int number : kOrders)
        {
            const std::string path = m_program.root() + "/commande-" + std::to_string(number) + ".vlot";
            std::ofstream(path) << orderText(number);
            m_orderFiles[std::to_string(number)] = path;
        }
    }

    std::string orderText(int number) const
    {
        std::string text = "[commande]\nnumero=" + std::to_string(number) + "\nnom=";
        for (const Track& track : kTracks)
            if (track.number == number)
            {
                text += track.order;
                break;
            }
        text += "\ndate=1700000000\n";
        for (size_t t = 0; t < kTrackCount; ++t)
        {
            if (number != kTracks[t].number)
                continue;
            text += "[" + std::to_string(t) + "]\nnom=" + kTracks[t].name + "\ntaille=" + std::to_string(m_sizes[t]) +
                    "\nformat=FLAC\nurl=" + m_server.url("/files/" + std::to_string(t)) +
                    "\nurl_suivi=" + m_server.url("/suivi/" + std::to_string(t)) + "\n";
        }
        return text;
    }

    Response answer(const TestHttpServer::Request& request)
    {
        if (request.path.rfind("/suivi/", 0) == 0)
            return Response::text("OK");
        if (request.path.rfind("/files/", 0) != 0)
            return Response::text("", 404);
        const size_t t = static_cast<size_t>(std::atoi(request.path.c_str() + 7));
        if (t >= kTrackCount)
            return Response::text("", 404);
        std::lock_guard<std::mutex> lock(m_mutex);
        Response r = Response::text(m_current[t]);
        r.ranges = true;
        if (kTracks[t].validators)
        {
            r.etag = "\"v" + std::to_string(m_versions[t]) + "\"";
            r.lastModified = "Tue, 0" + std::to_string(1 + m_versions[t] % 9) + " Oct 2024 10:00:00 GMT";
        }
        // About 650 KB/s: a file takes a few seconds, so kills land in bodies (whose
        // first MiB is on disk: the part file is written a MiB at a time) and
        // between the end of one file and the next.
        r.dripBytes = 32 * 1024;
        r.dripMs = 50;
        if (m_cutsLeft[t] > 0)
        {
            --m_cutsLeft[t];
            r.closeAfter = m_sizes[t] / 3;
        }
        m_lastServed[t] = m_versions[t];
        return r;
    }

    // The track an item of the list downloads (by its address), or kTrackCount.
    static size_t trackOf(const SavedItem& item)
    {
        const size_t at = item.url.find("/files/");
        if (at == std::string::npos)
            return kTrackCount;
        const size_t t = static_cast<size_t>(std::atoi(item.url.c_str() + at + 7));
        return t < kTrackCount ? t : kTrackCount;
    }

    // Where an item of the list has its file: its own names on disk.
    std::string fileOf(const SavedItem& item) const
    {
        return m_program.home() + "/Music/Varlo/" + (item.diskFolder.empty() ? cleaned(item.order) : item.diskFolder) +
               "/" + (item.diskFile.empty() ? cleaned(item.name) : item.diskFile);
    }

    // While the program is down: the next version of every track that has one left
    // and whose part file the killed program left (the case a resume must catch).
    void replaceFiles()
    {
        std::vector<std::string> parts(kTrackCount);
        for (const SavedItem& item : readList(m_program.readHomeFile(".local/share/varlo/Downloads.ini")))
            if (trackOf(item) < kTrackCount)
                parts[trackOf(item)] = fileOf(item) + "~";
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t t = 0; t < kTrackCount; ++t)
        {
            if (parts[t].empty())
                continue;
            const std::string& part = parts[t];
            boost::system::error_code ec;
            const uintmax_t partSize = fs::file_size(part, ec);
            if (kTracks[t].event == Event::ReplacedBetweenTries && m_versions[t] < kReplacements && !ec && partSize > 0)
            {
                ++m_versions[t];
                m_current[t] = content(t, m_versions[t], m_sizes[t]);
                ++m_replaced;
            }
        }
    }

    // A start after a kill in the middle of reading the list would ask whether to
    // reset it: the user answers No (the same list is read again).
    void answerCrashQuestionNo()
    {
        const std::string relative = ".local/share/varlo/Preferences.ini";
        std::string text = m_program.readHomeFile(relative);
        text = std::regex_replace(text, std::regex("downloads_ini_crash=1"), "downloads_ini_crash=0");
        text = std::regex_replace(text, std::regex("preferences_ini_crash=1"), "preferences_ini_crash=0");
        m_program.writeHomeFile(relative, text);
    }

    // The orders not seen in the list yet go on the command line, as a user would
    // open them again.
    bool start()
    {
        std::vector<std::string> arguments;
        for (const auto& order : m_orderFiles)
            if (!m_taken.count(order.first))
                arguments.push_back(order.second);
        answerCrashQuestionNo();
        // Each run logs afresh (the log is bounded and cut): its start-up line is its own.
        boost::system::error_code ignored;
        fs::remove(m_program.home() + "/.local/share/varlo/error.log", ignored);
        return m_program.start(arguments);
    }

    static constexpr const char* kStarted = "### Application successfully initialized ###";

    // The invariants, on what the killed (or stopped) program left on disk.
    void check(const std::string& when)
    {
        SCOPED_TRACE(when);
        const std::vector<SavedItem> items = readList(m_program.readHomeFile(".local/share/varlo/Downloads.ini"));
        std::set<std::string> orders;
        std::set<std::string> files;
        for (const SavedItem& item : items)
        {
            orders.insert(item.number);
            const size_t t = trackOf(item);
            ASSERT_LT(t, kTrackCount) << item.order << "/" << item.name << " " << item.url;
            // Every item owns its path: no two tracks share a file.
            const std::string file = fileOf(item);
            const std::string key = file + " " + std::to_string(t);
            for (const std::string& seen : files)
                EXPECT_FALSE(seen.rfind(file + " ", 0) == 0 && seen != key) << file << " is the file of two tracks";
            files.insert(key);
            if (item.state != 4)
                continue;
            int served;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                served = m_lastServed[t];
            }
            ASSERT_GE(served, 0) << file;
            EXPECT_TRUE(readWholeFile(file) == content(t, served, m_sizes[t]))
                << file << " is not version " << served << " of its track";
        }
        for (const std::string& order : m_taken)
            EXPECT_TRUE(orders.count(order)) << "order " << order << " left the list";
        for (const std::string& order : orders)
            m_taken.insert(order);

        std::map<std::string, int> reports;
        for (const TestHttpServer::Request& request : m_server.requests())
        {
            const std::smatch found = [&] {
                std::smatch m;
                std::regex_search(request.path, m, std::regex("^/suivi/([0-9]+)/status=1000/"));
                return m;
            }();
            if (!found.empty())
                ++reports[found[1]];
        }
        for (const auto& counted : reports)
            EXPECT_EQ(1, counted.second) << "completion of track " << counted.first << " reported " << counted.second
                                         << " times";
        m_reportsSeen = reports.size();
    }

    bool allFinished() const
    {
        const std::vector<SavedItem> items = readList(m_program.readHomeFile(".local/share/varlo/Downloads.ini"));
        if (items.size() != kTrackCount)
            return false;
        std::set<size_t> tracks;
        for (const SavedItem& item : items)
        {
            if (item.state != 4)
                return false;
            tracks.insert(trackOf(item));
        }
        return tracks.size() == kTrackCount && !tracks.count(kTrackCount);
    }

    // A restored or hand-edited list with one of its items twice: its first section
    // again at the end, under the next number.
    bool duplicateAnItem()
    {
        const std::string relative = ".local/share/varlo/Downloads.ini";
        const std::string text = m_program.readHomeFile(relative);
        const size_t second = text.find("\n[1]\n");
        if (text.rfind("[0]\n", 0) != 0 || second == std::string::npos)
            return false;
        const size_t count = readList(text).size();
        const std::string ended = text.back() == '\n' ? text : text + "\n";
        m_program.writeHomeFile(relative, ended + "[" + std::to_string(count) + "]\n" + text.substr(4, second + 1 - 4));
        return true;
    }

    TestHttpServer m_updates;
    TestHttpServer m_server;
    ProgramRunner m_program;
    std::mutex m_mutex;
    std::vector<int> m_versions;
    std::vector<std::string> m_current;
    std::vector<int> m_lastServed;
    std::vector<int> m_cutsLeft;
    std::map<std::string, std::string> m_orderFiles;
    std::set<std::string> m_taken;
    size_t m_reportsSeen = 0;
    int m_replaced = 0;
    bool m_duplicated = false;
    int m_scale = 1;
    std::vector<uint64_t> m_sizes;
};

TEST_F(CrashTest, KilledAtRandomMomentsNeverFinishesAMixedFileNorLosesAnOrderNorReportsTwice)
{
    const int kills = killCount();
    std::mt19937 random(20261219);
    // From the end of the start-up: the list just read, workers starting, bodies,
    // ends of files and their saves.
    std::uniform_int_distribution<int> delayMs(0, 3000);
    const auto begin = std::chrono::steady_clock::now();
    for (int k = 0; k < kills; ++k)
    {
        ASSERT_TRUE(start());
        // Now and then during the start-up itself.
        if (k % 5 != 4)
        {
            ASSERT_TRUE(m_program.waitForLog(kStarted, 60)) << m_program.log();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        m_program.terminate(SIGKILL, 30);
        check("after kill " + std::to_string(k + 1));
        if (HasFatalFailure())
            return;
        // Between two tries the server's files change under their part files.
        replaceFiles();
        if (!m_duplicated && k >= kills / 2)
            m_duplicated = duplicateAnItem();
    }

    // The last run goes to its end.
    ASSERT_TRUE(start());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150 + 30 * m_scale);
    while (!allFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(allFinished()) << m_program.readHomeFile(".local/share/varlo/Downloads.ini") << m_program.log();
    // Every completion reported: the reports follow the saved list.
    const auto reportDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do
    {
        check("at the end");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (m_reportsSeen < kTrackCount && std::chrono::steady_clock::now() < reportDeadline && !HasFailure());
    EXPECT_EQ(0, m_program.terminate(SIGTERM, 30));
    check("after the quit");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_TRUE(m_duplicated) << "the list never had an item to give twice";
    std::printf("crash run: %d kills, %zu items, %d files replaced under their part files, %zu completions "
                "reported (a report is lost when the kill falls between the save and its sending), %.0f s\n",
                kills, kTrackCount, m_replaced, m_reportsSeen, seconds);
}

}  // namespace
