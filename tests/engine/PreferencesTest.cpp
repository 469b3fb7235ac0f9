#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <unistd.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "download/Download.h"
#include "storage/Preferences.h"
#include "storage/ServiceHosts.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

namespace {
const char* const kIniFolder = ".local/share/varlo";
const char* const kIni = ".local/share/varlo/Preferences.ini";

class PreferencesTest : public Sandbox
{
protected:
    void TearDown() override
    {
        unsetenv("XDG_DATA_HOME");
        Sandbox::TearDown();
    }

    // Loads Preferences.ini (written first when content is given).
    std::unique_ptr<Preferences> load(const std::string& content)
    {
        writeFile(kIni, content);
        return std::make_unique<Preferences>();
    }

    // A fixture of tests/data with its place holders filled in.
    std::string fixture(const std::string& name) const
    {
        std::string text = readWholeFile(std::string(VARLO_TEST_DATA) + "/" + name);
        EXPECT_FALSE(text.empty()) << name;
        boost::replace_all(text, "@DOWNLOADS@", path("downloads"));
        boost::replace_all(text, "@STAGING_HOST@", VARLO_STAGING_HOST);
        boost::replace_all(text, "@STAGING_STATUS_HOST@", VARLO_STAGING_STATUS_HOST);
        return text;
    }
};

TEST_F(PreferencesTest, DefaultsWithoutFile)
{
    Preferences p;
    EXPECT_EQ(p.getSaveFilePathSetting(), "");
    EXPECT_EQ(p.number_downloads, 2);
    EXPECT_FALSE(p.add_wmp);
    EXPECT_TRUE(p.add_iTunes);
    EXPECT_FALSE(p.iconify);
    EXPECT_FALSE(p.auto_clean);
    EXPECT_EQ(p.main_window_x, 100);
    EXPECT_EQ(p.main_window_y, 50);
    EXPECT_EQ(p.main_window_width, 900);
    EXPECT_EQ(p.main_window_height, 700);
    EXPECT_EQ(p.main_window_state, 0);
    EXPECT_EQ(p.col1_width, 245);
    EXPECT_EQ(p.col2_width, 130);
    EXPECT_EQ(p.col3_width, 143);
    EXPECT_EQ(p.col4_width, 75);
    EXPECT_EQ(p.col5_width, 95);
    EXPECT_EQ(p.use_proxy, 0);
    EXPECT_EQ(p.proxy_address, "");
    EXPECT_EQ(p.proxy_port, 8080);
    EXPECT_EQ(p.nb_retries, 3);
    EXPECT_FALSE(p.debug);
    EXPECT_FALSE(p.ver_140_installed);
    EXPECT_TRUE(p.ver_143_installed);  // the migration ran
    EXPECT_FALSE(p.ver_144_installed);
    EXPECT_FALSE(p.downloads_ini_crash);
    EXPECT_FALSE(p.preferences_ini_crash);
    EXPECT_EQ(p.waiting_delay, 0);
    EXPECT_FALSE(p.resetRequested);
    EXPECT_EQ(p.getThreadMessageInterval(), 500);
}

struct ReadCase
{
    const char* content;
    std::function<int(const Preferences&)> field;
    int expected;
};

TEST_F(PreferencesTest, ReadingRules)
{
    auto downloads = [](const Preferences& p) { return p.number_downloads; };
    auto iTunes = [](const Preferences& p) { return int(p.add_iTunes); };
    auto port = [](const Preferences& p) { return p.proxy_port; };
    auto x = [](const Preferences& p) { return p.main_window_x; };
    auto width = [](const Preferences& p) { return p.main_window_width; };
    auto retries = [](const Preferences& p) { return p.nb_retries; };
    auto proxy = [](const Preferences& p) { return p.use_proxy; };
    const ReadCase cases[] = {
        {"[preferences]\nnumber_downloads=9\n", downloads, 3},
        {"[preferences]\nnumber_downloads=3\n", downloads, 3},
        {"[preferences]\nnumber_downloads=0\n", downloads, 2},
        {"[preferences]\nnumber_downloads=-1\n", downloads, 2},
        {"[preferences]\nnumber_downloads=two\n", downloads, 2},
        {"[preferences]\nnumber_downloads=\n", downloads, 2},
        {"[preferences]\nadd_iTunes=yes\n", iTunes, 0},
        {"[preferences]\nadd_iTunes=true\n", iTunes, 0},
        {"[preferences]\nadd_iTunes=\n", iTunes, 0},
        {"[preferences]\nadd_iTunes=1\n", iTunes, 1},
        {"[preferences]\nproxy_port= 3128 \n", port, 3128},
        {"[preferences]\nproxy_port=0x50\n", port, 8080},
        {"[preferences]\nproxy_port=80.5\n", port, 8080},
        {"[preferences]\nproxy_port=99999999999\n", port, 8080},
        {"[preferences]\nproxy_port=-2147483648\n", port, 8080},
        {"[preferences]\nmain_window_x=-20\n", x, -20},
        {"[preferences]\nmain_window_x=abc\n", x, 100},
        {"[preferences]\nmain_window_x=5\n", width, 900},
        // Keys outside the section "preferences" have no effect.
        {"use_proxy=2\n", proxy, 0},
        {"[other]\nuse_proxy=2\n", proxy, 0},
        {"[Preferences]\nuse_proxy=2\n", proxy, 0},
        {"[preferences ]\nuse_proxy=2\n", proxy, 0},
        {"[preferences]\n[other]\nuse_proxy=2\n", proxy, 0},
        {"[other]\n[preferences]\nuse_proxy=2\n", proxy, 2},
        // One-time migration of nb_retries.
        {"[preferences]\nnb_retries=7\n", retries, 3},
        {"[preferences]\nnb_retries=7\nver_143_installed=0\n", retries, 3},
        {"[preferences]\nnb_retries=7\nver_143_installed=1\n", retries, 7},
        {"[preferences]\nver_143_installed=1\nnb_retries=0\n", retries, 0},
    };
    for (const ReadCase& c : cases)
    {
        const std::unique_ptr<Preferences> p = load(c.content);
        EXPECT_EQ(c.field(*p), c.expected) << c.content;
        EXPECT_TRUE(p->ver_143_installed) << c.content;
    }
}

// Every integer setting is read within its range; a value outside takes the
// default, which the next save writes over the absurd one.
TEST_F(PreferencesTest, OutOfRangeValuesTakeTheDefaultAndAreWrittenBack)
{
    struct RangeCase
    {
        const char* key;
        const char* value;
        int expected;
        std::function<int(const Preferences&)> field;
    };
    auto downloads = [](const Preferences& p) { return p.number_downloads; };
    auto retries = [](const Preferences& p) { return p.nb_retries; };
    auto port = [](const Preferences& p) { return p.proxy_port; };
    auto proxy = [](const Preferences& p) { return p.use_proxy; };
    auto delay = [](const Preferences& p) { return p.waiting_delay; };
    auto x = [](const Preferences& p) { return p.main_window_x; };
    auto y = [](const Preferences& p) { return p.main_window_y; };
    auto width = [](const Preferences& p) { return p.main_window_width; };
    auto height = [](const Preferences& p) { return p.main_window_height; };
    auto state = [](const Preferences& p) { return p.main_window_state; };
    auto col1 = [](const Preferences& p) { return p.col1_width; };
    auto col2 = [](const Preferences& p) { return p.col2_width; };
    auto col3 = [](const Preferences& p) { return p.col3_width; };
    auto connections = [](const Preferences& p) { return p.connections_per_file; };
    const RangeCase cases[] = {
        {"number_downloads", "0", 2, downloads},
        {"number_downloads", "-3", 2, downloads},
        {"number_downloads", "1", 1, downloads},
        {"number_downloads", "3", 3, downloads},
        {"nb_retries", "-1", 3, retries},
        {"nb_retries", "101", 3, retries},
        {"nb_retries", "0", 0, retries},
        {"nb_retries", "100", 100, retries},
        {"proxy_port", "-5", 8080, port},
        {"proxy_port", "0", 8080, port},
        {"proxy_port", "65536", 8080, port},
        {"proxy_port", "1", 1, port},
        {"proxy_port", "65535", 65535, port},
        {"use_proxy", "3", 0, proxy},
        {"use_proxy", "-1", 0, proxy},
        {"use_proxy", "2", 2, proxy},
        {"waiting_delay", "-1", 0, delay},
        {"waiting_delay", "86400", 0, delay},
        {"waiting_delay", "2", 2, delay},
        {"main_window_x", "-40000", 100, x},
        {"main_window_x", "-1200", -1200, x},
        {"main_window_y", "99999", 50, y},
        {"main_window_width", "0", 900, width},
        {"main_window_width", "-900", 900, width},
        {"main_window_width", "1000000", 900, width},
        {"main_window_width", "1280", 1280, width},
        {"main_window_height", "10", 700, height},
        {"main_window_height", "2147483647", 700, height},
        {"main_window_state", "7", 0, state},
        {"main_window_state", "1", 1, state},
        {"col1_width", "0", 245, col1},
        {"col2_width", "-130", 130, col2},
        {"col3_width", "100000", 143, col3},
        {"col3_width", "200", 200, col3},
        {"connections_per_file", "0", 4, connections},
        {"connections_per_file", "9", 4, connections},
        {"connections_per_file", "1", 1, connections},
        {"connections_per_file", "8", 8, connections},
    };
    for (const RangeCase& c : cases)
    {
        const std::string line = std::string(c.key) + "=" + c.value + "\n";
        std::unique_ptr<Preferences> p = load("[preferences]\nver_143_installed=1\n" + line);
        EXPECT_EQ(c.field(*p), c.expected) << line;
        p->savePreferences();
        const std::string saved = readFile(kIni);
        EXPECT_NE(saved.find(std::string(c.key) + "=" + std::to_string(c.expected) + "\n"), std::string::npos)
            << line << saved;
        p.reset();
        EXPECT_EQ(c.field(Preferences()), c.expected) << line << " read again";
    }
}

// A file of the list with three columns (no col4_width nor col5_width): the name
// column gives the speed columns their room, so that "État" keeps its width; a file
// that knows the speed columns keeps every width as written.
TEST_F(PreferencesTest, ColumnWidthsOfAnOlderFile)
{
    const struct
    {
        const char* lines;
        int name, speed, remaining;
    } cases[] = {
        {"col1_width=415\ncol2_width=130\ncol3_width=140\n", 245, 75, 95},
        {"col1_width=333\n", 163, 75, 95},
        {"col1_width=200\n", 100, 75, 95},  // never below 100 pixels
        {"col1_width=60\n", 60, 75, 95},    // nor narrower than it was
        {"col1_width=0\n", 245, 75, 95},    // out of range: the default, as it is
        {"col2_width=150\n", 245, 75, 95},
        {"col1_width=415\ncol4_width=90\n", 415, 90, 95},
        {"col1_width=415\ncol4_width=90\ncol5_width=100\n", 415, 90, 100},
        {"col1_width=415\ncol5_width=abc\n", 415, 75, 95},
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<Preferences> p = load(std::string("[preferences]\nver_143_installed=1\n") + c.lines);
        EXPECT_EQ(p->col1_width, c.name) << c.lines;
        EXPECT_EQ(p->col4_width, c.speed) << c.lines;
        EXPECT_EQ(p->col5_width, c.remaining) << c.lines;
        // Saved with the speed columns: read again, the widths stay.
        p->savePreferences();
        p.reset();
        const Preferences again;
        EXPECT_EQ(again.col1_width, c.name) << c.lines;
        EXPECT_EQ(again.col4_width, c.speed) << c.lines;
        EXPECT_EQ(again.col5_width, c.remaining) << c.lines;
    }
}

TEST_F(PreferencesTest, WindowGeometryAlwaysComesFromTheFile)
{
    // The window keys are taken at the end of the reading: missing ones get
    // their defaults, not what the members held before.
    auto p = load("[preferences]\nmain_window_width=1280\nmain_window_state=1\n");
    EXPECT_EQ(p->main_window_x, 100);
    EXPECT_EQ(p->main_window_y, 50);
    EXPECT_EQ(p->main_window_width, 1280);
    EXPECT_EQ(p->main_window_height, 700);
    EXPECT_EQ(p->main_window_state, 1);
}

TEST_F(PreferencesTest, HandmadeFileWithByteOrderMarkAndCrLf)
{
    auto p = load(fixture("Preferences.handmade.ini"));
    EXPECT_EQ(p->number_downloads, 3);
    EXPECT_FALSE(p->add_iTunes);
    EXPECT_TRUE(p->auto_clean);
    EXPECT_EQ(p->nb_retries, 7);
    EXPECT_EQ(p->main_window_width, 1280);
    EXPECT_EQ(p->main_window_height, 700);
    EXPECT_EQ(p->proxy_address, "proxy.example:8080");
    EXPECT_EQ(p->proxy_port, 8080);
    EXPECT_EQ(p->use_proxy, 1);
    EXPECT_EQ(p->col1_width, 245);
    EXPECT_EQ(p->getSaveFilePathSetting(), wxString::FromUTF8(path("downloads") + "/m\xC3\xA9"
                                                                                  "dia"));
    // An empty debug_* key keeps the built-in staging address.
    p->debug = true;
    EXPECT_EQ(p->getStatusUrl(), "https://" VARLO_STAGING_STATUS_HOST "/dvl/download/get_status.aspx?id=%s&format=ini");
}

TEST_F(PreferencesTest, RandomBytesGiveTheDefaults)
{
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round)
    {
        std::string bytes(random() % 2000, '\0');
        for (char& c : bytes)
            c = char(random() & 0xFF);
        if (round % 4 == 0)
            bytes = "[preferences]\n" + bytes;
        auto p = load(bytes);
        EXPECT_EQ(p->number_downloads, 2) << round;
        EXPECT_TRUE(p->add_iTunes) << round;
        EXPECT_EQ(p->main_window_width, 900) << round;
        EXPECT_EQ(p->nb_retries, 3) << round;
    }
}

