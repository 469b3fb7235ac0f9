#include "download/RangePlan.h"

#include <algorithm>
#include <utility>

RangePlan::RangePlan(uint64_t size, std::vector<ByteRange> done) : m_size(size)
{
    for (const ByteRange& range : done)
        addDone(range.start, std::min(range.end, size));
}

uint64_t RangePlan::doneBytes() const
{
    uint64_t total = 0;
    for (const ByteRange& range : m_done)
        total += range.end - range.start;
    return total;
}

uint64_t RangePlan::firstMissing() const
{
    if (m_done.empty() || m_done.front().start > 0)
        return 0;
    return m_done.front().end;
}

std::size_t RangePlan::missingSpans() const
{
    if (m_done.empty())
        return m_size > 0 ? 1 : 0;
    return m_done.size() - 1 + (m_done.front().start > 0 ? 1 : 0) + (m_done.back().end < m_size ? 1 : 0);
}

void RangePlan::addDone(uint64_t start, uint64_t end)
{
    if (start >= end)
        return;
    std::vector<ByteRange> merged;
    merged.reserve(m_done.size() + 1);
    ByteRange added{start, end};
    bool placed = false;
    for (const ByteRange& range : m_done)
    {
        if (range.end < added.start)
            merged.push_back(range);
        else if (range.start > added.end)
        {
            if (!placed)
            {
                merged.push_back(added);
                placed = true;
            }
            merged.push_back(range);
        }
        else
        {
            added.start = std::min(added.start, range.start);
            added.end = std::max(added.end, range.end);
        }
    }
    if (!placed)
        merged.push_back(added);
    m_done.swap(merged);
}

bool RangePlan::freeSpan(uint64_t from, uint64_t& start, uint64_t& end) const
{
    std::vector<ByteRange> covered(m_done);
    for (const auto& piece : m_pieces)
        if (piece.second.next < piece.second.end)
            covered.push_back({piece.second.next, piece.second.end});
    std::sort(covered.begin(), covered.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    uint64_t position = from;
    for (const ByteRange& range : covered)
    {
        if (range.end <= position)
            continue;
        if (range.start > position)
        {
            start = position;
            end = range.start;
            return true;
        }
        position = range.end;
    }
    if (position >= m_size)
        return false;
    start = position;
    end = m_size;
    return true;
}

RangePlan::PieceId RangePlan::take(uint64_t minPiece)
{
    uint64_t start = 0, end = 0;
    if (freeSpan(0, start, end))
    {
        m_pieces[m_nextId] = {start, end};
        return m_nextId++;
    }
    // The piece with the most bytes left gives its second half away.
    PieceId largest = kNoPiece;
    uint64_t largestLeft = 0;
    for (const auto& piece : m_pieces)
    {
        const uint64_t left = piece.second.end - piece.second.next;
        if (left > largestLeft)
        {
            largestLeft = left;
            largest = piece.first;
        }
    }
    if (largest == kNoPiece || largestLeft < 2 * std::max<uint64_t>(minPiece, 1))
        return kNoPiece;
    Piece& split = m_pieces[largest];
    const uint64_t middle = split.next + largestLeft / 2;
    const uint64_t oldEnd = split.end;
    split.end = middle;
    m_pieces[m_nextId] = {middle, oldEnd};
    return m_nextId++;
}

RangePlan::PieceId RangePlan::takeAt(uint64_t start)
{
    uint64_t freeStart = 0, freeEnd = 0;
    if (!freeSpan(start, freeStart, freeEnd) || freeStart != start)
        return kNoPiece;
    m_pieces[m_nextId] = {freeStart, freeEnd};
    return m_nextId++;
}

uint64_t RangePlan::advance(PieceId id, uint64_t bytes)
{
    const auto found = m_pieces.find(id);
    if (found == m_pieces.end())
        return 0;
    Piece& piece = found->second;
    const uint64_t counted = std::min(bytes, piece.end - piece.next);
    addDone(piece.next, piece.next + counted);
    piece.next += counted;
    return counted;
}

void RangePlan::release(PieceId id)
{
    m_pieces.erase(id);
}

uint64_t RangePlan::nextOf(PieceId id) const
{
    const auto found = m_pieces.find(id);
    return found == m_pieces.end() ? 0 : found->second.next;
}

uint64_t RangePlan::endOf(PieceId id) const
{
    const auto found = m_pieces.find(id);
    return found == m_pieces.end() ? 0 : found->second.end;
}

std::string RangePlan::format(const std::vector<ByteRange>& done)
{
    std::string text;
    for (const ByteRange& range : done)
    {
        if (!text.empty())
            text += ',';
        text += std::to_string(range.start) + '-' + std::to_string(range.end);
    }
    return text;
}

namespace {

// Decimal digits at text[at...] up to a character that is not one; within 64 bits.
bool readNumber(const std::string& text, std::size_t& at, uint64_t& value)
{
    const std::size_t begin = at;
    value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
    {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
        ++at;
    }
    // No leading zero but for "0" itself: one way to write each number.
    const std::size_t length = at - begin;
    return length > 0 && length <= 20 && !(length > 1 && text[begin] == '0');
}

}  // namespace

bool RangePlan::parse(const std::string& text, uint64_t size, std::vector<ByteRange>& done)
{
    done.clear();
    if (text.empty() || text.size() > kMaxTextLength)
        return false;
    std::vector<ByteRange> ranges;
    std::size_t at = 0;
    for (;;)
    {
        ByteRange range;
        if (!readNumber(text, at, range.start) || at >= text.size() || text[at] != '-')
            return false;
        ++at;
        if (!readNumber(text, at, range.end))
            return false;
        if (range.start >= range.end || range.end > size)
            return false;
        if (!ranges.empty() && range.start <= ranges.back().end)
            return false;
        if (ranges.size() == kMaxRanges)
            return false;
        ranges.push_back(range);
        if (at == text.size())
            break;
        if (text[at] != ',')
            return false;
        ++at;
    }
    done.swap(ranges);
    return true;
}
