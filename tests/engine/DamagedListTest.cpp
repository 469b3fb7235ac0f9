// A Downloads.ini that does not read cleanly (cut by a crash or a full disk,
// junk, a value out of range) is copied aside before anything replaces it, its
// cut item is dropped, and the user is told once; a list that cannot be written
// is tried again at every tick until it is.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "download/Download.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;

namespace {
const char* const kOrder = "[commande]\nnumero=12\nnom=Best Of\n"
                           "[a]\nnom=01 Un.flac\ntaille=1000\nurl=http://127.0.0.1:9/a.flac\nfile_id=f-1\n"
                           "[b]\nnom=02 Deux.flac\ntaille=2000\nurl=http://127.0.0.1:9/b.flac\nfile_id=f-2\n"
                           "[c]\nnom=10 Chansons.flac\ntaille=3000\nurl=http://127.0.0.1:9/c.flac\nfile_id=f-3\n";

const char* const kTitle = "Liste des téléchargements endommagée";
}  // namespace

class DamagedListTest : public DownloadListSandbox
{
protected:
    std::string iniPath() const { return utf8(prefs().getDownloadsIniPath()); }

    // The list as this program writes it, for the order above.
    std::string writtenList()
    {
        list.reset(new DownloadList(ui));
        ui.list = list.get();
        loadOrder("o.vlot", kOrder);
        list->saveDownloads();
        const std::string text = readWholeFile(iniPath());
        list.reset(new DownloadList(ui));
        ui.list = list.get();
        return text;
    }

    void installIni(const std::string& content) const { writeFile(iniPath().substr(m_root.size() + 1), content); }

    // The copies kept beside Downloads.ini.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> found;
        const fs::path folder = fs::path(iniPath()).parent_path();
        for (fs::directory_iterator it(folder), end; it != end; ++it)
            if (it->path().filename().string().compare(0, 22, "Downloads.ini.damaged-") == 0)
                found.push_back(it->path().string());
        return found;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (Download* d : items())
            out.push_back(utf8(d->getName()) + "|" + utf8(d->getUrl().BuildURI()));
        return out;
    }
};

// Where the end of the file cuts the last item, and what is read back.
struct CutRow
{
    const char* name;
    // The cut: the file up to the first occurrence of `at`, plus `keep` bytes of it.
    const char* at;
    size_t keep;
};

TEST_F(DamagedListTest, CutListKeepsItsCopyAndDropsTheCutItem)
{
    const std::string whole = writtenList();
    const CutRow rows[] = {
        {"in the address", "url=http://127.0.0.1:9/c.flac", 15},     // "http://127.0.0."
        {"in the name", "nom=10 Chansons.flac", 10},                 // "10 Chan"
        {"in the last key", "file_id=f-3", 9},                       // "file_id=f"
        {"at the end of a line before the state", "url_suivi=", 0},  // no user_state
        {"in a section header", "[2]", 2},                           // "[2"
    };
    for (const CutRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        for (const std::string& copy : copies())
            fs::remove(copy);
        ui.notices.clear();
        size_t at = whole.find(row.at, whole.find("[2]"));
        if (std::string(row.at) == "[2]")
            at = whole.find("[2]");
        ASSERT_NE(at, std::string::npos);
        const std::string cut = whole.substr(0, at + row.keep);
        installIni(cut);
        list.reset(new DownloadList(ui));
        ui.list = list.get();
        list->loadDownloads();

        EXPECT_EQ(names(), (std::vector<std::string>{"01 Un.flac|http://127.0.0.1:9/a.flac",
                                                     "02 Deux.flac|http://127.0.0.1:9/b.flac"}));
        const std::vector<std::string> kept = copies();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(readWholeFile(kept[0]) == cut);
        ASSERT_EQ(ui.notices.size(), 1u);
        EXPECT_EQ(utf8(ui.notices[0].first), kTitle);
        const std::string text = utf8(ui.notices[0].second);
        EXPECT_NE(text.find("1 téléchargement n'a pas pu être lu"), std::string::npos) << text;
        EXPECT_NE(text.find(kept[0]), std::string::npos) << text;
        EXPECT_NE(logText().find("Damaged download list: 1 items not read, copy " + kept[0]), std::string::npos);

        // The list written next holds the items read; the copy stays as it was.
        list->saveDownloads();
        EXPECT_EQ(readWholeFile(iniPath()).find("10 Chan"), std::string::npos);
        EXPECT_TRUE(readWholeFile(kept[0]) == cut);
    }
}

