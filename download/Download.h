#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <wx/datetime.h>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/uri.h>

#include "download/ConnectionBound.h"
#include "download/SpeedMeter.h"
#include "storage/JsonMap.h"

class DownloadEvent;
class StateTally;
class IniWriter;

// One purchased file: its address, metadata, progress, state, retry bookkeeping
// and the worker thread that transfers it. Shared between the GUI thread and its
// worker: state, name, label and retries are guarded by their own mutexes.
class Download
{
public:
    enum UserState : int32_t
    {
        WAITING = 0,
        DOWNLOADING = 1,
        CANCELLED = 2,
        PAUSED = 3,
        FINISHED = 4,
        SUSPENDED = 5,
        FAILED = 6,
    };

    class DownloadThread;

    Download(uint32_t orderNumber, const wxString& orderName, const wxString& orderTitle, const wxString& name,
             uint64_t size, const wxString& format, bool addableWmpWindows, int32_t addableItunesWindows,
             int32_t addableItunesMac, const wxURI& url, const wxURI& trackingUrl, const wxURI& metadataUrl,
             const wxDateTime& orderDate, uint64_t downloadedSize, UserState state, const StringHashMapType* metas,
             bool needPreparation, const wxString& id, int32_t preparationTime, const wxString& fileId);
    virtual ~Download();

    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    static bool userStateIsStopped(UserState state);

    // The list's counts of items per state that this item keeps up to date from
    // now on (null: none).
    void setTally(StateTally* tally, uint64_t listKey = 0);

    // The one place that changes the state (worker threads call it too).
    void setUserState(UserState state, const wxString& message);
    // A worker's failure: changes the state unless the user paused or cancelled the item first.
    void setStateFromWorker(UserState state, const wxString& message);
    // Starts the worker, on the connection to its server the scheduler reserved
    // (taken here whatever the bound when none was); throws int 1 when it cannot be started.
    void begin(ConnectionBound::Held connection = ConnectionBound::Held());
    void queue();
    void stop(UserState state);
    // Asks a running worker to end after its current read; the state is left as it is.
    void requestStop();
    // Joins a running worker. The item is FINISHED only when its final file is on
    // disk with the expected size; otherwise a state that is not a stopped one
    // becomes `state` (SUSPENDED in place of FINISHED).
    void end(UserState state);
    // Waits until the running worker has ended (its last event posted), at most
    // until the deadline; true when it has, or when none runs. end() then joins it
    // without waiting. GUI thread.
    bool waitForWorkerEnd(std::chrono::steady_clock::time_point deadline) const;

    // What the download list does after a worker event was applied to its item.
    enum class EventOutcome
    {
        Ignored,      // not a download worker's event
        Refresh,      // repaint the item's row
        LinkExpired,  // the item's order has an expired link
        Ended,        // the worker ended and was joined: schedule, and handle a FINISHED item
    };
    // Applies a worker event to this item (phase, counts, pause, end). GUI thread.
    EventOutcome applyEvent(const DownloadEvent& event);
    void setUrl(const wxURI& url);

    uint64_t getProgressBarNumerator() const { return m_downloadedSize; }
    uint64_t getProgressBarDenominator() const { return m_size; }
    int getProgressBarColorIndex() const;
    // The transfer's speed in bytes per second, smoothed over a few seconds; 0 while
    // no worker receives. GUI thread (the worker's progress events feed it).
    double getSpeed() const;
    // Seconds until the last byte at that speed; -1 when unknown or not receiving.
    int64_t getSecondsLeft() const;
    int getTryIndex() const;
    // Milliseconds before the next automatic retry, >= 0.
    int64_t getTimeBeforeRetry() const;
    // The same at a given time of the engine's monotonic clock with the configured
    // number of retries (a pass reads both once); -1 when the item will not try
    // again by itself, unless evenWithoutRetry.
    int64_t timeBeforeRetryAt(int64_t nowMs, int configuredRetries, bool evenWithoutRetry = false) const;
    int isPendingOver() const;
    int getPendingPercentage() const;
    void updateLabel(bool singleMedium, bool singleArtist);
    bool addToWMP() const { return false; }
    bool addToiTunes() const;
    void postMessage(wxEventType type, int64_t value, int64_t extra) const;
    // Writes the item's section. The lines are kept from one save to the next and
    // built again only when a saved field changed (a list of 100,000 items is
    // saved every few seconds while it downloads). GUI thread.
    void saveToIni(IniWriter& writer, UserState state, unsigned index) const;
    // The last section saveToIni wrote gave this state. GUI thread.
    bool savedWithState(UserState state) const { return m_savedRevision != UINT64_MAX && m_savedState == state; }

