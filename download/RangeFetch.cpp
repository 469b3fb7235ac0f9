#include "download/RangeFetch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "download/ConnectionRamp.h"
#include "download/SpeedLimit.h"
#include "net/HttpCancel.h"
#include "net/HttpExchange.h"

namespace {

// What a connection gathers before one write at its offset: well below the
// smallest piece, so that a piece split meanwhile never cuts into it.
constexpr size_t kWriteBuffer = 256 * 1024;
static_assert(kWriteBuffer < RangePlan::kMinPiece / 2, "a split lands beyond what a connection holds");

using Clock = std::chrono::steady_clock;

}  // namespace

struct RangeFetch::Slot
{
    RangePlan::PieceId piece = RangePlan::kNoPiece;
    HttpExchange* given = nullptr;  // the worker's connection, already answered
    HttpCancel cancel;
    ConnectionBound::Held held;
    std::thread thread;
    // Under m_mutex once the thread runs.
    bool finished = false;
    End end = End::Stopped;
    uint64_t received = 0;
    boost::system::error_code error;
};

RangeFetch::RangeFetch(Setup setup, RangePlan plan, const std::atomic<bool>& stop)
    : m_setup(std::move(setup)), m_stop(stop), m_plan(std::move(plan))
{
    m_setup.connections = std::max(m_setup.connections, 1);
}

RangeFetch::~RangeFetch()
{
    abortAll();
    if (m_fd >= 0)
        ::close(m_fd);
}

void RangeFetch::abortAll()
{
    m_abort = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& slot : m_slots)
            slot->cancel.cancel();
    }
    SpeedLimit::shared().wake();
    for (auto& slot : m_slots)
        if (slot->thread.joinable())
            slot->thread.join();
    m_slots.clear();
}

void RangeFetch::startConnections(int target)
{
    // Every piece is cut before any of them is asked for, so that each request
    // names the end its piece has.
    std::vector<Slot*> fresh;
    while (static_cast<int>(m_slots.size()) < target)
    {
        std::unique_ptr<Slot> slot(new Slot);
        slot->held = ConnectionBound::shared().reserve(m_setup.server);
        if (!slot->held)
            break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            slot->piece = m_plan.take(m_setup.minPiece);
            if (slot->piece == RangePlan::kNoPiece)
                break;
            fresh.push_back(slot.get());
            m_slots.push_back(std::move(slot));
        }
    }
    for (Slot* slot : fresh)
        slot->thread = std::thread([this, slot] { serve(*slot); });
}

RangeFetch::Outcome RangeFetch::run(HttpExchange& first, uint64_t firstStart, const Progress& progress)
{
    m_fd = ::open(m_setup.partPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat info;
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0)
    {
        m_writeError = errno;
        return Outcome::WriteFailed;
    }
    // While pieces are written in place the file is one byte longer than the file
    // it becomes: without its saved ranges (a crash before they were saved) a part
    // file larger than its file is started again, never taken as whole up to its size.
    if (static_cast<uint64_t>(info.st_size) != m_plan.size() + 1 &&
        ::ftruncate(m_fd, static_cast<off_t>(m_plan.size() + 1)) != 0)
    {
        m_writeError = errno;
        return Outcome::WriteFailed;
    }

    {
        std::unique_ptr<Slot> slot(new Slot);
        slot->given = &first;
        std::lock_guard<std::mutex> lock(m_mutex);
        slot->piece = m_plan.takeAt(firstStart);
        if (slot->piece == RangePlan::kNoPiece)
            return Outcome::OtherFile;
        Slot& started = *slot;
        m_slots.push_back(std::move(slot));
        started.thread = std::thread([this, &started] { serve(started); });
    }

    Outcome outcome = Outcome::Complete;
    bool decided = false;
    int failuresInRow = 0;
    // At most the connections of the setup, fewer once new ones keep failing;
    // one until the ramp finds more worth it. A resume of several ranges takes
    // them all at once.
    int bound = m_setup.connections;
    ConnectionRamp ramp(m_setup.connections, m_plan.missingSpans() > 1, Clock::now());
    Clock::time_point nextStart = Clock::now();
    Clock::time_point lastProgress = Clock::now();
    const auto interval = std::chrono::milliseconds(m_setup.progressMs);
    for (;;)
    {
        std::vector<std::unique_ptr<Slot>> ended;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ended.wait_for(lock, std::chrono::milliseconds(50), [&] {
                for (const auto& slot : m_slots)
                    if (slot->finished)
                        return true;
                return false;
            });
            for (auto it = m_slots.begin(); it != m_slots.end();)
            {
                if ((*it)->finished)
                {
                    ended.push_back(std::move(*it));
                    it = m_slots.erase(it);
                }
                else
                    ++it;
            }
        }
        for (auto& slot : ended)
        {
            slot->thread.join();
            switch (slot->end)
            {
            case End::PieceDone:
                failuresInRow = 0;
                break;
            case End::Mismatch:
                outcome = Outcome::OtherFile;
                decided = true;
                break;
            case End::WriteFailed:
                outcome = Outcome::WriteFailed;
                decided = true;
                break;
            case End::Stopped:
                break;
            default:
                m_lastError = slot->error;
                m_timedOut = slot->end == End::TimedOut;
                if (slot->received > 0)
                    failuresInRow = 0;
                else
                {
                    // The server refuses more connections, or the way to it is gone: wait a
                    // little longer before each new one, and open no more than run now.
                    ++failuresInRow;
                    nextStart = Clock::now() + std::chrono::milliseconds(300 * failuresInRow);
                }
                break;
            }
        }
        if (m_stop)
        {
            outcome = Outcome::Stopped;
            break;
        }
        if (decided)
            break;
        bool complete;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            complete = m_plan.complete();
        }
        if (complete && m_slots.empty())
        {
            outcome = Outcome::Complete;
            break;
        }
        if (failuresInRow >= kMaxFailuresInRow)
        {
            if (m_slots.empty())
            {
                outcome = Outcome::Failed;
                break;
            }
            bound = static_cast<int>(m_slots.size());
        }
        uint64_t left;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            left = m_plan.size() - m_plan.doneBytes();
        }
        const int wanted = ramp.update(Clock::now(), m_received, left);
        if (!complete && Clock::now() >= nextStart)
            startConnections(std::min(bound, wanted));
        if (Clock::now() - lastProgress >= interval)
        {
            lastProgress = Clock::now();
            std::lock_guard<std::mutex> lock(m_mutex);
            progress(m_plan);
        }
    }
    abortAll();
    if (outcome == Outcome::Complete && ::ftruncate(m_fd, static_cast<off_t>(m_plan.size())) != 0)
    {
        m_writeError = errno;
        outcome = Outcome::WriteFailed;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    progress(m_plan);
    return outcome;
}

