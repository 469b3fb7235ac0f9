#include "download/StateTally.h"

#include "download/Download.h"

StateTally::Followed* StateTally::followed(int32_t state)
{
    if (state == Download::WAITING)
        return &m_waiting;
    if (state == Download::SUSPENDED)
        return &m_suspended;
    return nullptr;
}

void StateTally::add(int32_t state, Download* item)
{
    m_counts[bucket(state)].fetch_add(1, std::memory_order_relaxed);
    Followed* set = followed(state);
    if (item && set)
    {
        std::lock_guard<std::mutex> lock(m_attentionMutex);
        set->emplace(item->listKey(), item);
    }
}

void StateTally::remove(int32_t state, Download* item)
{
    m_counts[bucket(state)].fetch_sub(1, std::memory_order_relaxed);
    Followed* set = followed(state);
    if (item && set)
    {
        std::lock_guard<std::mutex> lock(m_attentionMutex);
        set->erase(std::make_pair(item->listKey(), item));
    }
}

void StateTally::move(int32_t from, int32_t to, Download* item)
{
    if (bucket(from) == bucket(to))
        return;
    remove(from, item);
    add(to, item);
}

void StateTally::needingAttention(std::vector<Download*>& waiting, std::vector<Download*>& suspended) const
{
    std::lock_guard<std::mutex> lock(m_attentionMutex);
    waiting.clear();
    suspended.clear();
    waiting.reserve(m_waiting.size());
    suspended.reserve(m_suspended.size());
    for (const std::pair<uint64_t, Download*>& entry : m_waiting)
        waiting.push_back(entry.second);
    for (const std::pair<uint64_t, Download*>& entry : m_suspended)
        suspended.push_back(entry.second);
}
