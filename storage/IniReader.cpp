#include "storage/IniReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "storage/Trim.h"

void IniListener::section(const wxString&) {}
void IniListener::parameter(const wxString&, const wxString&) {}
void IniListener::end(int) {}

namespace {
const wchar_t* const kBlanks = L" \t\r\n\v\f";
const wchar_t kReplacement = 0xFFFD;
const wchar_t kByteOrderMark = 0xFEFF;
// Reading stops at this many consecutive empty lines plus one.
const int kMaxEmptyRun = 100;

enum class Encoding
{
    Utf8,
    Utf16LE,
    Utf16BE,
    Utf32LE,
    Utf32BE,
};

bool isSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool decodeUtf8(const std::string& bytes, std::wstring& out)
{
    out.clear();
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size())
    {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80)
        {
            out.push_back(lead);
            ++i;
            continue;
        }
        int extra;
        uint32_t code;
        uint32_t minimum;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        else
            return false;
        if (bytes.size() - i <= static_cast<size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || isSurrogate(code))
            return false;
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return true;
}

// Splits the raw stream into lines (LF, CR or CR LF) and decodes each one. At
// most maxBytes of the stream are read, and no more than IniReader::kMaxLineBytes
// of a line are kept.
class LineSource
{
public:
    LineSource(wxInputStream& in, uint64_t maxBytes) : m_in(in), m_budget(maxBytes) { detectEncoding(); }

    // False at the end of the stream when no further line starts. A line longer
    // than the bound is read to its end but not kept: overlong tells.
    bool readLine(std::wstring& line, bool& overlong)
    {
        line.clear();
        m_bytes.clear();
        overlong = false;
        bool started = false;
        size_t lineBytes = 0;
        uint32_t unit = 0;
        while (nextUnit(unit))
        {
            if (m_afterCR)
            {
                m_afterCR = false;
                if (unit == '\n')
                    continue;
            }
            started = true;
            if (unit == '\n' || unit == '\r')
            {
                m_afterCR = unit == '\r';
                break;
            }
            lineBytes += m_unitSize;
            if (lineBytes > IniReader::kMaxLineBytes)
            {
                overlong = true;
                continue;
            }
            append(unit);
        }
        if (m_truncatedUnit)
        {
            // Bytes at the end that do not make a whole code unit.
            m_truncatedUnit = false;
            started = true;
            appendCode(kReplacement);
        }
        if (!started)
            return false;
        finishLine(line);
        if (overlong)
            line.clear();
        return true;
    }

