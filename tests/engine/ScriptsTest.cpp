// The desktop operations' script texts are data: built exactly, escaped, and
// refused whole when a value would not fit the area.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "desktop/Scripts.h"

namespace {

TEST(ScriptsTest, StrescatDoublesBackslashesAndEscapesQuotes)
{
    char area[64] = "x=";
    strescat(area, "a\"b\\c");
    EXPECT_STREQ(area, "x=a\\\"b\\\\c");
    strescat(area, "");
    EXPECT_STREQ(area, "x=a\\\"b\\\\c");
}

TEST(ScriptsTest, OpenFinderKeepsAQuotedFolderIntact)
{
    std::string script;
    ASSERT_TRUE(openFinderScript("/home/u/Mes \"albums\"\\x", script));
    EXPECT_EQ(script, "set dirpath to \"/home/u/Mes \\\"albums\\\"\\\\x\"\n"
                      "do shell script (\"open \" & quoted form of POSIX path of (dirpath as string))\n");
}

TEST(ScriptsTest, FocusAndLocationTexts)
{
    std::string script;
    ASSERT_TRUE(setFocusToPidScript(4242, script));
    EXPECT_EQ(script,
              "try\n tell application \"System Events\"\n  set myapp to application processes whose unix id is 4242\n"
              "  set frontmost of first item of myapp to true\n end tell\n return \"OK\"\non error\n return \"NOK\"\n"
              "end error");
    ASSERT_TRUE(openLocationScript("Firefox.app", "http://a/\"b", script));
    EXPECT_EQ(script, "try\n tell application \"Firefox.app\"\n  activate\n  open location \"http://a/\\\"b\"\n"
                      "  return \"OK\"\n end tell\non error\n return \"NOK\"\nend error");
}

TEST(ScriptsTest, InstallScriptKeepsItsShellQuotes)
{
    std::string script;
    ASSERT_TRUE(installDiskImageScript("/tmp/d.dmg", "/Applications", script));
    EXPECT_NE(script.find(" -mount required -nobrowse |grep \\\"Varlo\\\" |cut -f1-1 -d \\\" \\\"\")\n"),
              std::string::npos);
    EXPECT_NE(script.find("|cut -f3- -d \\\" \\\" |sed \\\"s/ [(].*//\\\"\")\n"), std::string::npos);
    EXPECT_EQ(script.substr(0, 65), "set diskpath to \"/tmp/d.dmg\"\nset destpath to \"/Applications\"\ntry\n");
    EXPECT_EQ(script.substr(script.size() - 9), "end error");
}

TEST(ScriptsTest, MusicLibraryScriptWritesOnlyGivenTags)
{
    std::string script;
    ASSERT_TRUE(addToiTunesScript("/m/01_a\"b.mp3", "Art\\ist \"X\"", nullptr, "Titre", "2008", "", "Comp",
                                  "Varlo - Vos achats", script));
    EXPECT_EQ(script, " tell application \"iTunes\"\n"
                      "  launch\n"
                      "   try\n"
                      "     set t to (add POSIX file \"/m/01_a\\\"b.mp3\" to library playlist 1)\n"
                      "set artist of t to \"Art\\\\ist \\\"X\\\"\"\n"
                      "set name of t to \"Titre\"\n"
                      "set year of t to 2008\n"
                      "set composer of t to \"Comp\"\n"
                      "    delay 0.1\n"
                      "    if not (exists user playlist \"Varlo - Vos achats\") then make new playlist with properties "
                      "{name:\"Varlo - Vos achats\"}\n"
                      "    duplicate (t) to playlist \"Varlo - Vos achats\"\n"
                      "   on error errText number errNum\n"
                      "     return errText\n"
                      "   end try\n"
                      "  return \"OK\"\n"
                      " end tell\n");
    // A year with letters writes no year line.
    ASSERT_TRUE(addToiTunesScript("/m/a.mp3", nullptr, nullptr, nullptr, "2008a", nullptr, nullptr, "P", script));
    EXPECT_EQ(script.find("set year"), std::string::npos);
}

TEST(ScriptsTest, TextsThatWouldNotFitAreRefused)
{
    std::string script = "unchanged";
    // 1024 bytes for the folder script: its fixed text is 95 bytes.
    const std::string fits(1024 - 1 - 95, 'a');
    EXPECT_TRUE(openFinderScript(fits.c_str(), script));
    EXPECT_EQ(script.size(), 1023u);
    script = "unchanged";
    EXPECT_FALSE(openFinderScript((fits + "a").c_str(), script));
    EXPECT_EQ(script, "unchanged");
    // Escaping counts: 500 quotes become 1000 bytes.
    EXPECT_FALSE(openLocationScript("Firefox", std::string(500, '"').c_str(), script));
    EXPECT_FALSE(addToiTunesScript(std::string(990, 'p').c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   "P", script));
}

TEST(ScriptsTest, OnlyTheExactOkResultCounts)
{
    EXPECT_TRUE(isOkResult("\"OK\""));
    EXPECT_FALSE(isOkResult("\"OK\" and more"));
    EXPECT_FALSE(isOkResult("OK"));
    EXPECT_FALSE(isOkResult("\"NOK\""));
    EXPECT_FALSE(isOkResult(nullptr));
}

}  // namespace
