#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/datetime.h>
#include <wx/event.h>  // wxEventType, used by Download.h; wxEvtHandler for the deferred pass
#include <wx/longlong.h>
#include <wx/string.h>
#include <wx/uri.h>

#include "app/DiskNames.h"
#include "app/ListWriter.h"
#include "download/Download.h"
#include "download/StateTally.h"

class DownloadEvent;
struct StoreLinkFetch;
class DownloadListUi;
class NetworkWatch;

// The download list: every purchased file in arrival order, its persistence in
// Downloads.ini, the scheduler, order intake and the handling of worker events.
// Runs on the GUI thread only.
class DownloadList
{
public:
    explicit DownloadList(DownloadListUi& ui);
    // Frees what is left; a worker still running is joined first.
    ~DownloadList();
    DownloadList(const DownloadList&) = delete;
    DownloadList& operator=(const DownloadList&) = delete;

    // Downloads.ini at start-up, with the crash guard.
    void loadDownloads();
    // Writes Downloads.ini (temporary file, flushed, then renamed) and returns
    // once it is on disk.
    void saveDownloads();
    // The end of the list: the order fetch ends, every worker is asked to stop at
    // once, then each is joined before the deadline; the list is saved a last
    // time (the items as they were before the stop, with their progress) and the
    // items are freed. A worker not joined in time is logged by its item's name,
    // and its item is kept until the list goes. True when every worker was
    // joined. Once closed, the list does nothing more (a second close included).
    bool close(std::chrono::steady_clock::time_point deadline);
    bool isClosed() const { return m_closed; }
    // The last save could not write Downloads.ini (it is tried again at every tick).
    bool saveFailing() const { return m_saveFailing; }
    // Saves made so far (for tests and the benchmark).
    unsigned long saveCount() const { return m_saves; }
    // Waits until every save begun so far is on disk (the ticks' saves are
    // written off the GUI thread); true when the last one succeeded.
    bool waitForSaves();
    // One scheduler pass, now.
    void updateDownloads();
    // Asks for one scheduler pass once the events already queued are handled:
    // however many events ask, one pass serves them all.
    void requestUpdate();
    // The 900 ms tick: repaint what counts down and schedule, in one pass; then
    // save the list when something a restart needs changed since the last save
    // (see saveIfDue).
    void timer();
    // Removes items from the list; they are freed later by cleanGC.
    void clearDownloads(Download* download, int orderNumber);

    // The user's actions on one item. play: a stopped item waits again with its
    // automatic retries restored (not a finished or failed one). pause: a
    // suspended item keeps its state but loses its automatic retries; a finished
    // or failed one stays; any other stops as PAUSED.
    void play(Download& download);
    void pause(Download& download);
    // Every item neither finished nor failed stops as PAUSED (the way out to the
    // network changed under the transfers).
    void pauseUnfinished();
    // The desktop says the network is back: the items waiting for it try again now.
    void networkBack();
    // Hears the network come back from this watch (the list keeps it).
    void watchNetwork(std::unique_ptr<NetworkWatch> watch);
    unsigned getNumberOfDownloadsThat(Download::UserState state) const;
    void cleanGC(bool force);

    // Order intake: an order file; returns the first item produced or matched, or null.
    Download* loadVlo(const wxString& path, bool compressed);
    // Store links: each order is fetched off the GUI thread, one at a time, behind a
    // progress dialog; once it arrives it is read (loadVlo), scheduled, and its first
    // item is shown (DownloadListUi::focus). executeVarloUri is false for a malformed
    // link, which is ignored.
    bool executeVarloUri(const wxString& uri);
    void downloadVlo(const wxString& first, const wxString& second);
    // A fetch is under way or a link waits for its turn.
    bool fetchingOrder() const;
    // Ends the fetch under way at once (its thread is joined) and forgets the links
    // waiting: a quit.
    void cancelOrderFetches();
    // Called with true when a download starts while none ran, with false when the
    // last one stops (the program keeps the machine awake in between).
    std::function<void(bool downloading)> onDownloadingChanged;
    // Called after each fetched order was taken, with its first item or null.
    std::function<void(Download*)> onOrderTaken;
    // The two parts of a store link "varlo:download:vlo:A:B"; false for anything
    // else, and for a part that is empty, "." or "..".
    static bool parseVarloUri(const wxString& uri, wxString& first, wxString& second);
    // The address of the order file a store link names: the template's two "%s"
    // filled with the parts, each percent-encoded as one path segment.
    static wxString vloAddress(const wxString& pattern, const wxString& first, const wxString& second);

