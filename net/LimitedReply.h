#pragma once

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

// Holds the text of a small answer (a status reply, an update check, a
// signature) as it arrives.
class LimitedReplyBuffer : public std::streambuf
{
public:
    explicit LimitedReplyBuffer(std::size_t limit) : m_limit(limit) {}
    const std::string& text() const { return m_text; }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (m_text.size() >= m_limit)
            return traits_type::eof();
        m_text.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        const std::size_t taken = std::min(m_limit - m_text.size(), static_cast<std::size_t>(count));
        m_text.append(data, taken);
        return static_cast<std::streamsize>(taken);
    }

private:
    std::size_t m_limit;
    std::string m_text;
};

// An answer kept in memory up to a bound: past it the stream fails, and the
// fetch with it, so that a server that never stops talking cannot fill the memory.
class LimitedReply : private LimitedReplyBuffer, public std::ostream
{
public:
    static const std::size_t kDefaultLimit = 1024 * 1024;

    explicit LimitedReply(std::size_t limit = kDefaultLimit)
        : LimitedReplyBuffer(limit), std::ostream(static_cast<LimitedReplyBuffer*>(this))
    {}
    const std::string& str() const { return text(); }
};
