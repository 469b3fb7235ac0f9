#include "app/DownloadList.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <wx/log.h>
#include <wx/uri.h>
#include <wx/utils.h>
#include <wx/wfstream.h>

#include "app/DamagedList.h"
#include "app/DownloadListUi.h"
#include "app/DownloadsIniListener.h"
#include "app/OrderFile.h"
#include "net/NetworkWatch.h"
#include "app/StoreLinkFetch.h"
#include "diag/HttpGet.h"
#include "diag/ReportError.h"
#include "download/ConnectionBound.h"
#include "download/DLPreparation.h"
#include "download/DownloadEvents.h"
#include "net/Address.h"
#include "net/HttpCancel.h"
#include "storage/Clock.h"
#include "storage/FileUtils.h"
#include "storage/IniReader.h"
#include "storage/IniWriter.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {
// Removed items stay alive this many whole seconds (and then some) so that
// events their workers posted before the removal still find them.
const int kGraceSeconds = 7;
// A list that changed is saved at once, but not more often than this: pausing a
// hundred items one by one, or a hundred items finishing together, costs one or
// two saves, not a hundred.
const int64_t kChangedListSaveIntervalMs = 1000;
// The byte counts of running downloads are saved this often.
const int64_t kProgressSaveIntervalMs = 3000;
// Preferences.ini that could not be written (a full disk) is tried again this much later; the old file stays whole.
const int64_t kFailedSaveRetryMs = 5000;
// Why an item whose address names no server fails without a try.
const char* const kNoAddressReason = "adresse de téléchargement invalide, veuillez contacter le support client";

Preferences& preferences()
{
    return *Singleton<Preferences>::inst();
}

std::string systemPath(const wxString& path)
{
    std::string name;
    conv(name, path);
    return name;
}

// While items wait for disk space, their folders' free space is looked at this often.
const int64_t kDiskCheckIntervalMs = 3000;
// An item waiting for disk space resumes once this much is free (or its whole rest).
const uint64_t kRoomToResume = 8 * 1024 * 1024;

// Free bytes for an unprivileged writer on the file system of the path's nearest
// existing folder; 0 when it cannot be told.
uint64_t freeSpaceFor(const wxString& path)
{
    std::string folder = systemPath(path);
    for (;;)
    {
        const size_t slash = folder.find_last_of('/');
        if (slash == std::string::npos)
            return 0;
        folder.erase(slash == 0 ? 1 : slash);
        struct statvfs info;
        if (::statvfs(folder.c_str(), &info) == 0)
            return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
        if (folder == "/")
            return 0;
    }
}

wxString fileNameOf(const wxString& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == wxString::npos ? path : path.substr(slash + 1);
}

// The address template filled with the two parts, in order, in place of its
// first two "%s". Nothing else of the template is interpreted.
wxString fillTemplate(const wxString& pattern, const wxString& first, const wxString& second)
{
    wxString result = pattern;
    const wxString parts[] = {first, second};
    size_t from = 0;
    for (const wxString& part : parts)
    {
        const size_t at = result.find("%s", from);
        if (at == wxString::npos)
            break;
        result.replace(at, 2, part);
        from = at + part.length();
    }
    return result;
}
}  // namespace

DownloadList::DownloadList(DownloadListUi& ui) : m_ui(ui) {}

DownloadList::~DownloadList()
{
    // Every item goes through forget(); what close() could not join goes now,
    // its worker joined by the item's own end.
    while (!m_items.empty())
        forget(m_items.begin()->first);
}

int64_t DownloadList::now() const
{
    return engineClock()->steadyMs();
}

void DownloadList::refresh(Download& download)
{
    m_ui.refreshItem(download);
}

Download* DownloadList::append(std::unique_ptr<Download> item, bool trustDisk)
{
    if (m_closed || !item)
        return nullptr;
    Download* download = item.get();
    Owned& owned = m_items[download];
    owned.item = std::move(item);
    m_diskNames.claim(*download, trustDisk);
    owned.listed = m_downloads.insert(m_downloads.end(), download);
    download->setTally(&m_tally, ++m_lastListKey);
    return download;
}