    // Accessors (locked where the field has a mutex).
    uint32_t getOrderNumber() const { return m_orderNumber; }
    const wxString& getOrderName() const { return m_orderName; }
    const wxString& getOrderTitle() const { return m_orderTitle; }
    wxString getName() const;
    void setName(const wxString& name);
    // The item's own folder and file names on disk, given by the list so that no
    // two items share a file; until then the order name and the file name.
    void setDiskNames(const wxString& folder, const wxString& file);
    wxString getDiskFolder() const;
    wxString getDiskFile() const;
    // The final file's path in the download folder (the part file adds "~").
    wxString getFilePath() const;
    wxString getLabel() const;
    const wxString& getFormat() const { return m_format; }
    uint64_t getSize() const { return m_size; }
    void setSize(uint64_t size)
    {
        m_size = size;
        touch();
    }
    uint64_t getDownloadedSize() const { return m_downloadedSize; }
    void setDownloadedSize(uint64_t size)
    {
        m_downloadedSize = size;
        touch();
    }
    bool getAddableWmpWindows() const { return m_addableWmpWindows; }
    int32_t getAddableItunesWindows() const { return m_addableItunesWindows; }
    int32_t getAddableItunesMac() const { return m_addableItunesMac; }
    const wxURI& getUrl() const { return m_url; }
    const wxURI& getTrackingUrl() const { return m_trackingUrl; }
    void setTrackingUrl(const wxURI& url)
    {
        m_trackingUrl = url;
        touch();
    }
    const wxURI& getMetadataUrl() const { return m_metadataUrl; }
    void setMetadataUrl(const wxURI& url)
    {
        m_metadataUrl = url;
        touch();
    }
    const wxDateTime& getOrderDate() const { return m_orderDate; }
    void setOrderDate(const wxDateTime& date)
    {
        m_orderDate = date;
        touch();
    }
    const StringHashMapType* getMetas() const { return m_metas.get(); }
    UserState getUserState() const;
    wxString getStateMessage() const;
    // The worker's phase, as its last event reported it (GUI thread).
    enum class ThreadPhase
    {
        None,          // no worker, or its worker has ended
        Initializing,  // started, no body under way yet
        Transferring,  // a body is being received
        Stopping       // the worker is closing down
    };
    ThreadPhase getThreadPhase() const { return m_threadPhase; }
    void setThreadPhase(ThreadPhase phase) { m_threadPhase = phase; }
    int32_t getRetriesLeft() const;
    // No automatic retry any more (the user suspended a waiting retry).
    void cancelRetries();
    // Takes one automatic retry; false when none is left. An item waiting for the
    // network takes one of its unbounded retries instead.
    bool useRetry();

    // What a suspended item waits for. The bounded retries are for what a reachable
    // server answered; while the network or the server cannot be reached the item
    // retries without limit (the delay growing to kMaxNetworkRetryDelayMs); a full
    // disk waits for free space in the item's folder, without retries.
    enum class Wait
    {
        Retry,      // the bounded retries, if any are left
        Network,    // the network or the server is unreachable
        DiskSpace,  // the disk is full
    };
    Wait getWait() const;
    // Set by the worker before it suspends the item; Retry again once a server answered.
    void setWait(Wait wait);
    // A suspended item that will try again by itself after getTimeBeforeRetry().
    bool waitsForRetry() const;
    // The network is back: an item waiting for it tries again at the next pass,
    // its delay starting again from the shortest.
    void retrySoon();
    static constexpr int64_t kMaxNetworkRetryDelayMs = 20000;

    // The item's place in its list (the scheduler follows its items in list order).
    uint64_t listKey() const { return m_listKey; }
    bool isThreadRunning() const { return m_threadRunning; }
    bool needsPreparation() const { return m_needPreparation; }
    const wxString& getId() const { return m_id; }
    const wxString& getFileId() const { return m_fileId; }
    // The validator (ETag, else Last-Modified) of the answer that started the part
    // file: a resume asks for the rest only while the server has the same file.
    std::string getResumeValidator() const;
    void setResumeValidator(const std::string& validator);
    // The byte ranges a part file fetched over several connections holds, in the
    // saved form of RangePlan ("start-end,..."); empty when the part file is
    // whole from its first byte to its size.
    std::string getRanges() const;
    void setRanges(const std::string& ranges);
    // The completion of this item was reported to the store (saved with the list,
    // so that a restart never reports it again). GUI thread.
    bool isCompletionReported() const { return m_completionReported; }
    void setCompletionReported(bool reported)
    {
        m_completionReported = reported;
        touch();
    }

