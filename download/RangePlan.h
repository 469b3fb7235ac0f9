#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A span of a file's bytes, start included, end not.
struct ByteRange
{
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const ByteRange& other) const { return start == other.start && end == other.end; }
};

// The bookkeeping of one file fetched over several connections: which bytes are
// on disk, and which piece each connection fetches. A piece is [next, end): its
// connection writes from next on and stops at end, which may come closer when the
// piece is split for another connection. Pure logic, not locked: its owner locks.
class RangePlan
{
public:
    using PieceId = int;
    static constexpr PieceId kNoPiece = -1;

    // A piece is never split into parts below this size.
    static constexpr uint64_t kMinPiece = 1024 * 1024;
    // The saved form holds at most this many ranges, and at most kMaxTextLength characters.
    static constexpr std::size_t kMaxRanges = 64;
    static constexpr std::size_t kMaxTextLength = 64 * 42;

    // A file of size bytes of which `done` (sorted, disjoint) is on disk.
    explicit RangePlan(uint64_t size = 0, std::vector<ByteRange> done = {});

    uint64_t size() const { return m_size; }
    uint64_t doneBytes() const;
    bool complete() const { return doneBytes() == m_size; }
    // The ranges on disk, sorted and merged.
    const std::vector<ByteRange>& done() const { return m_done; }
    // The first byte that is not on disk (size() when complete).
    uint64_t firstMissing() const;
    // The spans of bytes not on disk, between and around the ranges on disk.
    std::size_t missingSpans() const;

    // A new piece for a connection: the first span that no piece covers and that is
    // not on disk, else the second half of the piece with the most bytes left when
    // both halves keep at least minPiece. kNoPiece when there is nothing to take.
    PieceId take(uint64_t minPiece = kMinPiece);
    // A piece that starts exactly at `start` (the first connection, already asked
    // from there): the missing span there, up to the next byte on disk.
    PieceId takeAt(uint64_t start);
    // Bytes of the piece written to disk from its next byte on; the count is cut at
    // the piece's end. Returns the bytes counted.
    uint64_t advance(PieceId piece, uint64_t bytes);
    // The connection of the piece ended (complete or cut): what it did not fetch
    // is free for another piece.
    void release(PieceId piece);

    bool hasPiece(PieceId piece) const { return m_pieces.count(piece) != 0; }
    uint64_t nextOf(PieceId piece) const;
    uint64_t endOf(PieceId piece) const;
    std::size_t pieceCount() const { return m_pieces.size(); }

    // The saved form: "start-end,start-end" (decimal, end not included), empty when nothing is on disk.
    static std::string format(const std::vector<ByteRange>& done);
    // Reads the saved form for a file of that size: sorted ranges, neither
    // empty nor touching nor overlapping, within the file, bounded in count and
    // length, digits only. False (and nothing in done) for anything else.
    static bool parse(const std::string& text, uint64_t size, std::vector<ByteRange>& done);

private:
    struct Piece
    {
        uint64_t next;
        uint64_t end;
    };
    void addDone(uint64_t start, uint64_t end);
    // The first byte at or after `from` that is neither on disk nor in a piece, and
    // where that free span ends; false when none.
    bool freeSpan(uint64_t from, uint64_t& start, uint64_t& end) const;

    uint64_t m_size;
    std::vector<ByteRange> m_done;
    std::map<PieceId, Piece> m_pieces;
    PieceId m_nextId = 0;
};
