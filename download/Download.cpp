#include "download/Download.h"

#include <algorithm>

#include <wx/time.h>

#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/DownloadEvents.h"
#include "download/DownloadThread.h"
#include "download/StateTally.h"
#include "storage/Clock.h"
#include "storage/FileUtils.h"
#include "storage/IniWriter.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

// Longest automatic retry delay: 10000 x 2^n - 900 ms no longer fits from n = 18 on.
constexpr int64_t kMaxRetryDelay = 2147483647;

wxMutex& handoffMutex()
{
    static wxMutex mutex;
    return mutex;
}

Download::MusicLibraryHandoff& handoffFunction()
{
    static Download::MusicLibraryHandoff handoff;
    return handoff;
}

Preferences& preferences()
{
    return *Singleton<Preferences>::inst();
}

// The item's own copy of the metadata, with the keys the label reads present (empty
// when the order gave none), as the saved list has always written them.
std::shared_ptr<const StringHashMapType> ownMetas(const StringHashMapType* metas)
{
    if (!metas)
        return nullptr;
    std::shared_ptr<StringHashMapType> copy = std::make_shared<StringHashMapType>(*metas);
    for (const wchar_t* key : {L"medianumber", L"tracknumber", L"artist", L"opus", L"title"})
        (*copy)[key];
    return copy;
}

wxString metaValue(const StringHashMapType& metas, const wchar_t* key)
{
    const StringHashMapType::const_iterator found = metas.find(key);
    return found == metas.end() ? wxString() : found->second;
}

}  // namespace

Download::Download(uint32_t orderNumber, const wxString& orderName, const wxString& orderTitle, const wxString& name,
                   uint64_t size, const wxString& format, bool addableWmpWindows, int32_t addableItunesWindows,
                   int32_t addableItunesMac, const wxURI& url, const wxURI& trackingUrl, const wxURI& metadataUrl,
                   const wxDateTime& orderDate, uint64_t downloadedSize, UserState state,
                   const StringHashMapType* metas, bool needPreparation, const wxString& id, int32_t preparationTime,
                   const wxString& fileId)
    : m_orderNumber(orderNumber), m_orderName(orderName), m_name(name), m_format(format), m_size(size),
      m_downloadedSize(downloadedSize), m_addableWmpWindows(addableWmpWindows),
      m_addableItunesWindows(addableItunesWindows), m_addableItunesMac(addableItunesMac), m_url(url),
      m_trackingUrl(trackingUrl), m_metadataUrl(metadataUrl), m_orderDate(orderDate), m_metas(ownMetas(metas)),
      m_needPreparation(needPreparation), m_id(id), m_fileId(fileId)
{
    m_retriesLeft = preferences().nb_retries;
    m_lastTryStart = 0;
    updateLabel(false, false);
    m_orderTitle = orderTitle.empty() ? orderName : orderTitle;
    // The raw state is PAUSED, so an item created WAITING registers with the preparation tracker here.
    setUserState(state, wxString());
    if (needPreparation && preparationTime != -1)
        Singleton<DLPreparation>::inst()->setDownloadStatus(m_id, preparationTime);
}

Download::~Download()
{
    m_metas.reset();
    end(CANCELLED);
}

bool Download::userStateIsStopped(UserState state)
{
    return state == CANCELLED || state == PAUSED || state == FINISHED || state == SUSPENDED || state == FAILED;
}

void Download::setUserState(UserState state, const wxString& message)
{
    wxMutexLocker lock(m_stateMutex);
    changeState(state, message);
}

void Download::setTally(StateTally* tally, uint64_t listKey)
{
    wxMutexLocker lock(m_stateMutex);
    if (m_tally)
        m_tally->remove(m_userState, this);
    m_tally = tally;
    m_listKey = listKey;
    if (m_tally)
        m_tally->add(m_userState, this);
}

void Download::setStateFromWorker(UserState state, const wxString& message)
{
    wxMutexLocker lock(m_stateMutex);
    if (m_userState == PAUSED || m_userState == CANCELLED)
        return;
    changeState(state, message);
}

