#include "app/Installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <boost/filesystem.hpp>
#include <sodium.h>

namespace fs = boost::filesystem;

namespace {

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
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

// True when the link target, read from the folder holding the link, stays in the tree.
bool linkStaysInside(const std::vector<std::string>& linkParts, const std::string& target)
{
    if (target.empty() || target[0] == '/')
        return false;
    int depth = static_cast<int>(linkParts.size()) - 1;  // folders above the link inside the tree
    std::size_t start = 0;
    while (start <= target.size())
    {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        const std::string part = target.substr(start, end - start);
        if (part == "..")
        {
            if (--depth < 1)  // never above the package's top folder
                return false;
        }
        else if (!part.empty() && part != ".")
            ++depth;
        start = end + 1;
    }
    return true;
}

std::string join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return out;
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

Installer::Installer(std::string root, std::string publicKeyHex)
    : m_root(std::move(root)), m_publicKeyHex(std::move(publicKeyHex))
{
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
    if (sodium_hex2bin(key, sizeof key, m_publicKeyHex.c_str(), m_publicKeyHex.size(), nullptr, &keyLength,
                       nullptr) != 0 ||
        keyLength != sizeof key)
        return (why = "the update key setting is not a 32-byte hex key"), false;
    if (signature.size() != crypto_sign_BYTES)
        return (why = "malformed signature (" + std::to_string(signature.size()) + " bytes)"), false;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                                    key) != 0)
        return (why = "the package signature does not match the store's key"), false;
    return true;
}

bool Installer::unpack(const std::string& package, const std::string& folder, std::string& top,
                       std::string& why) const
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
        return (why = std::string("not a package: ") + archive_error_string(in.get())), false;

    std::string topName;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(in.get(), &entry)) == ARCHIVE_OK)
    {
        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        std::vector<std::string> parts;
        if (!splitRelative(name, parts))
            return (why = "entry outside the package folder: " + name), false;
        if (topName.empty())
            topName = parts[0];
        if (parts[0] != topName)
            return (why = "more than one top folder: " + name), false;

        const mode_t type = archive_entry_filetype(entry);
        if (const char* hardlink = archive_entry_hardlink(entry))
        {
            std::vector<std::string> targetParts;
            if (!splitRelative(hardlink, targetParts) || targetParts[0] != topName)
                return (why = "hard link leaving the package folder: " + name), false;
            archive_entry_set_hardlink(entry, (folder + "/" + join(targetParts)).c_str());
        }
        else if (type == AE_IFLNK)
        {
            const char* target = archive_entry_symlink(entry);
            if (!target || !linkStaysInside(parts, target))
                return (why = "link leaving the package folder: " + name), false;
        }
        else if (type != AE_IFREG && type != AE_IFDIR)
            return (why = "special file in the package: " + name), false;

        archive_entry_set_pathname(entry, (folder + "/" + join(parts)).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);  // no set-id bits, no group/other write
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return (why = "cannot write " + name + ": " + archive_error_string(out.get())), false;
        if (type == AE_IFREG && archive_entry_size(entry) > 0)
        {
            const void* block;
            size_t size;
            la_int64_t offset;
            int r;
            while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
            {
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return (why = "cannot write " + name + ": " + archive_error_string(out.get())), false;
            }
            if (r != ARCHIVE_EOF)
                return (why = "damaged package at " + name + ": " + archive_error_string(in.get())), false;
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return (why = "cannot finish " + name + ": " + archive_error_string(out.get())), false;
    }
    if (status != ARCHIVE_EOF)
        return (why = std::string("damaged package: ") + archive_error_string(in.get())), false;
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return (why = std::string("cannot finish unpacking: ") + archive_error_string(out.get())), false;
    if (topName.empty())
        return (why = "empty package"), false;
    top = folder + "/" + topName;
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
    // The same version again: the new copy takes the name, the old copy goes
    // (a process running from it keeps its open files).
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
    if (!readWholeFile(packagePath, package, why) || !verify(package, signature, why))
        return false;

    boost::system::error_code error;
    fs::create_directories(m_root, error);
    if (error)
        return (why = "cannot create " + m_root + ": " + error.message()), false;
    std::string folder = m_root + "/.unpack-XXXXXX";
    if (!::mkdtemp(&folder[0]))
        return (why = systemError("cannot create a folder in " + m_root)), false;

    std::string top;
    bool done = unpack(package, folder, top, why);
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
    done = done && moveIntoPlace(top, version, why) && switchCurrent(version, why);
    fs::remove_all(folder, error);
    return done;
}
