#include "desktop/ForeignFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "storage/FileUtils.h"

namespace {

// The file a path names once its symbolic links are followed; the path itself when
// nothing exists there yet (a link to a missing file gives its target's name).
std::string resolvedPath(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat info;
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(current.c_str(), target.data(), PATH_MAX);
        if (n <= 0)
            return std::string();
        const std::string link(target.data(), static_cast<size_t>(n));
        if (link[0] == '/')
            current = link;
        else
        {
            const size_t slash = current.rfind('/');
            current = slash == std::string::npos ? link : current.substr(0, slash + 1) + link;
        }
    }
    return std::string();  // a loop of links
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ForeignRead readForeignFile(const std::string& path, std::string& text, size_t maxBytes)
{
    text.clear();
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? ForeignRead::Missing : ForeignRead::Unreadable;
    if (!S_ISREG(info.st_mode))
        return ForeignRead::Unreadable;
    // O_NONBLOCK: the file may have become a FIFO since stat; fstat tells.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ForeignRead::Missing : ForeignRead::Unreadable;
    ForeignRead result = ForeignRead::Read;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > maxBytes)
        result = ForeignRead::Unreadable;
    char buffer[65536];
    while (result == ForeignRead::Read)
    {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = ForeignRead::Unreadable;
        else if (n == 0)
            break;
        else if (text.size() + static_cast<size_t>(n) > maxBytes)
            result = ForeignRead::Unreadable;  // grew while being read
        else
            text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    if (result != ForeignRead::Read)
        text.clear();
    return result;
}

bool replaceForeignFile(const std::string& path, const std::string& text, unsigned newMode)
{
    const std::string target = resolvedPath(path);
    if (target.empty())
        return false;
    struct stat info;
    mode_t mode = static_cast<mode_t>(newMode);
    if (::stat(target.c_str(), &info) == 0)
    {
        if (!S_ISREG(info.st_mode))
            return false;
        mode = info.st_mode & 07777;
    }
    else if (errno != ENOENT)
        return false;

    const std::string folder = folderOf(target);
    std::string temporary = target + ".varlo-XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    temporary = name.data();
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0)
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