    // Applies a worker event (the handler of the six download event types).
    void messageThread(DownloadEvent& event);

    // What a later order brings to an item already listed.
    struct Refresh
    {
        wxString name;
        wxURI url;
        wxURI trackingUrl;
        wxURI metadataUrl;
        wxDateTime orderDate;
    };
    // Appends a new item (the list owns it from now on) and gives it its own names
    // on disk (see DiskNames; trustDisk for an item of a saved list). Returns it;
    // null once the list is closed (the item is freed).
    Download* append(std::unique_ptr<Download> download, bool trustDisk = false);
    // Refreshes a listed item with a later order: at once, or, while its worker
    // runs, when the worker's end is handled (a newer refresh replaces an older one).
    void refreshListed(Download& download, const Refresh& refresh);
    // The order date a listed item has, or will have once its pending refresh applies.
    wxDateTime effectiveOrderDate(const Download& download) const;

    const std::list<Download*>& downloads() const { return m_downloads; }
    // The items whose worker the scheduler started (their speed, their rows to repaint).
    const std::unordered_set<Download*>& startedDownloads() const { return m_started; }
    const std::vector<uint32_t>& expiredOrders() const { return m_expiredOrders; }
    // Removed items waiting to be freed, with their removal time (engine clock, monotonic ms).
    const std::list<std::pair<int64_t, Download*>>& removedDownloads() const { return m_removedDownloads; }

    // Scheduler passes run so far (for tests and the benchmark).
    unsigned long passCount() const { return m_passes; }

    // The completion notice bookkeeping (set by the start-up).
    bool allDoneNotified = false;
    unsigned finishedAtLastNotice = 0;
    // Set while the program quits: worker events are ignored.
    bool exiting = false;

private:
    // The engine's monotonic time in milliseconds: removal times, save intervals.
    int64_t now() const;
    bool isKnown(Download* download) const { return m_items.count(download) != 0; }
    // Where an owned item is named: listed, removed (freed after the grace time),
    // or set aside by the close (its worker did not end in time).
    enum class Place
    {
        Listed,
        Removed,
        Aside,
    };
    struct Owned
    {
        std::unique_ptr<Download> item;
        Place place = Place::Listed;
        std::list<Download*>::iterator listed;                       // while Listed
        std::list<std::pair<int64_t, Download*>>::iterator removed;  // while Removed
    };
    void refresh(Download& download);
    void applyRefresh(Download& download, const Refresh& refresh);
    void applyPendingRefresh(Download& download);
    // Drops an item from every container that names it (it stays owned): the one
    // place that cleans them.
    void setAside(Download* download);
    // Frees an item that has left the list for good, once set aside.
    void forget(Download* download);
    // The scheduler pass; repaintCountdowns also repaints the rows whose
    // preparation percentage or retry countdown changes (the timer's job).
    void schedule(bool repaintCountdowns);
    // The pass after worker ends: gives the free slots to the next waiting items
    // in list order. Retries and the completion notice are left to the full pass
    // (every tick).
    void scheduleAfterWorkerEnds();
    // Items waiting for disk space: the user hears of it once; every few seconds
    // their folders' free space is looked at and those that have room again resume.
    void watchDiskSpace();
    // Starts a waiting item when the store has it ready; true when its worker runs.
    bool startIfReady(Download& download);
    // Store links (DownloadListLinks.cpp).
    void startNextOrderFetch();
    void takeFetchedOrder(bool fetched);
    // An item whose address names no server cannot be fetched, now or later: it
    // fails with its reason instead of trying. True when that happened.
    bool failWithoutAddress(Download& download);
    // Something a restart needs changed (the user's changes, an item finished or
    // failed, a validator): saved within about two seconds.
    void markChanged();
    // Saves when due: a change at most once a second, the byte counts of running
    // downloads every few seconds. The text is built here, written off the GUI thread.
    void saveIfDue();
    // Builds the list's text; with wait, returns once it is on disk. states, when
    // given, holds the state to save for each listed item, in list order.
    void writeList(bool wait, const std::vector<Download::UserState>* states = nullptr);
    // What the list learns from a worker event that a restart needs.
    void noteWorkerEvent(Download& download, uint64_t downloadedBefore, Download::EventOutcome outcome);
    // A list read with damage: copied aside, and the user told once.
    void keepDamagedList(const wxString& path, unsigned unread);
    // The writer's last outcome, once: a failure is tried again a little later.
    void noteWriterOutcome();
    void saveFailed(const wxString& path);
    void saveSucceeded();
    // Tells onDownloadingChanged when whether anything downloads changed.
    void followDownloading();

