#include "download/ContentDecoder.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <zlib.h>

#include "storage/Trim.h"

struct ContentDecoder::Stream
{
    z_stream z{};
    bool open = false;
    ~Stream()
    {
        if (open)
            inflateEnd(&z);
    }
};

namespace {

std::string lowerTrimmed(const std::string& text)
{
    std::string token = trim(text);
    for (char& c : token)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return token;
}

// The two bytes of a zlib header (RFC 1950): deflate method, a window of at
// most 32 KiB, and the check bits.
bool isZlibHeader(unsigned char first, unsigned char second)
{
    return (first & 0x0F) == 8 && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

constexpr unsigned char kGzipMagic = 0x1F;

}  // namespace

ContentDecoder::Coding ContentDecoder::codingOf(const std::string& contentEncoding)
{
    std::vector<std::string> codings;
    std::size_t start = 0;
    while (start <= contentEncoding.size())
    {
        std::size_t comma = contentEncoding.find(',', start);
        if (comma == std::string::npos)
            comma = contentEncoding.size();
        const std::string token = lowerTrimmed(contentEncoding.substr(start, comma - start));
        if (!token.empty() && token != "identity")
            codings.push_back(token);
        start = comma + 1;
    }
    if (codings.empty())
        return Coding::Identity;
    if (codings.size() > 1)
        return Coding::Unknown;
    if (codings[0] == "gzip" || codings[0] == "x-gzip")
        return Coding::Gzip;
    if (codings[0] == "deflate")
        return Coding::Deflate;
    return Coding::Unknown;
}

ContentDecoder::ContentDecoder(Coding coding) : m_coding(coding), m_stream(new Stream), m_output(new char[kOutputBytes])
{}

ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::fail(const char* reason)
{
    m_damaged = true;
    m_reason = reason ? reason : "données compressées illisibles";
    return false;
}

// Opens the inflater once the start of the data tells how: false when it cannot.
bool ContentDecoder::start(const unsigned char* data, std::size_t size)
{
    int windowBits = 16 + MAX_WBITS;  // gzip only
    if (m_coding == Coding::Deflate)
        windowBits = size >= 2 && isZlibHeader(data[0], data[1]) ? MAX_WBITS : -MAX_WBITS;
    if (inflateInit2(&m_stream->z, windowBits) != Z_OK)
        return fail(m_stream->z.msg);
    m_stream->open = true;
    return true;
}

bool ContentDecoder::feed(const char* data, std::size_t size, const Output& output)
{
    if (m_damaged)
        return false;
    if (m_coding == Coding::Identity)
        return size == 0 || output(data, size);
    if (m_coding == Coding::Unknown)
        return fail("codage inconnu");
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    if (!m_stream->open)
    {
        if (m_coding == Coding::Gzip)
            return size == 0 || (start(in, size) && inflateSome(in, size, output));
        // Deflate: the first two bytes tell a zlib header from raw data.
        if (m_lead.size() + size < 2)
        {
            m_lead.append(data, size);
            return true;
        }
        const std::string lead = m_lead;
        m_lead.clear();
        const unsigned char head[2] = {lead.empty() ? in[0] : static_cast<unsigned char>(lead[0]),
                                       lead.empty() ? in[1] : in[0]};
        if (!start(head, 2))
            return false;
        if (!lead.empty() && !inflateSome(reinterpret_cast<const unsigned char*>(lead.data()), lead.size(), output))
            return false;
    }
    return inflateSome(in, size, output);
}

bool ContentDecoder::inflateSome(const unsigned char* in, std::size_t size, const Output& output)
{
    z_stream& z = m_stream->z;
    while (size > 0)
    {
        if (m_finished)
        {
            // Another gzip member may follow; anything else after the end is not the file's.
            if (m_coding != Coding::Gzip || m_ignoreRest || in[0] != kGzipMagic)
            {
                m_ignoreRest = true;
                return true;
            }
            if (inflateReset(&z) != Z_OK)
                return fail(z.msg);
            m_finished = false;
        }
        const std::size_t piece = std::min<std::size_t>(size, 1u << 30);
        z.next_in = const_cast<Bytef*>(in);
        z.avail_in = static_cast<uInt>(piece);
        int status;
        do
        {
            z.next_out = reinterpret_cast<Bytef*>(m_output.get());
            z.avail_out = static_cast<uInt>(kOutputBytes);
            status = inflate(&z, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                return fail(z.msg);
            const std::size_t produced = kOutputBytes - z.avail_out;
            if (produced > 0 && !output(m_output.get(), produced))
                return false;
        } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
        const std::size_t used = piece - z.avail_in;
        in += used;
        size -= used;
        if (status == Z_STREAM_END)
            m_finished = true;
        else if (used < piece && status == Z_BUF_ERROR)
            return fail(z.msg);  // no progress with input left
        else if (size > 0 && used == 0)
            return fail(z.msg);
    }
    return true;
}
