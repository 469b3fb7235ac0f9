#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <utility>
#include <vector>

#include <wx/event.h>  // wxEventType, used by Download.h
#include <wx/longlong.h>
#include <wx/string.h>

#include "download/Download.h"

class DownloadEvent;
class DownloadListUi;

// The download list: every purchased file in arrival order, its persistence in
// Downloads.ini, the scheduler, order intake and the handling of worker events.
// Runs on the GUI thread only.
class DownloadList
{
public:
    explicit DownloadList(DownloadListUi& ui);
    ~DownloadList();  // deletes what is left (workers ended)

    // Downloads.ini at start-up, with the crash guard.
    void loadDownloads();
    // Writes Downloads.ini (temporary file, flushed, then renamed); at exit also
    // ends every worker and deletes every item.
    void saveDownloads(bool atExit);
    // One scheduler pass.
    void updateDownloads();
    // The 900 ms tick: repaint what counts down, then schedule.
    void timer();
    // Removes items from the list; they are deleted later by cleanGC.
    void clearDownloads(Download* download, int orderNumber);
    unsigned getNumberOfDownloadsThat(Download::UserState state) const;
    void cleanGC(bool force);

    // Order intake: an order file, a store link and its fetch. Each returns the
    // first item produced or matched, or null.
    Download* loadVlo(const wxString& path, bool compressed);
    Download* downloadVlo(const wxString& first, const wxString& second);
    Download* executeVarloUri(const wxString& uri);
    // The two parts of a store link "varlo:download:vlo:A:B"; false for anything
    // else, and for a part that is empty, "." or "..".
    static bool parseVarloUri(const wxString& uri, wxString& first, wxString& second);
    // The address of the order file a store link names: the template's two "%s"
    // filled with the parts, each percent-encoded as one path segment.
    static wxString vloAddress(const wxString& pattern, const wxString& first, const wxString& second);

    // Applies a worker event (the handler of the six download event types).
    void messageThread(DownloadEvent& event);

    std::list<Download*>& downloads() { return m_downloads; }
    const std::list<Download*>& downloads() const { return m_downloads; }
    const std::vector<uint32_t>& expiredOrders() const { return m_expiredOrders; }
    // Removed items waiting for deletion, with their removal time.
    const std::list<std::pair<wxLongLong, Download*>>& removedDownloads() const { return m_removedDownloads; }

    // The clock of removal times: milliseconds since 1970 UTC. Tests replace it to
    // move time forward; an empty function restores the system clock.
    using Clock = std::function<wxLongLong()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The completion notice bookkeeping (set by the start-up).
    bool allDoneNotified = false;
    unsigned finishedAtLastNotice = 0;
    // Set while the program quits: worker events are ignored.
    bool exiting = false;

private:
    wxLongLong now() const;
    bool isKnown(const Download* download) const;
    void refresh(Download& download);

    DownloadListUi& m_ui;
    Clock m_clock;
    std::list<Download*> m_downloads;
    std::list<std::pair<wxLongLong, Download*>> m_removedDownloads;
    std::vector<uint32_t> m_expiredOrders;
};