    // The music-library hand-off: receives the path and a metadata copy it then owns.
    using MusicLibraryHandoff = std::function<void(const wxString& path, StringHashMapType* metas)>;
    static void setMusicLibraryHandoff(MusicLibraryHandoff handoff);

    // What the hand-off needs of this item, taken on the GUI thread (its names on
    // disk and its metadata, shared: no copy of the map, no file-system call), so
    // that many items can be handed over on another thread while the list changes.
    struct MusicLibraryEntry
    {
        wxString folder;
        wxString file;
        std::shared_ptr<const StringHashMapType> metas;
        bool empty() const { return file.empty(); }
    };
    // False, and the entry left empty, when the file is not to be added: not
    // finished, not addable on this desktop, or the option (the preferences'
    // add_iTunes, read once by a caller that takes many) is off. GUI thread.
    bool musicLibraryEntry(MusicLibraryEntry& entry, bool optionOn) const;
    // Any thread: finds the file's place in the download folder and hands it over
    // with a copy of the entry's metadata. Nothing for an empty entry or when no
    // hand-off is set.
    static void handOverToMusicLibrary(MusicLibraryEntry& entry);

private:
    uint32_t m_orderNumber;
    wxString m_orderName;
    wxString m_orderTitle;
    wxString m_name;
    wxString m_format;
    std::atomic<uint64_t> m_size;
    std::atomic<uint64_t> m_downloadedSize;
    bool m_addableWmpWindows;
    int32_t m_addableItunesWindows;
    int32_t m_addableItunesMac;
    wxURI m_url;
    wxURI m_trackingUrl;
    wxURI m_metadataUrl;
    wxDateTime m_orderDate;
    // Never changed once made, so that a copy of the pointer may be read on
    // another thread (the music library's walk).
    std::shared_ptr<const StringHashMapType> m_metas;
    wxString m_label;
    UserState m_userState = PAUSED;
    wxString m_stateMessage;
    ThreadPhase m_threadPhase = ThreadPhase::None;
    int32_t m_retriesLeft = 0;
    wxLongLong m_lastTryStart = 0;  // engine clock, monotonic ms
    Wait m_wait = Wait::Retry;      // guarded by m_retryMutex
    int32_t m_networkRetries = 0;   // taken since the network was last reached
    bool m_retrySoon = false;
    uint64_t m_listKey = 0;
    SpeedMeter m_speed;  // GUI thread
    bool m_threadRunning = false;
    std::unique_ptr<DownloadThread> m_thread;
    // Set by the worker as it ends (workerEnded), cleared when one starts.
    mutable std::mutex m_workerEndMutex;
    mutable std::condition_variable m_workerEndChanged;
    bool m_workerEnded = true;
    void workerEnded();
    mutable wxMutex m_stateMutex;
    StateTally* m_tally = nullptr;  // guarded by m_stateMutex
    mutable wxMutex m_nameMutex;
    wxString m_diskFolder;  // guarded by m_nameMutex, as are the two below
    wxString m_diskFile;
    mutable wxMutex m_labelMutex;
    mutable wxMutex m_retryMutex;
    bool m_needPreparation;
    wxString m_id;
    wxString m_fileId;
    mutable wxMutex m_validatorMutex;
    std::string m_resumeValidator;
    std::string m_ranges;  // guarded by m_validatorMutex
    bool m_completionReported = false;

    // Every change of a field that saveToIni writes calls this (any thread).
    void touch() { m_revision.fetch_add(1, std::memory_order_acq_rel); }
    void writeSection(IniWriter& writer, UserState state) const;
    std::atomic<uint64_t> m_revision{0};
    // The section's lines as last written, the revision and state they were built from.
    mutable std::string m_savedLines;
    mutable uint64_t m_savedRevision = UINT64_MAX;
    mutable UserState m_savedState = WAITING;

    // The names on disk; m_nameMutex must be held.
    const wxString& diskFolder() const;
    const wxString& diskFile() const;
    // The state change itself; m_stateMutex must be held.
    void changeState(UserState state, const wxString& message);
    void removeFromPreparation() const;
    // The final file is on disk with the expected (non-zero) size.
    bool finalFileIsComplete() const;

    friend class DownloadThread;
    // Lets the tests move the start of the last try instead of waiting.
    friend class DownloadTestAccess;
};
