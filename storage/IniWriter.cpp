#include "storage/IniWriter.h"

IniWriter::IniWriter(wxTextOutputStream& out) : m_out(out) {}

void IniWriter::section(const wxString& name)
{
    m_out << (L"[" + name + L"]") << endl;
}

void IniWriter::parameter(const wxString& key, const wxString& value)
{
    m_out << (key + L"=" + value) << endl;
}

void IniWriter::parameter(const wxString& key, const char* value)
{
    parameter(key, wxString::FromUTF8(value));
}

void IniWriter::parameter(const wxString& key, const std::wstring& value)
{
    parameter(key, wxString(value));
}

void IniWriter::parameter(const wxString& key, bool value)
{
    parameter(key, wxString(value ? L"1" : L"0"));
}

void IniWriter::parameter(const wxString& key, int value)
{
    parameter(key, static_cast<int64_t>(value));
}

void IniWriter::parameter(const wxString& key, unsigned value)
{
    parameter(key, static_cast<uint64_t>(value));
}

void IniWriter::parameter(const wxString& key, int64_t value)
{
    parameter(key, wxString::FromAscii(std::to_string(value).c_str()));
}

void IniWriter::parameter(const wxString& key, uint64_t value)
{
    parameter(key, wxString::FromAscii(std::to_string(value).c_str()));
}

void IniWriter::parameter(const wxString& key, const std::vector<wxString>& values)
{
    wxString line;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            line += L",";
        line += values[i];
    }
    parameter(key, line);
}
