// The worker's side of a file fetched over several connections: what a try asks
// for when the part file has saved ranges, and the hand-over of an answer's body
// to RangeFetch.
#include <algorithm>
#include <cerrno>

#include "download/DownloadEvents.h"
#include "download/DownloadThread.h"
#include "download/PartFile.h"
#include "download/RangeFetch.h"
#include "download/SpeedLimit.h"
#include "net/HttpExchange.h"
#include "net/ReadTimeout.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

// A file is split only when this much of it is left to fetch.
constexpr uint64_t kSplitFrom = 8 * 1024 * 1024;

int connectionsPerFile()
{
    const int wanted = Singleton<Preferences>::inst()->options().connectionsPerFile;
    return std::min(std::max(wanted, 1), Preferences::kMaxConnectionsPerFile);
}

}  // namespace

bool Download::DownloadThread::prepareRanges(PartFile& file, uint64_t& partSize, uint64_t& rangeStart,
                                             uint64_t& rangeLast)
{
    m_resumePlan.reset();
    const std::string saved = m_download.getRanges();
    bool startAgain = false;
    if (!saved.empty())
    {
        std::vector<ByteRange> done;
        // The ranges hold only for the file they were fetched from (its validator),
        // in a part file one byte longer than that file (see RangeFetch::run).
        if (!m_validator.empty() && m_size > 0 && partSize == m_size + 1 && RangePlan::parse(saved, m_size, done))
        {
            m_resumePlan.reset(new RangePlan(m_size, done));
            m_downloadedSize = m_resumePlan->doneBytes();
            rangeStart = m_resumePlan->firstMissing();
            rangeLast = m_size - 1;
            return true;
        }
        startAgain = partSize > 0;
    }
    m_download.setRanges(std::string());
    if (startAgain)
    {
        // What this part file holds cannot be told: it starts again from zero.
        if (!file.truncate())
        {
            file.discard();
            fail(Failure::PartFileOpen, m_partPath);
            return false;
        }
        partSize = 0;
        rangeStart = 0;
        m_downloadedSize = 0;
    }
    // A whole file worth splitting is asked as a range, so that the answer tells
    // whether the server honours them.
    if (partSize == 0 && !m_noSplit && connectionsPerFile() > 1 && m_size >= kSplitFrom)
        rangeLast = m_size - 1;
    return true;
}

Download::DownloadThread::TryEnd Download::DownloadThread::receivePieces(HttpExchange& exchange, PartFile& file,
                                                                         unsigned status, const HttpHead& head,
                                                                         uint64_t rangeStart, bool& taken)
{
    taken = false;
    const int connections = m_noSplit ? 1 : connectionsPerFile();
    const bool worthSplitting = connections > 1 && m_size >= rangeStart + kSplitFrom;
    const ContentRange& range = head.range;
    const bool fits = status == 206 && m_coding == ContentDecoder::Coding::Identity && range.present && range.valid &&
                      range.first == rangeStart && range.last + 1 == m_size && range.totalKnown &&
                      range.total == m_size;
    if (!m_resumePlan && !(status == 206 && worthSplitting))
        return TryEnd::Finish;
    taken = true;
    if (!fits || m_validator.empty())
    {
        if (status != 206 && m_resumePlan)
        {
            // The whole file came on this connection: the part file starts again with it.
            m_resumePlan.reset();
            m_download.setRanges(std::string());
            if (!file.truncate())
            {
                file.discard();
                fail(Failure::PartFileOpen, m_partPath);
                return TryEnd::Done;
            }
            m_downloadedSize = 0;
            taken = false;
            return TryEnd::Finish;
        }
        if (status == 206 && !m_resumePlan && m_validator.empty() && fits)
        {
            // Nothing tells whether every connection would get the same file: this one alone.
            taken = false;
            return TryEnd::Finish;
        }
        // An answer that is not the range asked: the file again, on one connection.
        file.discard();
        fileRemove(m_partPath);
        m_download.setRanges(std::string());
        m_resumePlan.reset();
        m_noSplit = true;
        m_downloadedSize = 0;
        exchange.close();
        return TryEnd::Restart;
    }

    // The pieces are written in place by RangeFetch: nothing goes through the part file's buffer.
    file.close();
    RangePlan plan = m_resumePlan ? *m_resumePlan
                                  : RangePlan(m_size, rangeStart > 0 ? std::vector<ByteRange>{{0, rangeStart}}
                                                                     : std::vector<ByteRange>{});
    m_resumePlan.reset();
    RangeFetch::Setup setup;
    setup.url = exchange.address();
    setup.validator = m_validator;
    conv(setup.partPath, m_partPath);
    setup.connections = connections;
    setup.server = ConnectionBound::serverOf(exchange.address());
    setup.progressMs = Singleton<Preferences>::inst()->getThreadMessageInterval();

    SpeedLimit& limit = SpeedLimit::shared();
    auto followLimit = [&] {
        limit.setRate(static_cast<uint64_t>(std::max(Singleton<Preferences>::inst()->options().speedLimitKbps, 0)) *
                      1024);
    };
    followLimit();
    m_downloadedSize = plan.doneBytes();
    m_download.setRanges(RangePlan::format(plan.done()));
    postMessage(EVENT_THREAD_DOWNLOADING, m_downloadedSize, m_size);
    RangeFetch fetch(setup, std::move(plan), m_stopRequested);
    const RangeFetch::Outcome outcome = fetch.run(exchange, rangeStart, [&](const RangePlan& now) {
        m_downloadedSize = now.doneBytes();
        // Saved with the list within seconds: a restart resumes every range from there.
        m_download.setRanges(now.complete() ? std::string() : RangePlan::format(now.done()));
        postMessage(EVENT_THREAD_DOWNLOADING, m_downloadedSize, m_size);
        m_progressShownAt = std::chrono::steady_clock::now();
        followLimit();
    });
    m_lastRead.clear();
    switch (outcome)
    {
    case RangeFetch::Outcome::Complete:
    case RangeFetch::Outcome::Stopped:
        return TryEnd::Finish;
    case RangeFetch::Outcome::Failed:
        if (fetch.timedOut())
        {
            fail(Failure::BodyTimedOut, wxString::Format("%d", ECANCELED), 0, true);
            return TryEnd::Done;
        }
        // As a single connection's end: cut early (kept for the next try) or another read error.
        m_lastRead = fetch.lastError() ? fetch.lastError() : boost::asio::error::eof;
        return TryEnd::Finish;
    case RangeFetch::Outcome::WriteFailed:
        if (fetch.writeError() == ENOSPC || fetch.writeError() == EDQUOT)
            diskFull();
        else
            fail(Failure::PartFileOpen, m_partPath);
        return TryEnd::Finish;
    case RangeFetch::Outcome::OtherFile:
    default:
        // The server has another file now (or stopped honouring ranges): the file
        // again from zero, on one connection, with the validator of its new answer.
        fileRemove(m_partPath);
        m_download.setRanges(std::string());
        m_validator.clear();
        m_download.setResumeValidator(std::string());
        m_noSplit = true;
        m_downloadedSize = 0;
        exchange.close();
        return TryEnd::Restart;
    }
}
