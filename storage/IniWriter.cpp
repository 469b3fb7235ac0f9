#include "storage/IniWriter.h"

IniWriter::IniWriter(wxTextOutputStream& out) : m_out(out) {}

void IniWriter::section(const wxString& name)
{
    m_out << ("[" + name + "]") << endl;
}

void IniWriter::parameter(const wxString& key, const wxString& value)
{
    m_out << (key + "=" + value) << endl;
}

void IniWriter::parameter(const wxString& key, const char* value)
{
    parameter(key, wxString(value));
}

void IniWriter::parameter(const wxString& key, const std::wstring& value)
{
    parameter(key, wxString(value));
}

void IniWriter::parameter(const wxString& key, bool value)
{
    parameter(key, wxString(value ? "1" : "0"));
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
    parameter(key, wxString(std::to_string(value)));
}

void IniWriter::parameter(const wxString& key, uint64_t value)
{
    parameter(key, wxString(std::to_string(value)));
}

void IniWriter::parameter(const wxString& key, const std::vector<wxString>& values)
{
    wxString line;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            line += ",";
        line += values[i];
    }
    parameter(key, line);
}
