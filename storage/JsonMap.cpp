#include "storage/JsonMap.h"

#include <utility>
#include <vector>

namespace {
// Appends text with its backslashes and double quotes escaped.
void appendEscaped(wxString& out, const wxString& text)
{
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    {
        const wxUniChar c = *it;
        if (c == L'\\' || c == L'"')
            out += L'\\';
        out += c;
    }
}

bool isBlank(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// One character of the normalised text. `typographic` marks a double quote that
// was a typographic one: it ends only a string that it also opened; inside a
// string opened by a plain double quote it is text (a title such as “Heroes”).
struct NormalisedChar
{
    wxUniChar c;
    bool typographic;
};

// Typographic punctuation from the store becomes its plain form; the rest of the
// General Punctuation block (spaces of other widths, joiners, marks) is dropped.
void normalise(const wxString& text, std::vector<NormalisedChar>& out)
{
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    {
        const wxUniChar c = *it;
        const wxUint32 code = c.GetValue();
        if (code < 0x2000 || code > 0x206F)
            out.push_back({c, false});
        else if (code >= 0x2010 && code <= 0x2015)
            out.push_back({'-', false});
        else if (code == 0x2018 || code == 0x2019 || code == 0x201B)
            out.push_back({'\'', false});
        else if (code == 0x201A)
            out.push_back({',', false});
        else if (code >= 0x201C && code <= 0x201F)
            out.push_back({'"', true});
        else if (code == 0x2026)
            out.insert(out.end(), 3, NormalisedChar{'.', false});
    }
}
}  // namespace

bool ConvertHashmapToJson(const StringHashMapType& map, wxString& json)
{
    json = L"{";
    for (StringHashMapType::const_iterator it = map.begin(); it != map.end(); ++it)
    {
        if (it->second.empty())
            continue;
        // The notation has no form for NUL, and the text would end there.
        if (it->first.find(wxUniChar(0)) != wxString::npos || it->second.find(wxUniChar(0)) != wxString::npos)
        {
            json.clear();
            return false;
        }
        if (json.length() > 1)
            json += L", ";
        json += L'"';
        appendEscaped(json, it->first);
        json += L"\" : \"";
        appendEscaped(json, it->second);
        json += L'"';
    }
    json += L'}';
    return true;
}

bool ConvertJsonToHashmap(const wxString& json, StringHashMapType& map)
{
    map.clear();
    size_t first = 0;
    size_t last = json.length();
    while (first < last && isBlank(json[first]))
        ++first;
    while (last > first && isBlank(json[last - 1]))
        --last;
    if (last - first < 2 || json[first] != '{' || json[last - 1] != '}')
        return true;

    std::vector<NormalisedChar> text;
    normalise(json.substr(first + 1, last - first - 2), text);

    int state = 0;
    bool openedByTypographic = false;
    wxString current;
    wxString key;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const wxUniChar c = text[i].c;
        switch (state)
        {
        case 0:
        case 2:
        case 3:
        case 5:
        {
            // Between tokens: only the plain space is skipped.
            static const char expected[] = {'"', 0, ':', '"', 0, ','};
            if (c == ' ')
                break;
            if (c != expected[state])
                return false;
            current.clear();
            openedByTypographic = text[i].typographic;
            state = state == 5 ? 0 : state + 1;
            break;
        }
        case 1:
        case 4:
            // The notation has no NUL: a string holding one is malformed, never cut.
            if (c == 0 || (c == '\\' && i + 1 < text.size() && text[i + 1].c == 0))
                return false;
            if (c == '\\')
            {
                if (++i == text.size())
                    return false;
                current += text[i].c;
            }
            else if (c == '"' && (!text[i].typographic || openedByTypographic))
            {
                if (state == 1)
                {
                    key = current;
                    state = 2;
                }
                else
                {
                    map[key] = current;
                    state = 5;
                }
            }
            else
                current += c;
            break;
        }
    }
    // A text that stops inside a pair keeps the pairs completed before it.
    return true;
}
