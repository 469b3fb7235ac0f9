#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "desktop/MusicLibraryQueueing.h"
#include "storage/JsonMap.h"

// Hands finished downloads to the music library one at a time on a worker thread,
// so that downloads never wait for it. Reached through Singleton<PreloadiTunes>;
// start() runs the worker. Each success is reported with the file's display name
// to the notifier (the application posts EVENT_FILE_ADDED_TO_ITUNES).
class PreloadiTunes : public wxThread
{
public:
    PreloadiTunes();
    ~PreloadiTunes() override;

    // Creates and runs the worker once; false when the thread could not start.
    bool start();
    // The worker was started (it may have ended since): the exit must Wait() for it.
    bool started() const { return m_started; }
    // Called on the worker thread after each file added.
    void setNotifier(std::function<void(const wxString& displayName)> notifier);
    // Queues a file; the entry owns metas (may be null). Never blocks on the library.
    void add(const wxString& path, StringHashMapType* metas, const wxString& extra);
    // The worker ends once the queue is empty; discard drops what is still queued.
    void quit(bool discard);
    // Nothing queued and nothing being handed over.
    bool empty();

    // Queues many files at once on a thread this object owns (see
    // MusicLibraryQueueing); a queueing still under way is stopped first. GUI thread.
    MusicLibraryQueueing& queueAll(wxEvtHandler& target, size_t total, MusicLibraryQueueing::QueueOne queueOne,
                                   MusicLibraryQueueing::OnProgress onProgress, MusicLibraryQueueing::OnDone onDone);
    // Ends the queueing under way (before its next file) and joins its thread by the
    // deadline; false when it has not ended by then (the destructor joins it). The
    // worker itself ends through quit(). GUI thread.
    bool stop(std::chrono::steady_clock::time_point deadline);

    static wxMutex s_messageMutex;

protected:
    ExitCode Entry() override;
    void OnExit() override {}

private:
    struct Item
    {
        wxString path;
        StringHashMapType* metas = nullptr;
        wxString extra;
    };

    std::deque<Item> m_queue;
    bool quitRequested = false;
    bool idle = false;
    bool m_busy = false;
    bool m_started = false;  // GUI thread only
    std::function<void(const wxString&)> m_notifier;
    std::unique_ptr<MusicLibraryQueueing> m_queueing;  // GUI thread only
};

bool isiTunesHere();
bool isWindowsMediaPlayerHere();
bool addFileToWindowsMediaPlayerLibrary(const wxString& path);
bool addFileToiTunesLibrary(bool& stop, const wxString& extra, const wxString& path, StringHashMapType* metas);
// Builds the script text (refused when too long) and carries it out on the music
// library. Each tag may be null.
bool addToiTunes(const char* path, const char* artist, const char* album, const char* name, const char* year,
                 const char* genre, const char* composer);
// "01_Ma_chanson.mp3" for ".../01_Ma_chanson.mp3" → "01 Ma chanson.mp3".
wxString displayName(const wxString& path);

// A file the hand-off added, its display name as the event's string: posted by
// the notifier's owner to the application object.
wxDECLARE_EVENT(EVENT_FILE_ADDED_TO_ITUNES, wxCommandEvent);
