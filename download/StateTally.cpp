#include "download/StateTally.h"

#include "download/Download.h"

bool StateTally::needsAttention(int32_t state)
{
    return state == Download::WAITING || state == Download::SUSPENDED;
}

void StateTally::add(int32_t state, Download* item)
{
    m_counts[bucket(state)].fetch_add(1, std::memory_order_relaxed);
    if (item && needsAttention(state))
    {
        std::lock_guard<std::mutex> lock(m_attentionMutex);
        m_attention.emplace(item->listKey(), item);
    }
}

void StateTally::remove(int32_t state, Download* item)
{
    m_counts[bucket(state)].fetch_sub(1, std::memory_order_relaxed);
    if (item && needsAttention(state))
    {
        std::lock_guard<std::mutex> lock(m_attentionMutex);
        m_attention.erase(std::make_pair(item->listKey(), item));
    }
}

void StateTally::move(int32_t from, int32_t to, Download* item)
{
    if (bucket(from) == bucket(to))
        return;
    remove(from, item);
    add(to, item);
}

std::vector<Download*> StateTally::needingAttention() const
{
    std::vector<Download*> items;
    std::lock_guard<std::mutex> lock(m_attentionMutex);
    items.reserve(m_attention.size());
    for (const std::pair<uint64_t, Download*>& entry : m_attention)
        items.push_back(entry.second);
    return items;
}
