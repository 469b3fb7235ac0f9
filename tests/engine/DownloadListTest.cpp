// The saved download list: Downloads.ini written in its key order and read back,
// the states that come back waiting, the crash guard, failed saves, and the
// removal of items with their grace time.

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "download/Download.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;

namespace {
const char* const kCrashTitle = "Lancement du Downloader Varlo";
const char* const kCrashText =
    "L'application ne s'est pas terminée correctement la dernière fois qu'elle a été exécutée.\n\n"
    "Souhaitez-vous réinitialiser la liste des téléchargements affichée dans le Downloader ?\n\n"
    "Les fichiers déjà téléchargés seront conservés.";

const char* const kTwoOrders = "[commande]\nnumero=1\nnom=Un\n[a]\nnom=a.mp3\ntaille=1\n[b]\nnom=b.mp3\ntaille=2\n"
                               "[commande]\nnumero=2\nnom=Deux\n[c]\nnom=c.mp3\ntaille=3\n";
}  // namespace

class DownloadListStore : public DownloadListSandbox
{
protected:
    std::string iniPath() const { return utf8(prefs().getDownloadsIniPath()); }
    void installIni(const std::string& content) const
    {
        std::string relative = iniPath().substr(m_root.size() + 1);
        writeFile(relative, content);
    }
    static std::string golden() { return readWholeFile(dataFile("orders/Downloads.ini")); }
};

TEST_F(DownloadListStore, GoldenListIsReadAndWrittenBackInItsKeyOrder)
{
    installIni(golden());
    list->loadDownloads();
    const std::vector<Download*> d = items();
    ASSERT_EQ(5u, d.size());

    EXPECT_EQ("Livret.pdf", utf8(d[0]->getName()));
    EXPECT_EQ(Download::FINISHED, d[0]->getUserState());
    EXPECT_EQ(0u, d[0]->getSize());
    EXPECT_FALSE(d[0]->getOrderDate().IsValid());

    EXPECT_EQ(4242u, d[1]->getOrderNumber());
    EXPECT_EQ("Brassens_ Intégrale", utf8(d[1]->getOrderName()));
    EXPECT_EQ("01 La mauvaise réputation.flac", utf8(d[1]->getName()));
    EXPECT_EQ("FLAC 16 bits", utf8(d[1]->getFormat()));
    EXPECT_EQ(5000u, d[1]->getSize());
    EXPECT_EQ(1200u, d[1]->getDownloadedSize());
    EXPECT_EQ(Download::PAUSED, d[1]->getUserState());
    EXPECT_TRUE(d[1]->getAddableWmpWindows());
    EXPECT_EQ(2, d[1]->getAddableItunesWindows());
    EXPECT_EQ(1, d[1]->getAddableItunesMac());
    EXPECT_TRUE(d[1]->needsPreparation());
    EXPECT_EQ("prep-17", utf8(d[1]->getId()));
    EXPECT_EQ("f-4242-1", utf8(d[1]->getFileId()));
    EXPECT_EQ(wxDateTime(wxLongLong(1300000000) * 1000), d[1]->getOrderDate());
    ASSERT_NE(nullptr, d[1]->getMetas());
    EXPECT_EQ("La \"mauvaise\" réputation \\ live", utf8(d[1]->getMetas()->find("title")->second));

    EXPECT_EQ(6000000000u, d[2]->getSize());
    EXPECT_EQ(6000000000u, d[2]->getDownloadedSize());
    EXPECT_EQ(Download::FAILED, d[2]->getUserState());
    EXPECT_EQ(Download::CANCELLED, d[3]->getUserState());
    EXPECT_FALSE(d[3]->needsPreparation());  // an id alone asks for no preparation
    EXPECT_EQ(Download::WAITING, d[4]->getUserState());

    fs::remove(iniPath());
    list->saveDownloads();
    EXPECT_EQ(golden(), readWholeFile(iniPath()));
    EXPECT_FALSE(fs::exists(iniPath() + "~"));
}

