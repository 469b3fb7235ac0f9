#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// Undoes the Content-Encoding of an answer's body on its way to the part file,
// piece by piece, in bounded memory: gzip (also several members end to end) and
// deflate (zlib-wrapped, or raw as some servers send it). The part file then
// holds the file itself, never its compressed form.
class ContentDecoder
{
public:
    enum class Coding
    {
        Identity,  // no header, empty, or "identity"
        Gzip,      // "gzip", "x-gzip"
        Deflate,   // "deflate"
        Unknown,   // anything else, or more than one coding
    };
    // The coding named by a Content-Encoding value (a list of tokens, any case).
    static Coding codingOf(const std::string& contentEncoding);

    // Receives decoded bytes, at most kOutputBytes at a time; false stops decoding.
    using Output = std::function<bool(const char* data, std::size_t size)>;
    static constexpr std::size_t kOutputBytes = 64 * 1024;

    explicit ContentDecoder(Coding coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Decodes a piece of the encoded body. False when the output refused bytes or
    // the data is damaged (see damaged()). Bytes after the end of the encoded
    // stream are ignored.
    bool feed(const char* data, std::size_t size, const Output& output);
    // The encoded stream ended with its own check (gzip's CRC and length, zlib's Adler-32).
    bool finished() const { return m_finished; }
    bool damaged() const { return m_damaged; }
    // zlib's words for the damage.
    const std::string& reason() const { return m_reason; }

private:
    struct Stream;
    bool start(const unsigned char* data, std::size_t size);
    bool inflateSome(const unsigned char* in, std::size_t size, const Output& output);
    bool fail(const char* reason);

    Coding m_coding;
    std::unique_ptr<Stream> m_stream;
    std::unique_ptr<char[]> m_output;
    // Deflate: the first two bytes decide between the zlib wrapper and raw data.
    std::string m_lead;
    bool m_finished = false;
    bool m_ignoreRest = false;
    bool m_damaged = false;
    std::string m_reason;
};