TEST_F(PreferencesTest, SavedFileHoldsTheKeysInOrder)
{
    Preferences p;
    p.setSaveFilePath(wxString::FromUTF8(path("downloads")));
    p.setNumberOfSimultaneousDownloads(1);
    p.add_wmp = true;
    p.add_iTunes = false;
    p.auto_clean = true;
    p.nb_retries = 5;
    p.main_window_x = -10;
    p.main_window_y = 20;
    p.main_window_width = 1024;
    p.main_window_height = 768;
    p.main_window_state = 1;
    p.col1_width = 300;
    p.col2_width = 120;
    p.col3_width = 100;
    p.downloads_ini_crash = true;
    p.use_proxy = 2;
    p.proxy_address = "proxy.example";
    p.proxy_port = 3128;
    p.ver_140_installed = true;
    p.waiting_delay = 2;
    p.debug = true;
    p.debug_url_report = "http://report.test/r/";
    p.speed_limit_kbps = 640;
    p.connections_per_file = 6;
    p.savePreferences();

    const std::string golden = fixture("Preferences.golden.ini");
    EXPECT_EQ(readFile(kIni), golden);
    EXPECT_FALSE(fs::exists(path(kIni) + "~"));
    // The effective download folder is created when written.
    EXPECT_TRUE(fs::is_directory(path("downloads")));

    // Read back, it gives the same settings (and saves the same bytes again).
    Preferences again;
    EXPECT_EQ(again.number_downloads, 1);
    EXPECT_TRUE(again.add_wmp);
    EXPECT_FALSE(again.add_iTunes);
    EXPECT_TRUE(again.iconify);
    EXPECT_EQ(again.main_window_x, -10);
    EXPECT_EQ(again.col3_width, 100);
    EXPECT_EQ(again.proxy_address, "proxy.example");
    EXPECT_EQ(again.getUrlReport(), "http://report.test/r/");
    EXPECT_EQ(again.speed_limit_kbps, 640);
    EXPECT_EQ(again.connections_per_file, 6);
    again.iconify = false;
    again.savePreferences();
    EXPECT_EQ(readFile(kIni), golden);
}

