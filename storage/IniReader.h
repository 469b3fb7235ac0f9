#pragma once

#include <wx/stream.h>
#include <wx/string.h>

// Callbacks of IniReader; each file format derives its own listener.
class IniListener
{
public:
    virtual ~IniListener() = default;
    virtual void section(const wxString& name);
    virtual void parameter(const wxString& key, const wxString& value);
    // Called once at the end with the number of lines read.
    virtual void end(int lines);
};

// Reads the INI dialect of every file of the program, line by line, and reports
// sections and key/value pairs to a listener. Never fails: a line that fits no
// rule is skipped. Text is UTF-8 unless a byte-order mark says otherwise.
class IniReader
{
public:
    explicit IniReader(wxInputStream& in);
    void read(IniListener* listener);

private:
    wxInputStream& m_in;
};
