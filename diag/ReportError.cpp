#include "diag/ReportError.h"

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <streambuf>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <wx/uri.h>
#include <wx/wfstream.h>
#include <wx/zstream.h>

#include "desktop/OsOperations.h"
#include "download/Download.h"
#include "net/http.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

wxMutex ReportError::s_logFileMutex;

namespace {

const uint64_t kLogLimit = 100000;
const uint64_t kLogKept = 90000;

// Folder of the log; guarded by ReportError::s_logFileMutex.
wxString g_logDirectory;

// Report threads still running, so that shutdown and tests can wait for them.
std::mutex g_threadsMutex;
std::condition_variable g_threadsDone;
int g_threadsRunning = 0;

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

}  // namespace

ReportError::ReportError(const Download* download, ErrorCode code, const wxString& label,
                         const wxString& clientMessage, const wxString& location, bool send)
    : wxThread(wxTHREAD_DETACHED), m_send(send)
{
    wxString base;
    wxString name;
    if (download)
    {
        base = download->getTrackingUrl().BuildURI();
        name = download->getName();
    }
    else
    {
        base = Singleton<Preferences>::inst()->getUrlReport();
    }
    m_reportUrl = buildReportUrl(base, code, label, clientMessage, location);
    m_logLine = wxString::Format("%04d;%s;%s;%s;%s", static_cast<int>(code), label, name, clientMessage, location);

    std::lock_guard<std::mutex> lock(g_threadsMutex);
    ++g_threadsRunning;
}

ReportError::~ReportError()
{
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    --g_threadsRunning;
    g_threadsDone.notify_all();
}

wxString ReportError::buildReportUrl(const wxString& base, ErrorCode code, const wxString& label,
                                     const wxString& clientMessage, const wxString& location)
{
    wxString url = base;
    if (!url.EndsWith("/"))
        url += "/";
    url += wxString::Format("status=%d/libelle=%s/client_msg=%s/source_line=%s", static_cast<int>(code),
                            segment(label), segment(clientMessage), segment(location));
    return url;
}

void ReportError::reportError(const Download& download, ErrorCode code, const wxString& label, bool send,
                              const wxString& clientMessage, const wxString& location)
{
    ReportError* report = new ReportError(&download, code, label, clientMessage, location, send);
    if (report->Run() != wxTHREAD_NO_ERROR)
        delete report;
}

void ReportError::reportError(ErrorCode code, const wxString& label, bool send, const wxString& clientMessage,
                              const wxString& location)
{
    ReportError* report = new ReportError(nullptr, code, label, clientMessage, location, send);
    if (report->Run() != wxTHREAD_NO_ERROR)
        delete report;
}

void ReportError::reportInfo(const wxString& text)
{
    reportError(INFO, text, false, wxString(), wxString());
}

wxThread::ExitCode ReportError::Entry()
{
    writeLine(m_logLine);
    if (m_send)
    {
        NullBuffer discard;
        std::ostream out(&discard);
        if (!httpGet(out, wxURI(m_reportUrl), false, nullptr, nullptr))
            reportError(REPORT_NOT_SENT, m_reportUrl, false, wxString(), wxString());
    }
    return 0;
}

bool ReportError::waitForReports(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(g_threadsMutex);
    return g_threadsDone.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_threadsRunning == 0; });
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
    std::ofstream out(path, std::ios::app | std::ios::binary);
    if (!out)
        return;
    std::string line = boost::posix_time::to_simple_string(boost::posix_time::second_clock::local_time()) + ";";
    std::string body;
    conv(body, text);
    out << line << body << '\n';
}

void ReportError::truncateLogFile()
{
    wxMutexLocker lock(s_logFileMutex);
    const wxString log = logPath(g_logDirectory);
    if (!fileExist(log))
        return;
    const uint64_t size = fileSize(log);
    if (size == UINT64_MAX || size <= kLogLimit)
        return;
    const wxString backup = log + ".bak";
    if (!fileRename(log, backup, true))
        return;
    std::string backupPath, logFilePath;
    conv(backupPath, backup);
    conv(logFilePath, log);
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

bool ReportError::createPack()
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
            std::ifstream in(p, std::ios::binary);
            if (in && in.peek() != std::ifstream::traits_type::eof())
                out << in.rdbuf();
        };
        Preferences* preferences = Singleton<Preferences>::inst();
        append(preferences->getPreferenceIniPath());
        append(preferences->getDownloadsIniPath());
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
    openFinder(reportFolder);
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
