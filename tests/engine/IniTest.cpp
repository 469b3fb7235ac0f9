#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/mstream.h>
#include <wx/sstream.h>

#include "storage/IniReader.h"
#include "storage/IniWriter.h"

namespace {
// Records every call as one text: "S:name", "P:key|value", "E:lines" (UTF-8).
class RecordingListener : public IniListener
{
public:
    void section(const wxString& name) override { record("S:" + name); }
    void parameter(const wxString& key, const wxString& value) override { record("P:" + key + "|" + value); }
    void end(int lines) override
    {
        ++m_endCalls;
        record(wxString::Format("E:%d", lines));
    }

    std::vector<std::string> events;
    std::vector<wxString> texts;
    int m_endCalls = 0;

private:
    void record(const wxString& event)
    {
        texts.push_back(event);
        events.push_back(event.ToStdString(wxConvUTF8));
    }
};

RecordingListener readBytes(const std::string& bytes)
{
    wxMemoryInputStream in(bytes.data(), bytes.size());
    RecordingListener listener;
    IniReader(in).read(&listener);
    return listener;
}

std::vector<std::string> events(const std::string& bytes)
{
    return readBytes(bytes).events;
}

enum class Utf
{
    Utf16LE,
    Utf16BE,
    Utf32LE,
    Utf32BE,
};

// The text with its byte-order mark, in the given encoding.
std::string encode(const std::u32string& text, Utf utf)
{
    std::string out;
    auto unit16 = [&](uint32_t u) {
        if (utf == Utf::Utf16LE)
            out += {char(u & 0xFF), char(u >> 8)};
        else
            out += {char(u >> 8), char(u & 0xFF)};
    };
    auto unit32 = [&](uint32_t u) {
        const char b[4] = {char(u & 0xFF), char((u >> 8) & 0xFF), char((u >> 16) & 0xFF), char(u >> 24)};
        if (utf == Utf::Utf32LE)
            out.append(b, 4);
        else
            out += {b[3], b[2], b[1], b[0]};
    };
    const bool wide16 = utf == Utf::Utf16LE || utf == Utf::Utf16BE;
    std::u32string withBom = U"\uFEFF" + text;
    for (char32_t c : withBom)
    {
        if (!wide16)
            unit32(c);
        else if (c >= 0x10000)
        {
            unit16(0xD800 + ((c - 0x10000) >> 10));
            unit16(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        else
            unit16(c);
    }
    return out;
}

using Events = std::vector<std::string>;

struct LineCase
{
    const char* name;
    std::string input;
    Events expected;
};

TEST(IniReaderTest, LinesAreClassifiedByTheirFirstCharacters)
{
    const LineCase cases[] = {
        {"indented header is no section", " [name]\n", {"E:1"}},
        {"name ends at first bracket", "[a]b]\n", {"S:a", "E:1"}},
        {"empty section name", "[]\n", {"S:", "E:1"}},
        {"blanks kept in section name", "[ x y ]\n", {"S: x y ", "E:1"}},
        {"unclosed header ignored", "[abc\n", {"E:1"}},
        {"indented comment", "  ;x = 1\n", {"E:1"}},
        {"tab-indented comment", "\t; a=b\n", {"E:1"}},
        {"no comment after a value", "x = 1 ; y\n", {"P:x|1 ; y", "E:1"}},
        {"value keeps further equals signs", "k = a=b \n", {"P:k|a=b", "E:1"}},
        {"empty key", "=v\n", {"P:|v", "E:1"}},
        {"empty value", "k=\n", {"P:k|", "E:1"}},
        {"tabs, vertical tabs and form feeds trimmed", "\t k\v =\f v \t\n", {"P:k|v", "E:1"}},
        {"indented key", "   k=v\n", {"P:k|v", "E:1"}},
        {"line without equals sign", "just words\n", {"E:1"}},
        {"blank-only line is no empty line", "   \n", {"E:1"}},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(events(c.input), c.expected) << c.name;
}

TEST(IniReaderTest, LineEndsAndLineCount)
{
    const LineCase cases[] = {
        {"empty stream", "", {"E:0"}},
        {"one line end", "\n", {"E:1"}},
        {"last line without end", "a=1", {"P:a|1", "E:1"}},
        {"final line end starts no line", "a=1\n", {"P:a|1", "E:1"}},
        {"CR, CR LF and LF", "a=1\rb=2\r\nc=3\n\nd=4", {"P:a|1", "P:b|2", "P:c|3", "P:d|4", "E:5"}},
        {"CR CR is two line ends", "a=1\r\rb=2\r", {"P:a|1", "P:b|2", "E:3"}},
        {"LF CR is two line ends", "a=1\n\rb=2", {"P:a|1", "P:b|2", "E:3"}},
        {"embedded zero byte kept", std::string("k=a\0b\n", 6), {std::string("P:k|a\0b", 7), "E:1"}},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(events(c.input), c.expected) << c.name;
}

TEST(IniReaderTest, CrLfSplitAcrossReadBuffersIsOneLineEnd)
{
    // The reader takes the stream in blocks of 4096 bytes: put CR last in the
    // first block and LF first in the second.
    for (size_t keyLength : {4092u, 4093u, 4094u})
    {
        const std::string first = std::string(keyLength, 'k') + "=v";
        const std::string input = first + "\r\nz=1\r\n";
        const Events got = events(input);
        ASSERT_EQ(got.size(), 3u) << keyLength;
        EXPECT_EQ(got[1], "P:z|1");
        EXPECT_EQ(got[2], "E:2") << keyLength;
    }
}

TEST(IniReaderTest, ByteOrderMarkNeverReachesNames)
{
    EXPECT_EQ(events("\xEF\xBB\xBF[s]\nk=v\n"), (Events{"S:s", "P:k|v", "E:2"}));
    EXPECT_EQ(events("\xEF\xBB\xBFk=v\n"), (Events{"P:k|v", "E:1"}));
    // On any line, not only the first.
    EXPECT_EQ(events("a=1\n\xEF\xBB\xBF[t]\n\xEF\xBB\xBF"
                     "b=2\n"),
              (Events{"P:a|1", "S:t", "P:b|2", "E:3"}));
    // A mark alone makes an empty line.
    EXPECT_EQ(events("\xEF\xBB\xBF\n"), (Events{"E:1"}));
}

TEST(IniReaderTest, HundredEmptyLinesAreSkippedTheNextOneStopsReading)
{
    const std::string hundred(100, '\n');
    EXPECT_EQ(events("[s]\n" + hundred + "k=v\n"), (Events{"S:s", "P:k|v", "E:102"}));
    // The 101st empty line is counted and ends the reading.
    EXPECT_EQ(events("[s]\n" + hundred + "\nk=v\n"), (Events{"S:s", "E:102"}));
    // Empty lines made of a byte-order mark count as empty, blank lines do not.
    EXPECT_EQ(events(hundred + " \n" + hundred + "k=v\n"), (Events{"P:k|v", "E:202"}));
}

TEST(IniReaderTest, ByteOrderMarkSelectsUtf16AndUtf32)
{
    const std::u32string text = U"[sé]\r\nk=caf\u00e9 \U0001F3B5\nx\u2019=\u20AC\r";
    for (Utf utf : {Utf::Utf16LE, Utf::Utf16BE, Utf::Utf32LE, Utf::Utf32BE})
    {
        const RecordingListener got = readBytes(encode(text, utf));
        ASSERT_EQ(got.texts.size(), 4u) << int(utf);
        EXPECT_EQ(got.texts[0], wxString(L"S:s\u00e9"));
        EXPECT_EQ(got.texts[1], wxString(L"P:k|caf\u00e9 \U0001F3B5"));
        EXPECT_EQ(got.texts[2], wxString(L"P:x\u2019|\u20AC"));
        EXPECT_EQ(got.texts[3], "E:3");
    }
}

TEST(IniReaderTest, InvalidCodeUnitsAreReplacedNotFatal)
{
    // UTF-16LE: lone low surrogate, lone high surrogate before a line end, a
    // truncated last unit.
    std::string utf16 = "\xFF\xFE" + std::string("k\0=\0", 4) + std::string("\x00\xDC", 2) + std::string("a\0", 2) +
                        std::string("\x00\xD8\n\0", 4) + std::string("z\0=\0q", 5);
    const RecordingListener got16 = readBytes(utf16);
    ASSERT_EQ(got16.texts.size(), 3u);
    EXPECT_EQ(got16.texts[0], wxString(L"P:k|\uFFFDa\uFFFD"));
    EXPECT_EQ(got16.texts[1], wxString(L"P:z|\uFFFD"));
    EXPECT_EQ(got16.texts[2], "E:2");

    // UTF-32BE: a value above U+10FFFF and an encoded surrogate.
    std::string utf32 =
        std::string("\0\0\xFE\xFF", 4) + std::string("\0\0\0k\0\0\0=", 8) + std::string("\0\x11\0\0\0\0\xD8\0", 8);
    const RecordingListener got32 = readBytes(utf32);
    ASSERT_EQ(got32.texts.size(), 2u);
    EXPECT_EQ(got32.texts[0], wxString(L"P:k|\uFFFD\uFFFD"));
}

TEST(IniReaderTest, InvalidUtf8LineIsReadAsLatin1)
{
    const LineCase cases[] = {
        {"latin-1 letter", "k=caf\xE9\n", {"P:k|caf\xC3\xA9", "E:1"}},
        {"valid line after an invalid one", "a=\xFF\nb=\xC3\xA9\n", {"P:a|\xC3\xBF", "P:b|\xC3\xA9", "E:2"}},
        {"overlong form", "k=\xC0\xAF\n", {"P:k|\xC3\x80\xC2\xAF", "E:1"}},
        {"encoded surrogate", "k=\xED\xA0\x80\n", {"P:k|\xC3\xAD\xC2\xA0\xC2\x80", "E:1"}},
        {"truncated sequence at line end", "k=\xE2\x82\n", {"P:k|\xC3\xA2\xC2\x82", "E:1"}},
        {"four-byte character", "k=\xF0\x9F\x8E\xB5\n", {"P:k|\xF0\x9F\x8E\xB5", "E:1"}},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(events(c.input), c.expected) << c.name;
}

TEST(IniReaderTest, ReadsFromTheCurrentStreamPosition)
{
    const std::string bytes = "skip=me\n[s]\nk=v\n";
    wxMemoryInputStream in(bytes.data(), bytes.size());
    char skipped[8];
    in.Read(skipped, sizeof(skipped));
    RecordingListener listener;
    IniReader(in).read(&listener);
    EXPECT_EQ(listener.events, (Events{"S:s", "P:k|v", "E:2"}));
}

TEST(IniReaderTest, RandomBytesNeverBreakTheReader)
{
    std::mt19937 random(20240601);
    // Bytes that steer the reader into its branches, plus anything.
    const std::string alphabet =
        std::string("[]=; \t\r\n\r\n\xEF\xBB\xBF\xFF\xFE\xC3\xA9\xED\xA0\x80") + std::string("\0\0ab", 4);
    for (int round = 0; round < 3000; ++round)
    {
        std::string input;
        const int length = random() % 300;
        const bool anyByte = round % 3 == 0;
        for (int i = 0; i < length; ++i)
            input.push_back(anyByte ? char(random() & 0xFF) : alphabet[random() % alphabet.size()]);
        if (round % 7 == 0)
            input.insert(0, round % 2 ? "\xFF\xFE" : std::string("\xFF\xFE\0\0", 4));

        const RecordingListener got = readBytes(input);
        ASSERT_EQ(got.m_endCalls, 1) << round;
        // Every text handed out converts to UTF-8 (no stray surrogates).
        for (const wxString& text : got.texts)
            ASSERT_FALSE(text.utf8_str().length() == 0 && !text.empty()) << round;
    }
}

// ---- Writer ----

std::string written(const std::function<void(IniWriter&)>& write)
{
    std::string bytes;
    IniWriter writer(bytes);
    write(writer);
    return bytes;
}

TEST(IniWriterTest, WritesEveryValueTypeUnchanged)
{
    const std::string bytes = written([](IniWriter& w) {
        w.section(L"s\u00e9");
        w.parameter("text", wxString("  a;b=c "));
        w.parameter("chars", "plain");
        w.parameter("wide", std::wstring(L"\u20AC"));
        w.parameter("yes", true);
        w.parameter("no", false);
        w.parameter("int", -42);
        w.parameter("zero", 0);
        w.parameter("unsigned", 4294967295u);
        w.parameter("min64", INT64_MIN);
        w.parameter("big", uint64_t(5) << 32);
        w.parameter("list", std::vector<wxString>{"a", "b b", "c"});
        w.parameter("one", std::vector<wxString>{"x"});
        w.parameter("none", std::vector<wxString>{});
        w.parameter("", wxString());
    });
    EXPECT_EQ(bytes, "[s\xC3\xA9]\n"
                     "text=  a;b=c \n"
                     "chars=plain\n"
                     "wide=\xE2\x82\xAC\n"
                     "yes=1\n"
                     "no=0\n"
                     "int=-42\n"
                     "zero=0\n"
                     "unsigned=4294967295\n"
                     "min64=-9223372036854775808\n"
                     "big=21474836480\n"
                     "list=a,b b,c\n"
                     "one=x\n"
                     "none=\n"
                     "=\n");
}

TEST(IniWriterTest, ReaderGetsBackWhatTheWriterWrote)
{
    const std::string bytes = written([](IniWriter& w) {
        w.section("first");
        w.parameter("k", wxString(L"Don\u2019t stop \u266B"));
        w.parameter("path", wxString("/home/a b/Music=x"));
        w.section("second");
        w.parameter("n", int64_t(123456789012345));
    });
    EXPECT_EQ(readBytes(bytes).texts,
              (std::vector<wxString>{"S:first", wxString(L"P:k|Don\u2019t stop \u266B"), "P:path|/home/a b/Music=x",
                                     "S:second", "P:n|123456789012345", "E:5"}));
}
}  // namespace

// Memory stays bounded: a line past 1 MiB is skipped like a line that fits no
// rule, and a byte bound stops the reading; both leave the reading incomplete.
TEST(IniReaderTest, OverlongLineIsSkippedAndReported)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        uint64_t maxBytes;
        std::vector<std::string> expected;
        bool complete;
    };
    const std::string mib(IniReader::kMaxLineBytes, 'x');
    const std::string utf16Line =
        std::string("\xFF\xFE", 2) + std::string(IniReader::kMaxLineBytes + 2, 'y') + std::string("\n\0k\0=\0v\0", 8);
    const Case cases[] = {
        {"line of exactly 1 MiB",
         "a=1\n" + mib.substr(2) + "=v\n",
         UINT64_MAX,
         {"P:a|1", "P:" + mib.substr(2) + "|v", "E:2"},
         true},
        {"line of 1 MiB and a byte", "a=1\n" + mib.substr(1) + "=v\nb=2", UINT64_MAX, {"P:a|1", "P:b|2", "E:3"}, false},
        {"overlong section line", "[" + mib + "]\nb=2\n", UINT64_MAX, {"P:b|2", "E:2"}, false},
        {"overlong UTF-16 line", utf16Line, UINT64_MAX, {"P:k|v", "E:2"}, false},
        {"stream within the byte bound", "a=1\nb=2\n", 8, {"P:a|1", "P:b|2", "E:2"}, true},
        {"stream past the byte bound", "a=1\nb=2\nc=3\n", 8, {"P:a|1", "P:b|2", "E:2"}, false},
    };
    for (const Case& c : cases)
    {
        wxMemoryInputStream in(c.bytes.data(), c.bytes.size());
        RecordingListener listener;
        IniReader reader(in, c.maxBytes);
        reader.read(&listener);
        EXPECT_EQ(listener.events, c.expected) << c.name;
        EXPECT_EQ(reader.complete(), c.complete) << c.name;
    }
}
