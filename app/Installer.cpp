#include "app/Installer.h"

#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <boost/filesystem.hpp>
#include <sodium.h>
#include <zlib.h>

namespace fs = boost::filesystem;

namespace {

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// libarchive's account of its last failure; it may have no text at all (a cut or
// damaged stream), and then its error number, or a plain word, stands in.
std::string archiveError(archive* a)
{
    const char* text = archive_error_string(a);
    if (text && *text)
        return text;
    const int number = archive_errno(a);
    if (number > 0)
        return std::strerror(number);
    return "unreadable data";
}

// The package as gzip members end to end, each with its own CRC and length,
// inflated once without keeping the output (libarchive checks neither, and stops
// reading at the end of the tar stream, before the trailer).
bool gzipIsWhole(const std::string& package, std::string& why)
{
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return (why = "zlib could not start"), false;
    std::vector<unsigned char> out(64 * 1024);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(package.data()));
    z.avail_in = static_cast<uInt>(package.size());
    int status = Z_OK;
    while (status != Z_STREAM_END || z.avail_in > 0)
    {
        if (status == Z_STREAM_END && inflateReset(&z) != Z_OK)
            break;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        // Everything was given at once: no progress with input left means a cut stream.
        if (status == Z_OK && z.avail_in == 0 && z.avail_out > 0)
        {
            status = Z_BUF_ERROR;
            break;
        }
    }
    const std::string reason = z.msg ? z.msg : (status == Z_BUF_ERROR ? "cut short" : "unreadable data");
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return (why = "damaged package: " + reason), false;
    return true;
}

bool readWholeFile(const std::string& path, std::string& bytes, std::string& why)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return (why = "cannot open the package " + path), false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > Installer::kMaxPackageSize)
        return (why = "package too large or unreadable"), false;
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(&bytes[0], size))
        return (why = "cannot read the package"), false;
    return true;
}

// The components of a relative entry path, or false when it is absolute, empty
// or climbs with "..". "." components are dropped.
bool splitRelative(const std::string& path, std::vector<std::string>& parts)
{
    parts.clear();
    if (path.empty() || path[0] == '/')
        return false;
    std::size_t start = 0;
    while (start <= path.size())
    {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    return !parts.empty();
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
}

// The components of a path as written ("" and "." included), or false when it is absolute.
bool splitTarget(const std::string& target, std::deque<std::string>& parts)
{
    parts.clear();
    if (target.empty() || target[0] == '/')
        return false;
    std::size_t start = 0;
    while (start <= target.size())
    {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        parts.push_back(target.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool readLink(const std::string& path, std::string& target)
{
    std::vector<char> text(4096);
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0 || static_cast<std::size_t>(length) >= text.size())
        return false;
    target.assign(text.data(), static_cast<std::size_t>(length));
    return true;
}

// Follows a link target, read in the folder `at` (components below base, the
// package's top folder first), through what is unpacked under base: links met on
// the way are followed as the system would, and components not there yet are
// taken as written (the final check sees them once everything is unpacked). False
// when a step leaves the top folder, an absolute target is met, a file is used as
// a folder, links nest too deep, or (mustExist) a component is missing.
bool resolvesInside(const std::string& base, std::vector<std::string> at, const std::string& target, bool mustExist)
{
    std::deque<std::string> rest;
    if (!splitTarget(target, rest))
        return false;
    int linksFollowed = 0;
    while (!rest.empty())
    {
        const std::string part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            if (at.size() <= 1)
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        const std::string path = base + "/" + join(at);
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
        {
            if (mustExist)
                return false;
            continue;
        }
        if (S_ISLNK(info.st_mode))
        {
            std::string next;
            std::deque<std::string> nextParts;
            if (++linksFollowed > 40 || !readLink(path, next) || !splitTarget(next, nextParts))
                return false;
            at.pop_back();
            rest.insert(rest.begin(), nextParts.begin(), nextParts.end());
        }
        else if (!S_ISDIR(info.st_mode) && !rest.empty())
            return false;
    }
    return true;
}

// Where an entry goes: every folder on its way is a real folder (never a link),
// and nothing stands at its place yet, but a folder given again.
bool freePlace(const std::string& base, const std::vector<std::string>& parts, bool folder)
{
    std::string path = base;
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        path += "/" + parts[i];
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return errno == ENOENT;  // the missing folders are made on the way
        const bool last = i + 1 == parts.size();
        if (!S_ISDIR(info.st_mode) || (last && !folder))
            return false;
    }
    return true;
}

// A regular file already unpacked, reached through real folders only.
bool unpackedFile(const std::string& base, const std::vector<std::string>& parts)
{
    std::string path = base;
    for (std::size_t i = 0; i < parts.size(); ++i)
    {
        path += "/" + parts[i];
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0)
            return false;
        if (i + 1 < parts.size() ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
            return false;
    }
    return true;
}

// Every link of the unpacked tree, now that nothing more comes, leads to
// something inside the package folder.
bool linksStayInside(const std::string& base, const std::string& topName, std::string& bad)
{
    boost::system::error_code error;
    for (fs::recursive_directory_iterator it(base + "/" + topName, error), end; !error && it != end;
         it.increment(error))
    {
        if (!fs::is_symlink(it->symlink_status()))
            continue;
        const fs::path relative = it->path().lexically_relative(base);
        std::vector<std::string> at;
        for (const fs::path& part : relative.parent_path())
            at.push_back(part.string());
        std::string target;
        if (!readLink(it->path().string(), target) || !resolvesInside(base, at, target, true))
            return (bad = relative.string()), false;
    }
    return !error;
}

struct ReadCloser
{
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser
{
    void operator()(archive* a) const { archive_write_free(a); }
};

}  // namespace

Installer::Installer(std::string root, std::string publicKeyHex, std::string runningFolder)
    : m_root(std::move(root)), m_publicKeyHex(std::move(publicKeyHex)), m_runningFolder(std::move(runningFolder))
{}

std::string Installer::runningProgramFolder()
{
    char path[PATH_MAX];
    if (!::realpath("/proc/self/exe", path))
        return std::string();
    return fs::path(path).parent_path().string();
}

std::string Installer::defaultInstallRoot()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && *dataHome)
        return std::string(dataHome) + "/varlo/app";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/varlo/app";
}

