#pragma once

#include <functional>

#include <wx/string.h>
#include <wx/thread.h>
#include <wx/uri.h>

class HttpCancel;
class HttpServices;

// Error log and error reports. A report appends one line to error.log and, when
// asked, sends the same facts to the store's tracking address. Reports are
// queued for one report thread, so that the caller never waits for the disk or
// the network and the program can end that thread in an orderly way.
class ReportError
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
        // An https connection refused: the server's certificate does not lead to a
        // trusted authority, names another server, or the TLS handshake failed; or
        // the certificate is out of date. Label: the host and the reason.
        TLS_UNTRUSTED = 2113,
        TLS_NAME_MISMATCH = 2114,
        TLS_HANDSHAKE = 2115,
        TLS_EXPIRED = 2116,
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

    // The item a report is about: the report goes to its tracking address and
    // the line names its file.
    struct Item
    {
        wxURI trackingUrl;
        wxString name;
    };

    static void reportError(const Item& item, ErrorCode code, const wxString& label, bool send,
                            const wxString& clientMessage, const wxString& location);
    static void reportError(ErrorCode code, const wxString& label, bool send, const wxString& clientMessage,
                            const wxString& location);
    static void reportInfo(const wxString& text);

    // Packs Preferences.ini, Downloads.ini and the log into report/Rapport.gz and
    // opens that folder with openFolder (the desktop's file manager, which this
    // folder does not reach); true when the pack was written.
    static bool createPack(const std::function<bool(const wxString&)>& openFolder);

    // The log file: "error.log" in the log folder (see setLogDirectory).
    static wxString getLogFile();
    static void writeLine(const wxString& text);
    static void truncateLogFile();

    // Folder of error.log and report/: the settings folder, set once at start-up
    // before the first line (tests use their own).
    static void setLogDirectory(const wxString& folder);
    static wxString getLogDirectory();

    // Waits until every queued report has been handled (tests); false on time-out.
    static bool waitForReports(int timeoutMs);
    // Ends the report thread within the time given: the reports queued are still
    // sent, in order, until shortly before the deadline; then the one being sent
    // has its fetch cancelled (its line tells it was not sent, 2201) and those
    // left are only logged. True when the thread has ended (then nothing of the
    // report side runs any more). Later reports are logged on the caller's thread
    // and never sent.
    static bool closeReports(int timeoutMs);
    // The report thread's name as the system shows it (/proc/self/task/*/comm).
    static constexpr const char* kReportThreadName = "varlo-report";
    // Lets reports be sent again after closeReports (tests run one engine after another).
    static void reopenReports();

    ReportError(const Item* item, ErrorCode code, const wxString& label, const wxString& clientMessage,
                const wxString& location, bool send);

    // Writes the line and, when asked, sends the report (on the report thread,
    // with the services it keeps and the cancel request of its close).
    void run(HttpServices* services, const HttpCancel* cancel);
    // Only the line, for reports that will not be sent.
    void writeOnly() const { writeLine(m_logLine); }

    // The address a report is sent to: base + "/" (unless present) + status path.
    static wxString buildReportUrl(const wxString& base, ErrorCode code, const wxString& label,
                                   const wxString& clientMessage, const wxString& location);

    static wxMutex s_logFileMutex;

private:
    static void post(ReportError* report);

    wxString m_reportUrl;
    bool m_send;
    wxString m_logLine;
};

void LOG_INFO(const wxString& text);
void LOG_INFO(const char* text);
void LOG_DEBUG(const wxString& text);
void LOG_DEBUG(const char* text);