wxDateTime DownloadList::effectiveOrderDate(const Download& download) const
{
    std::unordered_map<Download*, Refresh>::const_iterator pending =
        m_pendingRefreshes.find(const_cast<Download*>(&download));
    return pending != m_pendingRefreshes.end() ? pending->second.orderDate : download.getOrderDate();
}

void DownloadList::refreshListed(Download& download, const Refresh& refresh)
{
    // The worker reads the address and owns the state until it ends: the refresh
    // waits for that end (see messageThread), so the newer address is not lost.
    if (download.isThreadRunning())
        m_pendingRefreshes[&download] = refresh;
    else
        applyRefresh(download, refresh);
}

void DownloadList::applyRefresh(Download& download, const Refresh& refresh)
{
    download.setName(refresh.name);
    download.setUrl(refresh.url);
    download.setTrackingUrl(refresh.trackingUrl);
    download.setMetadataUrl(refresh.metadataUrl);
    download.setUserState(Download::WAITING, wxString());
    download.setOrderDate(refresh.orderDate);
    markChanged();
}

void DownloadList::applyPendingRefresh(Download& download)
{
    std::unordered_map<Download*, Refresh>::iterator pending = m_pendingRefreshes.find(&download);
    if (pending == m_pendingRefreshes.end())
        return;
    const Refresh refresh = pending->second;
    m_pendingRefreshes.erase(pending);
    applyRefresh(download, refresh);
}

unsigned DownloadList::getNumberOfDownloadsThat(Download::UserState state) const
{
    return m_tally.count(state);
}

// ---------------------------------------------------------------------------
// Downloads.ini