void RangeFetch::serve(Slot& slot)
{
    End end;
    try
    {
        end = fetch(slot);
    }
    catch (const std::exception&)
    {
        end = End::Cut;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_plan.release(slot.piece);
    slot.end = end;
    slot.finished = true;
    m_ended.notify_all();
}

RangeFetch::End RangeFetch::fetch(Slot& slot)
{
    uint64_t next, end;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        next = m_plan.nextOf(slot.piece);
        end = m_plan.endOf(slot.piece);
    }
    if (slot.given)
        return receive(slot, *slot.given, m_plan.size() - next);

    HttpExchange exchange(&slot.cancel);
    auto refused = [&] {
        slot.error = exchange.error();
        return m_abort ? End::Stopped : End::Refused;
    };
    if (exchange.connect(m_setup.url) != HttpExchange::Result::Ok)
        return refused();
    unsigned status = 0;
    HttpHead head;
    if (exchange.ask(m_setup.url, next, m_setup.validator, status, head, end - 1) != HttpExchange::Result::Ok)
        return refused();
    // A whole answer: the server ignores ranges, or its file changed.
    if (status == 200)
        return End::Mismatch;
    if (status != 206)
        return End::Refused;
    const bool sameFile = (!head.etag.empty() && head.etag == m_setup.validator) ||
                          (!head.lastModified.empty() && head.lastModified == m_setup.validator);
    const ContentRange& range = head.range;
    const bool fits = range.present && range.valid && range.first == next && range.last >= range.first &&
                      range.last < end && range.totalKnown && range.total == m_plan.size() &&
                      (!head.hasLength || head.contentLength == range.last - range.first + 1);
    if (!sameFile || !fits || !head.contentEncoding.empty())
        return End::Mismatch;
    return receive(slot, exchange, range.last + 1 - next);
}

RangeFetch::End RangeFetch::receive(Slot& slot, HttpExchange& exchange, uint64_t expected)
{
    std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
    size_t used = 0;
    uint64_t position;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        position = m_plan.nextOf(slot.piece);
    }
    bool writeFailed = false;
    bool pieceDone = false;
    auto flush = [&] {
        size_t done = 0;
        while (done < used)
        {
            const ssize_t n = ::pwrite(m_fd, buffer.get() + done, used - done, static_cast<off_t>(position + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_writeError = n < 0 ? errno : ENOSPC;
                writeFailed = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_plan.advance(slot.piece, used);
        position += used;
        used = 0;
        return true;
    };
    SpeedLimit& limit = SpeedLimit::shared();
    auto sink = [&](const char* data, size_t size) {
        slot.received += size;
        m_received += size;
        const size_t arrived = size;
        while (size > 0)
        {
            uint64_t end;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                end = m_plan.endOf(slot.piece);
            }
            const uint64_t at = position + used;
            if (at >= end)
                break;
            const size_t n = static_cast<size_t>(std::min<uint64_t>({size, end - at, kWriteBuffer - used}));
            std::memcpy(buffer.get() + used, data, n);
            used += n;
            data += n;
            size -= n;
            if (used == kWriteBuffer && !flush())
                return false;
        }
        uint64_t end;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            end = m_plan.endOf(slot.piece);
        }
        if (position + used >= end)
        {
            // The piece is in (or was split and its first part is): this connection is done.
            pieceDone = flush();
            return false;
        }
        if (arrived > 0 && !limit.take(arrived, m_abort))
            return false;
        return !m_abort.load();
    };
    const HttpExchange::BodyEnd bodyEnd = exchange.streamBody(sink, expected);
    if (!writeFailed && used > 0)
        flush();
    slot.error = exchange.error();
    exchange.close();
    if (writeFailed)
        return End::WriteFailed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (pieceDone || m_plan.nextOf(slot.piece) >= m_plan.endOf(slot.piece))
            return End::PieceDone;
    }
    if (m_abort)
        return End::Stopped;
    switch (bodyEnd)
    {
    case HttpExchange::BodyEnd::TimedOut:
        return End::TimedOut;
    case HttpExchange::BodyEnd::Cancelled:
    case HttpExchange::BodyEnd::Stopped:
        return End::Stopped;
    default:
        if (!slot.error)
            slot.error = boost::asio::error::eof;
        return End::Cut;
    }
}
