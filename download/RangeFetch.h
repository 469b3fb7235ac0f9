#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/system/error_code.hpp>
#include <wx/uri.h>

#include "download/ConnectionBound.h"
#include "download/RangePlan.h"

class HttpExchange;

// Fetches what a part file still misses over several connections at once, each
// asking for its own piece ("Range: bytes=A-B" with the file's If-Range
// validator) and writing it in place. The first connection is the worker's own,
// whose answer already came; the others are opened here, each on a thread this
// object owns and joins before run() returns, as many as ConnectionRamp finds
// worth it. A connection that ends early is taken over from where it stopped; a
// connection that is free takes the second half of the piece with the most bytes
// left. The extra connections count in the per-server bound.
class RangeFetch
{
public:
    struct Setup
    {
        wxURI url;              // the address the first answer came from
        std::string validator;  // sent in If-Range by every extra connection
        std::string partPath;   // the part file (system path), written in place
        int connections = 4;
        std::string server;     // the per-server bound's key
        long progressMs = 500;  // how often progress() is called
        uint64_t minPiece = RangePlan::kMinPiece;
    };

    enum class Outcome
    {
        Complete,     // every byte is on disk
        Stopped,      // stop was asked
        OtherFile,    // a server answer showed another file or ignored the range: start again whole
        Failed,       // no connection could go on: see lastError() and timedOut()
        WriteFailed,  // the part file could not be written: see writeError()
    };

    // Called on run()'s thread at each progress interval and once at the end, with
    // the plan locked: what is on disk now.
    using Progress = std::function<void(const RangePlan& plan)>;

    RangeFetch(Setup setup, RangePlan plan, const std::atomic<bool>& stop);
    ~RangeFetch();
    RangeFetch(const RangeFetch&) = delete;
    RangeFetch& operator=(const RangeFetch&) = delete;

    // `first` answered 206 for the bytes from firstStart to the file's end; its body
    // comes next. Returns once every connection ended.
    Outcome run(HttpExchange& first, uint64_t firstStart, const Progress& progress);

    // After run(): the plan as on disk.
    const RangePlan& plan() const { return m_plan; }
    const boost::system::error_code& lastError() const { return m_lastError; }
    bool timedOut() const { return m_timedOut; }
    int writeError() const { return m_writeError; }

    // Connections that failed in a row without a byte before no new one is opened.
    static constexpr int kMaxFailuresInRow = 3;

private:
    enum class End
    {
        PieceDone,
        Cut,  // the stream ended or failed before the piece's end
        TimedOut,
        Refused,   // no connection, or an answer that is no piece
        Mismatch,  // the server ignored the range or has another file
        WriteFailed,
        Stopped,
    };
    struct Slot;

    void serve(Slot& slot);
    End fetch(Slot& slot);
    End receive(Slot& slot, HttpExchange& exchange, uint64_t expected);
    // Opens connections for new pieces until `target` run, the bound or the pieces allow.
    void startConnections(int target);
    void abortAll();

    Setup m_setup;
    const std::atomic<bool>& m_stop;
    std::atomic<bool> m_abort{false};
    int m_fd = -1;

    std::mutex m_mutex;  // the plan, the slots' ends
    std::condition_variable m_ended;
    RangePlan m_plan;
    std::list<std::unique_ptr<Slot>> m_slots;

    std::atomic<uint64_t> m_received{0};  // by all connections

    boost::system::error_code m_lastError;
    bool m_timedOut = false;
    int m_writeError = 0;
};
