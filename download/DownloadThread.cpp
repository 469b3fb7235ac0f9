#include "download/DownloadThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "download/DownloadEvents.h"
#include "diag/HttpGet.h"
#include "download/PartFile.h"
#include "download/SpeedLimit.h"
#include "net/HttpExchange.h"
#include "net/ReadTimeout.h"
#include "net/Redirect.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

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

using Failure = Download::DownloadThread::Failure;

// One row of the failure table: what is logged and what the item shows.
struct FailureRow
{
    Failure failure;
    ReportError::ErrorCode code;
    const char* message;  // UTF-8: the item's state message and the report's client message
    int location;         // "Download:%d", 0 for none
    bool fatal;           // FAILED, else SUSPENDED
};

constexpr const char* kNoInternet = "impossible d'établir une connexion Internet";
constexpr const char* kNoServer = "impossible d'établir une connexion vers le serveur";
constexpr const char* kCannotOpen = "impossible d'ouvrir le fichier sur le disque";
constexpr const char* kLost = "connexion au serveur rompue";
constexpr const char* kBadAnswer = "erreur de communication avec le serveur";
constexpr const char* kUnavailable = "téléchargement indisponible, veuillez contacter le support client";
constexpr const char* kExpired =
    "fichier déjà téléchargé, veuillez réitérer votre téléchargement à partir de votre compte Varlo";
constexpr const char* kBadData = "données reçues incorrectes";
constexpr const char* kFailed = "échec du téléchargement";
constexpr const char* kDiskFull = "espace disque insuffisant";

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

// A read that failed because the way to the server is gone, not because of what
// the server did.
bool isUnreachable(const boost::system::error_code& error)
{
    namespace e = boost::asio::error;
    return isReadTimeout(error) || error == e::network_unreachable || error == e::host_unreachable ||
           error == e::network_down || error == e::timed_out;
}

const FailureRow kFailures[] = {
    {Failure::ResolveFailed, ReportError::CONNECTION_FAILED, kNoInternet, 0, false},
    {Failure::ConnectFailed, ReportError::CONNECTION_FAILED, kNoServer, 0, false},
    {Failure::PartFileOpen, ReportError::FILE_ACCESS, kCannotOpen, 0, false},
    {Failure::StatusLineLost, ReportError::CONNECTION_LOST, kLost, kStepReadFailed, false},
    {Failure::StatusLineBad, ReportError::SERVER_ANSWER, kBadAnswer, kStepStatusLine, false},
    {Failure::HeadersLost, ReportError::CONNECTION_LOST, kLost, kStepReadFailed, false},
    {Failure::EmptyLength, ReportError::DOWNLOAD_UNAVAILABLE, kUnavailable, kStepEmptyLength, true},
    {Failure::LinkExpired, ReportError::SERVER_ANSWER, kExpired, kStepRedirect, true},
    {Failure::ContactSupport, ReportError::SERVER_ANSWER, kUnavailable, kStepRedirect, true},
    {Failure::NotReady, ReportError::SERVER_ANSWER, "téléchargement non prêt", kStepRedirect, false},
    {Failure::Redirected, ReportError::SERVER_ANSWER, "téléchargement temporairement indisponible", kStepRedirect,
     false},
    // What no retry mends fails at once: too many redirects, https down to http, a
    // certificate. A client error keeps the bounded retries of any server answer (a
    // store's file may come back), with its own reason.
    {Failure::TooManyRedirects, ReportError::SERVER_ANSWER, "trop de redirections", kStepRedirect, true},
    {Failure::InsecureRedirect, ReportError::SERVER_ANSWER, "redirection vers une adresse non sécurisée refusée",
     kStepRedirect, true},
    {Failure::BadRedirect, ReportError::SERVER_ANSWER, "redirection vers une adresse invalide refusée", kStepRedirect,
     true},
    {Failure::BadStatus, ReportError::SERVER_ANSWER, kBadAnswer, kStepStatus, false},
    {Failure::FileNotFound, ReportError::SERVER_ANSWER, "fichier introuvable sur le serveur", kStepStatus, false},
    {Failure::Refused, ReportError::SERVER_ANSWER, "téléchargement refusé par le serveur", kStepStatus, false},
    {Failure::SizeChangedAgain, ReportError::BAD_DATA, kBadData, 0, false},
    {Failure::TooMuchData, ReportError::BAD_DATA, kBadData, 0, false},
    {Failure::BodyTimedOut, ReportError::CONNECTION_LOST, kLost, kStepTimeout, false},
    {Failure::ClosedEarly, ReportError::CONNECTION_CLOSED, "connexion fermée par le serveur", 0, false},
    {Failure::ReadError, ReportError::TRANSFER_INTERRUPTED, "impossible de continuer le téléchargement", kStepReadError,
     false},
    {Failure::Exception, ReportError::UNEXPECTED_EXCEPTION, kFailed, 0, false},
    {Failure::UnknownException, ReportError::UNEXPECTED_EXCEPTION, kFailed, 0, false},
    {Failure::FinalRename, ReportError::FILE_ACCESS, kCannotOpen, 0, false},
    {Failure::TlsUntrusted, ReportError::TLS_UNTRUSTED, kCertificateUntrustedText, 0, true},
    {Failure::TlsExpired, ReportError::TLS_EXPIRED, kCertificateExpiredText, 0, true},
    {Failure::TlsNameMismatch, ReportError::TLS_NAME_MISMATCH, kCertificateNameText, 0, true},
    {Failure::TlsHandshake, ReportError::TLS_HANDSHAKE, "échec de la connexion sécurisée avec le serveur", 0, false},
    {Failure::UnknownEncoding, ReportError::SERVER_ANSWER,
     "fichier envoyé par le serveur sous une forme compressée inconnue", kStepStatus, true},
    {Failure::ErrorPage, ReportError::SERVER_ANSWER, "le serveur a envoyé une page web à la place du fichier",
     kStepStatus, false},
    {Failure::DamagedEncoding, ReportError::BAD_DATA, kBadData, kStepBody, false},
    {Failure::DecodedSizeWrong, ReportError::BAD_DATA, kBadData, kStepBody, false},
};

