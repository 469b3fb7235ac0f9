#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "storage/FileUtils.h"
#include "storage/Trim.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

namespace {
wxString wide(const std::wstring& text)
{
    return wxString(text.data(), text.size());
}

TEST(FileUtilsTest, ConvGivesUtf8OrTheLowBytes)
{
    struct Case
    {
        const char* name;
        std::wstring in;
        std::string out;
    };
    const Case cases[] = {
        {"ascii", L"abc", "abc"},
        {"empty", L"", ""},
        {"accents", L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9"},
        {"outside the basic plane", L"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
        {"stops at a zero character", std::wstring(L"a\0b", 3), "a"},
        // The converter rejects these: every character is cut to its low byte.
        {"unpaired surrogate", std::wstring{L'\u00e9', wchar_t(0xD801), L'z'}, "\xE9\x01z"},
    };
    for (const Case& c : cases)
    {
        std::string out = "previous";
        conv(out, wide(c.in));
        EXPECT_EQ(out, c.out) << c.name;
    }

    std::string kept = "unchanged";
    EXPECT_EQ(iwcstombs_alloc(kept, wide(std::wstring{L'x', wchar_t(0xDC00)})), -1);
    EXPECT_EQ(kept, "unchanged");
    EXPECT_EQ(iwcstombs_alloc(kept, wide(L"\u00e9")), 0);
    EXPECT_EQ(kept, "\xC3\xA9");

    EXPECT_EQ(convFileName(wide(L"\u00e9t\u00e9.mp3")), wide(L"\u00e9t\u00e9.mp3"));
}

TEST(FileUtilsTest, UrlEncodingUsesLowercaseDigits)
{
    EXPECT_EQ(char2hex(char(0xE9)), "e9");
    EXPECT_EQ(char2hex(0), "00");
    EXPECT_EQ(char2hex(0x0F), "0f");
    EXPECT_EQ(char2hex('A'), "41");

    struct Case
    {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a b-c_d/\xC3\xA9", "a%20b%2dc%5fd/%c3%a9"},
        {"AZaz09~!*()'/\\.", "AZaz09~!*()'/\\."},
        {"+&=?#%:;,\"<>", "%2b%26%3d%3f%23%25%3a%3b%2c%22%3c%3e"},
        {std::string("\0\xFF", 2), "%00%ff"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlencode(c.in), c.out) << c.in;

    EXPECT_EQ(getUrlFromFile("/tmp/a b/\xC3\xA9.mp3"), "file:///tmp/a%20b/%c3%a9.mp3");
}

TEST(FileUtilsTest, PercentEncodedSegmentKeepsEveryCharacter)
{
    const wxString nul(wxUniChar(0));
    struct Case
    {
        wxString in;
        const char* kept;
        wxString out;
    };
    const Case cases[] = {
        {wxString::FromUTF8("a b/.?#%\xC3\xA9-_~"), "", "a%20b%2F.%3F%23%25%C3%A9-_~"},
        {"a:b@c", ":@", "a:b@c"},
        // A NUL is encoded, never the end of the segment: "..<NUL>x" must not become "..".
        {".." + nul + "x" + nul, "", "..%00x%00"},
        {nul, "", "%00"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(percentEncodeSegment(c.in, c.kept), c.out) << c.out;
}

TEST(FileUtilsTest, RemovePathLeaf)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/c", "a/b"}, {"abc", ""}, {"/abc", ""}, {"a/b/", "a/b"}, {"", ""},
    };
    for (const auto& c : cases)
    {
        wxString out = "stale";
        EXPECT_TRUE(removePathLeaf(c.first, out));
        EXPECT_EQ(out, c.second) << c.first;
    }
}

TEST(FileUtilsTest, MemmemFindsTheFirstOccurrence)
{
    struct Case
    {
        std::string haystack;
        std::string needle;
        long offset;  // -1: null
    };
    const Case cases[] = {
        {"hello world", "o w", 4},
        {"aaab", "ab", 2},
        {"abcabc", "abc", 0},
        {"abcabd", "abd", 3},
        {"abc", "abc", 0},
        {"abc", "c", 2},
        {std::string("a\0b\0c", 5), std::string("\0c", 2), 3},
        {"abc", "abcd", -1},
        {"abc", "x", -1},
        {"abc", "", -1},
        {"", "a", -1},
        {"", "", -1},
    };
    for (const Case& c : cases)
    {
        const void* found = varlo::memmem(c.haystack.data(), c.haystack.size(), c.needle.data(), c.needle.size());
        const long offset = found ? static_cast<const char*>(found) - c.haystack.data() : -1;
        EXPECT_EQ(offset, c.offset) << c.haystack << " / " << c.needle;
    }
}

class FileUtilsFiles : public Sandbox
{
protected:
    bool exists(const std::string& relative) const { return fs::exists(path(relative)); }
};

TEST_F(FileUtilsFiles, ExistenceAndSize)
{
    writeFile("dir/file.txt", "12345");
    writeFile("empty", "");
    writeFile(wxString(L"\u00e9t\u00e9/\u00e9.mp3").ToStdString(wxConvUTF8), "abc");
    struct Case
    {
        const char* relative;
        bool exists;
        uint64_t size;
    };
    const Case cases[] = {
        {"dir/file.txt", true, 5},
        {"empty", true, 0},
        {"\xC3\xA9t\xC3\xA9/\xC3\xA9.mp3", true, 3},
        {"dir", true, UINT64_MAX},
        {"missing", false, UINT64_MAX},
        {"dir/file.txt/below", false, UINT64_MAX},
    };
    for (const Case& c : cases)
    {
        const wxString p = wxPath(c.relative);
        EXPECT_EQ(fileExist(p), c.exists) << c.relative;
        EXPECT_EQ(dirExist(p), c.exists) << c.relative;
        EXPECT_EQ(fileSize(p), c.size) << c.relative;
    }
    EXPECT_FALSE(fileExist(""));
    EXPECT_EQ(fileSize(""), UINT64_MAX);
}

TEST_F(FileUtilsFiles, SizeAbove4GiBDoesNotWrap)
{
    // Sparse: no data is written.
    const uint64_t size = (uint64_t(5) << 30) + 7;
    writeFile("big", "");
    fs::resize_file(path("big"), size);
    EXPECT_EQ(fileSize(wxPath("big")), size);
}

TEST_F(FileUtilsFiles, Remove)
{
    writeFile("file", "x");
    writeFile("full/inside", "x");
    fs::create_directories(path("emptydir"));

    EXPECT_TRUE(fileRemove(wxPath("file")));
    EXPECT_FALSE(exists("file"));
    EXPECT_TRUE(fileRemove(wxPath("emptydir")));
    EXPECT_FALSE(exists("emptydir"));
    EXPECT_FALSE(fileRemove(wxPath("full")));
    EXPECT_TRUE(exists("full/inside"));
    EXPECT_FALSE(fileRemove(wxPath("missing")));

    writeFile("tree/a", "1");
    writeFile("tree/sub/b", "2");
    writeFile("tree/sub/c", "3");
    EXPECT_EQ(fileRemoveAll(wxPath("tree")), 5u);
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(fileRemoveAll(wxPath("tree")), 0u);
}

TEST_F(FileUtilsFiles, Rename)
{
    struct Case
    {
        const char* name;
        const char* from;  // content, or null: missing
        const char* to;    // content, or null: missing
        bool overwrite;
        bool result;
        const char* fromAfter;
        const char* toAfter;
    };
    const Case cases[] = {
        {"missing source leaves the target", nullptr, "old", true, true, nullptr, "old"},
        {"missing both", nullptr, nullptr, false, true, nullptr, nullptr},
        {"plain rename", "new", nullptr, false, true, nullptr, "new"},
        {"target kept without overwrite", "new", "old", false, false, "new", "old"},
        {"target replaced with overwrite", "new", "old", true, true, nullptr, "new"},
    };
    for (const Case& c : cases)
    {
        fs::remove_all(path("r"));
        fs::create_directories(path("r"));
        if (c.from)
            writeFile("r/from", c.from);
        if (c.to)
            writeFile("r/to", c.to);
        EXPECT_EQ(fileRename(wxPath("r/from"), wxPath("r/to"), c.overwrite), c.result) << c.name;
        EXPECT_EQ(exists("r/from"), c.fromAfter != nullptr) << c.name;
        EXPECT_EQ(exists("r/to"), c.toAfter != nullptr) << c.name;
        if (c.fromAfter)
        {
            EXPECT_EQ(readFile("r/from"), c.fromAfter) << c.name;
        }
        if (c.toAfter)
        {
            EXPECT_EQ(readFile("r/to"), c.toAfter) << c.name;
        }
    }
}

TEST_F(FileUtilsFiles, RenameNeverDestroysTheSource)
{
    // Onto itself, or onto a hard link of itself: nothing to do.
    writeFile("same", "data");
    EXPECT_TRUE(fileRename(wxPath("same"), wxPath("same"), true));
    EXPECT_EQ(readFile("same"), "data");
    fs::create_hard_link(path("same"), path("link"));
    EXPECT_TRUE(fileRename(wxPath("same"), wxPath("link"), true));
    EXPECT_EQ(readFile("same") + readFile("link"), "datadata");

    // A target that cannot be removed: the rename fails, the source stays.
    writeFile("src", "data");
    writeFile("busy/inside", "x");
    EXPECT_FALSE(fileRename(wxPath("src"), wxPath("busy"), true));
    EXPECT_EQ(readFile("src"), "data");
    EXPECT_TRUE(exists("busy/inside"));
}

TEST_F(FileUtilsFiles, CreateDirectory)
{
    EXPECT_TRUE(createDirectory(wxPath("a/b/c")));
    EXPECT_TRUE(fs::is_directory(path("a/b/c")));
    writeFile("a/b/c/keep", "x");
    EXPECT_FALSE(createDirectory(wxPath("a/b/c")));
    EXPECT_FALSE(createDirectory(wxPath("a/b/c/")));
    EXPECT_EQ(readFile("a/b/c/keep"), "x");
    EXPECT_TRUE(createDirectory(wxPath("d/e/")));
    EXPECT_TRUE(fs::is_directory(path("d/e")));

    // A file in the way.
    writeFile("plain", "x");
    EXPECT_FALSE(createDirectory(wxPath("plain")));
    EXPECT_FALSE(createDirectory(wxPath("plain/sub")));
    EXPECT_EQ(readFile("plain"), "x");
}

TEST_F(FileUtilsFiles, TemporaryFileName)
{
    wxString first;
    wxString second;
    EXPECT_TRUE(getTempFileName(first));
    EXPECT_TRUE(getTempFileName(second));
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const wxString& name : {first, second})
    {
        const fs::path p(name.ToStdString(wxConvUTF8));
        EXPECT_TRUE(fs::is_regular_file(p)) << p;
        EXPECT_EQ(fs::file_size(p), 0u);
        EXPECT_EQ(p.filename().string().rfind("DLT", 0), 0u) << p;
        fs::remove(p);
    }
}

TEST_F(FileUtilsFiles, GetAndPutContents)
{
    const std::string data("bin\0ary\xFF\n", 9);
    EXPECT_TRUE(filePutContents(wxPath("f"), data.data(), int(data.size())));
    EXPECT_EQ(readFile("f"), data);

    std::vector<char> buffer(data.size() + 4, '#');
    EXPECT_TRUE(fileGetContents(wxPath("f"), buffer.data()));
    EXPECT_EQ(std::string(buffer.data(), data.size()), data);
    EXPECT_EQ(buffer[data.size()], '#');

    // Rewriting truncates.
    EXPECT_TRUE(filePutContents(wxPath("f"), "ab", 2));
    EXPECT_EQ(readFile("f"), "ab");
    EXPECT_TRUE(filePutContents(wxPath("f"), "", 0));
    EXPECT_EQ(readFile("f"), "");
    EXPECT_TRUE(fileGetContents(wxPath("f"), buffer.data()));

    EXPECT_FALSE(filePutContents(wxPath("nofolder/f"), "ab", 2));
    EXPECT_FALSE(fileGetContents(wxPath("missing"), buffer.data()));
}

TEST_F(FileUtilsFiles, Sync)
{
    writeFile("f", "x");
    EXPECT_TRUE(fileSync(wxPath("f")));
    EXPECT_TRUE(fileSync(wxString::FromUTF8(m_root)));
    EXPECT_FALSE(fileSync(wxPath("missing")));
}

TEST(TrimTest, BlanksGoFromBothEndsOnly)
{
    const struct
    {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"gzip", "gzip"},
        {"  bytes 0-99/100\r\n", "bytes 0-99/100"},
        {"\tproxy host : 8080 ", "proxy host : 8080"},
        {"a", "a"},
        {" a ", "a"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(trim(c.text), c.trimmed) << '"' << c.text << '"';
        const std::wstring wideText(c.text.begin(), c.text.end());
        EXPECT_EQ(trim(wideText), std::wstring(c.trimmed.begin(), c.trimmed.end())) << '"' << c.text << '"';
    }
    // A character beyond one byte is not a blank.
    EXPECT_EQ(trim(std::wstring(L"\u00a0\u00e9t\u00e9 ")), std::wstring(L"\u00a0\u00e9t\u00e9"));
}
}  // namespace