void Download::changeState(UserState state, const wxString& message)
{
    if (m_needPreparation)
    {
        if (m_userState != WAITING && state == WAITING)
            Singleton<DLPreparation>::inst()->addDownload(m_id);
        else if (m_userState == WAITING && state != WAITING)
            removeFromPreparation();
    }
    if (m_userState != DOWNLOADING && state == DOWNLOADING)
    {
        wxMutexLocker lock(m_retryMutex);
        m_lastTryStart = engineClock()->steadyMs();
    }
    if (m_tally)
        m_tally->move(m_userState, state, this);
    m_userState = state;
    m_stateMessage = message;
    touch();
}

void Download::removeFromPreparation() const
{
    // Without a tracker there is nothing to remove (and none is created at shutdown).
    if (DLPreparation* tracker = Singleton<DLPreparation>::existing())
        tracker->removeDownload(m_id);
}

void Download::begin(ConnectionBound::Held connection)
{
    if (m_threadRunning)
        return;
    setUserState(DOWNLOADING, wxString());
    {
        std::lock_guard<std::mutex> lock(m_workerEndMutex);
        m_workerEnded = false;
    }
    m_thread.reset(new DownloadThread(*this, std::move(connection)));
    if (m_thread->Create() != wxTHREAD_NO_ERROR || m_thread->Run() != wxTHREAD_NO_ERROR)
    {
        ReportError::reportError({getTrackingUrl(), getName()}, ReportError::THREAD_START, wxString(), true, wxString(),
                                 wxString());
        postMessage(EVENT_THREAD_STOPPED, 0, 0);
        workerEnded();
        throw 1;
    }
    m_threadRunning = true;
}

void Download::queue()
{
    wxMutexLocker lock(m_stateMutex);
    if (m_userState == DOWNLOADING)
        return;
    {
        wxMutexLocker retryLock(m_retryMutex);
        m_retriesLeft = preferences().nb_retries;
        m_wait = Wait::Retry;
        m_networkRetries = 0;
        m_retrySoon = false;
    }
    changeState(WAITING, wxString());
}

void Download::stop(UserState state)
{
    // Whatever the phase its events reported so far: a stop must reach the worker.
    if (m_threadRunning)
        m_thread->requestStop();
    wxMutexLocker lock(m_stateMutex);
    if (!userStateIsStopped(m_userState))
        changeState(state, wxString());
}

void Download::requestStop()
{
    if (m_threadRunning)
        m_thread->requestStop();
}

void Download::end(UserState state)
{
    if (m_threadRunning)
    {
        stop(state == FINISHED ? SUSPENDED : state);
        // The join must not wait for a whole transfer, whatever phase the events reported so far.
        m_thread->requestStop();
        m_thread->Wait();
        m_thread.reset();
        m_threadRunning = false;
        if (m_size != 0 && m_downloadedSize == m_size && finalFileIsComplete())
            setUserState(FINISHED, wxString());
    }
    else if (m_needPreparation)
        removeFromPreparation();
}

bool Download::waitForWorkerEnd(std::chrono::steady_clock::time_point deadline) const
{
    if (!m_threadRunning)
        return true;
    std::unique_lock<std::mutex> lock(m_workerEndMutex);
    return m_workerEndChanged.wait_until(lock, deadline, [this] { return m_workerEnded; });
}

void Download::workerEnded()
{
    std::lock_guard<std::mutex> lock(m_workerEndMutex);
    m_workerEnded = true;
    m_workerEndChanged.notify_all();
}

bool Download::finalFileIsComplete() const
{
    const wxString path = getFilePath();
    return m_size != 0 && fileExist(path) && fileSize(path) == m_size;
}

