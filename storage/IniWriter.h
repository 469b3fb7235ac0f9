#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/txtstrm.h>

// Writes sections and "key=value" lines to a text stream; values are written unchanged.
class IniWriter
{
public:
    explicit IniWriter(wxTextOutputStream& out);
    // Appends the lines, in UTF-8, to a buffer that the caller writes out (long
    // files: no stream call per line).
    explicit IniWriter(std::string& buffer);

    void section(const wxString& name);
    void parameter(const wxString& key, const wxString& value);
    void parameter(const wxString& key, const char* value);
    void parameter(const wxString& key, const std::wstring& value);
    void parameter(const wxString& key, bool value);
    void parameter(const wxString& key, int value);
    void parameter(const wxString& key, unsigned value);
    void parameter(const wxString& key, int64_t value);
    void parameter(const wxString& key, uint64_t value);
    // "key=v1,v2,..."; an empty vector gives "key=".
    void parameter(const wxString& key, const std::vector<wxString>& values);
    // Keys written as literals: ASCII, taken as they are (no trip through the
    // locale's conversion for every line of a long list).
    template <class Value>
    void parameter(const char* key, const Value& value)
    {
        parameter(wxString::FromAscii(key), value);
    }

private:
    void line(const wxString& text);

    wxTextOutputStream* m_out = nullptr;
    std::string* m_buffer = nullptr;
};
