#include "app/DownloadsIniListener.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include <wx/uri.h>

#include "app/DownloadList.h"
#include "diag/ReportError.h"
#include "net/Address.h"

namespace {
// A file's address as wxURI reads it, or no address (the item then fails with its
// reason) when wxURI could not read it whole: an IPv6 host, a port that is not
// 1-65535 in digits.
wxURI fileAddress(const wxString& text)
{
    const AddressCheck check = checkAuthority(text.utf8_string());
    if (check == AddressCheck::Ok)
        return wxURI(text);
    LOG_INFO("File address refused (" + wxString::FromUTF8(addressCheckText(check)) + "): " + text);
    return wxURI();
}

// A decimal integer within [low, high]; false when the text is anything else.
bool parseInteger(const wxString& text, int64_t low, int64_t high, int64_t& out)
{
    wxLongLong_t value;
    if (!text.ToLongLong(&value, 10) || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parseInt32(const wxString& text, int32_t& out)
{
    int64_t value;
    if (!parseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), value))
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool parseOrderNumber(const wxString& text, uint32_t& out)
{
    int64_t value;
    if (!parseInteger(text, 0, std::numeric_limits<uint32_t>::max(), value))
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// Sizes: 64-bit, a negative number counts as 0.
bool parseSize(const wxString& text, uint64_t& out)
{
    int64_t value;
    if (!parseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), value))
        return false;
    out = value < 0 ? 0 : static_cast<uint64_t>(value);
    return true;
}

// Seconds since 1970-01-01 UTC; a count of seconds whose milliseconds do not fit
// in 64 bits is no date.
bool parseDate(const wxString& text, wxDateTime& out)
{
    const int64_t limit = std::numeric_limits<int64_t>::max() / 1000;
    int64_t seconds;
    if (!parseInteger(text, -limit, limit, seconds))
        return false;
    out = wxDateTime(wxLongLong(seconds) * 1000);
    return true;
}

// 0, 1 or 2.
bool parseAddable(const wxString& text, int32_t& out)
{
    int64_t value;
    if (!parseInteger(text, 0, 2, value))
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

wxString metaValue(const StringHashMapType& metas, const wchar_t* key)
{
    StringHashMapType::const_iterator it = metas.find(key);
    return it == metas.end() ? wxString() : it->second;
}

struct HideInfo
{
    bool singleMedium;
    bool singleArtist;
    wxString medium;
    wxString artist;
};
}  // namespace

DownloadsIniListener::DownloadsIniListener(DownloadList& list, Source source)
    : m_list(list), m_source(source), m_initialLength(list.downloads().size())
{
    if (m_source == ORDER)
        for (Download* listed : m_list.downloads())
            m_byName[listed->getName()].push_back(listed);
}

wxString DownloadsIniListener::replaceSpecialChars(const wxString& name)
{
    wxString result;
    result.reserve(name.length());
    for (wxString::const_iterator it = name.begin(); it != name.end(); ++it)
    {
        const wxUniChar c = *it;
        const uint32_t code = c.GetValue();
        // NUL would cut the path short on its way to the system, and a code point
        // without UTF-8 form would make the whole path fall back to single bytes.
        if (c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            result += '_';
        else
            result += c;
    }
    if (result.empty() || result == L"." || result == L"..")
        return "_";
    return result;
}

void DownloadsIniListener::section(const wxString& name)
{
    if (m_inItem)
    {
        if (!m_rejected)
            each();
        else
        {
            if (m_source == SAVED_LIST)
                ++unreadable;
            // Nothing of a rejected section reaches the next item; the order title
            // still goes to the first item produced.
            const wxString orderTitle = m_orderTitle;
            resetItemValues();
            m_orderTitle = orderTitle;
        }
    }
    m_section = name;
    m_inItem = name != L"commande";
    m_rejected = false;
    m_stateGiven = false;
}

void DownloadsIniListener::parameter(const wxString& key, const wxString& value)
{
    if (m_rejected)
        return;
    if (m_inItem)
        itemParameter(key, value);
    else
        orderParameter(key, value);
}

void DownloadsIniListener::orderParameter(const wxString& key, const wxString& value)
{
    bool ok = true;
    if (key == L"numero")
        ok = parseOrderNumber(value, m_orderNumber);
    else if (key == L"nom")
        m_orderName = replaceSpecialChars(value);
    else if (key == L"date")
        ok = parseDate(value, m_orderDate);
    else if (key == L"metas")
    {
        StringHashMapType metas;
        m_orderTitle.clear();
        if (ConvertJsonToHashmap(value, metas))
        {
            const wxString title = metaValue(metas, L"title");
            const wxString artist = metaValue(metas, L"artist");
            if (!title.empty())
                m_orderTitle = artist.empty() ? title : wxString::Format("%s - %s", artist, title);
        }
    }
    if (!ok)
        m_rejected = true;
}

void DownloadsIniListener::itemParameter(const wxString& key, const wxString& value)
{
    bool ok = true;
    if (key == L"commande_numero")
        ok = parseOrderNumber(value, m_orderNumber);
    else if (key == L"commande_nom")
        m_orderName = replaceSpecialChars(value);
    else if (key == L"commande_date")
        ok = parseDate(value, m_itemDate);
    else if (key == L"nom")
        m_name = replaceSpecialChars(value);
    else if (key == L"taille")
        ok = parseSize(value, m_size);
    else if (key == L"taille_effectuee")
        ok = parseSize(value, m_downloadedSize);
    else if (key == L"format")
        m_format = value;
    else if (key == L"ajoutable_wmp_windows")
        m_addableWmpWindows = value == L"1";
    else if (key == L"ajoutable_iTunes_windows")
        ok = parseAddable(value, m_addableItunesWindows);
    else if (key == L"ajoutable_iTunes_mac")
        ok = parseAddable(value, m_addableItunesMac);
    else if (key == L"url")
        m_url = value;
    else if (key == L"url_suivi")
        m_trackingUrl = value;
    else if (key == L"url_metadonnees")
        m_metadataUrl = value;
    else if (key == L"user_state")
    {
        m_stateGiven = true;
        int32_t state;
        ok = parseInt32(value, state);
        // An order names no state of ours: its items wait for their turn (a
        // DOWNLOADING one would hold a slot with no worker behind it).
        if (ok && m_source == SAVED_LIST)
            m_userState = state == Download::SUSPENDED ? Download::WAITING : static_cast<Download::UserState>(state);
    }
    else if (key == L"index_image")
        ok = parseInt32(value, m_imageIndex);
    else if (key == L"metas")
    {
        if (!ConvertJsonToHashmap(value, m_metas))
            m_metas.clear();
    }
    else if (key == L"id")
        m_id = value;
    else if (key == L"need_preparation")
        m_needPreparation = value == L"1";
    else if (key == L"preparation_time")
        ok = parseInt32(value, m_preparationTime);
    else if (key == L"file_id")
        m_fileId = value;
    else if (key == L"validateur" && m_source == SAVED_LIST && value.IsAscii())
        m_resumeValidator = value.ToStdString();
    else if (key == L"plages" && m_source == SAVED_LIST && value.IsAscii() && value.length() <= 4096)
        m_ranges = value.ToStdString();
    else if (key == L"nom_dossier" && m_source == SAVED_LIST)
        m_diskFolder = value;
    else if (key == L"nom_fichier" && m_source == SAVED_LIST)
        m_diskFile = value;
    else if (key == L"fin_signalee" && m_source == SAVED_LIST)
        m_completionReported = value == L"1";
    if (!ok)
        m_rejected = true;
}

// The first listed item, in list order, that the current section duplicates.
Download* DownloadsIniListener::findDuplicate() const
{
    std::unordered_map<wxString, std::vector<Download*>>::const_iterator named = m_byName.find(m_name);
    if (named == m_byName.end())
        return nullptr;
    for (Download* listed : named->second)
    {
        const wxString& listedFileId = listed->getFileId();
        bool same;
        if (!listedFileId.empty() && !m_fileId.empty())
            same = listedFileId == m_fileId;
        else if (listed->getSize() != 0 && m_size != 0)
            same = listed->getSize() == m_size;
        else
            same = listed->getOrderName() == m_orderName;
        if (same)
            return listed;
    }
    return nullptr;
}

bool DownloadsIniListener::savedBefore()
{
    const wxString order = wxString::Format("%u\n", static_cast<unsigned>(m_orderNumber)) + m_orderName + "\n";
    const wxString key =
        m_fileId.empty()
            ? order + wxString::Format("\n%llu\n", static_cast<unsigned long long>(m_size)) + m_name + "\n" + m_url
            : order + m_fileId;
    return !m_savedKeys.insert(key).second;
}

void DownloadsIniListener::each()
{
    if (m_rejected)
        return;
    if (m_source == SAVED_LIST && savedBefore())
    {
        // Two workers on one part file would mix two downloads: the copy is dropped.
        resetItemValues();
        return;
    }
    ++count;
    if (m_downloadedSize > m_size)
        m_downloadedSize = m_size;
    // A name never given is "_" from the start, as a reload would read it back.
    m_name = replaceSpecialChars(m_name);
    m_orderName = replaceSpecialChars(m_orderName);
    const wxDateTime date = m_itemDate.IsValid() ? m_itemDate : m_orderDate;

    Download* duplicate = m_source == ORDER ? findDuplicate() : nullptr;
    if (!duplicate)
    {
        m_list.cleanGC(false);
        std::unique_ptr<Download> item(new Download(
            m_orderNumber, m_orderName, m_orderTitle, m_name, m_size, m_format, m_addableWmpWindows,
            m_addableItunesWindows, m_addableItunesMac, fileAddress(m_url), wxURI(m_trackingUrl), wxURI(m_metadataUrl),
            date, m_downloadedSize, m_userState, m_metas.empty() ? nullptr : &m_metas,
            m_needPreparation && !m_id.empty(), m_id, m_preparationTime, m_fileId));
        item->setResumeValidator(m_resumeValidator);
        item->setRanges(m_ranges);
        item->setDiskNames(m_diskFolder, m_diskFile);
        item->setCompletionReported(m_completionReported);
        // A saved item wrote the file at its own path; an order's new item must
        // not take a file that is someone else's.
        Download* download = m_list.append(std::move(item), m_source == SAVED_LIST);
        if (!download)
        {
            resetItemValues();
            return;
        }
        if (m_source == ORDER)
            m_byName[m_name].push_back(download);
        if (!first)
            first = download;
    }
    else
    {
        if (!first)
            first = duplicate;
        const wxDateTime listedDate = m_list.effectiveOrderDate(*duplicate);
        if (!listedDate.IsValid() || (date.IsValid() && date > listedDate))
            m_list.refreshListed(*duplicate, DownloadList::Refresh{m_name, fileAddress(m_url), wxURI(m_trackingUrl),
                                                                   wxURI(m_metadataUrl), date});
    }
    resetItemValues();
}

void DownloadsIniListener::resetItemValues()
{
    m_itemDate = wxDateTime();
    m_userState = Download::WAITING;
    m_size = 0;
    m_downloadedSize = 0;
    m_imageIndex = -1;
    m_metas.clear();
    m_orderTitle.clear();
    m_id.clear();
    m_needPreparation = false;
    m_preparationTime = -1;
    m_fileId.clear();
    m_resumeValidator.clear();
    m_ranges.clear();
    m_diskFolder.clear();
    m_diskFile.clear();
    m_completionReported = false;
}

void DownloadsIniListener::end(int)
{
    // Every saved item ends with its state and what may follow it: a last
    // section without one was cut at the end of a line.
    if (m_inItem && (lastSectionCut || (m_source == SAVED_LIST && !m_rejected && !m_stateGiven)))
        ++unreadable;
    else if (m_inItem && !m_rejected)
        each();
    else if (m_inItem && m_source == SAVED_LIST)
        ++unreadable;
    applyLabels();
}

// Labels leave out the disc number when the whole order is on one medium, and the
// artist when it has one artist.
void DownloadsIniListener::applyLabels()
{
    const std::list<Download*>& downloads = m_list.downloads();
    if (downloads.size() <= m_initialLength)
        return;
    const std::list<Download*>::const_iterator appended = std::next(downloads.begin(), m_initialLength);

    std::map<uint32_t, HideInfo> hide;
    for (std::list<Download*>::const_iterator it = appended; it != downloads.end(); ++it)
    {
        const StringHashMapType* metas = (*it)->getMetas();
        if (!metas || metaValue(*metas, L"tracknumber").empty())
            continue;
        const wxString medium = metaValue(*metas, L"medianumber");
        const wxString artist = metaValue(*metas, L"artist");
        std::map<uint32_t, HideInfo>::iterator info = hide.find((*it)->getOrderNumber());
        if (info == hide.end())
        {
            hide.emplace((*it)->getOrderNumber(), HideInfo{true, true, medium, artist});
            continue;
        }
        if (medium != info->second.medium)
            info->second.singleMedium = false;
        if (artist != info->second.artist)
            info->second.singleArtist = false;
    }
    for (std::list<Download*>::const_iterator it = appended; it != downloads.end(); ++it)
    {
        std::map<uint32_t, HideInfo>::const_iterator info = hide.find((*it)->getOrderNumber());
        // Items were labelled in full when made; only a shorter label changes one.
        if (info != hide.end() && (info->second.singleMedium || info->second.singleArtist))
            (*it)->updateLabel(info->second.singleMedium, info->second.singleArtist);
    }
}