Download::EventOutcome Download::applyEvent(const DownloadEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == EVENT_THREAD_INITIALIZING)
    {
        m_threadPhase = ThreadPhase::Initializing;
        m_speed.reset();
        return EventOutcome::Refresh;
    }
    if (type == EVENT_THREAD_DOWNLOADING || type == EVENT_THREAD_STOPPING || type == EVENT_THREAD_PAUSING)
    {
        m_threadPhase = type == EVENT_THREAD_DOWNLOADING ? ThreadPhase::Transferring : ThreadPhase::Stopping;
        m_downloadedSize = static_cast<uint64_t>(event.getValue());
        m_size = static_cast<uint64_t>(event.getExtra());
        if (type == EVENT_THREAD_DOWNLOADING)
            m_speed.add(engineClock()->nowMs(), m_downloadedSize);
        else
            m_speed.reset();
        touch();
        if (type == EVENT_THREAD_PAUSING)
            stop(PAUSED);
        return EventOutcome::Refresh;
    }
    if (type == EVENT_THREAD_LINK_EXPIRED)
        return EventOutcome::LinkExpired;
    if (type == EVENT_THREAD_STOPPED)
    {
        m_threadPhase = ThreadPhase::None;
        m_speed.reset();
        end(m_downloadedSize == m_size ? FINISHED : SUSPENDED);
        // A worker that never started leaves its item DOWNLOADING, which would hold
        // a slot for ever: it is retried like any suspended download.
        if (getUserState() == DOWNLOADING && !m_threadRunning)
            setUserState(SUSPENDED, wxString());
        return EventOutcome::Ended;
    }
    return EventOutcome::Ignored;
}

void Download::setUrl(const wxURI& url)
{
    {
        wxMutexLocker lock(m_retryMutex);
        m_retriesLeft = preferences().nb_retries;
    }
    m_url = url;
    touch();
}

double Download::getSpeed() const
{
    return m_threadPhase == ThreadPhase::Transferring ? m_speed.bytesPerSecond(engineClock()->nowMs()) : 0;
}

int64_t Download::getSecondsLeft() const
{
    if (m_threadPhase != ThreadPhase::Transferring || m_size == 0 || m_downloadedSize >= m_size)
        return -1;
    return m_speed.secondsLeft(engineClock()->nowMs(), m_size - m_downloadedSize);
}

int Download::getProgressBarColorIndex() const
{
    UserState state = getUserState();
    return state == SUSPENDED || state == FAILED ? 1 : 0;
}

int Download::getTryIndex() const
{
    int configured = preferences().nb_retries;
    wxMutexLocker lock(m_retryMutex);
    return std::max(0, configured - m_retriesLeft);
}

int64_t Download::getTimeBeforeRetry() const
{
    const int64_t left = timeBeforeRetryAt(engineClock()->steadyMs(), preferences().nb_retries, true);
    return left >= 0 ? left : 0;
}

int64_t Download::timeBeforeRetryAt(int64_t nowMs, int configuredRetries, bool evenWithoutRetry) const
{
    wxMutexLocker lock(m_retryMutex);
    const bool pending = m_wait == Wait::Network || (m_wait == Wait::Retry && m_retriesLeft > 0);
    if (!pending && !evenWithoutRetry)
        return -1;
    if (m_retrySoon)
        return 0;
    const int index = std::max(0, configuredRetries - m_retriesLeft);
    int64_t delay = index >= 18 ? kMaxRetryDelay : std::min((int64_t(10000) << index) - 900, kMaxRetryDelay);
    // Unreachable: 5 s, 10 s, then kMaxNetworkRetryDelayMs for as long as it lasts,
    // so that an item resumes within that much of the server's return.
    if (m_wait == Wait::Network)
        delay = m_networkRetries >= 2 ? kMaxNetworkRetryDelayMs
                                      : std::min(int64_t(5000) << m_networkRetries, kMaxNetworkRetryDelayMs);
    // Monotonic time: a wall clock set back or forward neither postpones nor hurries a retry.
    const int64_t left = delay - (nowMs - m_lastTryStart.GetValue());
    return left >= 0 ? left : 0;
}

Download::Wait Download::getWait() const
{
    wxMutexLocker lock(m_retryMutex);
    return m_wait;
}

void Download::setWait(Wait wait)
{
    wxMutexLocker lock(m_retryMutex);
    if (wait != Wait::Network)
        m_networkRetries = 0;
    m_wait = wait;
}

bool Download::waitsForRetry() const
{
    wxMutexLocker lock(m_retryMutex);
    return m_wait == Wait::Network || (m_wait == Wait::Retry && m_retriesLeft > 0);
}

void Download::retrySoon()
{
    wxMutexLocker lock(m_retryMutex);
    if (m_wait != Wait::Network)
        return;
    m_networkRetries = 0;
    m_retrySoon = true;
}

