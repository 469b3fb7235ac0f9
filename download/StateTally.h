#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class Download;

// How many items of a list are in each state, kept up to date by the items
// themselves as their state changes (worker threads included), so the list never
// walks every item to count them. It also follows, in list order, the items that
// a scheduler pass may have to act on (waiting or suspended), so that a pass
// costs what those items cost, whatever the length of the list.
class StateTally
{
public:
    // Download::UserState values; anything else read from a damaged list goes to
    // one bucket of its own.
    void add(int32_t state, Download* item);
    void remove(int32_t state, Download* item);
    void move(int32_t from, int32_t to, Download* item);
    unsigned count(int32_t state) const { return m_counts[bucket(state)].load(std::memory_order_relaxed); }
    // The waiting items and the suspended ones, each in list order, as they are now.
    void needingAttention(std::vector<Download*>& waiting, std::vector<Download*>& suspended) const;

private:
    using Followed = std::set<std::pair<uint64_t, Download*>>;
    static const int32_t kStates = 7;
    static size_t bucket(int32_t state) { return state >= 0 && state < kStates ? state : kStates; }
    // The set that follows items in that state, or null.
    Followed* followed(int32_t state);

    std::array<std::atomic<unsigned>, kStates + 1> m_counts{};
    mutable std::mutex m_attentionMutex;
    Followed m_waiting;
    Followed m_suspended;
};
