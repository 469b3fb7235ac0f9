#include "download/DownloadThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <istream>
#include <ostream>

#include <boost/asio.hpp>

#include "download/DownloadEvents.h"
#include "download/ReadTimeout.h"
#include "net/http.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Bound of the response buffer that holds the status line and the header block.
constexpr size_t kResponseBufferSize = 4096;
// Bound of the body buffer: every body read asks for this much at most. Larger
// than the header bound so that a gigabyte costs 16384 receives, not 262144.
constexpr size_t kBodyBufferSize = 64 * 1024;
// Part file buffer: one write system call per MiB received.
constexpr size_t kFileBufferSize = 1 << 20;

// Location numbers of the error reports ("Download:%d").
constexpr int kStepResolve = 120;
constexpr int kStepConnect = 140;
constexpr int kStepFiles = 180;
constexpr int kStepRequest = 240;
constexpr int kStepReadFailed = 83;
constexpr int kStepStatusLine = 278;
constexpr int kStepHeaders = 300;
constexpr int kStepEmptyLength = 325;
constexpr int kStepStatus = 338;
constexpr int kStepRedirect = 340;
constexpr int kStepBody = 400;
constexpr int kStepTimeout = 478;
constexpr int kStepReadError = 514;

wxString location(int step)
{
    return wxString::Format("Download:%d", step);
}

wxString number(uint64_t value)
{
    return wxString::Format("%llu", static_cast<unsigned long long>(value));
}

std::string trim(const std::string& text)
{
    const char* space = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// Whole text as an unsigned decimal number, without overflow.
bool parseDecimal(const std::string& text, uint64_t& value)
{
    if (text.empty())
        return false;
    uint64_t result = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// "Content-Range: bytes FIRST-LAST/TOTAL" (TOTAL may be "*").
struct ContentRange
{
    bool present = false;
    bool valid = false;
    uint64_t first = 0;
    uint64_t last = 0;
    bool totalKnown = false;
    uint64_t total = 0;
};

void parseContentRange(const std::string& line, ContentRange& range)
{
    range = ContentRange();
    range.present = true;
    std::string value = trim(line.substr(line.find(':') + 1));
    if (value.compare(0, 6, "bytes ") != 0)
        return;
    value = trim(value.substr(6));
    size_t dash = value.find('-');
    size_t slash = value.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash)
        return;
    if (!parseDecimal(value.substr(0, dash), range.first) ||
        !parseDecimal(value.substr(dash + 1, slash - dash - 1), range.last) || range.last < range.first)
        return;
    std::string total = value.substr(slash + 1);
    if (total != "*")
    {
        if (!parseDecimal(total, range.total))
            return;
        range.totalKnown = true;
    }
    range.valid = true;
}

bool startsWithBlankLine(const asio::streambuf& buffer)
{
    const char* data = asio::buffer_cast<const char*>(buffer.data());
    return buffer.size() >= 2 && data[0] == '\r' && data[1] == '\n';
}

}  // namespace

// ---------------------------------------------------------------------------
// Part file

Download::DownloadThread::PartFile::~PartFile()
{
    close();
}

bool Download::DownloadThread::PartFile::open(const std::string& path, bool append)
{
    discard();
    m_failed = false;
    m_used = 0;
    m_onDisk = 0;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    m_fd = ::open(path.c_str(), flags, 0666);
    if (m_fd < 0)
        return false;
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        // A device or other non-regular file may stand here (a link to /dev/full in tests):
        // its size means nothing, the writes will tell.
        m_onDisk = 0;
    }
    else
        m_onDisk = static_cast<uint64_t>(info.st_size);
    if (!m_buffer)
        m_buffer.reset(new char[kFileBufferSize]);
    return true;
}

