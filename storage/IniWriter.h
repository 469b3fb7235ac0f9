#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

// Appends sections and "key=value" lines, in UTF-8, to a buffer that the caller
// writes out; values are written unchanged. Keys are ASCII literals, taken as
// they are (a long list writes hundreds of thousands of them).
class IniWriter
{
public:
    explicit IniWriter(std::string& buffer);

    void section(const wxString& name);
    void section(unsigned index);
    void parameter(const char* key, const wxString& value);
    void parameter(const char* key, const char* value);
    void parameter(const char* key, const std::wstring& value);
    void parameter(const char* key, bool value);
    void parameter(const char* key, int value);
    void parameter(const char* key, unsigned value);
    void parameter(const char* key, int64_t value);
    void parameter(const char* key, uint64_t value);
    // "key=v1,v2,..."; an empty vector gives "key=".
    void parameter(const char* key, const std::vector<wxString>& values);
    // Lines another writer made, appended as they are.
    void lines(const std::string& text);

private:
    void begin(const char* key);
    void appendText(const wxString& text);

    std::string& m_buffer;
};
