#include "storage/FileUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/thread.h>

namespace fs = boost::filesystem;

namespace {
// iconv descriptors are opened and closed inside each call; the mutex keeps the
// conversions of all threads one at a time.
wxMutex& s_charConvMutex()
{
    static wxMutex mutex;
    return mutex;
}

fs::path toPath(const wxString& path)
{
    std::string bytes;
    conv(bytes, path);
    return fs::path(bytes);
}

struct FileCloser
{
    void operator()(FILE* f) const
    {
        if (f)
            std::fclose(f);
    }
};
}  // namespace

int iwcstombs_alloc(std::string& out, const wxString& in)
{
    static_assert(wxUSE_UNICODE_WCHAR && sizeof(wchar_t) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "wxString must hold UCS-4LE code units");
    wxMutexLocker lock(s_charConvMutex());

    iconv_t cd = iconv_open("UTF-8", "UCS-4LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return -1;

    // The terminating zero goes through the converter too; UTF-8 never needs more
    // than four bytes per character, so an output as large as the input is enough.
    const wchar_t* wide = in.wc_str();
    size_t inLeft = 4 * (in.length() + 1);
    size_t outSize = inLeft;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[outSize]);
    if (!buffer)
    {
        iconv_close(cd);
        return -1;
    }
    char* inPtr = const_cast<char*>(reinterpret_cast<const char*>(wide));
    char* outPtr = buffer.get();
    size_t outLeft = outSize;
    size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1))
        return -1;

    const size_t written = outSize - outLeft;
    const void* zero = std::memchr(buffer.get(), 0, written);
    out.assign(buffer.get(), zero ? static_cast<const char*>(zero) - buffer.get() : written);
    return 0;
}

void conv(std::string& out, const wxString& in)
{
    if (iwcstombs_alloc(out, in) == 0)
        return;
    out.clear();
    out.reserve(in.length());
    for (wxString::const_iterator it = in.begin(); it != in.end(); ++it)
        out.push_back(static_cast<char>(static_cast<wxUniChar>(*it).GetValue() & 0xFF));
}

wxString convFileName(const wxString& name)
{
    std::string bytes;
    conv(bytes, name);
    return wxString::FromUTF8(bytes.data(), bytes.size());
}

std::string char2hex(char c)
{
    static const char digits[] = "0123456789abcdef";
    const unsigned char byte = static_cast<unsigned char>(c);
    return std::string{digits[byte >> 4], digits[byte & 0x0F]};
}

std::string urlencode(const std::string& s)
{
    std::string out;
    out.reserve(s.size() * 3);
    for (char c : s)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        const bool kept = alnum || (byte != 0 && std::strchr("~!*()'/\\.", byte) != nullptr);
        if (kept)
            out.push_back(c);
        else
            out += "%" + char2hex(c);
    }
    return out;
}

wxString getUrlFromFile(const std::string& path)
{
    return wxString::Format("file://%s", wxString::FromUTF8(urlencode(path)));
}

bool fileExist(const wxString& path)
{
    boost::system::error_code ec;
    return fs::exists(toPath(path), ec) && !ec;
}