const FailureRow& rowOf(Failure failure)
{
    for (const FailureRow& row : kFailures)
        if (row.failure == failure)
            return row;
    return kFailures[0];
}

// The location of an exception: the step the exchange was in.
int stepOf(HttpExchange::Phase phase)
{
    switch (phase)
    {
    case HttpExchange::Phase::Idle:
    case HttpExchange::Phase::Resolving:
        return kStepResolve;
    case HttpExchange::Phase::Connecting:
    case HttpExchange::Phase::Tunnel:
    case HttpExchange::Phase::Handshake:
        return kStepConnect;
    case HttpExchange::Phase::Connected:
        return kStepFiles;
    case HttpExchange::Phase::Sending:
    case HttpExchange::Phase::StatusLine:
        return kStepRequest;
    case HttpExchange::Phase::Headers:
        return kStepHeaders;
    default:
        return kStepBody;
    }
}

wxString location(int step)
{
    return step == 0 ? wxString() : wxString::Format("Download:%d", step);
}

wxString number(uint64_t value)
{
    return wxString::Format("%llu", static_cast<unsigned long long>(value));
}

// A part file without validator is resumed from this many bytes before its end,
// which must come back the same; a shorter one is fetched again from the start.
constexpr uint64_t kOverlapBytes = 64 * 1024;

