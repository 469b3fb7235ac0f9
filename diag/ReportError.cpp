#include "diag/ReportError.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <streambuf>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <wx/uri.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include "diag/HttpGet.h"
#include "net/HttpCancel.h"
#include "net/HttpExchange.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

wxMutex ReportError::s_logFileMutex;

namespace {

const uint64_t kLogLimit = 100000;
const uint64_t kLogKept = 90000;

// Folder of the log; guarded by ReportError::s_logFileMutex.
wxString g_logDirectory;

// A text of the report address: "*" when empty; the punctuation a path segment
// allows stays, every other byte is encoded (no text can add a segment, a query or a fragment).
wxString segment(const wxString& text)
{
    return text.empty() ? wxString("*") : percentEncodeSegment(text, "!$&'()*+,;=:@");
}

// Swallows a report answer: only success or failure matters.
class NullBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

wxString logPath(const wxString& directory)
{
    return directory.empty() ? wxString("error.log") : directory + "/error.log";
}

// True while the log's lines go to standard error; guarded by ReportError::s_logFileMutex.
bool g_logOnStandardError = false;

// The log opened for appending, or -1 with the reason. Never waits: a FIFO or a
// device in the log's place is refused before and after opening (a FIFO without
// reader fails to open at once in non-blocking mode).
int openLogForAppend(const std::string& path, std::string& why)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    {
        why = "is not a regular file";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    if (fd < 0)
    {
        why = "cannot be opened for writing (" + std::string(std::strerror(errno)) + ")";
        return -1;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        why = "is not a regular file";
        return -1;
    }
    return fd;
}

// At its close, the report being sent may go on until this long before the
// deadline; then its fetch is cancelled, which ends it at once.
constexpr int kCancelBeforeDeadlineMs = 250;

// The one report thread and its queue. The thread starts with the first report
// and serves the queue in order until closeReports.
class ReportQueue
{
public:
    // False when the queue is closed: the caller deals with the report itself.
    bool post(std::unique_ptr<ReportError>& report)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed)
            return false;
        if (!m_thread.joinable())
        {
            m_cancel = std::make_shared<HttpCancel>();
            m_thread = std::thread(&ReportQueue::serve, this, m_generation, m_cancel);
        }
        m_queue.push_back(std::move(report));
        m_wake.notify_one();
        return true;
    }

    bool waitIdle(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_queue.empty() && !m_busy; });
    }

    // Returns within timeoutMs (see ReportError::closeReports).
    bool close(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const auto cancelAt = deadline - std::chrono::milliseconds(std::min(kCancelBeforeDeadlineMs, timeoutMs));
        std::unique_lock<std::mutex> lock(m_mutex);
        // Nothing more is queued (post leaves a report to its caller), but what
        // was queued before (the workers' last reports) is still sent while time is left.
        m_closed = true;
        m_wake.notify_all();
        const bool sent = m_idle.wait_until(lock, cancelAt, [this] { return m_queue.empty() && !m_busy; });
        std::deque<std::unique_ptr<ReportError>> unsent;
        unsent.swap(m_queue);
        if (!sent && m_busy && m_cancel)
            m_cancel->cancel();  // its line says it was not sent
        lock.unlock();
        // Their lines at least: nothing reported is lost from the log.
        for (const std::unique_ptr<ReportError>& report : unsent)
            report->writeOnly();
        lock.lock();
        const bool ended = m_idle.wait_until(lock, deadline, [this] { return !m_busy; });
        if (!m_thread.joinable())
            return true;
        if (!ended)
        {
            // Stuck outside the fetch (never seen): kept here, never joined, and
            // left to the process's end; a queue opened again starts a new thread.
            ++m_generation;
            m_leftRunning.push_back(std::move(m_thread));
            return false;
        }
        lock.unlock();
        m_thread.join();
        return true;
    }

    void reopen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
    }