    DownloadListUi& m_ui;
    std::unique_ptr<NetworkWatch> m_networkWatch;
    // Owns every item alive, listed or removed: worker events are checked against
    // it. The containers below only name items; setAside() drops an item from all.
    std::unordered_map<Download*, Owned> m_items;
    // The listed items, in list order.
    std::list<Download*> m_downloads;
    DiskNames m_diskNames;
    // Counts per state of the listed items (removed ones are not counted).
    StateTally m_tally;
    std::list<std::pair<int64_t, Download*>> m_removedDownloads;
    std::unordered_map<Download*, Refresh> m_pendingRefreshes;
    std::vector<uint32_t> m_expiredOrders;
    // Items whose worker the scheduler started and whose end is not handled yet.
    std::unordered_set<Download*> m_started;
    // Items whose worker ended for want of disk space (the disk watch drops those that moved on).
    std::unordered_set<Download*> m_diskWaiting;
    // The list key of the last item appended (keys follow the list's order).
    uint64_t m_lastListKey = 0;
    // Runs the requested pass after the queued events; receives the order fetches' calls.
    wxEvtHandler m_deferred;
    bool m_updateRequested = false;
    unsigned long m_passes = 0;
    // Declared after m_deferred: the fetch's thread ends before its target goes.
    std::unique_ptr<StoreLinkFetch> m_orderFetch;
    std::deque<std::pair<wxString, wxString>> m_waitingLinks;
    // Changed since the last save; when that save began (engine clock, monotonic).
    bool m_changed = false;
    // Byte counts moved since the last save.
    bool m_progressed = false;
    bool m_saveRequested = false;
    int64_t m_lastSaveMs = 0;
    unsigned long m_saves = 0;
    bool m_diskFullNoticeShown = false;
    // The last save failed: it is tried again a little later (saveFailed).
    bool m_saveFailing = false;
    // The writer's outcome last looked at.
    uint64_t m_checkedWrite = 0;
    // The last time the list tried again to save Preferences.ini after a failure.
    int64_t m_lastPreferencesTryMs = INT64_MIN / 2;
    bool m_downloading = false;  // as last told to onDownloadingChanged
    bool m_closed = false;
    int64_t m_lastDiskCheckMs = INT64_MIN / 2;
    // A damaged Downloads.ini not copied yet: it must not be replaced before.
    wxString m_damagedListToCopy;
    // The validator each running item had at its last worker event.
    std::unordered_map<Download*, std::string> m_seenValidators;
    // Completion reports that go out once the list that says so is on disk.
    std::vector<ListWriter::AfterWrite> m_afterSave;
    // Declared last: gone first, after writing what still waits.
    ListWriter m_writer;
};