    // True when the stream held more than the bytes allowed.
    bool exceeded() const { return m_exceeded; }

private:
    void detectEncoding()
    {
        while (m_length < 4 && fill())
        {}
        const unsigned char* b = m_buffer;
        if (m_length >= 4 && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
            setEncoding(Encoding::Utf32LE, 4);
        else if (m_length >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
            setEncoding(Encoding::Utf32BE, 4);
        else if (m_length >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
            setEncoding(Encoding::Utf8, 3);
        else if (m_length >= 2 && b[0] == 0xFF && b[1] == 0xFE)
            setEncoding(Encoding::Utf16LE, 2);
        else if (m_length >= 2 && b[0] == 0xFE && b[1] == 0xFF)
            setEncoding(Encoding::Utf16BE, 2);
    }

    void setEncoding(Encoding encoding, size_t bomLength)
    {
        m_encoding = encoding;
        m_position = bomLength;
        m_unitSize = (encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE) ? 2
                     : (encoding == Encoding::Utf8)                                   ? 1
                                                                                      : 4;
    }

    // Appends what the stream gives to the buffered bytes; false at its end.
    bool fill()
    {
        if (m_ended)
            return false;
        if (m_position > 0)
        {
            for (size_t i = m_position; i < m_length; ++i)
                m_buffer[i - m_position] = m_buffer[i];
            m_length -= m_position;
            m_position = 0;
        }
        if (m_budget == 0)
        {
            // One byte more than allowed tells whether the stream went on.
            unsigned char probe;
            m_in.Read(&probe, 1);
            m_exceeded = m_in.LastRead() > 0;
            m_ended = true;
            return false;
        }
        m_in.Read(m_buffer + m_length, std::min<uint64_t>(sizeof(m_buffer) - m_length, m_budget));
        const size_t got = m_in.LastRead();
        m_length += got;
        m_budget -= got;
        if (got == 0)
            m_ended = true;
        return got > 0;
    }

    bool nextUnit(uint32_t& unit)
    {
        while (m_length - m_position < m_unitSize)
        {
            if (!fill())
            {
                if (m_length > m_position)
                {
                    m_truncatedUnit = true;
                    m_position = m_length;
                }
                return false;
            }
        }
        const unsigned char* b = m_buffer + m_position;
        m_position += m_unitSize;
        switch (m_encoding)
        {
        case Encoding::Utf8:
            unit = b[0];
            break;
        case Encoding::Utf16LE:
            unit = b[0] | (b[1] << 8);
            break;
        case Encoding::Utf16BE:
            unit = (b[0] << 8) | b[1];
            break;
        case Encoding::Utf32LE:
            unit = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
            break;
        case Encoding::Utf32BE:
            unit = (static_cast<uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
            break;
        }
        return true;
    }

    void append(uint32_t unit)
    {
        switch (m_encoding)
        {
        case Encoding::Utf8:
            m_bytes.push_back(static_cast<char>(unit));
            break;
        case Encoding::Utf16LE:
        case Encoding::Utf16BE:
            if (m_highSurrogate != 0)
            {
                const uint32_t high = m_highSurrogate;
                m_highSurrogate = 0;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                {
                    appendCode(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                    break;
                }
                appendCode(kReplacement);
            }
            if (unit >= 0xD800 && unit <= 0xDBFF)
                m_highSurrogate = unit;
            else
                appendCode(isSurrogate(unit) ? kReplacement : unit);
            break;
        case Encoding::Utf32LE:
        case Encoding::Utf32BE:
            appendCode(unit > 0x10FFFF || isSurrogate(unit) ? kReplacement : unit);
            break;
        }
    }

    // Wide encodings only: UTF-8 lines are decoded as a whole in finishLine().
    void appendCode(uint32_t code) { m_wide.push_back(static_cast<wchar_t>(code)); }

    void finishLine(std::wstring& line)
    {
        if (m_encoding == Encoding::Utf8)
        {
            // A line that is not valid UTF-8 is taken as ISO-8859-1, one character
            // per byte, so that nothing is lost and every byte sequence is readable.
            if (!decodeUtf8(m_bytes, line))
                line.assign(reinterpret_cast<const unsigned char*>(m_bytes.data()),
                            reinterpret_cast<const unsigned char*>(m_bytes.data()) + m_bytes.size());
            return;
        }
        if (m_highSurrogate != 0)
        {
            m_highSurrogate = 0;
            m_wide.push_back(kReplacement);
        }
        line.swap(m_wide);
        m_wide.clear();
    }

    wxInputStream& m_in;
    uint64_t m_budget;
    bool m_exceeded = false;
    unsigned char m_buffer[4096];
    size_t m_length = 0;
    size_t m_position = 0;
    bool m_ended = false;
    Encoding m_encoding = Encoding::Utf8;
    size_t m_unitSize = 1;
    bool m_afterCR = false;
    bool m_truncatedUnit = false;
    uint32_t m_highSurrogate = 0;
    std::string m_bytes;
    std::wstring m_wide;
};

}  // namespace

IniReader::IniReader(wxInputStream& in, uint64_t maxBytes) : m_in(in), m_maxBytes(maxBytes) {}

void IniReader::read(IniListener* listener)
{
    LineSource source(m_in, m_maxBytes);
    int lines = 0;
    int emptyRun = 0;
    bool overlong = false;
    m_complete = true;
    m_skipped = 0;
    std::wstring line;
    while (source.readLine(line, overlong))
    {
        // The count stops at INT_MAX rather than overflow (a file of 2^31 lines).
        if (lines < INT_MAX)
            ++lines;
        if (overlong)
        {
            m_complete = false;
            ++m_skipped;
            emptyRun = 0;
            continue;
        }
        if (!line.empty() && line[0] == kByteOrderMark)
            line.erase(0, 1);
        if (line.empty())
        {
            if (++emptyRun > kMaxEmptyRun)
            {
                ++m_skipped;  // the rest is not read
                break;
            }
            continue;
        }
        emptyRun = 0;

        if (line[0] == L'[')
        {
            const size_t close = line.find(L']');
            if (close != std::wstring::npos)
                listener->section(wxString(line.substr(1, close - 1)));
            else
                ++m_skipped;
            continue;
        }
        const size_t first = line.find_first_not_of(kBlanks);
        if (first != std::wstring::npos && line[first] == L';')
            continue;
        const size_t equals = line.find(L'=');
        if (equals == std::wstring::npos)
        {
            ++m_skipped;
            continue;
        }
        listener->parameter(wxString(trim(line.substr(0, equals))), wxString(trim(line.substr(equals + 1))));
    }
    if (source.exceeded())
        m_complete = false;
    listener->end(lines);
}
