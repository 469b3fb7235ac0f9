#pragma once

#include <cstddef>
#include <unordered_map>
#include <utility>

#include <wx/string.h>

class Download;

// The names on disk of the listed items: no two items ever write the same part
// file or final file. An item whose cleaned path is taken gets the next free name
// the way file managers number copies ("01.flac", "01 (2).flac"; an order folder
// "Best Of" of another order becomes "Best Of (2)"), and a name too long for the
// file system is shortened, keeping its extension. Each item keeps its names
// (Download::setDiskNames), so they are saved with the list.
class DiskNames
{
public:
    // Longest folder name, and longest file name (its part file adds "~").
    static const size_t kMaxFolderBytes = 255;
    static const size_t kMaxFileBytes = 254;

    // Gives the item its folder and file names. Names it already carries (read back
    // from the list) are kept while no other item has them. trustDisk: a file
    // already at the item's own path is its own (an item of a saved list); else a
    // final file there of another size belongs to someone else and is avoided.
    void claim(Download& download, bool trustDisk);
    // The item leaves for good: its names are free again.
    void release(const Download& download);

    // The name numbered n (n >= 2 adds " (n)" before the extension when
    // keepExtension), cut to at most maxBytes of UTF-8 on a character boundary.
    static wxString numbered(const wxString& leaf, unsigned n, size_t maxBytes, bool keepExtension);

private:
    struct Folder
    {
        wxString order;  // the order that has this folder
        unsigned items = 0;
    };
    wxString folderFor(const Download& download, const wxString& order, const wxString& stored);
    bool fileFree(const Download& download, const wxString& folder, const wxString& file, bool trustDisk) const;

    std::unordered_map<wxString, Folder> m_folders;
    std::unordered_map<wxString, wxString> m_orderFolders;
    std::unordered_map<wxString, const Download*> m_files;
    std::unordered_map<const Download*, std::pair<wxString, wxString>> m_claims;
};
