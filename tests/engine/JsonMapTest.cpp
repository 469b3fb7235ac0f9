#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "storage/JsonMap.h"

namespace {
using Pairs = std::map<wxString, wxString>;

Pairs sorted(const StringHashMapType& map)
{
    Pairs pairs;
    for (const auto& pair : map)
        pairs[pair.first] = pair.second;
    return pairs;
}

StringHashMapType hashMap(const Pairs& pairs)
{
    StringHashMapType map;
    for (const auto& pair : pairs)
        map[pair.first] = pair.second;
    return map;
}

wxString toJson(const Pairs& pairs)
{
    wxString json;
    EXPECT_TRUE(ConvertHashmapToJson(hashMap(pairs), json));
    return json;
}

TEST(JsonMapTest, WritesTheCompactNotation)
{
    EXPECT_EQ(toJson({}), "{}");
    EXPECT_EQ(toJson({{"title", ""}}), "{}");
    EXPECT_EQ(toJson({{"artist", "A"}}), "{\"artist\" : \"A\"}");
    EXPECT_EQ(toJson({{"artist", "A"}, {"empty", ""}}), "{\"artist\" : \"A\"}");
    EXPECT_EQ(toJson({{"title", "say \"hi\" \\ now"}}), "{\"title\" : \"say \\\"hi\\\" \\\\ now\"}");
    EXPECT_EQ(toJson({{"k\"\\", "v"}}), "{\"k\\\"\\\\\" : \"v\"}");

    // Two pairs: the map decides the order, the separator is ", ".
    const wxString two = toJson({{"artist", "A"}, {"title", "T"}});
    EXPECT_TRUE(two == "{\"artist\" : \"A\", \"title\" : \"T\"}" || two == "{\"title\" : \"T\", \"artist\" : \"A\"}")
        << two;
}

TEST(JsonMapTest, ValuesSurviveTheRoundTrip)
{
    const wxString values[] = {
        "plain",
        "quote \" inside",
        "back\\slash",
        "ends with backslash\\",
        "\\\"",
        "\"\"",
        "{\"nested\" : \"no\"}, \"x\" : \"y\"",
        "  spaces  around  ",
        "tab\tand\nnewline",
        wxString(L"\u00e9t\u00e9 \u266B \U0001F3B5"),
    };
    for (const wxString& value : values)
    {
        const Pairs pairs{{"title", value}, {value, "as key"}};
        StringHashMapType back;
        EXPECT_TRUE(ConvertJsonToHashmap(toJson(pairs), back)) << value;
        EXPECT_EQ(sorted(back), pairs) << value;
    }
}

struct ReadCase
{
    const char* name;
    wxString text;
    bool result;
    Pairs expected;
};

TEST(JsonMapTest, ReadsTheNarrowNotation)
{
    const ReadCase cases[] = {
        {"empty object", "{}", true, {}},
        {"empty text", "", true, {}},
        {"spaces only", "    ", true, {}},
        {"lone brace", "{", true, {}},
        {"not an object", "[\"a\" : \"b\"]", true, {}},
        {"text before the brace", "x{\"a\" : \"b\"}", true, {}},
        {"surrounding white space", " \t\n{\"a\" : \"b\"}\r\n ", true, {{"a", "b"}}},
        {"spaces between tokens", "{  \"a\":\"b\" ,  \"c\"  :  \"d\"  }", true, {{"a", "b"}, {"c", "d"}}},
        {"empty key and value", "{\"\" : \"\"}", true, {{"", ""}}},
        {"escaped characters", "{\"a\\\\b\" : \"\\\"x\\y\"}", true, {{"a\\b", "\"xy"}}},
        {"duplicate key keeps last", "{\"a\" : \"1\", \"a\" : \"2\"}", true, {{"a", "2"}}},
        {"tab before colon", "{\"a\"\t: \"b\"}", false, {}},
        {"line break between pairs", "{\"a\" : \"1\",\n\"b\" : \"2\"}", false, {{"a", "1"}}},
        {"missing comma", "{\"a\" : \"1\" \"b\" : \"2\"}", false, {{"a", "1"}}},
        {"unquoted key", "{a : \"b\"}", false, {}},
        {"unquoted value", "{\"a\" : b}", false, {}},
        {"equals for colon", "{\"a\" = \"b\"}", false, {}},
        {"number value", "{\"a\" : 1}", false, {}},
        {"trailing comma", "{\"a\" : \"1\",}", true, {{"a", "1"}}},
        {"backslash last", "{\"a\\}", false, {}},
        {"ends after key and colon", "{\"a\" : \"1\", \"b\" :}", true, {{"a", "1"}}},
        {"ends inside a value", "{\"a\" : \"1\", \"b\" : \"2}", true, {{"a", "1"}}},
        {"ends inside a key", "{\"a\" : \"1\", \"b}", true, {{"a", "1"}}},
    };
    for (const ReadCase& c : cases)
    {
        StringHashMapType map;
        map["stale"] = "from before";
        EXPECT_EQ(ConvertJsonToHashmap(c.text, map), c.result) << c.name;
        EXPECT_EQ(sorted(map), c.expected) << c.name;
    }
}

// The notation has no form for NUL: a text or a map holding one is refused whole,
// never cut at the NUL.
TEST(JsonMapTest, NulIsRefusedNeverCut)
{
    const wxString nul(wxUniChar(0));
    const ReadCase cases[] = {
        {"in a value", "{\"a\" : \"1\", \"t\" : \"x" + nul + "y\"}", false, {{"a", "1"}}},
        {"in a key", "{\"k" + nul + "\" : \"v\"}", false, {}},
        {"escaped", "{\"t\" : \"x\\" + nul + "\"}", false, {}},
        {"between tokens", "{\"t\" :" + nul + "\"v\"}", false, {}},
    };
    for (const ReadCase& c : cases)
    {
        StringHashMapType map;
        EXPECT_FALSE(ConvertJsonToHashmap(c.text, map)) << c.name;
        EXPECT_EQ(sorted(map), c.expected) << c.name;
    }

    const Pairs written[] = {{{"title", "x" + nul + "y"}}, {{"k" + nul, "v"}}, {{"a", "1"}, {"t", nul}}};
    for (const Pairs& pairs : written)
    {
        wxString json = "stale";
        EXPECT_FALSE(ConvertHashmapToJson(hashMap(pairs), json));
        EXPECT_TRUE(json.empty());
    }
    // A pair left out for its empty value does not count.
    wxString json;
    EXPECT_TRUE(ConvertHashmapToJson(hashMap({{"k" + nul, ""}, {"a", "1"}}), json));
    EXPECT_EQ(json, "{\"a\" : \"1\"}");
}

TEST(JsonMapTest, TypographicPunctuationBecomesPlain)
{
    const ReadCase cases[] = {
        {"apostrophe", L"{\"title\" : \"Don\u2019t\"}", true, {{"title", "Don't"}}},
        {"single quotes", L"{\"t\" : \"\u2018a\u2019 \u201Bb\"}", true, {{"t", "'a' 'b"}}},
        {"ellipsis", L"{\"t\" : \"Wait\u2026\"}", true, {{"t", "Wait..."}}},
        {"dashes", L"{\"t\" : \"a\u2010b\u2013c\u2014d\u2015e\"}", true, {{"t", "a-b-c-d-e"}}},
        {"low quote", L"{\"t\" : \"a\u201Ab\"}", true, {{"t", "a,b"}}},
        {"other punctuation removed", L"{\"t\" : \"a\u200Bb\u2009c\u2060d\u206F\"}", true, {{"t", "abcd"}}},
        {"in keys too", L"{\"it\u2019s\" : \"x\"}", true, {{"it's", "x"}}},
        {"low quote between pairs", L"{\"a\" : \"1\"\u201A \"b\" : \"2\"}", true, {{"a", "1"}, {"b", "2"}}},
        {"typographic quotes as delimiters", L"{\u201Ca\u201D : \u201Cb\u201D}", true, {{"a", "b"}}},
        // A title such as "Heroes" in typographic quotes keeps its quotes.
        {"typographic quotes inside a value",
         L"{\"title\" : \"\u201CHeroes\u201D\", \"n\" : \"1\"}",
         true,
         {{"title", "\"Heroes\""}, {"n", "1"}}},
        {"escaped typographic quote", L"{\"t\" : \"a\\\u201Db\"}", true, {{"t", "a\"b"}}},
    };
    for (const ReadCase& c : cases)
    {
        StringHashMapType map;
        EXPECT_EQ(ConvertJsonToHashmap(c.text, map), c.result) << c.name;
        EXPECT_EQ(sorted(map), c.expected) << c.name;
    }
}

TEST(JsonMapTest, RandomTextNeverBreaksTheReader)
{
    std::mt19937 random(4242);
    const wchar_t alphabet[] = L"{}\"\\:, \t\nab\u2019\u201C\u201D\u2026\u200B\u2014\u201A";
    const size_t alphabetSize = sizeof(alphabet) / sizeof(alphabet[0]) - 1;
    for (int round = 0; round < 5000; ++round)
    {
        wxString text = "{";
        const int length = random() % 60;
        for (int i = 0; i < length; ++i)
            text += alphabet[random() % alphabetSize];
        if (round % 2)
            text += "}";
        StringHashMapType map;
        ConvertJsonToHashmap(text, map);
        // Whatever was read writes and reads back identically (empty values aside).
        Pairs kept;
        for (const auto& pair : map)
            if (!pair.second.empty())
                kept[pair.first] = pair.second;
        StringHashMapType back;
        wxString json;
        ConvertHashmapToJson(map, json);
        ASSERT_TRUE(ConvertJsonToHashmap(json, back)) << text;
        ASSERT_EQ(sorted(back), kept) << text;
    }
}
}  // namespace