bool Installer::verify(const std::string& package, const std::string& signature, std::string& why) const
{
    if (sodium_init() < 0)
        return (why = "libsodium could not start"), false;
    unsigned char key[crypto_sign_PUBLICKEYBYTES];
    std::size_t keyLength = 0;
    if (sodium_hex2bin(key, sizeof key, m_publicKeyHex.c_str(), m_publicKeyHex.size(), nullptr, &keyLength, nullptr) !=
            0 ||
        keyLength != sizeof key)
        return (why = "the update key setting is not a 32-byte hex key"), false;
    if (signature.size() != crypto_sign_BYTES)
        return (why = "malformed signature (" + std::to_string(signature.size()) + " bytes)"), false;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(package.data()), package.size(), key) != 0)
        return (why = "the package signature does not match the store's key"), false;
    return true;
}

bool Installer::readsWhole(const std::string& package, std::string& why) const
{
    if (!gzipIsWhole(package, why))
        return false;
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
        return (why = "not a package: " + archiveError(in.get())), false;
    std::size_t entries = 0;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK)
    {
        if (++entries > kMaxEntries)
            return (why = "the package holds more than " + std::to_string(kMaxEntries) + " entries"), false;
        if (archive_read_data_skip(in.get()) != ARCHIVE_OK)
            return (why = "damaged package: " + archiveError(in.get())), false;
    }
    if (status != ARCHIVE_EOF)
        return (why = "damaged package: " + archiveError(in.get())), false;
    return true;
}

bool Installer::unpack(const std::string& package, const std::string& version, const std::string& folder,
                       std::string& top, std::string& why) const
{
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // The checks below keep every entry and link target inside the folder. (libarchive's
    // symlink guard is not used: with absolute target paths it also refuses a home
    // folder reached through a system symlink.)
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
        return (why = "not a package: " + archiveError(in.get())), false;

    // Zeros compress a thousandfold: the bytes written are bounded, not only the package.
    const uint64_t maxUnpacked =
        std::min<uint64_t>(kMaxUnpackedRatio * static_cast<uint64_t>(package.size()), kMaxUnpackedSize);
    uint64_t unpacked = 0;
    const std::string topName = "varlo-" + version;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK)
    {
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        std::vector<std::string> parts;
        if (!splitRelative(name, parts))
            return (why = "entry outside the package folder: " + name), false;
        if (parts[0] != topName)
            return (why = "entry outside the top folder " + topName + " of the version offered: " + name), false;

        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (!freePlace(folder, parts, !hardlink && type == AE_IFDIR))
            return (why = "entry through a link, or given twice: " + name), false;
        if (hardlink)
        {
            std::vector<std::string> targetParts;
            if (!splitRelative(hardlink, targetParts) || targetParts[0] != topName)
                return (why = "hard link leaving the package folder: " + name), false;
            if (!unpackedFile(folder, targetParts))
                return (why = "hard link to something else than a file unpacked before it: " + name), false;
            archive_entry_set_hardlink(entry, (folder + "/" + join(targetParts)).c_str());
        }
        else if (type == AE_IFLNK)
        {
            const char* target = archive_entry_symlink(entry);
            std::vector<std::string> at(parts.begin(), parts.end() - 1);
            if (!target || !resolvesInside(folder, at, target, false))
                return (why = "link leaving the package folder: " + name), false;
        }
        else if (type != AE_IFREG && type != AE_IFDIR)
            return (why = "special file in the package: " + name), false;

        const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (declared < 0 || static_cast<uint64_t>(declared) > maxUnpacked - unpacked)
            return (why = "the package unpacks to more than " + std::to_string(maxUnpacked) + " bytes"), false;
        unpacked += static_cast<uint64_t>(declared);

        archive_entry_set_pathname(entry, (folder + "/" + join(parts)).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);  // no set-id bits, no group/other write
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return (why = "cannot write " + name + ": " + archiveError(out.get())), false;
        if (declared > 0)
        {
            const void* block;
            size_t size;
            la_int64_t offset;
            int r;
            while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
            {
                if (offset < 0 || static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(declared))
                    return (why = "damaged package at " + name + ": data beyond the entry's size"), false;
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return (why = "cannot write " + name + ": " + archiveError(out.get())), false;
            }
            if (r != ARCHIVE_EOF)
                return (why = "damaged package at " + name + ": " + archiveError(in.get())), false;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return (why = "cannot finish " + name + ": " + archiveError(out.get())), false;
    }
    if (status != ARCHIVE_EOF)
        return (why = "damaged package: " + archiveError(in.get())), false;
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return (why = "cannot finish unpacking: " + archiveError(out.get())), false;
    top = folder + "/" + topName;
    struct stat info;
    if (::lstat(top.c_str(), &info) != 0)
        return (why = "empty package"), false;
    // A link may have been aimed through names that only later entries made links.
    std::string bad;
    if (!linksStayInside(folder, topName, bad))
        return (why = "link leaving the package folder: " + bad), false;
    return true;
}