int openRegularFile(const wxString& path)
{
    std::string name;
    conv(name, path);
    struct stat info;
    if (name.empty() || ::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    // The path may name a FIFO by now: O_NONBLOCK keeps open from waiting for a
    // writer, fstat tells what was opened.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool dirExist(const wxString& path)
{
    return fileExist(path);
}

uint64_t fileSize(const wxString& path)
{
    if (!fileExist(path))
        return UINT64_MAX;
    boost::system::error_code ec;
    const uintmax_t size = fs::file_size(toPath(path), ec);
    if (ec)
        return UINT64_MAX;
    return size;
}

bool fileRemove(const wxString& path)
{
    boost::system::error_code ec;
    const bool removed = fs::remove(toPath(path), ec);
    return removed && !ec;
}

unsigned long fileRemoveAll(const wxString& path)
{
    boost::system::error_code ec;
    const uintmax_t count = fs::remove_all(toPath(path), ec);
    if (ec)
        return 0;
    return count;
}

bool fileRename(const wxString& from, const wxString& to, bool overwrite)
{
    const fs::path source = toPath(from);
    const fs::path target = toPath(to);
    boost::system::error_code ec;
    // status() reports a missing path as file_not_found (with ec set); only
    // status_error is a real failure.
    const fs::file_type sourceType = fs::status(source, ec).type();
    if (sourceType == fs::status_error)
        return false;
    if (sourceType == fs::file_not_found)
        return true;
    const fs::file_type targetType = fs::status(target, ec).type();
    if (targetType == fs::status_error)
        return false;
    if (targetType != fs::file_not_found)
    {
        if (!overwrite)
            return false;
        // Renaming a file onto itself (or onto a hard link of it) is already done;
        // removing the target first would destroy the only copy.
        const bool same = fs::equivalent(source, target, ec);
        if (ec)
            return false;
        if (same)
            return true;
        if (!fs::remove(target, ec) || ec)
            return false;
    }
    fs::rename(source, target, ec);
    return !ec;
}

bool createDirectory(const wxString& path)
{
    // Without the trailing separators: create_directories() would report "created"
    // for an existing folder written "folder/".
    fs::path folder = toPath(path);
    while (folder.has_parent_path() && folder.filename_is_dot())
        folder = folder.parent_path();
    boost::system::error_code ec;
    const bool created = fs::create_directories(folder, ec);
    return created && !ec;
}

bool removePathLeaf(const wxString& path, wxString& out)
{
    const size_t slash = path.rfind('/');
    out = slash == wxString::npos ? wxString() : path.substr(0, slash);
    return true;
}

bool getTempFileName(wxString& out)
{
    wxLogNull quiet;  // a failure is our caller's business, not a message box
    out = wxFileName::CreateTempFileName(wxFileName::GetTempDir() + "/DLT");
    return true;
}

bool fileGetContents(const wxString& path, char* buffer)
{
    std::string name;
    conv(name, path);
    std::unique_ptr<FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
    if (!file)
        return false;
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0)
        return false;
    const size_t length = static_cast<size_t>(info.st_size);
    return length == 0 || std::fread(buffer, 1, length, file.get()) == length;
}

bool filePutContents(const wxString& path, const char* data, int length)
{
    std::string name;
    conv(name, path);
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file)
        return false;
    bool ok = length >= 0;
    if (ok && length > 0)
        ok = std::fwrite(data, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    // Buffered bytes reach the disk at close: a full disk shows up here.
    if (std::fclose(file) != 0)
        ok = false;
    return ok;
}

bool fileSync(const wxString& path)
{
    std::string name;
    conv(name, path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int rc;
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

namespace varlo {
void* memmem(const void* haystack, unsigned long haystackLength, const void* needle, unsigned long needleLength)
{
    if (haystackLength == 0 || needleLength == 0 || needleLength > haystackLength)
        return nullptr;
    const unsigned char* start = static_cast<const unsigned char*>(haystack);
    const unsigned char* sought = static_cast<const unsigned char*>(needle);
    const unsigned long lastStart = haystackLength - needleLength;
    for (unsigned long i = 0; i <= lastStart; ++i)
    {
        const void* found = std::memchr(start + i, sought[0], lastStart - i + 1);
        if (!found)
            return nullptr;
        i = static_cast<const unsigned char*>(found) - start;
        if (std::memcmp(start + i, sought, needleLength) == 0)
            return const_cast<unsigned char*>(start + i);
    }
    return nullptr;
}
}  // namespace varlo

wxString percentEncodeSegment(const wxString& text, const std::string& keptPunctuation)
{
    static const char digits[] = "0123456789ABCDEF";
    // conv() gives a C string, which would end at a NUL and drop the rest of the
    // segment: each NUL is kept between the converted pieces around it.
    std::string utf8;
    for (size_t from = 0;;)
    {
        const size_t nul = text.find(wxUniChar(0), from);
        std::string piece;
        conv(piece, text.substr(from, nul == wxString::npos ? wxString::npos : nul - from));
        utf8 += piece;
        if (nul == wxString::npos)
            break;
        utf8 += '\0';
        from = nul + 1;
    }
    std::string out;
    for (unsigned char c : utf8)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || (c != 0 && keptPunctuation.find(static_cast<char>(c)) != std::string::npos))
        {
            out += static_cast<char>(c);
        }
        else
        {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return wxString::FromAscii(out.c_str());
}

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void appendUtf8(std::string& out, unsigned code)
{
    if (code < 0x80)
        out += static_cast<char>(code);
    else if (code < 0x800)
    {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
