#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

// Writes Downloads.ini on a thread of its own, so that the GUI thread only builds
// the text: the thread writes the temporary file (the list's path + "~"), flushes
// it, moves it over the list in one step and flushes the folder. A text handed
// over while an older one still waits replaces it (the newest list is the one
// that counts). What must only happen once a text is on disk (the completion
// reports) runs on the writer's thread after the write that holds it succeeded;
// after a failed write it waits for the next one.
class ListWriter
{
public:
    using AfterWrite = std::function<void()>;

    ListWriter() = default;
    // Writes what still waits, then joins the thread.
    ~ListWriter();
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    // Hands over the whole list; remove: the user asked for a reset, so the list
    // file and the temporary file are deleted instead. Returns the text's number.
    uint64_t submit(const wxString& path, std::string text, bool remove, std::vector<AfterWrite> afterWrite);
    // Waits until the text of that number, or one handed over later, went through;
    // true when that write succeeded.
    bool wait(uint64_t ticket);
    // Waits for every text handed over so far.
    bool waitForAll();
    // An empty text whose memory a written list leaves behind (none while the
    // writer holds it): building the next list in it spares the allocation and
    // the first touch of tens of megabytes at 100,000 items.
    std::string spareText();
    // Writes ended so far, successful or not (tests and the benchmark).
    unsigned long writes() const;
    // The last write that ended: its number (0: none yet), whether it succeeded,
    // and the file that could not be written. Failures are the caller's to report.
    struct Outcome
    {
        uint64_t ticket = 0;
        bool ok = true;
        wxString failedPath;
    };
    Outcome lastOutcome() const;

private:
    struct Pending
    {
        wxString path;
        std::string systemPath;
        std::string text;
        bool remove = false;
        std::vector<AfterWrite> afterWrite;
        uint64_t ticket = 0;
    };

    void serve();
    // False with the file that could not be written.
    static bool write(const Pending& pending, wxString& failedPath);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // a text handed over, or closing
    std::condition_variable m_done;  // a write ended
    bool m_hasPending = false;
    Pending m_pending;
    // Actions of texts whose write failed: they go with the next text.
    std::vector<AfterWrite> m_carried;
    std::string m_spare;
    uint64_t m_nextTicket = 0;
    uint64_t m_finishedTicket = 0;
    bool m_lastOk = true;
    Outcome m_outcome;
    unsigned long m_writes = 0;
    bool m_closing = false;
    std::thread m_thread;
};