int Download::isPendingOver() const
{
    if (!m_needPreparation)
        return 1;
    return Singleton<DLPreparation>::inst()->isDownloadReady(m_id);
}

int Download::getPendingPercentage() const
{
    if (!m_needPreparation)
        return 100;
    return Singleton<DLPreparation>::inst()->getDownloadStatus(m_id);
}

void Download::updateLabel(bool singleMedium, bool singleArtist)
{
    const wxString name = getName();
    wxString label = name;
    if (m_metas)
    {
        const StringHashMapType& metas = *m_metas;
        const wxString media = metaValue(metas, L"medianumber");
        wxString track = metaValue(metas, L"tracknumber");
        const wxString artist = metaValue(metas, L"artist");
        const wxString opus = metaValue(metas, L"opus");
        const wxString title = metaValue(metas, L"title");
        if (!track.empty() && !title.empty())
        {
            while (track.length() < 2)
                track.Prepend("0");
            label.clear();
            if (!singleMedium)
                label << media << "/ ";
            label << track << ". ";
            if (!artist.empty() && !singleArtist)
                label << artist << " - ";
            if (!opus.empty() && opus != title)
                label << opus << " - ";
            label << title << " (" << name.AfterLast('.') << ")";
        }
    }
    wxMutexLocker lock(m_labelMutex);
    m_label = label;
}

bool Download::addToiTunes() const
{
    MusicLibraryEntry entry;
    if (musicLibraryEntry(entry, preferences().add_iTunes))
        handOverToMusicLibrary(entry);
    return false;
}

bool Download::musicLibraryEntry(MusicLibraryEntry& entry, bool optionOn) const
{
    if (!optionOn || m_addableItunesMac <= 0 || getUserState() != FINISHED)
        return false;
    {
        // One lock for both names (a walk copies 100,000 of them on the GUI thread).
        wxMutexLocker lock(m_nameMutex);
        entry.folder = diskFolder();
        entry.file = diskFile();
    }
    entry.metas = m_metas;
    return true;
}

void Download::handOverToMusicLibrary(MusicLibraryEntry& entry)
{
    if (entry.empty())
        return;
    MusicLibraryHandoff handoff;
    {
        wxMutexLocker lock(handoffMutex());
        handoff = handoffFunction();
    }
    // The preferences are gone once the engine is closed.
    const Preferences* prefs = Singleton<Preferences>::inst();
    if (handoff && prefs)
        handoff(prefs->getSaveFilePath(entry.folder, entry.file),
                entry.metas ? new StringHashMapType(*entry.metas) : nullptr);
}

void Download::setMusicLibraryHandoff(MusicLibraryHandoff handoff)
{
    wxMutexLocker lock(handoffMutex());
    handoffFunction() = std::move(handoff);
}

void Download::postMessage(wxEventType type, int64_t value, int64_t extra) const
{
    queueDownloadEvent(new DownloadEvent(type, const_cast<Download*>(this), value, extra));
}

void Download::saveToIni(IniWriter& writer, UserState state, unsigned index) const
{
    writer.section(index);
    // Read before the fields: a change made meanwhile leaves a revision behind.
    const uint64_t revision = m_revision.load(std::memory_order_acquire);
    if (revision != m_savedRevision || state != m_savedState)
    {
        m_savedLines.clear();
        IniWriter lines(m_savedLines);
        writeSection(lines, state);
        m_savedLines.shrink_to_fit();
        m_savedRevision = revision;
        m_savedState = state;
    }
    writer.lines(m_savedLines);
}

