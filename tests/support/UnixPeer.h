#pragma once

#include <cstdint>
#include <string>

// A peer of our own on a Unix socket (the hand-over channel): raw bytes out, the
// other end's bytes in. For tests that play a well-behaved or a hostile second launch.
class UnixPeer
{
public:
    explicit UnixPeer(const std::string& path);
    ~UnixPeer();
    UnixPeer(const UnixPeer&) = delete;
    UnixPeer& operator=(const UnixPeer&) = delete;

    // Sends as much as the other end takes; false once it has closed the connection.
    bool send(const std::string& bytes);
    // The next byte the other end sends within the time; -1 when none.
    int answer(int timeoutMs);
    // True when the other end closes within the time (what it sent before is skipped).
    bool closedWithin(int timeoutMs);

    bool connected = false;

private:
    int m_fd = -1;
};

// One frame of the hand-over channel: a 4-byte big-endian length, then the text.
// `announced` lets a test lie about the length.
std::string handOverFrame(const std::string& text, uint32_t announced);
std::string handOverFrame(const std::string& text);