private:
    void serve(unsigned generation, std::shared_ptr<HttpCancel> cancel)
    {
        // Named, so that the thread can be told apart in top, a debugger and the benchmark.
        pthread_setname_np(pthread_self(), ReportError::kReportThreadName);
        // Kept from one report to the next: in a wave of failures, each report
        // would otherwise build its own I/O services and resolve the same host.
        HttpServices services;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock,
                        [this, generation] { return !m_queue.empty() || m_closed || generation != m_generation; });
            // Closed: what is still queued is sent first (close takes it back when time runs out).
            if (generation != m_generation || m_queue.empty())
                return;
            std::unique_ptr<ReportError> report = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            report->run(&services, cancel.get());
            report.reset();
            lock.lock();
            m_busy = false;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;  // a report queued, or closing
    std::condition_variable m_idle;  // a report done
    std::deque<std::unique_ptr<ReportError>> m_queue;
    bool m_busy = false;
    bool m_closed = false;
    unsigned m_generation = 0;
    std::thread m_thread;
    // Threads that did not end by their close's deadline (the queue is never deleted).
    std::vector<std::thread> m_leftRunning;
    // Ends the fetch of the thread's report in progress.
    std::shared_ptr<HttpCancel> m_cancel;
};

ReportQueue& reportQueue()
{
    // Never deleted: a thread left behind at its deadline still finds it.
    static ReportQueue* const queue = new ReportQueue;
    return *queue;
}

// The program closes the reports with the engine; a program that did not (the
// tests) ends the report thread here, at once, cancelling the report in progress.
struct ReportQueueCloser
{
    ~ReportQueueCloser() { reportQueue().close(kCancelBeforeDeadlineMs); }
} s_reportQueueCloser;

}  // namespace

ReportError::ReportError(const Item* item, ErrorCode code, const wxString& label, const wxString& clientMessage,
                         const wxString& location, bool send)
    : m_send(send)
{
    wxString base;
    wxString name;
    if (item)
    {
        base = item->trackingUrl.BuildURI();
        name = item->name;
    }
    else if (const Preferences* preferences = Singleton<Preferences>::inst())
    {
        base = preferences->getUrlReport();
    }
    else
    {
        // The engine has closed: the line is still written, nothing is sent.
        m_send = false;
    }
    m_reportUrl = buildReportUrl(base, code, label, clientMessage, location);
    m_logLine = wxString::Format("%04d;%s;%s;%s;%s", static_cast<int>(code), label, name, clientMessage, location);
}

wxString ReportError::buildReportUrl(const wxString& base, ErrorCode code, const wxString& label,
                                     const wxString& clientMessage, const wxString& location)
{
    wxString url = base;
    if (!url.EndsWith("/"))
        url += "/";
    url += wxString::Format("status=%d/libelle=%s/client_msg=%s/source_line=%s", static_cast<int>(code), segment(label),
                            segment(clientMessage), segment(location));
    return url;
}

void ReportError::reportError(const Item& item, ErrorCode code, const wxString& label, bool send,
                              const wxString& clientMessage, const wxString& location)
{
    post(new ReportError(&item, code, label, clientMessage, location, send));
}

void ReportError::reportError(ErrorCode code, const wxString& label, bool send, const wxString& clientMessage,
                              const wxString& location)
{
    post(new ReportError(nullptr, code, label, clientMessage, location, send));
}

void ReportError::post(ReportError* created)
{
    std::unique_ptr<ReportError> report(created);
    if (!reportQueue().post(report))
        report->writeOnly();
}

void ReportError::reportInfo(const wxString& text)
{
    reportError(INFO, text, false, wxString(), wxString());
}

void ReportError::run(HttpServices* services, const HttpCancel* cancel)
{
    writeLine(m_logLine);
    if (m_send)
    {
        NullBuffer discard;
        std::ostream out(&discard);
        if (!httpGet(out, wxURI(m_reportUrl), false, nullptr, nullptr, cancel, services))
            reportError(REPORT_NOT_SENT, m_reportUrl, false, wxString(), wxString());
    }
}

bool ReportError::waitForReports(int timeoutMs)
{
    return reportQueue().waitIdle(timeoutMs);
}

bool ReportError::closeReports(int timeoutMs)
{
    return reportQueue().close(timeoutMs);
}

void ReportError::reopenReports()
{
    reportQueue().reopen();
}

void ReportError::setLogDirectory(const wxString& folder)
{
    wxMutexLocker lock(s_logFileMutex);
    g_logDirectory = folder;
}

