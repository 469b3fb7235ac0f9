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
    // Called once at the end with the number of lines read (a line end just
    // before the end of the stream does not start a further line).
    virtual void end(int lines);
};

// Reads the INI dialect of every file of the program, line by line, and reports
// sections and key/value pairs to a listener. Never fails: a line that fits no
// rule is skipped. Text is UTF-8 unless a byte-order mark says UTF-16 or UTF-32
// (either byte order); a UTF-8 line with invalid bytes is read as ISO-8859-1, and
// invalid UTF-16/32 code units become U+FFFD. Lines end with LF, CR or CR LF.
class IniReader
{
public:
    // The stream stays the caller's and must outlive the reader.
    explicit IniReader(wxInputStream& in);
    // Reads from the current position to the end of the stream.
    void read(IniListener* listener);

private:
    wxInputStream& m_in;
};
