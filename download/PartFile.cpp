#include "download/PartFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// One write system call per MiB received.
constexpr size_t kFileBufferSize = 1 << 20;

}  // namespace

PartFile::~PartFile()
{
    close();
}

bool PartFile::open(const std::string& path, bool append)
{
    discard();
    m_failed = false;
    m_error = 0;
    m_used = 0;
    m_onDisk = 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    m_fd = ::open(path.c_str(), flags, 0666);
    if (m_fd < 0)
    {
        m_error = errno;
        return false;
    }
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        // A device or other non-regular file may stand here (a link to /dev/full in tests):
        // its size means nothing, the writes will tell.
        m_onDisk = 0;
    }
    else
        m_onDisk = static_cast<uint64_t>(info.st_size);
    if (!m_buffer)
        m_buffer.reset(new char[kFileBufferSize]);
    return true;
}

void PartFile::fail(int error)
{
    if (!m_failed)
        m_error = error;
    m_failed = true;
}

bool PartFile::writeAll(const char* data, size_t size)
{
    while (size > 0)
    {
        ssize_t written = ::write(m_fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        m_onDisk += static_cast<uint64_t>(written);
    }
    return true;
}

bool PartFile::flush()
{
    if (m_failed || m_fd < 0)
        return false;
    size_t used = m_used;
    m_used = 0;
    return writeAll(m_buffer.get(), used);
}

bool PartFile::write(const char* data, size_t size)
{
    if (m_failed || m_fd < 0)
        return false;
    if (m_used + size > kFileBufferSize && !flush())
        return false;
    if (size >= kFileBufferSize)
        return writeAll(data, size);
    std::memcpy(m_buffer.get() + m_used, data, size);
    m_used += size;
    return true;
}

bool PartFile::truncate()
{
    if (m_fd < 0 || m_failed)
        return false;
    m_used = 0;
    if (::ftruncate(m_fd, 0) != 0)
    {
        fail(errno);
        return false;
    }
    m_onDisk = 0;
    return true;
}

bool PartFile::close()
{
    if (m_fd < 0)
        return !m_failed;
    bool ok = flush();
    if (::close(m_fd) != 0)
    {
        fail(errno);
        ok = false;
    }
    m_fd = -1;
    return ok;
}

void PartFile::discard()
{
    m_used = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