TEST_F(PreferencesTest, DefaultsSaveTheDefaultDownloadFolder)
{
    Preferences p;
    p.savePreferences();
    const std::string music = path("Music/Varlo");
    EXPECT_TRUE(fs::is_directory(music));
    const std::string text = readFile(kIni);
    EXPECT_EQ(text.rfind("[preferences]\nsave_file_path=" + music + "\nnumber_downloads=2\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nver_143_installed=1\nver_144_installed=0\nwaiting_delay=0\n"), std::string::npos);
    EXPECT_EQ(text.find("debug"), std::string::npos);
}

// The desktop's music folder as GLib names it, and the home folder.
TEST(DefaultDownloadFolderTest, TheDesktopsMusicFolderElseMusic)
{
    struct Case
    {
        const char* music;
        const char* expected;
    } cases[] = {
        {"/home/anne/Musique", "/home/anne/Musique/Varlo"},
        {"/home/anne/Musique/", "/home/anne/Musique/Varlo"},
        {"/data/musique", "/data/musique/Varlo"},
        {nullptr, "/home/anne/Music/Varlo"},  // none set
        {"", "/home/anne/Music/Varlo"},
        {"/home/anne", "/home/anne/Music/Varlo"},  // xdg-user-dirs' way to turn a folder off
        {"/home/anne/", "/home/anne/Music/Varlo"},
        {"Musique", "/home/anne/Music/Varlo"},  // never a relative folder
    };
    for (const Case& c : cases)
        EXPECT_EQ(Preferences::defaultDownloadFolder(c.music, "/home/anne"), c.expected)
            << (c.music ? c.music : "null");
}