wxString ReportError::getLogDirectory()
{
    wxMutexLocker lock(s_logFileMutex);
    return g_logDirectory;
}

wxString ReportError::getLogFile()
{
    return logPath(getLogDirectory());
}

void ReportError::writeLine(const wxString& text)
{
    truncateLogFile();
    wxMutexLocker lock(s_logFileMutex);
    std::string path;
    conv(path, logPath(g_logDirectory));
    std::string line = boost::posix_time::to_simple_string(boost::posix_time::second_clock::local_time()) + ";";
    std::string body;
    conv(body, text);
    line += body;
    line += '\n';

    std::string why;
    const int fd = openLogForAppend(path, why);
    if (fd >= 0)
    {
        const bool written = writeAll(fd, line);
        ::close(fd);
        if (written)
        {
            g_logOnStandardError = false;
            return;
        }
        why = "cannot be written (" + std::string(std::strerror(errno)) + ")";
    }
    // The log never holds the program: its lines go to standard error, after one
    // line that says why (again each time the file had worked in between).
    if (!g_logOnStandardError)
    {
        g_logOnStandardError = true;
        writeAll(STDERR_FILENO, "varlo: the log " + path + " " + why + ": its lines go to standard error\n");
    }
    writeAll(STDERR_FILENO, line);
}

void ReportError::truncateLogFile()
{
    wxMutexLocker lock(s_logFileMutex);
    const wxString log = logPath(g_logDirectory);
    std::string logFilePath;
    conv(logFilePath, log);
    // One look at the file per line written: a wave of reports writes thousands.
    struct stat info;
    if (::stat(logFilePath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size <= kLogLimit)
        return;
    const wxString backup = log + ".bak";
    if (!fileRename(log, backup, true))
        return;
    std::string backupPath;
    conv(backupPath, backup);
    {
        std::ifstream in(backupPath, std::ios::binary);
        std::ofstream out(logFilePath, std::ios::binary | std::ios::trunc);
        if (in && out)
        {
            in.seekg(static_cast<std::streamoff>(size - kLogKept));
            out << in.rdbuf();
        }
    }
    fileRemove(backup);
}

bool ReportError::createPack(const std::function<bool(const wxString&)>& openFolder)
{
    const wxString folder = getLogDirectory().empty() ? wxString(".") : getLogDirectory();
    const wxString reportFolder = folder + "/report";
    createDirectory(reportFolder);
    const wxString tmpPath = reportFolder + "/Rapport.tmp";
    const wxString packPath = reportFolder + "/Rapport.gz";

    std::string tmp;
    conv(tmp, tmpPath);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        auto append = [&out](const wxString& path) {
            std::string p;
            conv(p, path);
            // Only regular files: a FIFO in a file's place would hold the pack.
            struct stat info;
            if (::stat(p.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                return;
            std::ifstream in(p, std::ios::binary);
            if (in && in.peek() != std::ifstream::traits_type::eof())
                out << in.rdbuf();
        };
        if (const Preferences* preferences = Singleton<Preferences>::inst())
        {
            append(preferences->getPreferenceIniPath());
            append(preferences->getDownloadsIniPath());
        }
        wxMutexLocker lock(s_logFileMutex);
        append(logPath(g_logDirectory));
    }

    std::ifstream in(tmp, std::ios::binary);
    if (!in)
        return false;
    {
        wxFileOutputStream file(convFileName(packPath));
        if (!file.IsOk())
            return false;
        wxZlibOutputStream gzip(file, -1, wxZLIB_GZIP);
        if (!gzip.IsOk())
            return false;
        char buffer[65536];
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
            gzip.Write(buffer, static_cast<size_t>(in.gcount()));
        if (!gzip.Close() || !file.Close())
            return false;
    }
    in.close();
    fileRemove(tmpPath);
    openFolder(reportFolder);
    return true;
}

void LOG_INFO(const wxString& text)
{
    ReportError::writeLine(text);
}

void LOG_INFO(const char* text)
{
    ReportError::writeLine(wxString::FromUTF8(text));
}

void LOG_DEBUG(const wxString&) {}

void LOG_DEBUG(const char*) {}
