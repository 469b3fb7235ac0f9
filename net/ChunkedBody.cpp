#include "net/ChunkedBody.h"

#include <algorithm>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "1a2b[;extension][ spaces]": the size; false for anything else or above 2^60.
bool parseChunkSize(const std::string& line, uint64_t& size)
{
    std::size_t i = 0;
    uint64_t value = 0;
    while (i < line.size() && hexDigit(line[i]) >= 0)
    {
        if (value >> 56)
            return false;
        value = value * 16 + static_cast<uint64_t>(hexDigit(line[i]));
        ++i;
    }
    if (i == 0)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < line.size() && line[i] != ';')
        return false;
    size = value;
    return true;
}

}  // namespace

void ChunkedBody::lineDone()
{
    std::string line;
    line.swap(m_line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    switch (m_state)
    {
    case State::Size:
        if (!parseChunkSize(line, m_left))
            m_state = State::Bad;
        else
            m_state = m_left == 0 ? State::Trailer : State::Data;
        break;
    case State::DataEnd:
        m_state = line.empty() ? State::Size : State::Bad;
        break;
    case State::Trailer:
        if (line.empty())
            m_state = State::Done;
        break;
    default:
        break;
    }
}

std::size_t ChunkedBody::feed(const char* data, std::size_t size, const Out& out)
{
    std::size_t used = 0;
    m_stopped = false;
    while (used < size && m_state != State::Done && m_state != State::Bad)
    {
        if (m_state == State::Data)
        {
            const std::size_t run = static_cast<std::size_t>(std::min<uint64_t>(m_left, size - used));
            if (!out(data + used, run))
            {
                m_stopped = true;
                return used;
            }
            used += run;
            m_left -= run;
            m_decoded += run;
            if (m_left == 0)
                m_state = State::DataEnd;
            continue;
        }
        const char c = data[used++];
        if (m_state == State::Trailer && ++m_trailerBytes > kTrailerLimit)
        {
            m_state = State::Bad;
            break;
        }
        if (c == '\n')
        {
            lineDone();
            continue;
        }
        if (m_line.size() >= kLineLimit)
        {
            m_state = State::Bad;
            break;
        }
        m_line += c;
    }
    return used;
}