// count bytes of the file from offset; false unless all of them were read.
bool readAt(const wxString& path, uint64_t offset, size_t count, std::string& out)
{
    std::string name;
    conv(name, path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.assign(count, '\0');
    size_t done = 0;
    while (done < count)
    {
        const ssize_t n = ::pread(fd, &out[done], count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == count;
}

// A validator goes back to the server as it came, in one header line: printable
// ASCII of a sensible length, or none.
bool isSendable(const std::string& validator)
{
    if (validator.empty() || validator.size() > 256)
        return false;
    for (char c : validator)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

// What a resume sends in If-Range: a strong ETag, else the Last-Modified date
// (a weak ETag never matches there); empty when the answer has neither.
std::string resumeValidator(const HttpHead& head)
{
    if (isSendable(head.etag) && head.etag.compare(0, 2, "W/") != 0)
        return head.etag;
    if (isSendable(head.lastModified))
        return head.lastModified;
    return std::string();
}

// A whole answer that is a web page, for a file that is not one: the server's
// error or a portal's page, never the track.
bool isErrorPage(const HttpHead& head, const wxString& name)
{
    std::string type = head.contentType.substr(0, head.contentType.find(';'));
    for (char& c : type)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
        type.pop_back();
    if (type != "text/html")
        return false;
    const wxString lower = name.Lower();
    return !lower.EndsWith(".html") && !lower.EndsWith(".htm");
}

}  // namespace

// The part file of one try, owned by the try: closed when the try ends, and
// removed then when this try created it and nothing was written into it.
class Download::DownloadThread::TryFiles
{
public:
    explicit TryFiles(const wxString& partPath) : m_partPath(partPath) {}
    ~TryFiles()
    {
        file.close();
        if (m_created && file.onDisk() == 0 && fileExist(m_partPath) && fileSize(m_partPath) == 0)
            fileRemove(m_partPath);
    }
    TryFiles(const TryFiles&) = delete;
    TryFiles& operator=(const TryFiles&) = delete;

    bool open(bool append)
    {
        m_created = !fileExist(m_partPath);
        std::string path;
        conv(path, m_partPath);
        return file.open(path, append);
    }
    // The part file goes (restart, too much data): nothing of it may be written.
    void remove()
    {
        file.discard();
        fileRemove(m_partPath);
        m_created = false;
    }

    PartFile file;

private:
    wxString m_partPath;
    bool m_created = false;
};

Download::DownloadThread::DownloadThread(Download& download, ConnectionBound::Held connection)
    : wxThread(wxTHREAD_JOINABLE), m_download(download), m_downloadedSize(download.getDownloadedSize()),
      m_size(download.getSize()), m_url(download.getUrl()), m_validator(download.getResumeValidator()),
      m_serverConnection(std::move(connection))
{
    if (!m_serverConnection)
    {
        // Started without the scheduler (a test, a retry of its own): counted whatever the bound.
        const std::string server = ConnectionBound::serverOf(download.getUrl());
        ConnectionBound::shared().take(server);
        m_serverConnection = ConnectionBound::Held(ConnectionBound::shared(), server);
    }
    if (!isSendable(m_validator))
        m_validator.clear();
    m_filePath = download.getFilePath();
    m_partPath = m_filePath + "~";
    m_progressShownAt = std::chrono::steady_clock::now();
    postMessage(EVENT_THREAD_INITIALIZING, 0, 0);
}

void Download::DownloadThread::requestStop()
{
    m_stopRequested = true;
    m_cancel.cancel();
    SpeedLimit::shared().wake();
}

void Download::DownloadThread::postMessage(wxEventType type, int64_t value, int64_t extra) const
{
    m_download.postMessage(type, value, extra);
}

void Download::DownloadThread::error(ReportError::ErrorCode code, const wxString& label, const wxString& message,
                                     const wxString& where, bool fatal)
{
    ReportError::reportError({m_download.getTrackingUrl(), m_download.getName()}, code, label, true, message, where);
    // A pause or a cancel asked by the user wins over a failure that follows it.
    m_download.setStateFromWorker(fatal ? FAILED : SUSPENDED, message);
}

void Download::DownloadThread::fail(Failure failure, const wxString& label, int where, bool unreachable)
{
    const FailureRow& row = rowOf(failure);
    const wxString message = wxString::FromUTF8(row.message);
    if (unreachable && !row.fatal)
    {
        // Reported when the outage begins; the tries that follow it are not.
        const bool alreadyWaiting = m_download.getWait() == Wait::Network;
        m_download.setWait(Wait::Network);
        if (alreadyWaiting)
            m_download.setStateFromWorker(SUSPENDED, message);
        else
            error(row.code, label, message, location(where != 0 ? where : row.location), false);
        return;
    }
    m_download.setWait(Wait::Retry);
    error(row.code, label, message, location(where != 0 ? where : row.location), row.fatal);
}

void Download::DownloadThread::diskFull()
{
    const wxString message = wxString::FromUTF8(kDiskFull);
    ReportError::reportError({m_download.getTrackingUrl(), m_download.getName()}, ReportError::DISK_FULL, message,
                             false, wxString(), wxString());
    m_download.setWait(Wait::DiskSpace);
    m_download.setStateFromWorker(SUSPENDED, message);
}

void Download::DownloadThread::renameWhenComplete()
{
    if (m_size == 0 || m_downloadedSize != m_size || m_bodyCut)
        return;
    if (fileRename(m_partPath, m_filePath, true))
    {
        m_download.setResumeValidator(std::string());
        postMessage(EVENT_THREAD_STOPPING, m_downloadedSize, m_size);
    }
    else
        fail(Failure::FinalRename, m_filePath);
}

void Download::DownloadThread::OnExit()
{
    m_serverConnection.release();
    m_download.setDownloadedSize(m_downloadedSize);
    m_download.setSize(m_size);
    postMessage(EVENT_THREAD_STOPPED, 0, 0);
    m_download.workerEnded();
}

wxThread::ExitCode Download::DownloadThread::Entry()
{
    // Where an exception leaves the transfer: the phase of the try's exchange,
    // then the end of the body.
    HttpExchange::Phase phase = HttpExchange::Phase::Idle;
    try
    {
        TryEnd end = TryEnd::Restart;
        int tryIndex = 0;
        while (end == TryEnd::Restart)
            end = runTry(++tryIndex, phase);
        phase = HttpExchange::Phase::Done;
        if (end == TryEnd::Finish)
            finishTransfer();
    }
    catch (const std::exception& e)
    {
        fail(Failure::Exception, wxString::FromUTF8(e.what()), stepOf(phase));
        renameWhenComplete();
    }
    catch (...)
    {
        fail(Failure::UnknownException, wxString(), stepOf(phase));
        renameWhenComplete();
    }
    return 0;
}

void Download::DownloadThread::finishTransfer()
{
    // The end of the stream ends a body without length: an error only when bytes are missing.
    if (m_lastRead == boost::asio::error::eof)
    {
        // The bytes received stay in the part file: the next try asks for the rest.
        // A chunked body cut before its last chunk is cut even with every byte in.
        if (m_downloadedSize != m_size || m_bodyCut)
            fail(Failure::ClosedEarly, number(m_downloadedSize) + " < " + number(m_size));
    }
    else if (m_lastRead)
        fail(Failure::ReadError, wxString::Format("%d", m_lastRead.value()), 0, isUnreachable(m_lastRead));
    postMessage(EVENT_THREAD_STOPPING, m_downloadedSize, m_size);
    renameWhenComplete();
}

Download::DownloadThread::TryEnd Download::DownloadThread::runTry(int tryIndex, HttpExchange::Phase& phase)
{
    HttpExchange exchange(&m_cancel);
    // An exception leaves the exchange's phase behind, for its location.
    struct PhaseOnExit
    {
        const HttpExchange& exchange;
        HttpExchange::Phase& phase;
        ~PhaseOnExit() { phase = exchange.phase(); }
    } phaseOnExit{exchange, phase};
    if (!connect(exchange, exchange.connect(m_url)))
        return TryEnd::Done;

    if (finalFileIsComplete())
        return TryEnd::Done;
    TryFiles files(m_partPath);
    if (!openPartFile(files))
        return TryEnd::Done;
    uint64_t partSize = m_downloadedSize;
    uint64_t rangeStart = partSize;
    uint64_t rangeLast = kOpenRange;
    if (!prepareRanges(files.file, partSize, rangeStart, rangeLast))
        return TryEnd::Done;
    if (!prepareOverlap(partSize, rangeStart))
        return TryEnd::Done;

    unsigned status = 0;
    HttpHead head;
    const HttpExchange::Result asked = exchange.ask(m_url, rangeStart, m_validator, status, head, rangeLast);
    if (!readHead(exchange, asked, status, head))
        return TryEnd::Done;
    // Saved ranges without byte 0 make no prefix of the file for answerStatus to keep or
    // truncate: receivePieces decides what becomes of the part file.
    const uint64_t keptPart = m_resumePlan && rangeStart == 0 ? 0 : partSize;
    const TryEnd answered = answerStatus(exchange, files, status, head, rangeStart, keptPart, tryIndex);
    if (answered == TryEnd::Restart)
        m_download.setRanges(std::string());  // the part file is gone
    if (answered != TryEnd::Finish)
        return answered;
    bool taken = false;
    const TryEnd pieces = receivePieces(exchange, files.file, status, head, rangeStart, taken);
    if (taken)
        return pieces;
    return receiveBody(exchange, files);
}

bool Download::DownloadThread::connect(HttpExchange& exchange, HttpExchange::Result connected)
{
    m_host = wxString::FromAscii(exchange.endpoint().host.c_str());
    switch (connected)
    {
    case HttpExchange::Result::Ok:
        return true;
    case HttpExchange::Result::ResolveFailed:
        fail(Failure::ResolveFailed, m_host, 0, true);
        return false;
    case HttpExchange::Result::Cancelled:
        return false;
    case HttpExchange::Result::Untrusted:
        fail(Failure::TlsUntrusted, secureFailureLabel(m_host, exchange.tlsReason()));
        return false;
    case HttpExchange::Result::Expired:
        fail(Failure::TlsExpired, secureFailureLabel(m_host, exchange.tlsReason()));
        return false;
    case HttpExchange::Result::NameMismatch:
        fail(Failure::TlsNameMismatch, secureFailureLabel(m_host, exchange.tlsReason()));
        return false;
    case HttpExchange::Result::HandshakeFailed:
        // No answer to the handshake within the deadline: the way to the server, not the server.
        fail(Failure::TlsHandshake, secureFailureLabel(m_host, exchange.tlsReason()), 0, exchange.tlsUnanswered());
        return false;
    default:
        fail(Failure::ConnectFailed, m_host, 0, true);
        return false;
    }
}

// A final file of the expected size is the download: no request is sent. A
// partial one becomes the part file.
bool Download::DownloadThread::finalFileIsComplete()
{
    if (!fileExist(m_filePath))
        return false;
    const uint64_t existing = fileSize(m_filePath);
    if (existing != UINT64_MAX && (existing == m_size || m_size == 0))
    {
        m_downloadedSize = m_size;
        postMessage(EVENT_THREAD_STOPPING, m_size, m_size);
        return true;
    }
    fileRename(m_filePath, m_partPath, true);
    return false;
}

bool Download::DownloadThread::openPartFile(TryFiles& files)
{
    bool append = false;
    if (fileExist(m_partPath))
    {
        const uint64_t partSize = fileSize(m_partPath);
        // One byte more: pieces written in place, kept with the item's saved ranges.
        append = partSize != UINT64_MAX &&
                 (partSize <= m_size || (partSize == m_size + 1 && !m_download.getRanges().empty()));
    }
    if (!files.open(append))
    {
        if (isDiskFull(files.file.error()))
            diskFull();
        else
            fail(Failure::PartFileOpen, m_partPath);
        return false;
    }
    m_downloadedSize = append ? files.file.onDisk() : 0;
    return true;
}

bool Download::DownloadThread::prepareOverlap(uint64_t partSize, uint64_t& rangeStart)
{
    m_tail.clear();
    m_overlapLeft = 0;
    // With a validator, If-Range tells whether the server still has the same file.
    if (partSize == 0 || !m_validator.empty())
        return true;
    if (partSize <= kOverlapBytes)
    {
        // Too short to prove anything: fetched again from the start.
        rangeStart = 0;
        return true;
    }
    if (!readAt(m_partPath, partSize - kOverlapBytes, kOverlapBytes, m_tail))
    {
        m_tail.clear();
        fail(Failure::PartFileOpen, m_partPath);
        return false;
    }
    rangeStart = partSize - kOverlapBytes;
    return true;
}

bool Download::DownloadThread::readHead(HttpExchange& exchange, HttpExchange::Result asked, unsigned status,
                                        const HttpHead& head)
{
    if (asked == HttpExchange::Result::Cancelled)
        return false;
    const HttpExchange::Phase phase = exchange.phase();
    if (phase != HttpExchange::Phase::StatusLine && phase != HttpExchange::Phase::Headers &&
        phase != HttpExchange::Phase::Body)
        // A redirect's target could not be reached: the connection's failure.
        return asked == HttpExchange::Result::Ok || connect(exchange, asked);
    if (phase == HttpExchange::Phase::StatusLine)
    {
        if (asked == HttpExchange::Result::Malformed)
            fail(Failure::StatusLineBad);
        else
            // No byte of an answer within the read deadline: unreachable.
            fail(Failure::StatusLineLost, wxString::Format("%d", exchange.error().value()), 0,
                 isUnreachable(exchange.error()));
        return false;
    }
    // The server answered: an outage it ended is over.
    m_download.setWait(Wait::Retry);
    if (asked != HttpExchange::Result::Ok)
    {
        fail(Failure::HeadersLost, wxString::Format("%d", exchange.error().value()));
        return false;
    }
    // An empty 2xx answer; other statuses carry their own short bodies.
    if (status >= 200 && status <= 299 && head.hasLength && head.contentLength == 0)
        fail(Failure::EmptyLength, "0");
    return true;
}

Download::DownloadThread::TryEnd Download::DownloadThread::answerStatus(HttpExchange& exchange, TryFiles& files,
                                                                        unsigned status, const HttpHead& head,
                                                                        uint64_t rangeStart, uint64_t partSize,
                                                                        int tryIndex)
{
    if (status >= 300 && status <= 399)
        return answerRedirect(exchange, status, head);
    if ((status < 200 || status > 299) && status != 416)
    {
        // A client error says why in the row; a time-out (408) or a "too many
        // requests" (429) is any other failed answer.
        if (status == 404 || status == 410)
            fail(Failure::FileNotFound, wxString::Format("%u", status));
        else if (status >= 400 && status <= 499 && status != 408 && status != 429)
            fail(Failure::Refused, wxString::Format("%u", status));
        else
            fail(Failure::BadStatus);
        return TryEnd::Done;
    }

    m_coding = ContentDecoder::Coding::Identity;
    if (status != 416)
    {
        m_coding = ContentDecoder::codingOf(head.contentEncoding);
        m_encodedLength = head.hasLength ? head.contentLength : HttpExchange::kUntilClose;
        if (m_coding == ContentDecoder::Coding::Unknown)
        {
            fail(Failure::UnknownEncoding, wxString::FromUTF8(head.contentEncoding.c_str()));
            return TryEnd::Done;
        }
        if (status != 206 && isErrorPage(head, m_download.getName()))
        {
            fail(Failure::ErrorPage, wxString::FromUTF8(head.contentType.c_str()));
            return TryEnd::Done;
        }
    }

    bool restart = false;
    if (status == 416)
        restart = true;
    // A range of the compressed form does not continue the decoded bytes of the
    // part file: the file starts again from zero.
    else if (rangeStart > 0 && status == 206 && m_coding != ContentDecoder::Coding::Identity)
        restart = true;
    else if (rangeStart > 0 && status == 206)
    {
        // The rest of the file, exactly from where the request starts?
        const uint64_t missing = rangeStart <= m_size ? m_size - rangeStart : 0;
        const ContentRange& range = head.range;
        bool fits;
        if (range.present)
            fits = range.valid && range.first == rangeStart && range.last + 1 == m_size &&
                   (!range.totalKnown || range.total == m_size) && (!head.hasLength || head.contentLength == missing);
        else
            fits = head.hasLength && head.contentLength == missing;
        if (!fits)
        {
            restart = true;
            if (range.valid && range.totalKnown)
                m_size = range.total;
        }
        else if (m_validator.empty())
        {
            // The body first repeats the part file's last bytes (see receiveBody);
            // once they are found the same, the answer's validator checks the rest.
            m_overlapLeft = m_tail.size();
            m_overlapValidator = resumeValidator(head);
        }
    }
    else
    {
        if (partSize > 0)
        {
            // The whole file (the server ignored the range, or the part file is
            // fetched again): the part file starts again.
            if (!files.file.truncate())
            {
                files.file.discard();
                fail(Failure::PartFileOpen, m_partPath);
                return TryEnd::Done;
            }
            m_downloadedSize = 0;
        }
        // A compressed body's length says nothing of the file's: its decoded size is checked.
        if (m_coding == ContentDecoder::Coding::Identity && head.hasLength && head.contentLength > 0 &&
            head.contentLength != m_size)
        {
            restart = true;
            m_size = head.contentLength;
        }
        // The part file, empty now, is started with this answer.
        else
            keepValidatorOf(head);
    }
    if (!restart)
        return TryEnd::Finish;
    files.remove();
    m_downloadedSize = 0;
    exchange.close();
    if (tryIndex == 1)
        return TryEnd::Restart;
    fail(Failure::SizeChangedAgain, "!= " + number(m_size));
    return TryEnd::Done;
}

Download::DownloadThread::TryEnd Download::DownloadThread::answerRedirect(const HttpExchange& exchange, unsigned status,
                                                                          const HttpHead& head)
{
    const wxString label = wxString::Format("%u", status);
    // The store's own marks keep their meaning and are never followed.
    if (head.location.find("#expired") != std::string::npos)
    {
        fail(Failure::LinkExpired, label);
        postMessage(EVENT_THREAD_LINK_EXPIRED, 0, 0);
        return TryEnd::Done;
    }
    if (head.location.find("#contactsupport") != std::string::npos)
    {
        fail(Failure::ContactSupport, label);
        return TryEnd::Done;
    }
    if (head.location.find("#notfound") != std::string::npos)
    {
        fail(Failure::NotReady, label);
        return TryEnd::Done;
    }
    // The redirects that could be followed were (by the exchange): this one says why not.
    const RedirectCheck check = isFollowedRedirect(status) ? exchange.redirectCheck() : RedirectCheck::Unusable;
    if (check == RedirectCheck::Unusable)
        fail(Failure::Redirected, label);
    else if (check == RedirectCheck::BadAddress)
        fail(Failure::BadRedirect, label + " " + wxString::FromAscii(head.locationValue.substr(0, 200).c_str()));
    else if (check == RedirectCheck::Insecure)
        fail(Failure::InsecureRedirect, label + " " + exchange.redirectTarget().BuildURI());
    else
        fail(Failure::TooManyRedirects, label + " " + exchange.redirectTarget().BuildURI());
    return TryEnd::Done;
}

void Download::DownloadThread::keepValidatorOf(const HttpHead& head)
{
    m_validator = resumeValidator(head);
    m_download.setResumeValidator(m_validator);
}

Download::DownloadThread::TryEnd Download::DownloadThread::receiveBody(HttpExchange& exchange, TryFiles& files)
{
    const long interval = Singleton<Preferences>::inst()->getThreadMessageInterval();
    uint64_t shown = m_downloadedSize;
    // The global limit as the preferences have it now: read again at every progress
    // report, so that a change reaches the transfers under way within a moment.
    SpeedLimit& limit = SpeedLimit::shared();
    auto followLimit = [&] {
        limit.setRate(static_cast<uint64_t>(std::max(Singleton<Preferences>::inst()->options().speedLimitKbps, 0)) *
                      1024);
    };
    followLimit();
    auto showProgress = [&] {
        postMessage(EVENT_THREAD_DOWNLOADING, m_downloadedSize, m_size);
        shown = m_downloadedSize;
        m_progressShownAt = std::chrono::steady_clock::now();
        followLimit();
    };
    postMessage(EVENT_THREAD_DOWNLOADING, m_downloadedSize, m_size);
    bool tooMuch = false;
    bool writeFailed = false;
    bool otherFile = false;
    const uint64_t overlap = m_overlapLeft;
    auto write = [&](const char* data, size_t size) {
        if (m_downloadedSize + size > m_size)
        {
            files.remove();
            fail(Failure::TooMuchData, "> " + number(m_size));
            // The part file is gone: nothing may count as complete.
            m_downloadedSize = 0;
            tooMuch = true;
            return false;
        }
        if (std::chrono::steady_clock::now() - m_progressShownAt > std::chrono::milliseconds(interval))
            showProgress();
        if (size > 0)
        {
            if (!files.file.write(data, size))
            {
                writeFailed = true;
                return false;
            }
            m_downloadedSize += size;
            // Waits while the downloads together are above the limit; a stop ends the wait.
            return limit.take(size, m_stopRequested);
        }
        return !m_stopRequested.load();
    };
    // With a known size the body is complete once every byte is in, whether or not the server closes.
    // A part file resumed without a validator: the answer first repeats the part
    // file's last bytes, which must be the same, or the server now has another file
    // and the part file cannot be continued.
    auto overlapThenWrite = [&](const char* data, size_t size) {
        if (m_overlapLeft > 0 && size > 0)
        {
            const size_t repeated = static_cast<size_t>(std::min<uint64_t>(size, m_overlapLeft));
            if (std::memcmp(data, m_tail.data() + (m_tail.size() - m_overlapLeft), repeated) != 0)
            {
                otherFile = true;
                return false;
            }
            m_overlapLeft -= repeated;
            data += repeated;
            size -= repeated;
            if (m_overlapLeft == 0)
            {
                m_validator = m_overlapValidator;
                m_download.setResumeValidator(m_validator);
            }
        }
        return write(data, size);
    };
    uint64_t expected = m_size == 0 ? HttpExchange::kUntilClose : m_size - m_downloadedSize + overlap;
    // A compressed body is decoded on its way to the part file; it ends with its
    // length as sent, or with the end of the compressed stream once the file is whole.
    ContentDecoder decoder(m_coding);
    HttpExchange::Sink sink = overlapThenWrite;
    if (m_coding != ContentDecoder::Coding::Identity)
    {
        expected = m_encodedLength;
        sink = [&](const char* data, size_t size) {
            if (!decoder.feed(data, size, write))
                return false;
            if (decoder.finished() && m_downloadedSize == m_size)
                return false;
            return write(nullptr, 0);
        };
    }
    // The server pauses: what was written before shows at the next interval, not
    // only when the server sends again (a read that gets nothing has no pass).
    auto idle = [&] {
        if (m_downloadedSize == shown)
            return false;
        if (std::chrono::steady_clock::now() - m_progressShownAt <= std::chrono::milliseconds(interval))
            return true;
        showProgress();
        return false;
    };
    const HttpExchange::BodyEnd end = exchange.streamBody(sink, expected, idle);

    m_lastRead.clear();
    m_bodyCut = false;
    if (tooMuch)
        return TryEnd::Finish;
    if (otherFile)
    {
        // Started again from zero, with the validator of the whole file's answer.
        files.remove();
        m_downloadedSize = 0;
        m_overlapLeft = 0;
        m_tail.clear();
        m_validator.clear();
        m_download.setResumeValidator(std::string());
        exchange.close();
        return TryEnd::Restart;
    }
    if (!writeFailed && (decoder.damaged() || (decoder.finished() && m_downloadedSize != m_size)))
    {
        // Nothing of a body that decodes wrong is kept.
        files.remove();
        if (decoder.damaged())
            fail(Failure::DamagedEncoding, wxString::FromUTF8(decoder.reason().c_str()));
        else
            fail(Failure::DecodedSizeWrong, number(m_downloadedSize) + " != " + number(m_size));
        m_downloadedSize = 0;
        return TryEnd::Finish;
    }
    if (!writeFailed && !files.file.close())
        writeFailed = true;
    if (writeFailed)
    {
        // The disk, not the connection, ended this transfer: the item keeps its part file.
        const int error = files.file.error();
        files.file.discard();
        m_downloadedSize = files.file.onDisk();
        if (isDiskFull(error))
            diskFull();
        else
            fail(Failure::PartFileOpen, m_partPath);
        return TryEnd::Finish;
    }
    switch (end)
    {
    case HttpExchange::BodyEnd::TimedOut:
        // The label is the time-out's error value, as for the head's reads. No byte
        // within the deadline: the way to the server is cut.
        fail(Failure::BodyTimedOut, wxString::Format("%d", ECANCELED), 0, true);
        return TryEnd::Done;
    case HttpExchange::BodyEnd::Closed:
    case HttpExchange::BodyEnd::Failed:
        m_lastRead = exchange.error();
        // Only a chunked body fails with the end of the stream: it was cut.
        m_bodyCut = end == HttpExchange::BodyEnd::Failed && m_lastRead == boost::asio::error::eof;
        return TryEnd::Finish;
    case HttpExchange::BodyEnd::Complete:
        // All the compressed bytes announced came, but not the end of their stream:
        // cut short, as a connection closed early.
        if (m_coding != ContentDecoder::Coding::Identity && !decoder.finished())
            m_lastRead = boost::asio::error::eof;
        return TryEnd::Finish;
    default:
        return TryEnd::Finish;
    }
}
