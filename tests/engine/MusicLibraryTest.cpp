// Finished files reach the music library: tags written into real MP3 and FLAC
// files (read back with TagLib), one playlist entry per file.
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include "desktop/MusicLibrary.h"
#include "desktop/PreloadiTunes.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

namespace {

// Ten silent MPEG-1 Layer III frames (128 kbit/s, 44.1 kHz, 417 bytes each).
std::string tinyMp3()
{
    std::string frame("\xFF\xFB\x90\x64", 4);
    frame.resize(417, '\0');
    std::string file;
    for (int i = 0; i < 10; ++i)
        file += frame;
    return file;
}

// "fLaC" and a STREAMINFO block (44.1 kHz, stereo, 16 bits, no frames).
std::string tinyFlac()
{
    std::string file("fLaC\x80\x00\x00\x22", 8);
    file += std::string("\x10\x00\x10\x00\x00\x00\x00\x00\x00\x00\x0A\xC4\x42\xF0\x00\x00\x00\x00", 18);
    file += std::string(16, '\0');
    return file;
}

std::string property(const std::string& path, const char* key)
{
    TagLib::FileRef file(path.c_str());
    if (file.isNull())
        return "<unreadable>";
    const TagLib::PropertyMap properties = file.file()->properties();
    if (!properties.contains(key))
        return "";
    return properties[key].toString().to8Bit(true);
}

class MusicLibraryTest : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        m_folder = path("Music/Varlo");
        fs::create_directories(m_folder + "/Album");
    }

    std::string playlist() const { return readWholeFile(m_folder + "/Varlo - Vos achats.m3u8"); }

    std::string m_folder;
};

TEST_F(MusicLibraryTest, Mp3AndFlacGetTheirTagsAndOneEntryEach)
{
    const std::string mp3 = writeFile("Music/Varlo/Album/01_Ma_chanson.mp3", tinyMp3());
    const std::string flac = writeFile("Music/Varlo/Album/02 Été.flac", tinyFlac());
    MusicTags tags;
    tags.artist = "L'Artiste \"X\"";
    tags.album = "Album été";
    tags.name = "Ma chanson";
    tags.year = "2008";
    tags.genre = "Jazz";
    tags.composer = "Compositeur";
    for (const std::string& file : {mp3, flac})
    {
        ASSERT_EQ(addToMusicLibrary(file, tags, m_folder, purchasesPlaylistName()), "\"OK\"") << file;
        EXPECT_EQ(property(file, "ARTIST"), "L'Artiste \"X\"") << file;
        EXPECT_EQ(property(file, "ALBUM"), "Album été") << file;
        EXPECT_EQ(property(file, "TITLE"), "Ma chanson") << file;
        EXPECT_EQ(property(file, "DATE"), "2008") << file;
        EXPECT_EQ(property(file, "GENRE"), "Jazz") << file;
        EXPECT_EQ(property(file, "COMPOSER"), "Compositeur") << file;
    }
    // Added again: still one entry each.
    ASSERT_EQ(addToMusicLibrary(mp3, tags, m_folder, purchasesPlaylistName()), "\"OK\"");
    EXPECT_EQ(playlist(), "#EXTM3U\nAlbum/01_Ma_chanson.mp3\nAlbum/02 Été.flac\n");
}

TEST_F(MusicLibraryTest, MissingFileGivesAnErrorAndNoEntry)
{
    MusicTags tags;
    const std::string result =
        addToMusicLibrary(m_folder + "/Album/absent.mp3", tags, m_folder, purchasesPlaylistName());
    EXPECT_NE(result, "\"OK\"");
    EXPECT_NE(result.find("absent.mp3"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_folder + "/Varlo - Vos achats.m3u8"));
}

TEST_F(MusicLibraryTest, YearWithLettersWritesNoYear)
{
    const std::string mp3 = writeFile("Music/Varlo/Album/a.mp3", tinyMp3());
    MusicTags tags;
    tags.year = "2008b";
    tags.genre = "Rock";
    ASSERT_EQ(addToMusicLibrary(mp3, tags, m_folder, purchasesPlaylistName()), "\"OK\"");
    EXPECT_EQ(property(mp3, "DATE"), "");
    EXPECT_EQ(property(mp3, "GENRE"), "Rock");
}

TEST_F(MusicLibraryTest, WorkerHandsOverWhatIsQueuedBeforeItEnds)
{
    Singleton<Preferences>::inst()->setSaveFilePath(wxString::FromUTF8(m_folder));
    const std::string first = writeFile("Music/Varlo/Album/01_Ma_chanson.mp3", tinyMp3());
    const std::string second = writeFile("Music/Varlo/Album/02_Autre.flac", tinyFlac());

    PreloadiTunes worker;
    std::mutex mutex;
    std::vector<wxString> added;
    worker.setNotifier([&](const wxString& name) {
        std::lock_guard<std::mutex> lock(mutex);
        added.push_back(name);
    });
    StringHashMapType* metas = new StringHashMapType;
    (*metas)["artist"] = "Quelqu'un";
    worker.add(wxString::FromUTF8(first), metas, wxString());
    worker.add(wxString::FromUTF8(second), nullptr, wxString());
    worker.add(wxString::FromUTF8(m_folder + "/Album/absent.mp3"), nullptr, wxString());
    EXPECT_FALSE(worker.empty());
    ASSERT_TRUE(worker.start());
    worker.quit(false);
    worker.Wait();

    EXPECT_TRUE(worker.empty());
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0], "01 Ma chanson.mp3");
    EXPECT_EQ(added[1], "02 Autre.flac");
    EXPECT_EQ(property(first, "ARTIST"), "Quelqu'un");
    EXPECT_EQ(playlist(), "#EXTM3U\nAlbum/01_Ma_chanson.mp3\nAlbum/02_Autre.flac\n");
}

// The options dialog changes the download folder while the hand-off reads it for
// every file it adds: both go through the folder's lock (ThreadSanitizer runs this
// test and sees any access outside it).
TEST_F(MusicLibraryTest, ConcurrentFolderChangeWhileTheHandOffReadsIt)
{
    Preferences* preferences = Singleton<Preferences>::inst();
    preferences->setSaveFilePath(wxString::FromUTF8(m_folder));
    const int files = 20;
    PreloadiTunes worker;
    std::atomic<int> added{0};
    worker.setNotifier([&](const wxString&) { ++added; });
    for (int i = 0; i < files; ++i)
        worker.add(wxString::FromUTF8(writeFile("Music/Varlo/Album/" + std::to_string(i) + ".mp3", tinyMp3())), nullptr,
                   wxString());

    std::atomic<bool> handedOver{false};
    int applied = 0;
    // The dialog's apply, again and again: the same folder written two ways.
    std::thread dialog([&] {
        while (!handedOver || applied < 2)
        {
            Preferences::Options options = preferences->options();
            options.saveFilePath = wxString::FromUTF8(applied % 2 ? m_folder : m_folder + "/");
            preferences->applyOptions(options);
            ++applied;
        }
    });
    ASSERT_TRUE(worker.start());
    worker.quit(false);
    worker.Wait();
    handedOver = true;
    dialog.join();

    EXPECT_EQ(files, added.load());
    EXPECT_GE(applied, 2);
}

}  // namespace
