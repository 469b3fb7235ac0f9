#pragma once

#include <wx/string.h>
#include <wx/thread.h>

class Download;

// Error log and error reports. A report appends one line to error.log and, when
// asked, sends the same facts to the store's tracking address, on a short-lived
// thread of its own so that the caller never waits for the disk or the network.
class ReportError : public wxThread
{
public:
    enum ErrorCode
    {
        INFO = 0,
        DOWNLOAD_COMPLETE = 1000,
        FILE_ACCESS = 2101,
        IPC_SERVER = 2104,
        CONNECTION_FAILED = 2107,
        THREAD_START = 2108,
        TRANSFER_INTERRUPTED = 2111,
        UNEXPECTED_EXCEPTION = 2112,
        REPORT_NOT_SENT = 2201,
        SERVER_ANSWER = 2203,
        CONNECTION_LOST = 2204,
        ORDER_FETCH = 2205,
        DOWNLOAD_UNAVAILABLE = 2206,
        BAD_DATA = 2301,
        CONNECTION_CLOSED = 2302,
        EMPTY_ORDER = 2303,
        DISK_FULL = 2304,
    };

    static void reportError(const Download& download, ErrorCode code, const wxString& label, bool send,
                            const wxString& clientMessage, const wxString& location);
    static void reportError(ErrorCode code, const wxString& label, bool send, const wxString& clientMessage,
                            const wxString& location);
    static void reportInfo(const wxString& text);

    // Packs Preferences.ini, Downloads.ini and the log into report/Rapport.gz and
    // opens that folder; true when the pack was written.
    static bool createPack();

    // The log file: "error.log" in the log folder (see setLogDirectory).
    static wxString getLogFile();
    static void writeLine(const wxString& text);
    static void truncateLogFile();

    // Folder of error.log and report/: the executable's folder when writable,
    // else the settings folder. Set once at start-up (tests use their own).
    static void setLogDirectory(const wxString& folder);
    static wxString getLogDirectory();

    // Waits until every report thread has ended (shutdown and tests); false on time-out.
    static bool waitForReports(int timeoutMs);

    ReportError(const Download* download, ErrorCode code, const wxString& label, const wxString& clientMessage,
                const wxString& location, bool send);
    ~ReportError() override;

    // The address a report is sent to: base + "/" (unless present) + status path.
    static wxString buildReportUrl(const wxString& base, ErrorCode code, const wxString& label,
                                   const wxString& clientMessage, const wxString& location);

    static wxMutex s_logFileMutex;

protected:
    void OnExit() override {}
    ExitCode Entry() override;

private:
    wxString m_reportUrl;
    bool m_send;
    wxString m_logLine;
};

void LOG_INFO(const wxString& text);
void LOG_INFO(const char* text);
void LOG_DEBUG(const wxString& text);
void LOG_DEBUG(const char* text);
