#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>
#include <wx/string.h>
#include <wx/thread.h>
#include <wx/uri.h>

#include "diag/ReportError.h"
#include "download/ConnectionBound.h"
#include "download/ContentDecoder.h"
#include "download/Download.h"
#include "download/RangePlan.h"
#include "net/HttpCancel.h"
#include "net/HttpExchange.h"

class PartFile;

// Performs the HTTP transfer of one Download into "<final path>~", resuming from
// what is on disk, and renames it when all bytes are there. Created on the GUI
// thread by Download::begin (joinable); Download::end joins and deletes it.
// Touches the item only through its locked operations, its events, and its two
// size fields at exit.
class Download::DownloadThread : public wxThread
{
public:
    DownloadThread(Download& download, ConnectionBound::Held connection);

    // Called from the GUI thread: ends the resolution, connection or read in
    // progress at once, and the transfer with it.
    void requestStop();

    void postMessage(wxEventType type, int64_t value, int64_t extra) const;
    void error(ReportError::ErrorCode code, const wxString& label, const wxString& message, const wxString& location,
               bool fatal);

    // Every way a transfer can fail, each with its one report (see kFailures).
    enum class Failure
    {
        ResolveFailed,     // E1
        ConnectFailed,     // E2
        PartFileOpen,      // E3
        StatusLineLost,    // E4
        StatusLineBad,     // E5
        HeadersLost,       // E6
        EmptyLength,       // E7
        LinkExpired,       // E8
        ContactSupport,    // E9
        NotReady,          // E10
        Redirected,        // E11
        TooManyRedirects,  // a sixth redirect in a row
        InsecureRedirect,  // a redirect from https to http
        BadRedirect,       // a redirect to an IPv6 host or to a port that is not 1-65535
        BadStatus,         // E12
        FileNotFound,      // 404 or 410: the server has no such file
        Refused,           // another 4xx but 408 and 429: the server refuses the request
        SizeChangedAgain,  // E13
        TooMuchData,       // E14
        BodyTimedOut,      // E16
        ClosedEarly,       // E17
        ReadError,         // E18
        Exception,         // E19
        UnknownException,  // E20
        FinalRename,       // the complete part file could not take its final name
        // An https connection refused (never retried in clear text).
        TlsUntrusted,
        TlsExpired,
        TlsNameMismatch,
        TlsHandshake,
        // The body's Content-Encoding is none that can be undone here.
        UnknownEncoding,
        // A web page (text/html) came in place of a file that is not one.
        ErrorPage,
        // The compressed body does not decode, or decodes to another size.
        DamagedEncoding,
        DecodedSizeWrong,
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
    class TryFiles;

    // One try; phase receives where its exchange stood when it ended.
    TryEnd runTry(int tryIndex, HttpExchange::Phase& phase);
    // The phases of a try; each returns false when the try ends there.
    // How the connection of an exchange (to the item's server or to a redirect's target) ended.
    bool connect(HttpExchange& exchange, HttpExchange::Result connected);
    bool finalFileIsComplete();
    bool openPartFile(TryFiles& files);
    // How the request and its answer's head (redirects followed) ended.
    bool readHead(HttpExchange& exchange, HttpExchange::Result asked, unsigned status, const HttpHead& head);
    // rangeStart: where the answer asked starts; partSize: what the part file held.
    TryEnd answerStatus(HttpExchange& exchange, TryFiles& files, unsigned status, const HttpHead& head,
                        uint64_t rangeStart, uint64_t partSize, int tryIndex);
    // Without a validator a part file is resumed from a little before its end:
    // where the request starts, and the part file's last bytes in m_tail.
    bool prepareOverlap(uint64_t partSize, uint64_t& rangeStart);
    TryEnd answerRedirect(const HttpExchange& exchange, unsigned status, const HttpHead& head);
    // The part file now holds (or is about to hold) the bytes of this answer.
    void keepValidatorOf(const HttpHead& head);
    TryEnd receiveBody(HttpExchange& exchange, TryFiles& files);
    // Step 11: how the transfer ended, then the rename when complete.
    void finishTransfer();

    // Several connections per file (DownloadRanges.cpp). Before the request: the
    // saved ranges of the part file, or none; rangeLast asks for a closed range.
    bool prepareRanges(PartFile& file, uint64_t& partSize, uint64_t& rangeStart, uint64_t& rangeLast);
    // After an answer that passed answerStatus: the body over several connections,
    // or Finish with nothing done when it goes to receiveBody on this one alone.
    TryEnd receivePieces(HttpExchange& exchange, PartFile& file, unsigned status, const HttpHead& head,
                         uint64_t rangeStart, bool& taken);

    // Reports a row of the failure table; location 0 uses the row's own. A failure
    // where the network or the server could not be reached (`unreachable`) leaves the
    // item waiting for the network, without using a bounded retry, and is reported
    // once per outage.
    void fail(Failure failure, const wxString& label = wxString(), int location = 0, bool unreachable = false);
    // ENOSPC or EDQUOT: the item waits for free space (the list watches its folder).
    void diskFull();
    void renameWhenComplete();

    Download& m_download;
    uint64_t m_downloadedSize;
    uint64_t m_size;
    std::atomic<bool> m_stopRequested{false};
    HttpCancel m_cancel;
    wxURI m_url;
    std::string m_validator;
    // How this try's body is encoded, and its length as sent (kUntilClose when unknown).
    ContentDecoder::Coding m_coding = ContentDecoder::Coding::Identity;
    uint64_t m_encodedLength = 0;
    // The part file's last bytes, which the answer's first bytes must repeat
    // before anything is appended (empty: no check), and how many of them the
    // body still has to repeat.
    std::string m_tail;
    uint64_t m_overlapLeft = 0;
    // The validator of the answer, kept once the repeated bytes were found the same.
    std::string m_overlapValidator;
    wxString m_filePath;
    wxString m_partPath;
    wxString m_host;
    // When progress was last shown (monotonic: the cadence of the progress events).
    std::chrono::steady_clock::time_point m_progressShownAt;
    // The last read of the body when it ended the transfer (end of stream or an error).
    boost::system::error_code m_lastRead;
    // The body ended before its framing said (a chunked body without its last chunk).
    bool m_bodyCut = false;
    // The ranges the part file holds when it was fetched over several connections.
    std::unique_ptr<RangePlan> m_resumePlan;
    // One connection for this file from now on (its server ignored a range or changed the file).
    bool m_noSplit = false;
    // The connection this worker counts in the per-server bound, from its start to its end.
    ConnectionBound::Held m_serverConnection;
};
