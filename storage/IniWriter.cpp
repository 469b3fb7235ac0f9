#include "storage/IniWriter.h"

IniWriter::IniWriter(wxTextOutputStream& out) : m_out(&out) {}

IniWriter::IniWriter(std::string& buffer) : m_buffer(&buffer) {}

void IniWriter::line(const wxString& text)
{
    if (m_buffer)
    {
        const wxScopedCharBuffer utf8 = text.utf8_str();
        m_buffer->append(utf8.data(), utf8.length());
        m_buffer->push_back('\n');
    }
    else
        *m_out << text << endl;
}

void IniWriter::section(const wxString& name)
{
    line(L"[" + name + L"]");
}

void IniWriter::parameter(const wxString& key, const wxString& value)
{
    line(key + L"=" + value);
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