bool Download::DownloadThread::PartFile::writeAll(const char* data, size_t size)
{
    while (size > 0)
    {
        ssize_t written = ::write(m_fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            m_failed = true;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
        m_onDisk += static_cast<uint64_t>(written);
    }
    return true;
}

bool Download::DownloadThread::PartFile::flush()
{
    if (m_failed || m_fd < 0)
        return false;
    size_t used = m_used;
    m_used = 0;
    return writeAll(m_buffer.get(), used);
}

bool Download::DownloadThread::PartFile::write(const char* data, size_t size)
{
    if (m_failed || m_fd < 0)
        return false;
    if (m_used + size > kFileBufferSize && !flush())
        return false;
    if (size >= kFileBufferSize)
        return writeAll(data, size);
    std::memcpy(m_buffer.get() + m_used, data, size);
    m_used += size;
    return true;
}

bool Download::DownloadThread::PartFile::truncate()
{
    if (m_fd < 0 || m_failed)
        return false;
    m_used = 0;
    if (::ftruncate(m_fd, 0) != 0)
    {
        m_failed = true;
        return false;
    }
    m_onDisk = 0;
    return true;
}

bool Download::DownloadThread::PartFile::close()
{
    if (m_fd < 0)
        return !m_failed;
    bool ok = flush();
    if (::close(m_fd) != 0)
        ok = false;
    m_fd = -1;
    return ok;
}

void Download::DownloadThread::PartFile::discard()
{
    m_used = 0;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// ---------------------------------------------------------------------------
// Worker

Download::DownloadThread::DownloadThread(Download& download)
    : wxThread(wxTHREAD_JOINABLE),
      m_download(download),
      m_downloadedSize(download.getDownloadedSize()),
      m_size(download.getSize()),
      m_url(download.getUrl())
{
    m_filePath = Singleton<Preferences>::inst()->getSaveFilePath(download);
    m_partPath = m_filePath + "~";
    m_progressWatch.Start();
    postMessage(EVENT_THREAD_INITIALIZING, 0, 0);
}

void Download::DownloadThread::postMessage(wxEventType type, int64_t value, int64_t extra) const
{
    m_download.postMessage(type, value, extra);
}

void Download::DownloadThread::error(ReportError::ErrorCode code, const wxString& label, const wxString& message,
                                     const wxString& where, bool fatal)
{
    ReportError::reportError(m_download, code, label, true, message, where);
    m_download.setUserState(fatal ? FAILED : SUSPENDED, message);
}

void Download::DownloadThread::diskFull()
{
    ReportError::reportError(m_download, ReportError::DISK_FULL, L"espace disque insuffisant", false, wxString(),
                             wxString());
    m_download.setUserState(PAUSED, wxString());
}

bool Download::DownloadThread::closePartFile()
{
    if (m_file.close())
        return true;
    m_downloadedSize = m_file.onDisk();
    return false;
}

void Download::DownloadThread::renameWhenComplete()
{
    if (m_downloadedSize == m_size && fileRename(m_partPath, m_filePath, true))
        postMessage(EVENT_THREAD_STOPPING, m_downloadedSize, m_size);
}

void Download::DownloadThread::OnExit()
{
    m_download.setDownloadedSize(m_downloadedSize);
    m_download.setSize(m_size);
    postMessage(EVENT_THREAD_STOPPED, 0, 0);
}

wxThread::ExitCode Download::DownloadThread::Entry()
{
    int step = 0;
    boost::system::error_code lastRead;
    try
    {
        TryEnd end = TryEnd::Restart;
        for (int tryIndex = 1; end == TryEnd::Restart; ++tryIndex)
            end = runTry(tryIndex, step, lastRead);
        if (end == TryEnd::Done)
            return 0;
    }
    catch (const std::exception& e)
    {
        closePartFile();
        error(ReportError::UNEXPECTED_EXCEPTION, wxString::FromUTF8(e.what()), L"échec du téléchargement",
              location(step), false);
        renameWhenComplete();
        return 0;
    }
    catch (...)
    {
        closePartFile();
        error(ReportError::UNEXPECTED_EXCEPTION, wxString(), L"échec du téléchargement", location(step), false);
        renameWhenComplete();
        return 0;
    }

    // The end of the stream is the normal end of an HTTP/1.0 body: an error only when bytes are missing.
    if (lastRead == asio::error::eof)
    {
        if (m_downloadedSize != m_size)
        {
            fileRemove(m_partPath);
            error(ReportError::CONNECTION_CLOSED, number(m_downloadedSize) + " < " + number(m_size),
                  L"connexion fermée par le serveur", wxString(), false);
        }
    }
    else if (lastRead)
    {
        error(ReportError::TRANSFER_INTERRUPTED, wxString::Format("%d", lastRead.value()),
              L"impossible de continuer le téléchargement", location(kStepReadError), false);
    }
    postMessage(EVENT_THREAD_STOPPING, m_downloadedSize, m_size);
    renameWhenComplete();
    return 0;
}

Download::DownloadThread::TryEnd Download::DownloadThread::runTry(int tryIndex, int& step,
                                                                  boost::system::error_code& lastRead)
{
    asio::io_context io;
    boost::system::error_code ec;

    // Resolve and connect (to the proxy when one is in use).
    step = kStepResolve;
    const HttpEndpoint endpoint = httpEndpoint(m_url);
    const wxString host = wxString::FromAscii(endpoint.host.c_str());
    tcp::resolver resolver(io);
    tcp::resolver::results_type addresses = resolver.resolve(endpoint.connectHost, endpoint.connectService, ec);
    if (ec)
    {
        error(ReportError::CONNECTION_FAILED, host, L"impossible d'établir une connexion Internet", wxString(),
              false);
        return TryEnd::Done;
    }
    step = kStepConnect;
    tcp::socket socket(io);
    ec = asio::error::host_not_found;
    for (auto it = addresses.begin(); ec && it != addresses.end(); ++it)
    {
        boost::system::error_code ignored;
        socket.close(ignored);
        socket.connect(*it, ec);
    }
    if (ec)
    {
        error(ReportError::CONNECTION_FAILED, host, L"impossible d'établir une connexion vers le serveur",
              wxString(), false);
        return TryEnd::Done;
    }

    // Files: a complete final file is the download; a partial one becomes the part file.
    step = kStepFiles;
    if (fileExist(m_filePath))
    {
        uint64_t existing = fileSize(m_filePath);
        if (existing != UINT64_MAX && existing >= m_size)
        {
            m_downloadedSize = m_size;
            postMessage(EVENT_THREAD_STOPPING, m_size, m_size);
            return TryEnd::Done;
        }
        fileRename(m_filePath, m_partPath, true);
    }
    bool append = false;
    if (fileExist(m_partPath))
    {
        uint64_t partSize = fileSize(m_partPath);
        append = partSize != UINT64_MAX && partSize <= m_size;
    }
    std::string partPath;
    conv(partPath, m_partPath);
    if (!m_file.open(partPath, append))
    {
        error(ReportError::FILE_ACCESS, m_partPath, L"impossible d'ouvrir le fichier sur le disque", wxString(),
              false);
        return TryEnd::Done;
    }
    m_downloadedSize = append ? m_file.onDisk() : 0;
    const uint64_t rangeStart = m_downloadedSize;

    // Request, in one write.
    step = kStepRequest;
    {
        asio::streambuf request;
        std::ostream requestStream(&request);
        httpMakeRequest(requestStream, m_url, rangeStart);
        asio::write(socket, request);
    }

    // Status line.
    asio::streambuf response(kResponseBufferSize);
    std::istream responseStream(&response);
    if (!read_timeout(socket, response, static_cast<int>(kResponseBufferSize), "\r\n", ec, step))
    {
        closePartFile();
        error(ReportError::CONNECTION_LOST, wxString::Format("%d", ec.value()), L"connexion au serveur rompue",
              location(kStepReadFailed), false);
        return TryEnd::Done;
    }
    std::string version;
    unsigned status = 0;
    std::string reason;
    responseStream >> version >> status;
    std::getline(responseStream, reason);
    if (!responseStream || version.compare(0, 5, "HTTP/") != 0)
    {
        closePartFile();
        error(ReportError::SERVER_ANSWER, wxString(), L"erreur de communication avec le serveur",
              location(kStepStatusLine), false);
        return TryEnd::Done;
    }

    // Headers. Names are matched as written, case included. An answer without any
    // header line has its blank line right after the status line: no block to wait for.
    step = kStepHeaders;
    bool headersRead = true;
    if (response.size() < 2)
        headersRead = read_timeout(socket, response, static_cast<int>(kResponseBufferSize), "\n", ec, step);
    if (headersRead && !startsWithBlankLine(response))
        headersRead = read_timeout(socket, response, static_cast<int>(kResponseBufferSize), "\r\n\r\n", ec, step);
    if (!headersRead)
    {
        closePartFile();
        error(ReportError::CONNECTION_LOST, wxString::Format("%d", ec.value()), L"connexion au serveur rompue",
              location(kStepReadFailed), false);
        return TryEnd::Done;
    }
    bool hasLength = false;
    uint64_t contentLength = 0;
    std::string redirect;
    ContentRange range;
    std::string line;
    while (std::getline(responseStream, line) && line != "\r")
    {
        if (line.find("Location:") != std::string::npos)
            redirect = line;
        else if (line.find("Content-Length:") != std::string::npos)
        {
            uint64_t value;
            if (parseDecimal(trim(line.substr(line.find(':') + 1)), value))
            {
                hasLength = true;
                contentLength = value;
            }
        }
        else if (line.find("Content-Range:") != std::string::npos)
            parseContentRange(line, range);
    }
    responseStream.clear();

    if (hasLength && contentLength == 0)
        error(ReportError::DOWNLOAD_UNAVAILABLE, "0",
              L"téléchargement indisponible, veuillez contacter le support client", location(kStepEmptyLength),
              true);

    if ((status >= 200 && status <= 299) || status == 416)
    {
        bool restart = false;
        if (status == 416)
            restart = true;
        else if (rangeStart > 0 && status == 206)
        {
            // The rest of the file, exactly from where the part file ends?
            const uint64_t missing = rangeStart <= m_size ? m_size - rangeStart : 0;
            bool fits;
            if (range.present)
                fits = range.valid && range.first == rangeStart && range.last + 1 == m_size &&
                       (!range.totalKnown || range.total == m_size) && (!hasLength || contentLength == missing);
            else
                fits = hasLength && contentLength == missing;
            if (!fits)
            {
                restart = true;
                if (range.valid && range.totalKnown)
                    m_size = range.total;
            }
        }
        else
        {
            if (rangeStart > 0)
            {
                // The server ignored the range and sends the whole file: start the part file again.
                if (!m_file.truncate())
                {
                    m_file.discard();
                    error(ReportError::FILE_ACCESS, m_partPath, L"impossible d'ouvrir le fichier sur le disque",
                          wxString(), false);
                    return TryEnd::Done;
                }
                m_downloadedSize = 0;
            }
            if (hasLength && contentLength > 0 && contentLength != m_size)
            {
                restart = true;
                m_size = contentLength;
            }
        }
        if (restart)
        {
            m_file.discard();
            fileRemove(m_partPath);
            boost::system::error_code ignored;
            socket.close(ignored);
            if (tryIndex == 1)
                return TryEnd::Restart;
            error(ReportError::BAD_DATA, "!= " + number(m_size), L"données reçues incorrectes", wxString(), false);
            return TryEnd::Done;
        }
    }
    else if (status >= 300 && status <= 399)
    {
        closePartFile();
        const wxString label = wxString::Format("%u", status);
        if (redirect.find("#expired") != std::string::npos)
        {
            error(ReportError::SERVER_ANSWER, label,
                  L"fichier déjà téléchargé, veuillez réitérer votre téléchargement à partir de votre compte Varlo",
                  location(kStepRedirect), true);
            postMessage(EVENT_THREAD_LINK_EXPIRED, 0, 0);
        }
        else if (redirect.find("#contactsupport") != std::string::npos)
            error(ReportError::SERVER_ANSWER, label,
                  L"téléchargement indisponible, veuillez contacter le support client", location(kStepRedirect),
                  true);
        else if (redirect.find("#notfound") != std::string::npos)
            error(ReportError::SERVER_ANSWER, label, L"téléchargement non prêt", location(kStepRedirect), false);
        else
            error(ReportError::SERVER_ANSWER, label, L"téléchargement temporairement indisponible",
                  location(kStepRedirect), false);
        return TryEnd::Done;
    }
    else
    {
        closePartFile();
        error(ReportError::SERVER_ANSWER, wxString(), L"erreur de communication avec le serveur",
              location(kStepStatus), false);
        return TryEnd::Done;
    }

    // Body: whatever is waiting in the buffer goes to the part file, then the next read.
    step = kStepBody;
    asio::streambuf bodyBuffer(kBodyBufferSize);
    {
        const size_t withHeaders = response.size();
        bodyBuffer.commit(asio::buffer_copy(bodyBuffer.prepare(withHeaders), response.data()));
        response.consume(withHeaders);
    }
    postMessage(EVENT_THREAD_DOWNLOADING, m_downloadedSize, m_size);
    const long interval = Singleton<Preferences>::inst()->getThreadMessageInterval();
    bool tooMuch = false;
    bool writeFailed = false;
    bool readEnded = false;
    bool endAfterWrite = false;
    lastRead.clear();
    for (;;)
    {
        const size_t waiting = bodyBuffer.size();
        if (m_downloadedSize + waiting > m_size)
        {
            m_file.discard();
            fileRemove(m_partPath);
            error(ReportError::BAD_DATA, "> " + number(m_size), L"données reçues incorrectes", wxString(), false);
            // The part file is gone: nothing may count as complete (a count equal to the
            // size would make the item FINISHED without a file).
            m_downloadedSize = 0;
            tooMuch = true;
            break;
        }
        if (m_progressWatch.Time() > interval)
        {
            postMessage(EVENT_THREAD_DOWNLOADING, m_downloadedSize, m_size);
            m_progressWatch.Start();
        }
        if (waiting > 0)
        {
            if (!m_file.write(asio::buffer_cast<const char*>(bodyBuffer.data()), waiting))
            {
                writeFailed = true;
                break;
            }
            bodyBuffer.consume(waiting);
            m_downloadedSize += waiting;
        }
        if (m_stopRequested || endAfterWrite)
            break;
        lastRead.clear();
        if (!read_timeout(socket, bodyBuffer, static_cast<int>(kBodyBufferSize), "", lastRead, step))
        {
            if (bodyBuffer.size() == 0)
            {
                readEnded = true;
                break;
            }
            // A read that failed with bytes: write them, then end with its error (a reset
            // must not pass for a normal end). A time-out with bytes only means a slow server.
            if (!isReadTimeout(lastRead))
                endAfterWrite = true;
        }
    }

    // Too much data is the reason this transfer ended, whatever the last read said:
    // no "closed early" or read error may replace that report.
    if (tooMuch)
        lastRead.clear();
    if (!tooMuch && !writeFailed && !closePartFile())
        writeFailed = true;
    if (writeFailed)
    {
        m_file.discard();
        m_downloadedSize = m_file.onDisk();
        diskFull();
        // The disk, not the connection, ended this transfer: the item stays paused with its part file.
        lastRead.clear();
        return TryEnd::Finish;
    }
    if (readEnded && isReadTimeout(lastRead))
    {
        error(ReportError::CONNECTION_LOST, wxString::Format("%d", kReadTimeoutSeconds),
              L"connexion au serveur rompue", location(kStepTimeout), false);
        return TryEnd::Done;
    }
    return TryEnd::Finish;
}