TEST_F(DamagedListTest, AllJunkListIsCopiedBeforeBeingReplaced)
{
    std::string junk;
    for (int i = 0; i < 20000; ++i)
        junk += static_cast<char>((i * 7919 + 13) % 251);
    installIni(junk);
    list->loadDownloads();
    EXPECT_TRUE(list->downloads().empty());
    const std::vector<std::string> kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(readWholeFile(kept[0]) == junk);
    ASSERT_EQ(ui.notices.size(), 1u);
    EXPECT_NE(utf8(ui.notices[0].second).find("une partie n'a pas pu être lue"), std::string::npos);

    loadOrder("o.vlot", kOrder);
    list->close(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_NE(readWholeFile(iniPath()).find("nom=10 Chansons.flac"), std::string::npos);
    EXPECT_TRUE(readWholeFile(kept[0]) == junk);
    EXPECT_EQ(ui.notices.size(), 1u);
}

TEST_F(DamagedListTest, ValueOutOfRangeCountsItsItem)
{
    std::string whole = writtenList();
    const size_t size = whole.find("taille=2000");
    ASSERT_NE(size, std::string::npos);
    whole.replace(size, 11, "taille=deux mille");
    const size_t state = whole.find("user_state=0", whole.find("[2]"));
    whole.replace(state, 12, "user_state=beaucoup");
    installIni(whole);
    list->loadDownloads();
    EXPECT_EQ(names(), std::vector<std::string>{"01 Un.flac|http://127.0.0.1:9/a.flac"});
    ASSERT_EQ(copies().size(), 1u);
    ASSERT_EQ(ui.notices.size(), 1u);
    EXPECT_NE(utf8(ui.notices[0].second).find("2 téléchargements n'ont pas pu être lus"), std::string::npos)
        << utf8(ui.notices[0].second);
}

TEST_F(DamagedListTest, CleanListIsNeitherCopiedNorAnnounced)
{
    const std::string written = writtenList();
    installIni(written);
    list->loadDownloads();
    EXPECT_EQ(list->downloads().size(), 3u);
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(ui.notices.empty());
    // Saved again by an editor in UTF-16 (its last line feed ends in a zero byte).
    std::string wide = "\xFF\xFE";
    for (char c : written)
        wide += std::string(1, c) + '\0';
    installIni(wide);
    list.reset(new DownloadList(ui));
    list->loadDownloads();
    EXPECT_EQ(list->downloads().size(), 3u);
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(ui.notices.empty());
    // The program's golden list too (an item without size, one beyond 4 GiB...).
    installIni(readWholeFile(dataFile("orders/Downloads.ini")));
    list.reset(new DownloadList(ui));
    list->loadDownloads();
    EXPECT_EQ(list->downloads().size(), 5u);
    EXPECT_TRUE(copies().empty());
    EXPECT_TRUE(ui.notices.empty());
}

// An order that arrives while the list cannot be written (here the temporary
// file's place is taken by a folder, which no write permission can overcome) is
// written at the first tick after the place is free again.
TEST_F(DamagedListTest, OrderThatCouldNotBeSavedIsSavedOnceTheFolderIsWritable)
{
    InstalledClock<ManualClock> clock(1000000);
    prefs().number_downloads = 0;
    const std::string temporary = iniPath() + "~";
    fs::create_directories(temporary + "/blocked");
    installIni("");
    loadOrder("o.vlot", kOrder);
    EXPECT_TRUE(list->saveFailing());
    EXPECT_EQ(readWholeFile(iniPath()), "");
    ASSERT_EQ(ui.statuses.size(), 1u);
    EXPECT_EQ(utf8(ui.statuses[0]),
              "La liste des téléchargements n'a pas encore pu être enregistrée sur le disque (disque plein ou en "
              "lecture seule ?) : nouvel essai en cours.");

    // Every tick tries again once the write before it ended (the list is written off
    // the GUI thread); the failure is logged and shown once.
    const unsigned long saves = list->saveCount();
    for (int tick = 0; tick < 3; ++tick)
    {
        list->waitForSaves();
        clock->advance(900);
        list->timer();
    }
    EXPECT_EQ(list->saveCount(), saves + 3);
    EXPECT_TRUE(list->saveFailing());
    const std::string log = logText();
    const std::string line = ";2101;" + temporary + ";";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
    EXPECT_EQ(ui.statuses.size(), 1u);

    fs::remove_all(temporary);
    list->waitForSaves();
    clock->advance(900);
    list->timer();  // writes the list
    list->waitForSaves();
    clock->advance(900);
    list->timer();  // learns that it went through
    EXPECT_FALSE(list->saveFailing());
    EXPECT_NE(readWholeFile(iniPath()).find("nom=10 Chansons.flac"), std::string::npos);
    ASSERT_EQ(ui.statuses.size(), 2u);
    EXPECT_TRUE(ui.statuses[1].empty());

    // The next start has the order.
    list.reset(new DownloadList(ui));
    list->loadDownloads();
    EXPECT_EQ(list->downloads().size(), 3u);
}
