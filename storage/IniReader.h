#pragma once

#include <cstddef>
#include <cstdint>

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
// Memory stays bounded whatever the input: a line longer than kMaxLineBytes is
// skipped like any line that fits no rule, and at most maxBytes are read.
class IniReader
{
public:
    // Far above any line this program or the store writes (an address, a few
    // kilobytes of metadata), small enough to hold a line in memory.
    static constexpr size_t kMaxLineBytes = 1024 * 1024;

    // The stream stays the caller's and must outlive the reader.
    explicit IniReader(wxInputStream& in, uint64_t maxBytes = UINT64_MAX);
    // Reads from the current position to the end of the stream, or to maxBytes.
    void read(IniListener* listener);
    // After read(): false when a line was skipped for its length or the stream
    // went on past maxBytes.
    bool complete() const { return m_complete; }
    // After read(): lines that fit no rule (neither a section, a key, a comment nor
    // empty), overlong lines included. A file this program wrote has none.
    unsigned skippedLines() const { return m_skipped; }

private:
    wxInputStream& m_in;
    uint64_t m_maxBytes;
    bool m_complete = true;
    unsigned m_skipped = 0;
};
