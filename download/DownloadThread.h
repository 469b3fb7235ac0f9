#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>
#include <wx/stopwatch.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/uri.h>

#include "diag/ReportError.h"
#include "download/Download.h"

// Performs the HTTP transfer of one Download into "<final path>~", resuming from
// what is on disk, and renames it when all bytes are there. Created on the GUI
// thread by Download::begin (joinable); Download::end joins and deletes it.
// Touches the item only through its locked operations, its events, and its two
// size fields at exit.
class Download::DownloadThread : public wxThread
{
public:
    explicit DownloadThread(Download& download);

    // Called from the GUI thread; honoured after the current body read.
    void requestStop() { m_stopRequested = true; }

    void postMessage(wxEventType type, int64_t value, int64_t extra) const;
    void error(ReportError::ErrorCode code, const wxString& label, const wxString& message,
               const wxString& location, bool fatal);

    // The part file, written through a large buffer so that the network reads
    // do not each cost a system call. A failed write is remembered: every
    // later write, flush and close fails too, and onDisk() says what really is
    // in the file.
    class PartFile
    {
    public:
        PartFile() = default;
        ~PartFile();
        PartFile(const PartFile&) = delete;
        PartFile& operator=(const PartFile&) = delete;

        // Opens for appending, or empties the file first.
        bool open(const std::string& path, bool append);
        bool isOpen() const { return m_fd >= 0; }
        bool write(const char* data, size_t size);
        // Empties the file (the buffer is dropped).
        bool truncate();
        // Flushes and closes; false when the flush or the close failed.
        bool close();
        // Closes without writing what is buffered (the file is about to be deleted).
        void discard();
        // Bytes known to be in the file.
        uint64_t onDisk() const { return m_onDisk; }

    private:
        bool flush();
        bool writeAll(const char* data, size_t size);

        int m_fd = -1;
        std::unique_ptr<char[]> m_buffer;
        size_t m_used = 0;
        uint64_t m_onDisk = 0;
        bool m_failed = false;
    };

protected:
    void OnExit() override;
    ExitCode Entry() override;

private:
    enum class TryEnd
    {
        Done,     // the thread ends at once
        Restart,  // a new try from the beginning
        Finish,   // the transfer ended: report how, rename when complete
    };

    TryEnd runTry(int tryIndex, int& step, boost::system::error_code& lastRead);
    // Flushes and closes the part file; on failure the count falls back to what is on disk.
    bool closePartFile();
    void diskFull();
    void renameWhenComplete();

    Download& m_download;
    uint64_t m_downloadedSize;
    uint64_t m_size;
    std::atomic<bool> m_stopRequested{false};
    wxURI m_url;
    wxString m_filePath;
    wxString m_partPath;
    wxStopWatch m_progressWatch;
    PartFile m_file;
};
