#include "app/DamagedList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <wx/datetime.h>

#include "storage/FileUtils.h"

namespace {

constexpr size_t kBlock = 64 * 1024;

std::string systemPath(const wxString& path)
{
    std::string name;
    conv(name, path);
    return name;
}

bool copyBytes(int from, int to)
{
    std::vector<char> buffer(kBlock);
    off_t offset = 0;
    for (;;)
    {
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(to, std::string(buffer.data(), static_cast<size_t>(got))))
            return false;
        offset += got;
    }
}

}  // namespace

DamagedList::Ending DamagedList::endingOf(int fd)
{
    Ending ending;
    struct stat info;
    if (::fstat(fd, &info) != 0 || info.st_size <= 0)
        return ending;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // Backwards, a block at a time, to the last line feed.
    std::vector<char> block(kBlock);
    uint64_t end = size;
    while (end > 0)
    {
        const uint64_t start = end > block.size() ? end - block.size() : 0;
        const ssize_t got = ::pread(fd, block.data(), static_cast<size_t>(end - start), static_cast<off_t>(start));
        if (got != static_cast<ssize_t>(end - start))
            break;
        for (uint64_t i = end - start; i > 0; --i)
            if (block[i - 1] == '\n')
            {
                ending.readable = start + i;
                end = 0;
                break;
            }
        if (end != 0)
            end = start;
    }
    // A list in UTF-16LE or UTF-32LE ends with the zero bytes of its last line feed.
    if (size - ending.readable <= 3)
    {
        char tail[3] = {1, 1, 1};
        const size_t length = static_cast<size_t>(size - ending.readable);
        if (::pread(fd, tail, length, static_cast<off_t>(ending.readable)) == static_cast<ssize_t>(length) &&
            std::all_of(tail, tail + length, [](char c) { return c == 0; }))
            ending.readable = size;
    }
    ending.cut = ending.readable < size;
    if (ending.cut)
    {
        char first = 0;
        ending.cutHeader = ::pread(fd, &first, 1, static_cast<off_t>(ending.readable)) == 1 && first == '[';
    }
    return ending;
}

wxString DamagedList::keepCopy(const wxString& path)
{
    const int from = ::open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return wxString();
    const wxString base = path + ".damaged-" + wxDateTime::Now().Format("%Y%m%d-%H%M%S");
    wxString copy;
    int to = -1;
    for (int n = 1; n <= 100 && to < 0; ++n)
    {
        copy = n == 1 ? base : base + wxString::Format("-%d", n);
        to = ::open(systemPath(copy).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (to < 0 && errno != EEXIST)
            break;
    }
    bool copied = false;
    if (to >= 0)
    {
        copied = copyBytes(from, to) && ::fsync(to) == 0;
        copied = ::close(to) == 0 && copied;
        if (!copied)
            ::unlink(systemPath(copy).c_str());
    }
    ::close(from);
    if (!copied)
        return wxString();
    wxString folder;
    if (removePathLeaf(path, folder))
        fileSync(folder);
    return copy;
}

wxString DamagedList::title()
{
    return wxString::FromUTF8("Liste des téléchargements endommagée");
}

wxString DamagedList::notice(unsigned unreadItems, const wxString& copy)
{
    wxString text;
    if (unreadItems == 0)
        text = wxString::FromUTF8("La liste des téléchargements enregistrée était endommagée : une partie n'a pas pu "
                                  "être lue.");
    else if (unreadItems == 1)
        text = wxString::FromUTF8("La liste des téléchargements enregistrée était endommagée : 1 téléchargement n'a "
                                  "pas pu être lu et n'est pas affiché.");
    else
        text = wxString::Format(wxString::FromUTF8("La liste des téléchargements enregistrée était endommagée : %u "
                                                   "téléchargements n'ont pas pu être lus et ne sont pas affichés."),
                                unreadItems);
    if (!copy.empty())
        text += wxString::FromUTF8("\n\nUne copie du fichier tel qu'il était a été conservée :\n") + copy;
    else
        text += wxString::FromUTF8("\n\nLe fichier n'a pas encore pu être copié : il ne sera pas remplacé avant "
                                   "de l'avoir été.");
    text += wxString::FromUTF8("\n\nLes fichiers déjà téléchargés sont conservés.");
    return text;
}

wxString DamagedList::notSavedYet()
{
    return wxString::FromUTF8("La liste des téléchargements n'a pas encore pu être enregistrée sur le disque "
                              "(disque plein ou en lecture seule ?) : nouvel essai en cours.");
}
