// The Flash mailbox with the store's pages: the version object byte for byte, the
// message taken once.
#include <algorithm>
#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "desktop/Flash.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

namespace {

class FlashTest : public Sandbox
{
protected:
    std::string lso(const std::string& relative) const { return ".macromedia/Flash_Player/#SharedObjects/" + relative; }
    std::string domain() const { return std::string(Singleton<Preferences>::inst()->getFlashDomain().utf8_str()); }
    Flash m_flash;
};

TEST_F(FlashTest, VersionObjectIsTheSixtyBytesOfTheFormat)
{
    const std::string image = Flash::sharedObject("DownloaderVersion", "10404000");
    ASSERT_EQ(image.size(), 60u);
    const std::string expected = std::string("\x00\xBF\x00\x00\x00\x36TCSO\x00\x04\x00\x00\x00\x00\x00\x11", 18) +
                                 "DownloaderVersion" + std::string("\x00\x00\x00\x00\x00\x07", 6) + "content" +
                                 std::string("\x02\x00\x08", 3) + "10404000" + std::string(1, '\0');
    EXPECT_EQ(image, expected);
}

// Every length field has 16 bits: a value that would not fit is refused, never
// written with cut lengths; the largest value that fits is written whole.
TEST_F(FlashTest, ValueTooLongForItsLengthFieldsIsRefused)
{
    const std::string name = "DownloaderVersion";
    const size_t largest = 0xFFFF - 29 - name.size();
    const std::string fits = Flash::sharedObject(name, std::string(largest, 'v'));
    ASSERT_EQ(fits.size(), 0xFFFFu + 6);
    EXPECT_EQ(static_cast<unsigned char>(fits[4]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(fits[5]), 0xFF);
    for (size_t size : {largest + 1, size_t(65536), size_t(70000)})
        EXPECT_EQ(Flash::sharedObject(name, std::string(size, 'v')), std::string()) << size;

    fs::create_directories(path(lso("AB12CD/localhost")));
    EXPECT_FALSE(m_flash.writeString("DownloaderVersion", wxString(70000, 'v')));
    EXPECT_FALSE(fs::exists(path(lso("AB12CD/" + domain() + "/DownloaderVersion.sol"))));
}

TEST_F(FlashTest, NoFlashFoldersMeansNothingWrittenOrCreated)
{
    EXPECT_FALSE(m_flash.writeAppVersion());
    wxString message;
    EXPECT_FALSE(m_flash.readMessage(message));
    EXPECT_FALSE(fs::exists(path(".macromedia")));
}

TEST_F(FlashTest, VersionGoesIntoEveryPlayerFolder)
{
    fs::create_directories(path(lso("AB12CD/localhost")));
    fs::create_directories(path(lso("XY99ZZ/other.example")));
    fs::create_directories(path(lso("EMPTY")));  // no domain folder: not a player folder
    ASSERT_TRUE(m_flash.writeAppVersion());
    const std::string expected = Flash::sharedObject("DownloaderVersion", "10404000");
    EXPECT_EQ(readFile(lso("AB12CD/" + domain() + "/DownloaderVersion.sol")), expected);
    EXPECT_EQ(readFile(lso("XY99ZZ/" + domain() + "/DownloaderVersion.sol")), expected);
    EXPECT_FALSE(fs::exists(path(lso("EMPTY/" + domain()))));
}

TEST_F(FlashTest, FirstMessageIsTakenAndEveryCopyDeleted)
{
    fs::create_directories(path(lso("A1/localhost")));
    fs::create_directories(path(lso("B2/localhost")));
    std::vector<fs::path> folders;
    ASSERT_TRUE(m_flash.getVarloLsoPaths(folders));
    ASSERT_EQ(folders.size(), 2u);
    std::sort(folders.begin(), folders.end());
    // Which folder comes first is the directory's order: both hold a message.
    const std::string first = (folders[0] / "DownloaderDownMessage.sol").string();
    const std::string second = (folders[1] / "DownloaderDownMessage.sol").string();
    std::ofstream(first, std::ios::binary) << std::string("\x00\xBF junk <<<<varlo:download:vlo:A:B>>>> tail", 41);
    std::ofstream(second, std::ios::binary) << "<<<<varlo:download:vlo:C:D>>>>";

    wxString message;
    ASSERT_TRUE(m_flash.readMessage(message));
    EXPECT_TRUE(message == "varlo:download:vlo:A:B" || message == "varlo:download:vlo:C:D") << message;
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(m_flash.readMessage(message));
}

TEST_F(FlashTest, MarkersInTheWrongOrderGiveNoMessageButTheFileGoes)
{
    fs::create_directories(path(lso("A1/localhost")));
    std::vector<fs::path> folders;
    ASSERT_TRUE(m_flash.getVarloLsoPaths(folders));
    const std::string file = (folders[0] / "DownloaderDownMessage.sol").string();
    std::ofstream(file) << ">>>>varlo:x<<<<";
    wxString message;
    EXPECT_FALSE(m_flash.readMessage(message));
    EXPECT_FALSE(fs::exists(file));

    std::string text;
    EXPECT_TRUE(Flash::messageIn("<<<<>>>>", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(Flash::messageIn("<<<>>>>", text));
}

}  // namespace