// GLib reads user-dirs.dirs once per process: each case runs in a fresh copy of
// this test program, with its own home.
class DesktopMusicFolderTest : public Sandbox
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        Sandbox::SetUp();
        unsetenv("XDG_CONFIG_HOME");
    }

    // Exits 0 when the preferences' download folder is `expected` (made), is what
    // they save, and `absent` was not made; else says what it is. (The child has
    // a sandbox of its own: paths are its own.)
    static void expectFolder(const std::string& expected, const std::string& absent)
    {
        Preferences p;
        const std::string folder = std::string(p.getSaveFilePath().utf8_str());
        p.savePreferences();
        std::string ini;
        {
            std::ifstream in(std::string(Preferences::settingsFolderPath().utf8_str()) + "/Preferences.ini");
            ini.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const bool savedRight = ini.find("\nsave_file_path=" + expected + "\n") != std::string::npos;
        if (folder != expected || !fs::is_directory(expected) || !savedRight || fs::exists(absent))
        {
            fprintf(stderr, "folder %s\n%s", folder.c_str(), ini.c_str());
            _exit(1);
        }
        _exit(0);
    }
};

TEST_F(DesktopMusicFolderTest, AFrenchDesktopGetsMusiqueVarlo)
{
    writeFile(".config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                        "XDG_MUSIC_DIR=\"$HOME/Musique\"\n");
    EXPECT_EXIT(expectFolder(path("Musique/Varlo"), path("Music")), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopMusicFolderTest, XdgConfigHomeNamesTheFile)
{
    writeFile("config/user-dirs.dirs", "XDG_MUSIC_DIR=\"" + path("Chansons") + "\"\n");
    setenv("XDG_CONFIG_HOME", path("config").c_str(), 1);
    EXPECT_EXIT(expectFolder(path("Chansons/Varlo"), path("Music")), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopMusicFolderTest, NoneSetOrTurnedOffGivesMusicVarlo)
{
    EXPECT_EXIT(expectFolder(path("Music/Varlo"), path("Musique")), ::testing::ExitedWithCode(0), "");
    writeFile(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_MUSIC_DIR=\"$HOME/\"\n");
    EXPECT_EXIT(expectFolder(path("Music/Varlo"), path("Varlo")), ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopMusicFolderTest, AFolderTheUserChoseStays)
{
    writeFile(".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Musique\"\n");
    writeFile(kIni, "[preferences]\nsave_file_path=" + path("Mes achats") + "\n");
    EXPECT_EXIT(expectFolder(path("Mes achats"), path("Musique")), ::testing::ExitedWithCode(0), "");
}

TEST_F(PreferencesTest, ResetSavesOnlyTheMarkers)
{
    auto p = load(fixture("Preferences.golden.ini"));
    p->debug = false;
    p->ver_144_installed = true;
    p->waiting_delay = 1;
    p->resetRequested = true;
    p->savePreferences();
    EXPECT_EQ(readFile(kIni), fixture("Preferences.reset.golden.ini"));

    // With debug on, the staging block follows the markers.
    p->debug = true;
    p->savePreferences();
    const std::string text = readFile(kIni);
    EXPECT_EQ(text.rfind(fixture("Preferences.reset.golden.ini") + "debug=1\ndebug_url_update=", 0), 0u) << text;

    // The next start gets back the default settings.
    p.reset();
    Preferences next;
    EXPECT_EQ(next.number_downloads, 2);
    EXPECT_EQ(next.nb_retries, 3);
    EXPECT_TRUE(next.add_iTunes);
    EXPECT_EQ(next.waiting_delay, 1);
    EXPECT_TRUE(next.ver_144_installed);
}

TEST_F(PreferencesTest, FailedSaveLeavesThePreviousFileWhole)
{
    const std::string before = "[preferences]\nnumber_downloads=1\n";
    auto p = load(before);
    p->number_downloads = 3;
    // The temporary file cannot be created: a folder holds its name.
    writeFile(std::string(kIni) + "~/blocker", "x");
    p->savePreferences();
    EXPECT_EQ(readFile(kIni), before);
    EXPECT_TRUE(fs::exists(path(kIni) + "~/blocker"));
    fs::remove_all(path(kIni) + "~");

    // Once it can be written, the save goes through and leaves no temporary file.
    p->savePreferences();
    EXPECT_NE(readFile(kIni).find("\nnumber_downloads=3\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(path(kIni) + "~"));
}

TEST_F(PreferencesTest, UnreadableFileGivesTheDefaults)
{
    // A folder where the file should be.
    fs::create_directories(path(kIni));
    Preferences p;
    EXPECT_EQ(p.number_downloads, 2);
    p.savePreferences();  // cannot replace a folder: silently skipped
    EXPECT_TRUE(fs::is_directory(path(kIni)));
    EXPECT_FALSE(fs::exists(path(kIni) + "~"));
}

TEST_F(PreferencesTest, SettingsFolderFollowsXdgDataHome)
{
    {
        Preferences p;
        EXPECT_EQ(p.getOldIniPath(), wxString::FromUTF8(path(kIniFolder)));
        EXPECT_EQ(p.getPreferenceIniPath(), wxString::FromUTF8(path(kIni)));
        EXPECT_EQ(p.getDownloadsIniPath(), wxString::FromUTF8(path(kIniFolder) + "/Downloads.ini"));
        EXPECT_TRUE(fs::is_directory(path(kIniFolder)));
    }

    setenv("XDG_DATA_HOME", path("xdg/data").c_str(), 1);
    Preferences p;
    EXPECT_EQ(p.getOldIniPath(), wxString::FromUTF8(path("xdg/data/varlo")));
    EXPECT_EQ(p.getDownloadsIniPath(), wxString::FromUTF8(path("xdg/data/varlo/Downloads.ini")));
    EXPECT_TRUE(fs::is_directory(path("xdg/data/varlo")));

    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(p.getOldIniPath(), wxString::FromUTF8(path(kIniFolder)));
}

TEST_F(PreferencesTest, DownloadFolder)
{
    Preferences p;
    EXPECT_EQ(p.getSaveFilePath(), wxString::FromUTF8(path("Music/Varlo")));
    EXPECT_TRUE(fs::is_directory(path("Music/Varlo")));

    p.setSaveFilePath(wxString::FromUTF8(path("elsewhere/\xC3\xA9t\xC3\xA9")));
    EXPECT_EQ(p.getSaveFilePath(), wxString::FromUTF8(path("elsewhere/\xC3\xA9t\xC3\xA9")));
    EXPECT_TRUE(fs::is_directory(path("elsewhere/\xC3\xA9t\xC3\xA9")));
}

TEST_F(PreferencesTest, ServiceAddresses)
{
    Preferences p;
    const std::string store = "https://" VARLO_STORE_HOST;
    const std::string staging = "https://" VARLO_STAGING_HOST;
    struct Case
    {
        wxString (Preferences::*getter)() const;
        std::string production;
        std::string stagingValue;
    };
    const Case cases[] = {
        {&Preferences::getUrlUpdate, store + "/suivi/maj_gestionnaire_telechargements/num_version=%u/os_version=%s",
         staging + "/suivi/maj_gestionnaire_telechargements/num_version=%u/os_version=%s"},
        {&Preferences::getUrlReport, store + "/suivi/telechargement/generique/",
         staging + "/suivi/telechargement/generique/"},
        {&Preferences::getFlashDomain, VARLO_STORE_HOST, VARLO_STAGING_HOST},
        {&Preferences::getVloUrl, store + "/commande/telechargement/get-vlo-file/%s/%s",
         staging + "/commande/telechargement/get-vlo-file/%s/%s"},
        {&Preferences::getStatusUrl, "https://" VARLO_STATUS_HOST "/current/download/get_status.aspx?id=%s&format=ini",
         "https://" VARLO_STAGING_STATUS_HOST "/dvl/download/get_status.aspx?id=%s&format=ini"},
        {&Preferences::getFirstLaunchUrl,
         store + "/suivi/aide/premiere_utilisation?version=%d&auto=%d&utm_source=interface_dlm&utm_medium=downloader",
         ""},
        {&Preferences::getStoreUrl, store + "/?utm_source=interface_dlm&utm_medium=downloader", ""},
        {&Preferences::getMyAccountUrl,
         store + "/mon-compte/mes-telechargements?utm_source=interface_dlm&utm_medium=downloader", ""},
        {&Preferences::getHelpUrl, store + "/aide?utm_source=interface_dlm&utm_medium=downloader#utilisation_gdt", ""},
        {&Preferences::getSupportUrl, store + "/support-client/contact?utm_source=interface_dlm&utm_medium=downloader",
         ""},
        {&Preferences::getSearchUrl, store + "/recherche?q=%s&utm_source=interface_dlm&utm_medium=downloader", ""},
    };
    for (const Case& c : cases)
    {
        p.debug = false;
        EXPECT_EQ((p.*c.getter)(), c.production);
        p.debug = true;
        // Addresses without a staging variant stay the same.
        EXPECT_EQ((p.*c.getter)(), c.stagingValue.empty() ? c.production : c.stagingValue);
    }
}

TEST_F(PreferencesTest, DebugKeysReplaceTheStagingAddresses)
{
    auto p = load("[preferences]\ndebug=1\ndebug_url_update=http://u/%u/%s\ndebug_url_report=http://r/\n"
                  "debug_flash_domain=f.test\ndebug_vlo_url=http://v/%s/%s\ndebug_status_url=http://s/?id=%s\n");
    EXPECT_TRUE(p->debug);
    EXPECT_EQ(p->getUrlUpdate(), "http://u/%u/%s");
    EXPECT_EQ(p->getUrlReport(), "http://r/");
    EXPECT_EQ(p->getFlashDomain(), "f.test");
    EXPECT_EQ(p->getVloUrl(), "http://v/%s/%s");
    EXPECT_EQ(p->getStatusUrl(), "http://s/?id=%s");
    // Read whatever debug is; used only when it is set.
    p->debug = false;
    EXPECT_EQ(p->getStatusUrl(), "https://" VARLO_STATUS_HOST "/current/download/get_status.aspx?id=%s&format=ini");
    EXPECT_EQ(p->debug_status_url, "http://s/?id=%s");
}

TEST_F(PreferencesTest, SingletonSavesWhenDestroyed)
{
    Singleton<Preferences>::inst()->waiting_delay = 2;
    EXPECT_EQ(Singleton<Preferences>::inst(), Singleton<Preferences>::inst());
    Singleton<Preferences>::destroy();
    EXPECT_NE(readFile(kIni).find("\nwaiting_delay=2\n"), std::string::npos);
}

// Needs the download item.
class PreferencesDownloadPathTest : public PreferencesTest
{
protected:
    std::unique_ptr<Download> item(const wxString& orderName, const wxString& name)
    {
        return std::make_unique<Download>(1, orderName, "title", name, 10, "mp3", false, 0, 0, wxURI("http://h/f"),
                                          wxURI(), wxURI(), wxDateTime::Now(), 0, Download::PAUSED, nullptr, false, "",
                                          0, "");
    }
};

TEST_F(PreferencesDownloadPathTest, FilesLandInTheirOrderFolder)
{
    Preferences p;
    p.setSaveFilePath(wxString::FromUTF8(path("dl")));
    struct Case
    {
        wxString orderName;
        wxString name;
        std::string folder;
        std::string file;
    };
    const Case cases[] = {
        {"a_b_c", "01 - x.flac", "dl/a_b_c", "dl/a_b_c/01 - x.flac"},
        {wxString::FromUTF8("Op\xC3\xA9ra"), "t.mp3", "dl/Op\xC3\xA9ra", "dl/Op\xC3\xA9ra/t.mp3"},
        // Names that would leave the download folder become "_".
        {"..", "t.mp3", "dl/_", "dl/_/t.mp3"},
        {"../../etc", "t.mp3", "dl/_", "dl/_/t.mp3"},
        {"", "t.mp3", "dl/_", "dl/_/t.mp3"},
        {"order", "..", "dl/order", "dl/order/_"},
        {"order", "../../x", "dl/order", "dl/order/_"},
        {"order", ".", "dl/order", "dl/order/_"},
        {"order", "", "dl/order", "dl/order/_"},
        {"order", "..mp3", "dl/order", "dl/order/..mp3"},
    };
    for (const Case& c : cases)
    {
        const auto download = item(c.orderName, c.name);
        EXPECT_EQ(p.getSaveFilePath(download->getOrderName(), download->getName()), wxString::FromUTF8(path(c.file)))
            << c.file;
        EXPECT_TRUE(fs::is_directory(path(c.folder))) << c.folder;
    }
}
}  // namespace
