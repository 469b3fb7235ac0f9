#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Undoes "Transfer-Encoding: chunked": chunk-size lines (hexadecimal, extensions
// ignored), the chunks' data, the last chunk and its trailer lines. Lines are
// bounded, so that a server cannot make the client hold an endless line.
class ChunkedBody
{
public:
    enum class State
    {
        Size,     // reading a chunk-size line
        Data,     // inside a chunk
        DataEnd,  // the line end after a chunk's data
        Trailer,  // the lines after the last chunk
        Done,     // the body ended; bytes after it are not the body's
        Bad,      // not chunked framing: the body cannot be trusted
    };
    // Receives decoded bytes; false stops the decoding (feed returns what it used).
    using Out = std::function<bool(const char* data, std::size_t size)>;

    static constexpr std::size_t kLineLimit = 4096;
    static constexpr std::size_t kTrailerLimit = 64 * 1024;

    // Decodes from data; returns the count of bytes used. Stops at Done, Bad, or
    // when out refuses (stopped() is then true).
    std::size_t feed(const char* data, std::size_t size, const Out& out);
    State state() const { return m_state; }
    bool done() const { return m_state == State::Done; }
    bool bad() const { return m_state == State::Bad; }
    bool stopped() const { return m_stopped; }
    // Data bytes left in the chunk being read (0 outside a chunk's data).
    uint64_t dataLeft() const { return m_state == State::Data ? m_left : 0; }
    // Decoded bytes so far.
    uint64_t decoded() const { return m_decoded; }

private:
    // A whole line was collected (without its line end).
    void lineDone();

    State m_state = State::Size;
    std::string m_line;
    uint64_t m_left = 0;  // data bytes left in the current chunk
    std::size_t m_trailerBytes = 0;
    uint64_t m_decoded = 0;
    bool m_stopped = false;
};
