#include "storage/IniWriter.h"

IniWriter::IniWriter(std::string& buffer) : m_buffer(buffer) {}

void IniWriter::appendText(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    m_buffer.append(utf8.data(), utf8.length());
}

void IniWriter::begin(const char* key)
{
    m_buffer.append(key);
    m_buffer.push_back('=');
}

void IniWriter::section(const wxString& name)
{
    m_buffer.push_back('[');
    appendText(name);
    m_buffer.append("]\n");
}

void IniWriter::section(unsigned index)
{
    m_buffer.push_back('[');
    m_buffer.append(std::to_string(index));
    m_buffer.append("]\n");
}

void IniWriter::parameter(const char* key, const wxString& value)
{
    begin(key);
    appendText(value);
    m_buffer.push_back('\n');
}

void IniWriter::parameter(const char* key, const char* value)
{
    begin(key);
    m_buffer.append(value);
    m_buffer.push_back('\n');
}

void IniWriter::parameter(const char* key, const std::wstring& value)
{
    parameter(key, wxString(value));
}

void IniWriter::parameter(const char* key, bool value)
{
    parameter(key, value ? "1" : "0");
}

void IniWriter::parameter(const char* key, int value)
{
    parameter(key, static_cast<int64_t>(value));
}

void IniWriter::parameter(const char* key, unsigned value)
{
    parameter(key, static_cast<uint64_t>(value));
}

void IniWriter::parameter(const char* key, int64_t value)
{
    parameter(key, std::to_string(value).c_str());
}

void IniWriter::parameter(const char* key, uint64_t value)
{
    parameter(key, std::to_string(value).c_str());
}

void IniWriter::parameter(const char* key, const std::vector<wxString>& values)
{
    begin(key);
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            m_buffer.push_back(',');
        appendText(values[i]);
    }
    m_buffer.push_back('\n');
}

void IniWriter::lines(const std::string& text)
{
    m_buffer.append(text);
}