TEST_F(DownloadListStore, NoItemComesBackRunningOrSuspended)
{
    installIni("[0]\nnom=a\ntaille=1\nuser_state=1\n[1]\nnom=b\ntaille=2\nuser_state=5\n"
               "[2]\nnom=c\ntaille=3\nuser_state=3\n[3]\nnom=d\ntaille=4\nuser_state=4\n");
    list->loadDownloads();
    const std::vector<Download*> d = items();
    ASSERT_EQ(4u, d.size());
    EXPECT_EQ(Download::WAITING, d[0]->getUserState());
    EXPECT_EQ(Download::WAITING, d[1]->getUserState());
    EXPECT_EQ(Download::PAUSED, d[2]->getUserState());
    EXPECT_EQ(Download::FINISHED, d[3]->getUserState());
}

TEST_F(DownloadListStore, CrashGuardAsksWhetherToResetTheList)
{
    for (bool reset : {true, false})
    {
        SCOPED_TRACE(reset ? "Yes" : "No");
        list.reset(new DownloadList(ui));
        ui.questions.clear();
        ui.answer = reset;
        installIni(golden());
        prefs().downloads_ini_crash = true;
        list->loadDownloads();
        ASSERT_EQ(1u, ui.questions.size());
        EXPECT_EQ(kCrashTitle, utf8(ui.questions[0].first));
        EXPECT_EQ(kCrashText, utf8(ui.questions[0].second));
        EXPECT_EQ(reset ? 0u : 5u, list->downloads().size());
        EXPECT_EQ(!reset, fs::exists(iniPath()));
        EXPECT_FALSE(prefs().downloads_ini_crash);
        EXPECT_NE(std::string::npos, readWholeFile(utf8(prefs().getPreferenceIniPath())).find("downloads_ini_crash=0"));
    }

    // A clean previous run: no question.
    list.reset(new DownloadList(ui));
    ui.questions.clear();
    list->loadDownloads();
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(5u, list->downloads().size());
}

TEST_F(DownloadListStore, FirstStartOfThisVersionDiscardsTheOldList)
{
    installIni(golden());
    prefs().ver_144_installed = false;
    list->loadDownloads();
    EXPECT_TRUE(list->downloads().empty());
    EXPECT_FALSE(fs::exists(iniPath()));
    EXPECT_TRUE(prefs().ver_144_installed);
}