void DownloadList::loadDownloads()
{
    if (m_closed)
        return;
    Preferences& prefs = preferences();
    const wxString path = prefs.getDownloadsIniPath();

    bool reset = false;
    if (prefs.downloads_ini_crash && fileExist(path))
        reset = m_ui.askYesNo(
            "Lancement du Downloader Varlo",
            wxString::FromUTF8("L'application ne s'est pas terminée correctement la dernière fois qu'elle a été "
                               "exécutée.\n\nSouhaitez-vous réinitialiser la liste des téléchargements affichée "
                               "dans le Downloader ?\n\nLes fichiers déjà téléchargés seront conservés."));

    if (!prefs.ver_144_installed)
    {
        prefs.ver_144_installed = true;
        fileRemove(path);
    }
    else if (reset)
        fileRemove(path);

    // Left true by a run that dies while reading the list: the next start asks.
    prefs.downloads_ini_crash = true;
    prefs.savePreferences();

    if (fileExist(path))
    {
        const int fd = ::open(systemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
        {
            // A line cut by the end of the file is not read, nor the item it belongs to.
            const DamagedList::Ending ending = DamagedList::endingOf(fd);
            wxFileInputStream in(fd);  // owns fd
            DownloadsIniListener listener(*this, DownloadsIniListener::SAVED_LIST);
            listener.lastSectionCut = ending.cut && !ending.cutHeader;
            IniReader reader(in, ending.readable);
            reader.read(&listener);
            for (Download* download : m_downloads)
                if (download->getUserState() == Download::DOWNLOADING)
                    download->setUserState(Download::WAITING, wxString());
            const unsigned unread = listener.unreadable + (ending.cut && ending.cutHeader ? 1 : 0);
            if (ending.cut || !reader.complete() || reader.skippedLines() > 0 || unread > 0)
                keepDamagedList(path, unread);
        }
        else
            ReportError::reportError(ReportError::FILE_ACCESS, path, true, wxString(), wxString());
    }

    prefs.downloads_ini_crash = false;
    prefs.savePreferences();
}

void DownloadList::keepDamagedList(const wxString& path, unsigned unread)
{
    const wxString copy = DamagedList::keepCopy(path);
    LOG_INFO(wxString::Format("Damaged download list: %u items not read, copy %s", unread,
                              copy.empty() ? wxString("not made yet") : copy));
    // Until a copy is made, nothing replaces the list (see saveDownloads).
    m_damagedListToCopy = copy.empty() ? path : wxString();
    m_ui.showNotice(DamagedList::title(), DamagedList::notice(unread, copy));
}

void DownloadList::saveDownloads()
{
    if (!m_closed)
        writeList(true);
}

bool DownloadList::close(std::chrono::steady_clock::time_point deadline)
{
    if (m_closed)
        return true;
    // From here on no worker starts and no event changes the list.
    exiting = true;
    cancelOrderFetches();

    // What each listed item was before the stop is what a restart gives back.
    std::vector<Download::UserState> states;
    states.reserve(m_downloads.size());
    for (Download* download : m_downloads)
        states.push_back(download->getUserState());

    // Every worker, listed or removed, ends after its current read: all are asked
    // before any is joined.
    for (const auto& entry : m_items)
        entry.first->requestStop();
    std::vector<Download*> late;
    for (const auto& entry : m_items)
    {
        Download* download = entry.first;
        if (download->waitForWorkerEnd(deadline))
            download->end(Download::CANCELLED);  // joined: its last counts are the item's
        else
            late.push_back(download);
    }

    // The last save, with every joined worker's progress.
    writeList(true, &states);
    m_closed = true;

    // The items go, but for those whose worker may still read them: they are set
    // aside until the list goes.
    for (Download* download : late)
    {
        LOG_INFO(wxString::Format("Download worker not ended in time: %s", download->getName()));
        setAside(download);
    }
    std::vector<Download*> joined;
    joined.reserve(m_items.size());
    for (const auto& entry : m_items)
        if (entry.second.place != Place::Aside)
            joined.push_back(entry.first);
    for (Download* download : joined)
        forget(download);
    followDownloading();
    return late.empty();
}

bool DownloadList::waitForSaves()
{
    return m_writer.waitForAll();
}

void DownloadList::writeList(bool wait, const std::vector<Download::UserState>* states)
{
    wxLogNull quiet;  // failures are reported here, not by the toolkit
    // A failed save is reported once (saveFailed) and tried again a few seconds later.
    m_changed = false;
    m_progressed = false;
    m_lastSaveMs = now();
    ++m_saves;
    Preferences& prefs = preferences();

    std::string text = m_writer.spareText();
    text.reserve(m_downloads.size() * 640);
    IniWriter writer(text);
    unsigned index = 0;
    for (Download* download : m_downloads)
    {
        const Download::UserState state = states ? (*states)[index] : download->getUserState();
        download->saveToIni(writer, state, index);
        ++index;
    }

    // A damaged list that could not be copied at start-up is copied before it is replaced.
    if (!m_damagedListToCopy.empty() && !DamagedList::keepCopy(m_damagedListToCopy).empty())
        m_damagedListToCopy.clear();
    if (!m_damagedListToCopy.empty())
        saveFailed(prefs.getDownloadsIniPath());
    else
    {
        std::vector<ListWriter::AfterWrite> afterWrite;
        afterWrite.swap(m_afterSave);
        const uint64_t ticket =
            m_writer.submit(prefs.getDownloadsIniPath(), std::move(text), prefs.resetRequested, std::move(afterWrite));
        if (wait)
        {
            m_writer.wait(ticket);
            noteWriterOutcome();
        }
    }
    cleanGC(false);
}

void DownloadList::noteWriterOutcome()
{
    const ListWriter::Outcome outcome = m_writer.lastOutcome();
    if (outcome.ticket == m_checkedWrite)
        return;
    m_checkedWrite = outcome.ticket;
    if (outcome.ok)
        saveSucceeded();
    else
        saveFailed(outcome.failedPath);
}

void DownloadList::saveFailed(const wxString& path)
{
    // Tried again at the next tick while it lasts; reported and shown once, when the
    // failures begin.
    m_changed = true;
    m_lastSaveMs = INT64_MIN / 2;
    if (m_saveFailing)
        return;
    m_saveFailing = true;
    ReportError::reportError(ReportError::FILE_ACCESS, path, true, wxString(), wxString());
    m_ui.showStatus(DamagedList::notSavedYet());
}

void DownloadList::saveSucceeded()
{
    if (!m_saveFailing)
        return;
    m_saveFailing = false;
    LOG_INFO("Download list saved again");
    m_ui.showStatus(wxString());
}

// ---------------------------------------------------------------------------
// Scheduler

void DownloadList::updateDownloads()
{
    if (!m_closed)
        schedule(false);
}

void DownloadList::requestUpdate()
{
    if (m_updateRequested)
        return;
    m_updateRequested = true;
    m_deferred.CallAfter([this] {
        if (!m_updateRequested)
            return;
        m_updateRequested = false;
        if (!exiting && !m_closed)
            scheduleAfterWorkerEnds();
    });
}

void DownloadList::timer()
{
    if (m_closed)
        return;
    watchDiskSpace();
    schedule(true);
    saveIfDue();
}

void DownloadList::watchDiskSpace()
{
    const int64_t current = now();
    std::vector<Download*> full;
    for (std::unordered_set<Download*>::iterator it = m_diskWaiting.begin(); it != m_diskWaiting.end();)
    {
        Download* download = *it;
        if (download->getUserState() == Download::SUSPENDED && download->getWait() == Download::Wait::DiskSpace)
        {
            full.push_back(download);
            ++it;
        }
        else
            it = m_diskWaiting.erase(it);
    }
    if (full.empty())
    {
        m_diskFullNoticeShown = false;
        return;
    }
    if (!m_diskFullNoticeShown)
    {
        m_diskFullNoticeShown = true;
        m_ui.showBalloon(wxString::FromUTF8("Espace disque insuffisant : les téléchargements reprendront d'eux-mêmes "
                                            "dès que de la place sera libérée sur le disque."));
    }
    if (current - m_lastDiskCheckMs < kDiskCheckIntervalMs)
        return;
    m_lastDiskCheckMs = current;
    bool resumed = false;
    for (Download* download : full)
    {
        const wxString path = preferences().getSaveFilePath(download->getOrderName(), download->getName());
        const uint64_t size = download->getSize();
        const uint64_t done = download->getDownloadedSize();
        const uint64_t rest = size > done ? size - done : 0;
        // Room for the next few megabytes (or for the whole rest when it is smaller).
        const uint64_t wanted = std::max<uint64_t>(std::min<uint64_t>(rest, kRoomToResume), 1);
        if (freeSpaceFor(path) < wanted)
            continue;
        download->queue();
        refresh(*download);
        resumed = true;
    }
    if (resumed)
        scheduleAfterWorkerEnds();
}

void DownloadList::markChanged()
{
    m_changed = true;
    // Once the events queued now are handled: a wave of them is one save.
    if (m_saveRequested)
        return;
    m_saveRequested = true;
    m_deferred.CallAfter([this] {
        m_saveRequested = false;
        if (!exiting && !m_closed)
            saveIfDue();
    });
}

void DownloadList::saveIfDue()
{
    // The reset asked in the options dialog empties the saved list as well.
    Preferences& prefs = preferences();
    const bool resetPending = prefs.resetRequested && fileExist(prefs.getDownloadsIniPath());
    // Preferences.ini that could not be written (a full disk) is tried again.
    if (prefs.savePending && now() - m_lastPreferencesTryMs >= kFailedSaveRetryMs)
    {
        m_lastPreferencesTryMs = now();
        prefs.savePreferences();
    }
    noteWriterOutcome();
    // A list that could not be written is marked changed again (saveFailed).
    const int64_t sinceLastSave = now() - m_lastSaveMs;
    if ((m_changed || resetPending) && sinceLastSave >= kChangedListSaveIntervalMs)
        writeList(false);
    else if (m_progressed && sinceLastSave >= kProgressSaveIntervalMs)
        writeList(false);
}

// The counts come from the tally; only waiting and suspended items can need
// something from a pass, and the tally follows them in list order: a pass costs
// what those items cost, never a walk over a list of settled items.
void DownloadList::schedule(bool repaintCountdowns)
{
    ++m_passes;
    m_updateRequested = false;  // this pass serves any pass requested so far
    Preferences& prefs = preferences();
    const int limit = std::min(prefs.number_downloads, 3);

    if (m_tally.count(Download::WAITING) + m_tally.count(Download::SUSPENDED) != 0)
    {
        unsigned running = m_tally.count(Download::DOWNLOADING);
        std::vector<Download*> waiting;
        std::vector<Download*> retryDue;
        const int64_t nowMs = now();
        const int configuredRetries = prefs.nb_retries;
        std::vector<Download*> suspended;
        m_tally.needingAttention(waiting, suspended);
        if (repaintCountdowns)
            for (Download* download : waiting)
                if (download->needsPreparation())
                    refresh(*download);
        for (Download* download : suspended)
        {
            const int64_t left = download->timeBeforeRetryAt(nowMs, configuredRetries);
            if (left < 0)
                continue;
            if (repaintCountdowns)
                refresh(*download);
            if (left == 0)
                retryDue.push_back(download);
        }

        // Waiting items start in list order while slots are free.
        for (std::vector<Download*>::iterator it = waiting.begin();
             it != waiting.end() && static_cast<int>(running) < limit; ++it)
            if (startIfReady(**it))
                ++running;

        // Suspended items whose delay is over wait again; they start at a later pass.
        for (Download* download : retryDue)
        {
            if (download->useRetry())
            {
                download->setUserState(Download::WAITING, wxString());
                refresh(*download);
            }
        }
    }

    followDownloading();
    const unsigned active = m_tally.count(Download::DOWNLOADING) + m_tally.count(Download::WAITING) +
                            m_tally.count(Download::PAUSED) + m_tally.count(Download::SUSPENDED);
    const unsigned finished = m_tally.count(Download::FINISHED);
    if (active != 0)
    {
        if (allDoneNotified)
            m_ui.clearNotice();
        allDoneNotified = false;
        return;
    }
    if (allDoneNotified)
        return;
    allDoneNotified = true;
    if (finished > finishedAtLastNotice)
    {
        m_ui.showBalloon(wxString::FromUTF8("Tous les téléchargements sont terminés"));
        finishedAtLastNotice = finished;
    }
}

bool DownloadList::failWithoutAddress(Download& download)
{
    // A host that wxURI could not read ("%5b" for an IPv6 host) or a port out of
    // range is no address either.
    const wxURI& url = download.getUrl();
    const std::string server = url.GetServer().utf8_string();
    const std::string port = url.GetPort().utf8_string();
    if (!server.empty() && server.find_first_of("%[]") == std::string::npos && (port.empty() || isValidPort(port)))
        return false;
    const wxString reason = wxString::FromUTF8(kNoAddressReason);
    download.setUserState(Download::FAILED, reason);
    markChanged();
    // The store hears of its order's fault: at the item's tracking address when it
    // has one, else at the general report address.
    const wxURI tracking =
        download.getTrackingUrl().GetServer().empty() ? wxURI(preferences().getUrlReport()) : download.getTrackingUrl();
    ReportError::reportError({tracking, download.getName()}, ReportError::SERVER_ANSWER, download.getUrl().BuildURI(),
                             true, reason, wxString());
    refresh(download);
    return true;
}

bool DownloadList::startIfReady(Download& download)
{
    if (failWithoutAddress(download))
        return false;
    // The files at once and the extra connections of each share the per-server bound:
    // the file's first connection is reserved here and handed to its worker.
    ConnectionBound::Held connection = ConnectionBound::shared().reserve(ConnectionBound::serverOf(download.getUrl()));
    if (!connection)
        return false;
    const int pending = download.isPendingOver();
    bool started = false;
    if (pending == 1)
    {
        bool start = true;
        if (download.needsPreparation())
        {
            const int64_t size = Singleton<DLPreparation>::inst()->getDownloadSize(download.getId());
            if (size < 1)
            {
                // Through DOWNLOADING, as below: the retry delay counts from now,
                // not from a try that never happened.
                download.setUserState(Download::DOWNLOADING, wxString());
                download.setUserState(Download::SUSPENDED, wxString::FromUTF8("téléchargement non prêt"));
                start = false;
            }
            else
                download.setSize(static_cast<uint64_t>(size));
        }
        if (start)
        {
            try
            {
                download.begin(std::move(connection));
                m_started.insert(&download);
                started = true;
            }
            catch (int)
            {
                // The worker could not start (already reported); the pass goes on.
            }
        }
        refresh(download);
    }
    else if (pending == -1)
    {
        // Through DOWNLOADING: starts the retry clock and ends the preparation tracking.
        // The store could not be reached: the item waits for the network.
        download.setUserState(Download::DOWNLOADING, wxString());
        download.setWait(Download::Wait::Network);
        download.setUserState(Download::SUSPENDED, wxString::FromUTF8("veuillez vérifier votre connexion Internet"));
        refresh(download);
    }
    return started;
}

void DownloadList::scheduleAfterWorkerEnds()
{
    const int limit = std::min(preferences().number_downloads, 3);
    unsigned running = 0;
    for (Download* download : m_started)
        if (download->getUserState() == Download::DOWNLOADING)
            ++running;
    if (static_cast<int>(running) < limit)
    {
        std::vector<Download*> waiting;
        std::vector<Download*> suspended;
        m_tally.needingAttention(waiting, suspended);
        for (Download* download : waiting)
        {
            if (static_cast<int>(running) >= limit)
                break;
            if (download->getUserState() == Download::WAITING && startIfReady(*download))
                ++running;
        }
    }
    // Nothing runs any more: perhaps everything is done, which the full pass tells.
    if (running == 0)
    {
        schedule(false);
        return;
    }
    ++m_passes;
    allDoneNotified = false;
    followDownloading();
}

void DownloadList::followDownloading()
{
    const bool downloading = m_tally.count(Download::DOWNLOADING) != 0;
    if (downloading == m_downloading)
        return;
    m_downloading = downloading;
    if (onDownloadingChanged)
        onDownloadingChanged(downloading);
}

void DownloadList::watchNetwork(std::unique_ptr<NetworkWatch> watch)
{
    m_networkWatch = std::move(watch);
    if (m_networkWatch)
        m_networkWatch->start([this] {
            if (!exiting)
                networkBack();
        });
}

void DownloadList::networkBack()
{
    if (m_closed)
        return;
    bool any = false;
    std::vector<Download*> waiting;
    std::vector<Download*> suspended;
    m_tally.needingAttention(waiting, suspended);
    for (Download* download : suspended)
        if (download->getUserState() == Download::SUSPENDED && download->getWait() == Download::Wait::Network)
        {
            download->retrySoon();
            any = true;
        }
    // The pass makes them wait again; the free slots go to them at once.
    if (any)
    {
        schedule(false);
        scheduleAfterWorkerEnds();
    }
}

void DownloadList::play(Download& download)
{
    const Download::UserState state = download.getUserState();
    if (state == Download::FINISHED || state == Download::FAILED)
        return;
    download.queue();
    markChanged();
}

void DownloadList::pause(Download& download)
{
    const Download::UserState state = download.getUserState();
    if (state == Download::FINISHED || state == Download::FAILED)
        return;
    if (state == Download::SUSPENDED)
        download.cancelRetries();
    else
        download.stop(Download::PAUSED);
    markChanged();
}

void DownloadList::pauseUnfinished()
{
    for (Download* download : m_downloads)
    {
        const Download::UserState state = download->getUserState();
        if (state != Download::FINISHED && state != Download::FAILED)
            download->stop(Download::PAUSED);
    }
    markChanged();
}

void DownloadList::clearDownloads(Download* download, int orderNumber)
{
    markChanged();
    const int64_t removedAt = now();
    for (std::list<Download*>::iterator it = m_downloads.begin(); it != m_downloads.end();)
    {
        Download* listed = *it;
        const bool sameOrder = orderNumber >= 0 && listed->getOrderNumber() == static_cast<uint32_t>(orderNumber);
        const bool remove = download ? (listed == download || sameOrder) : (orderNumber < 0 || sameOrder);
        if (remove)
        {
            // A removed download must not go on transferring outside the list.
            listed->requestStop();
            listed->stop(Download::CANCELLED);
            m_pendingRefreshes.erase(listed);
            m_started.erase(listed);
            m_diskWaiting.erase(listed);
            listed->setTally(nullptr);
            Owned& owned = m_items.at(listed);
            owned.place = Place::Removed;
            owned.removed = m_removedDownloads.emplace(m_removedDownloads.end(), removedAt, listed);
            it = m_downloads.erase(it);
        }
        else
            ++it;
    }
}

void DownloadList::cleanGC(bool force)
{
    const int64_t current = now();
    for (std::list<std::pair<int64_t, Download*>>::iterator it = m_removedDownloads.begin();
         it != m_removedDownloads.end();)
    {
        Download* download = it->second;
        // An item whose worker has not reported its end yet is kept: that last
        // event names it.
        const bool expired = (current - it->first) / 1000 > kGraceSeconds && !download->isThreadRunning();
        ++it;
        if (force || expired)
            forget(download);
    }
}

void DownloadList::setAside(Download* download)
{
    Owned& owned = m_items.at(download);
    if (owned.place == Place::Listed)
        m_downloads.erase(owned.listed);
    else if (owned.place == Place::Removed)
        m_removedDownloads.erase(owned.removed);
    owned.place = Place::Aside;
    m_started.erase(download);
    m_diskWaiting.erase(download);
    m_seenValidators.erase(download);
    m_pendingRefreshes.erase(download);
    m_diskNames.release(*download);
    download->setTally(nullptr);
}

void DownloadList::forget(Download* download)
{
    setAside(download);
    // Freed last, once nothing names it (a worker still running is joined first).
    m_items.erase(download);
}

// ---------------------------------------------------------------------------
// Order intake

Download* DownloadList::loadVlo(const wxString& path, bool compressed)
{
    if (m_closed)
        return nullptr;
    const OrderFile::Result order = OrderFile::read(path, compressed, *this);
    if (order.outcome != OrderFile::Outcome::Read && order.outcome != OrderFile::Outcome::TooLarge)
        return nullptr;

    saveDownloads();

    if (order.count == 0)
    {
        ReportError::reportError(ReportError::EMPTY_ORDER, fileNameOf(path), true, wxString(), wxString());
        if (m_ui.isAlive())
            m_ui.showError(wxString::FromUTF8("Votre commande est temporairement indisponible."),
                           "Veuillez contacter le support client.", preferences().getSupportUrl(), "Erreur");
    }
    return order.first;
}

wxString DownloadList::vloAddress(const wxString& pattern, const wxString& first, const wxString& second)
{
    return fillTemplate(pattern, percentEncodeSegment(first), percentEncodeSegment(second));
}

bool DownloadList::parseVarloUri(const wxString& uri, wxString& first, wxString& second)
{
    if (!uri.StartsWith("varlo:"))
        return false;
    // Every ":" separates; an empty token between two colons counts, a trailing
    // one after a final colon does not.
    std::vector<wxString> tokens;
    size_t from = 0;
    for (;;)
    {
        const size_t colon = uri.find(':', from);
        if (colon == wxString::npos)
        {
            tokens.push_back(uri.substr(from));
            break;
        }
        tokens.push_back(uri.substr(from, colon - from));
        from = colon + 1;
    }
    if (tokens.back().empty())
        tokens.pop_back();
    // A part "." or ".." would be a dot segment of the store's path, which the
    // server resolves to another address; encoded as %2E it still means the same
    // thing to a server that normalises the path. No store link holds one.
    const auto isPart = [](const wxString& part) { return !part.empty() && part != "." && part != ".."; };
    if (tokens.size() != 5 || tokens[1] != "download" || tokens[2] != "vlo" || !isPart(tokens[3]) || !isPart(tokens[4]))
        return false;
    first = tokens[3];
    second = tokens[4];
    return true;
}

// ---------------------------------------------------------------------------
// Worker events

void DownloadList::messageThread(DownloadEvent& event)
{
    if (exiting || m_closed)
        return;
    Download* download = event.getDownload();
    // An event that outlived its item (deleted at shutdown) is dropped.
    if (!download || !isKnown(download))
        return;
    Download& d = *download;
    const uint64_t downloadedBefore = d.getDownloadedSize();
    const Download::EventOutcome outcome = d.applyEvent(event);
    noteWorkerEvent(d, downloadedBefore, outcome);

    if (outcome == Download::EventOutcome::Refresh)
        refresh(d);
    else if (outcome == Download::EventOutcome::LinkExpired)
    {
        const uint32_t order = d.getOrderNumber();
        if (std::find(m_expiredOrders.begin(), m_expiredOrders.end(), order) == m_expiredOrders.end())
            m_expiredOrders.push_back(order);
    }
    else if (outcome == Download::EventOutcome::Ended)
    {
        m_started.erase(&d);
        if (d.getUserState() == Download::SUSPENDED && d.getWait() == Download::Wait::DiskSpace)
            m_diskWaiting.insert(&d);
        m_seenValidators.erase(&d);
        if (d.getUserState() == Download::FINISHED)
        {
            // Reported once: the list that says so is on disk before the report
            // goes, so a restart after a crash does not report it again.
            if (!d.isCompletionReported())
            {
                d.setCompletionReported(true);
                const ReportError::Item item{d.getTrackingUrl(), d.getName()};
                m_afterSave.push_back([item] {
                    ReportError::reportError(item, ReportError::DOWNLOAD_COMPLETE, item.name, true, wxString(),
                                             wxString());
                });
            }
            d.addToiTunes();
            if (preferences().auto_clean)
                m_ui.clearFinished(d);
        }
        // A later order that came while the worker ran takes effect now.
        applyPendingRefresh(d);
        // One pass after the queued events serves every stop among them: a wave
        // of stops costs one walk over the list, not one per stop.
        requestUpdate();
        refresh(d);
    }
}

void DownloadList::noteWorkerEvent(Download& download, uint64_t downloadedBefore, Download::EventOutcome outcome)
{
    // A removed item is in no saved list any more.
    if (m_items.at(&download).place != Place::Listed)
        return;
    // Transferring or stopping: a body is under way (the worker's first event is no body).
    const Download::ThreadPhase phase = download.getThreadPhase();
    if (outcome == Download::EventOutcome::Refresh &&
        (phase == Download::ThreadPhase::Transferring || phase == Download::ThreadPhase::Stopping))
    {
        // A body starts with the validator of its answer: a restart must know it
        // before it resumes the part file.
        const std::string validator = download.getResumeValidator();
        std::unordered_map<Download*, std::string>::iterator seen = m_seenValidators.find(&download);
        if (seen == m_seenValidators.end() || seen->second != validator)
        {
            m_seenValidators[&download] = validator;
            markChanged();
        }
        if (download.getDownloadedSize() != downloadedBefore)
            m_progressed = true;
    }
    else if (outcome == Download::EventOutcome::Ended)
    {
        // A worker that ended suspended or waiting comes back waiting after a
        // restart, as it would have from any earlier save: nothing to hurry.
        const Download::UserState state = download.getUserState();
        if (state != Download::SUSPENDED && state != Download::WAITING && state != Download::DOWNLOADING &&
            !download.savedWithState(state))
            markChanged();
        else
            m_progressed = m_progressed || download.getDownloadedSize() != downloadedBefore;
    }
}