void Download::writeSection(IniWriter& writer, UserState state) const
{
    writer.parameter("commande_numero", m_orderNumber);
    writer.parameter("commande_nom", m_orderName);
    if (m_orderDate.IsValid())
    {
        const int64_t millis = m_orderDate.GetValue().GetValue();
        const int64_t seconds = millis < 0 || millis / 1000 > 2147483646 ? -1 : millis / 1000;
        writer.parameter("commande_date", seconds);
    }
    writer.parameter("nom", getName());
    if (m_size != 0)
        writer.parameter("taille", static_cast<uint64_t>(m_size));
    writer.parameter("format", m_format);
    writer.parameter("ajoutable_wmp_windows", m_addableWmpWindows ? "1" : "0");
    writer.parameter("ajoutable_iTunes_windows", m_addableItunesWindows);
    writer.parameter("ajoutable_iTunes_mac", m_addableItunesMac);
    writer.parameter("url", m_url.BuildURI());
    writer.parameter("url_suivi", m_trackingUrl.BuildURI());
    writer.parameter("url_metadonnees", m_metadataUrl.BuildURI());
    wxString json;
    if (m_metas && ConvertHashmapToJson(*m_metas, json))
        writer.parameter("metas", json);
    writer.parameter("taille_effectuee", static_cast<uint64_t>(m_downloadedSize));
    writer.parameter("user_state", static_cast<int>(state));
    if (!m_id.empty())
        writer.parameter("id", m_id);
    if (m_needPreparation)
        writer.parameter("need_preparation", "1");
    if (!m_fileId.empty())
        writer.parameter("file_id", m_fileId);
    const std::string validator = getResumeValidator();
    if (!validator.empty())
        writer.parameter("validateur", validator.c_str());
    const std::string ranges = getRanges();
    if (!ranges.empty())
        writer.parameter("plages", ranges.c_str());
    // Names on disk only where they differ from the cleaned names.
    const wxString folder = getDiskFolder();
    if (folder != m_orderName)
        writer.parameter("nom_dossier", folder);
    const wxString file = getDiskFile();
    if (file != getName())
        writer.parameter("nom_fichier", file);
    if (m_completionReported)
        writer.parameter("fin_signalee", "1");
}

std::string Download::getResumeValidator() const
{
    wxMutexLocker lock(m_validatorMutex);
    return m_resumeValidator;
}

void Download::setResumeValidator(const std::string& validator)
{
    wxMutexLocker lock(m_validatorMutex);
    m_resumeValidator = validator;
    touch();
}

std::string Download::getRanges() const
{
    wxMutexLocker lock(m_validatorMutex);
    return m_ranges;
}

void Download::setRanges(const std::string& ranges)
{
    wxMutexLocker lock(m_validatorMutex);
    if (m_ranges == ranges)
        return;
    m_ranges = ranges;
    touch();
}

void Download::setDiskNames(const wxString& folder, const wxString& file)
{
    wxMutexLocker lock(m_nameMutex);
    m_diskFolder = folder;
    m_diskFile = file;
}

wxString Download::getDiskFolder() const
{
    wxMutexLocker lock(m_nameMutex);
    return diskFolder();
}

wxString Download::getDiskFile() const
{
    wxMutexLocker lock(m_nameMutex);
    return diskFile();
}

const wxString& Download::diskFolder() const
{
    return m_diskFolder.empty() ? m_orderName : m_diskFolder;
}

const wxString& Download::diskFile() const
{
    return m_diskFile.empty() ? m_name : m_diskFile;
}

wxString Download::getFilePath() const
{
    return preferences().getSaveFilePath(getDiskFolder(), getDiskFile());
}

wxString Download::getName() const
{
    wxMutexLocker lock(m_nameMutex);
    return m_name;
}

void Download::setName(const wxString& name)
{
    wxMutexLocker lock(m_nameMutex);
    m_name = name;
    touch();
}

wxString Download::getLabel() const
{
    wxMutexLocker lock(m_labelMutex);
    return m_label;
}

Download::UserState Download::getUserState() const
{
    wxMutexLocker lock(m_stateMutex);
    return m_userState;
}

wxString Download::getStateMessage() const
{
    wxMutexLocker lock(m_stateMutex);
    return m_stateMessage;
}

int32_t Download::getRetriesLeft() const
{
    wxMutexLocker lock(m_retryMutex);
    return m_retriesLeft;
}

void Download::cancelRetries()
{
    wxMutexLocker lock(m_retryMutex);
    m_retriesLeft = 0;
    m_wait = Wait::Retry;
    m_retrySoon = false;
}

bool Download::useRetry()
{
    wxMutexLocker lock(m_retryMutex);
    m_retrySoon = false;
    if (m_wait == Wait::Network)
    {
        if (m_networkRetries < INT32_MAX)
            ++m_networkRetries;
        return true;
    }
    if (m_wait != Wait::Retry || m_retriesLeft <= 0)
        return false;
    --m_retriesLeft;
    return true;
}