bool Installer::moveIntoPlace(const std::string& unpacked, const std::string& version, std::string& why) const
{
    boost::system::error_code error;
    const std::string destination = m_root + "/" + version;
    if (!fs::exists(destination, error))
    {
        if (std::rename(unpacked.c_str(), destination.c_str()) != 0)
            return (why = systemError("cannot rename to " + destination)), false;
        return true;
    }
    // The same version again: the new copy takes the name and the old copy goes,
    // unless this program runs from it.
    if (isRunningFolder(destination))
        return (why = "version " + version + " is the one running from " + destination), false;
    const std::string aside = unpacked + ".previous";
    if (std::rename(destination.c_str(), aside.c_str()) != 0)
        return (why = systemError("cannot move " + destination + " aside")), false;
    if (std::rename(unpacked.c_str(), destination.c_str()) != 0)
    {
        why = systemError("cannot rename to " + destination);
        std::rename(aside.c_str(), destination.c_str());
        return false;
    }
    fs::remove_all(aside, error);
    return true;
}

bool Installer::switchCurrent(const std::string& version, std::string& why) const
{
    const std::string link = m_root + "/current";
    const std::string fresh = m_root + "/.current-" + std::to_string(getpid());
    ::unlink(fresh.c_str());
    if (version.empty())
    {
        if (::unlink(link.c_str()) != 0 && errno != ENOENT)
            return (why = systemError("cannot remove " + link)), false;
        return true;
    }
    if (::symlink(version.c_str(), fresh.c_str()) != 0)
        return (why = systemError("cannot create the link " + fresh)), false;
    // rename() replaces the old link in one step: `current` always names a whole version.
    if (std::rename(fresh.c_str(), link.c_str()) != 0)
    {
        why = systemError("cannot switch " + link);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool Installer::install(const std::string& packagePath, const std::string& signature, const std::string& version,
                        std::string& why)
{
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos || version[0] == '.')
        return (why = "unusable version text '" + version + "'"), false;

    std::string package;
    if (!readWholeFile(packagePath, package, why) || !verify(package, signature, why) || !readsWhole(package, why))
        return false;

    boost::system::error_code error;
    fs::create_directories(m_root, error);
    if (error)
        return (why = "cannot create " + m_root + ": " + error.message()), false;
    std::string folder = m_root + "/.unpack-XXXXXX";
    if (!::mkdtemp(&folder[0]))
        return (why = systemError("cannot create a folder in " + m_root)), false;

    std::string top;
    bool done = unpack(package, version, folder, top, why);
    if (done)
    {
        struct stat info;
        const std::string program = top + "/varlo";
        if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
        {
            why = "the package holds no executable 'varlo'";
            done = false;
        }
        else if (::lstat((top + "/ressources").c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        {
            why = "the package holds no 'ressources' folder";
            done = false;
        }
    }
    std::string previous;
    if (!readLink(m_root + "/current", previous))
        previous.clear();
    done = done && moveIntoPlace(top, version, why) && switchCurrent(version, why);
    if (done)
        m_previousCurrent = previous;
    fs::remove_all(folder, error);
    return done;
}

bool Installer::restorePrevious(std::string& why) const
{
    return switchCurrent(m_previousCurrent, why);
}

bool Installer::isRunningFolder(const std::string& path) const
{
    char resolved[PATH_MAX];
    char running[PATH_MAX];
    if (m_runningFolder.empty() || !::realpath(path.c_str(), resolved))
        return false;
    const std::string runningPath = (::realpath(m_runningFolder.c_str(), running) ? running : m_runningFolder) + "/";
    // The folder itself, or one that holds it.
    const std::string folder = std::string(resolved) + "/";
    return runningPath.compare(0, folder.size(), folder) == 0;
}

void Installer::removeLeftovers() const
{
    boost::system::error_code error;
    for (fs::directory_iterator it(m_root, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.compare(0, 8, ".unpack-") != 0 && name.compare(0, 9, ".current-") != 0)
            continue;
        if (isRunningFolder(it->path().string()))
            continue;
        boost::system::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}
