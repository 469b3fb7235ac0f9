#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <wx/datetime.h>
#include <wx/event.h>  // wxEventType, used by Download.h
#include <wx/string.h>

#include "download/Download.h"
#include "storage/IniReader.h"
#include "storage/JsonMap.h"

class DownloadList;

// Reads an order (its "commande" section and one section per purchased file) or
// the saved Downloads.ini into the download list: each file section becomes a new
// Download appended to the list, or refreshes the matching item already there.
// One listener serves one reading; afterwards the caller takes count and first.
class DownloadsIniListener : public IniListener
{
public:
    // An order's items start WAITING and may match listed items; a saved list
    // gives back its items as they were saved, never merged with each other.
    enum Source
    {
        ORDER,
        SAVED_LIST,
    };

    DownloadsIniListener(DownloadList& list, Source source);

    void section(const wxString& name) override;
    void parameter(const wxString& key, const wxString& value) override;
    // Finishes the last item, then gives the new items their labels.
    void end(int lines) override;
    // Finishes the current item section (nothing when it was rejected).
    void each();

    // Makes an order or file name usable as one path component: the characters
    // \ / : * ? " < > become "_", and so do NUL and code points that have no
    // UTF-8 form; a result that is empty, "." or ".." becomes "_".
    static wxString replaceSpecialChars(const wxString& name);

    // Items finished without rejection, and the first item produced or matched.
    unsigned count = 0;
    Download* first = nullptr;
    // A saved list: item sections that were dropped, not read (a value out of its
    // range, or the last one cut by the end of the file: its last line cut, or no
    // user_state, which the list writes after the address).
    unsigned unreadable = 0;
    // Set before reading a saved list whose last line was cut: the section that
    // line belongs to is dropped.
    bool lastSectionCut = false;

private:
    void orderParameter(const wxString& key, const wxString& value);
    void itemParameter(const wxString& key, const wxString& value);
    void resetItemValues();
    void applyLabels();
    Download* findDuplicate() const;
    // A saved item already read: the same file id of the same order (or, without
    // file id, the same name, size and address in the same order) is one item.
    bool savedBefore();

    DownloadList& m_list;
    const Source m_source;
    size_t m_initialLength;
    // The listed items by file name, in list order (every duplicate rule asks for
    // the same name): an order is matched without walking the whole list per item.
    std::unordered_map<wxString, std::vector<Download*>> m_byName;
    std::unordered_set<wxString> m_savedKeys;

    wxString m_section;
    bool m_rejected = true;
    bool m_inItem = false;
    // The current section gave its user_state (the list writes it after the address).
    bool m_stateGiven = false;

    // Carried over from item to item. The date of the "commande" section carries
    // over; a commande_date of an item section is that item's alone (a saved item
    // without date must not take its predecessor's).
    uint32_t m_orderNumber = 0;
    wxString m_orderName;
    wxDateTime m_orderDate;
    wxString m_name;
    wxString m_format;
    bool m_addableWmpWindows = false;
    int32_t m_addableItunesWindows = 0;
    int32_t m_addableItunesMac = 0;
    wxString m_url;
    wxString m_trackingUrl;
    wxString m_metadataUrl;

    // Reset after every item.
    wxDateTime m_itemDate;
    Download::UserState m_userState = Download::WAITING;
    uint64_t m_size = 0;
    uint64_t m_downloadedSize = 0;
    int32_t m_imageIndex = -1;
    StringHashMapType m_metas;
    wxString m_orderTitle;
    wxString m_id;
    bool m_needPreparation = false;
    int32_t m_preparationTime = -1;
    wxString m_fileId;
    std::string m_resumeValidator;
    // The ranges of the part file on disk, as saved (the worker reads them).
    std::string m_ranges;
    wxString m_diskFolder;
    wxString m_diskFile;
    bool m_completionReported = false;
};
