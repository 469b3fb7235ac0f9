#include "app/DiskNames.h"

#include "app/DownloadsIniListener.h"
#include "download/Download.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

size_t utf8Length(const wxString& text)
{
    return text.utf8_str().length();
}

// The longest start of text that fits in maxBytes of UTF-8, cut between characters.
wxString cutUtf8(const wxString& text, size_t maxBytes)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (utf8.length() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8.data()[cut]) & 0xC0) == 0x80)
        --cut;
    return wxString::FromUTF8(utf8.data(), cut);
}

// An extension worth keeping: a short tail after the last dot of a name that has
// something before it.
const size_t kMaxExtensionBytes = 16;

// A name read back from the list is used only when it is one clean path component.
bool usable(const wxString& name, size_t maxBytes)
{
    return !name.empty() && DownloadsIniListener::replaceSpecialChars(name) == name && utf8Length(name) <= maxBytes;
}

wxString orderKey(const Download& download)
{
    return wxString::Format("%u/", static_cast<unsigned>(download.getOrderNumber())) + download.getOrderName();
}

}  // namespace

wxString DiskNames::numbered(const wxString& leaf, unsigned n, size_t maxBytes, bool keepExtension)
{
    wxString stem = leaf;
    wxString extension;
    const size_t dot = leaf.rfind('.');
    if (keepExtension && dot != wxString::npos && dot > 0 && utf8Length(leaf.substr(dot)) <= kMaxExtensionBytes)
    {
        stem = leaf.substr(0, dot);
        extension = leaf.substr(dot);
    }
    const wxString suffix = n >= 2 ? wxString::Format(" (%u)", n) : wxString();
    const size_t tail = utf8Length(suffix) + utf8Length(extension);
    stem = cutUtf8(stem, maxBytes > tail ? maxBytes - tail : 0);
    if (stem.empty())
        stem = "_";
    return stem + suffix + extension;
}

wxString DiskNames::folderFor(const Download& download, const wxString& order, const wxString& wished)
{
    std::unordered_map<wxString, wxString>::const_iterator known = m_orderFolders.find(order);
    if (known != m_orderFolders.end())
        return known->second;
    const auto freeFor = [&](const wxString& folder) {
        std::unordered_map<wxString, Folder>::const_iterator owner = m_folders.find(folder);
        return owner == m_folders.end() || owner->second.order == order;
    };
    if (usable(wished, kMaxFolderBytes) && freeFor(wished))
        return wished;
    for (unsigned n = 1;; ++n)
    {
        const wxString candidate = numbered(download.getOrderName(), n, kMaxFolderBytes, false);
        if (freeFor(candidate))
            return candidate;
    }
}

bool DiskNames::fileFree(const Download& download, const wxString& folder, const wxString& file, bool trustDisk) const
{
    if (m_files.count(folder + "/" + file) != 0)
        return false;
    if (trustDisk)
        return true;
    // A finished file of the item's size is taken as its own (the same purchase
    // downloaded before); any other is someone else's.
    const wxString path = Singleton<Preferences>::inst()->getSaveFilePath() + "/" + folder + "/" + file;
    if (!fileExist(path))
        return true;
    return download.getSize() != 0 && fileSize(path) == download.getSize();
}

void DiskNames::claim(Download& download, bool trustDisk)
{
    release(download);
    const wxString order = orderKey(download);
    const wxString folder = folderFor(download, order, download.getDiskFolder());
    wxString file = download.getDiskFile();
    if (!usable(file, kMaxFileBytes) || !fileFree(download, folder, file, trustDisk))
    {
        for (unsigned n = 1;; ++n)
        {
            file = numbered(download.getName(), n, kMaxFileBytes, true);
            if (fileFree(download, folder, file, trustDisk && n == 1))
                break;
        }
    }
    Folder& owner = m_folders[folder];
    owner.order = order;
    ++owner.items;
    m_orderFolders[order] = folder;
    m_files[folder + "/" + file] = &download;
    m_claims[&download] = {folder, file};
    download.setDiskNames(folder, file);
}

void DiskNames::release(const Download& download)
{
    std::unordered_map<const Download*, std::pair<wxString, wxString>>::iterator claimed = m_claims.find(&download);
    if (claimed == m_claims.end())
        return;
    const wxString& folder = claimed->second.first;
    m_files.erase(folder + "/" + claimed->second.second);
    std::unordered_map<wxString, Folder>::iterator owner = m_folders.find(folder);
    if (owner != m_folders.end() && --owner->second.items == 0)
    {
        m_orderFolders.erase(owner->second.order);
        m_folders.erase(owner);
    }
    m_claims.erase(claimed);
}
