#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// How many items of a list are in each state, kept up to date by the items
// themselves as their state changes (worker threads included), so the list never
// walks every item to count them.
class StateTally
{
public:
    // Download::UserState values; anything else read from a damaged list goes to
    // one bucket of its own.
    void add(int32_t state) { m_counts[bucket(state)].fetch_add(1, std::memory_order_relaxed); }
    void remove(int32_t state) { m_counts[bucket(state)].fetch_sub(1, std::memory_order_relaxed); }
    void move(int32_t from, int32_t to)
    {
        if (bucket(from) == bucket(to))
            return;
        remove(from);
        add(to);
    }
    unsigned count(int32_t state) const { return m_counts[bucket(state)].load(std::memory_order_relaxed); }

private:
    static const int32_t kStates = 7;
    static size_t bucket(int32_t state) { return state >= 0 && state < kStates ? state : kStates; }

    std::array<std::atomic<unsigned>, kStates + 1> m_counts{};
};