TEST_F(DownloadListStore, FailedSaveKeepsThePreviousList)
{
    struct Case
    {
        const char* name;
        void (*trap)(const std::string& temporary);
    };
    const Case cases[] = {
        {"temporary path is a folder",
         [](const std::string& temporary) {
             fs::create_directories(temporary);
             std::ofstream(temporary + "/x") << "x";
         }},
        {"disk full", [](const std::string& temporary) { fs::create_symlink("/dev/full", temporary); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.reset(new DownloadList(ui));
        loadOrder("o.vlot", kTwoOrders);
        installIni("[0]\nnom=previous\n");
        c.trap(iniPath() + "~");
        const size_t logged = logText().size();
        list->saveDownloads();
        EXPECT_EQ("[0]\nnom=previous\n", readWholeFile(iniPath()));
        EXPECT_EQ(3u, list->downloads().size());
        EXPECT_NE(std::string::npos, logText().find(";2101;" + iniPath() + "~;", logged));
        fs::remove_all(iniPath() + "~");
    }
}

TEST_F(DownloadListStore, SaveAtExitEndsAndDeletesEveryItem)
{
    loadOrder("o.vlot", kTwoOrders);
    list->close(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    EXPECT_TRUE(list->downloads().empty());
    const std::string saved = readWholeFile(iniPath());
    EXPECT_NE(std::string::npos, saved.find("[2]\n"));
    EXPECT_NE(std::string::npos, saved.find("nom=c.mp3\n"));
}

TEST_F(DownloadListStore, SaveAfterResetRequestDeletesTheList)
{
    loadOrder("o.vlot", kTwoOrders);
    ASSERT_TRUE(fs::exists(iniPath()));
    prefs().resetRequested = true;
    list->saveDownloads();
    EXPECT_FALSE(fs::exists(iniPath()));
    EXPECT_FALSE(fs::exists(iniPath() + "~"));
}

TEST_F(DownloadListStore, ClearRemovesByItemAndOrder)
{
    struct Case
    {
        const char* name;
        int item;  // index in the list, -1 for none
        int order;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"the item alone", 0, -1, {"b.mp3", "c.mp3"}},
        {"the item and its order", 2, 1, {}},
        {"an order", -1, 1, {"c.mp3"}},
        {"everything", -1, -1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.reset(new DownloadList(ui));
        loadOrder("o.vlot", kTwoOrders);
        const std::vector<Download*> before = items();
        list->clearDownloads(c.item < 0 ? nullptr : before[c.item], c.order);
        std::vector<std::string> left;
        for (Download* d : list->downloads())
            left.push_back(utf8(d->getName()));
        EXPECT_EQ(c.left, left);
        EXPECT_EQ(before.size(), left.size() + list->removedDownloads().size());
    }
}

TEST_F(DownloadListStore, RemovedItemsLiveMoreThanSevenSeconds)
{
    InstalledClock<ManualClock> clock(1000000);
    loadOrder("o.vlot", kTwoOrders);
    list->clearDownloads(nullptr, 1);
    ASSERT_EQ(2u, list->removedDownloads().size());

    const struct
    {
        long long at;
        size_t alive;
    } steps[] = {{-5000, 2}, {0, 2}, {7000, 2}, {7999, 2}, {8000, 0}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.at);
        clock->set(1000000 + step.at);
        list->cleanGC(false);
        EXPECT_EQ(step.alive, list->removedDownloads().size());
    }

    loadOrder("p.vlot", "[commande]\nnumero=3\n[a]\nnom=z.mp3\n");
    list->clearDownloads(nullptr, 3);
    list->cleanGC(true);
    EXPECT_TRUE(list->removedDownloads().empty());
}

// A change the user makes to the list reaches Downloads.ini at the next ticks,
// written the safe way, without an explicit save: a crash a few seconds later
// keeps it. Ticks while nothing changed write nothing.
TEST_F(DownloadListStore, UserChangesReachDownloadsIniWithinAFewTicks)
{
    using Items = std::vector<Download*>;
    struct Case
    {
        const char* name;
        std::function<void(DownloadList&, const Items&)> before;  // saved before the change
        std::function<void(DownloadList&, const Items&)> change;
        std::vector<std::string> saved;
    };
    const auto nothing = [](DownloadList&, const Items&) {};
    const Case cases[] = {
        {"clear the history", nothing, [](DownloadList& l, const Items&) { l.clearDownloads(nullptr, -1); }, {}},
        {"remove an order", nothing, [](DownloadList& l, const Items&) { l.clearDownloads(nullptr, 1); }, {"c.mp3:0"}},
        {"pause", nothing, [](DownloadList& l, const Items& d) { l.pause(*d[1]); }, {"a.mp3:0", "b.mp3:3", "c.mp3:0"}},
        {"pause every item",
         nothing,
         [](DownloadList& l, const Items& d) {
             for (Download* item : d)
                 l.pause(*item);
         },
         {"a.mp3:3", "b.mp3:3", "c.mp3:3"}},
        {"resume",
         [](DownloadList& l, const Items& d) { l.pause(*d[0]); },
         [](DownloadList& l, const Items& d) { l.play(*d[0]); },
         {"a.mp3:0", "b.mp3:0", "c.mp3:0"}},
        {"reset", nothing, [](DownloadList&, const Items&) { prefs().resetRequested = true; }, {"absent"}},
    };
    InstalledClock<ManualClock> clock(1000000);
    prefs().number_downloads = 0;  // nothing starts: only the user's change moves
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.reset(new DownloadList(ui));
        loadOrder("o.vlot", kTwoOrders);
        c.before(*list, items());
        list->saveDownloads();
        const std::vector<std::string> unchanged = savedStates();
        const unsigned long saves = list->saveCount();

        for (int tick = 0; tick < 5; ++tick)
        {
            clock->advance(900);
            list->timer();
        }
        EXPECT_EQ(saves, list->saveCount()) << "saved while nothing changed";

        c.change(*list, items());
        for (int tick = 0; tick < 3 && savedStates() == unchanged; ++tick)
        {
            clock->advance(900);
            list->timer();
            list->waitForSaves();  // the ticks' saves are written off the GUI thread
        }
        EXPECT_EQ(c.saved, savedStates());
        EXPECT_FALSE(fs::exists(iniPath() + "~"));
        // A burst of changes is one save.
        EXPECT_EQ(saves + 1, list->saveCount());
        prefs().resetRequested = false;
    }
}
