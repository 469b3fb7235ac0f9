#include "app/ListWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "storage/FileUtils.h"

ListWriter::~ListWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

uint64_t ListWriter::submit(const wxString& path, std::string text, bool remove, std::vector<AfterWrite> afterWrite)
{
    std::string systemPath;
    conv(systemPath, path);
    std::lock_guard<std::mutex> lock(m_mutex);
    // The text it replaces is not written: its actions go with this one.
    if (m_hasPending)
        afterWrite.insert(afterWrite.begin(), m_pending.afterWrite.begin(), m_pending.afterWrite.end());
    m_pending.path = path;
    m_pending.systemPath = std::move(systemPath);
    m_pending.text = std::move(text);
    m_pending.remove = remove;
    m_pending.afterWrite = std::move(afterWrite);
    m_pending.ticket = ++m_nextTicket;
    m_hasPending = true;
    if (!m_thread.joinable())
        m_thread = std::thread(&ListWriter::serve, this);
    m_wake.notify_one();
    return m_nextTicket;
}

bool ListWriter::wait(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this, ticket] { return m_finishedTicket >= ticket; });
    return m_lastOk;
}

bool ListWriter::waitForAll()
{
    uint64_t last;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        last = m_nextTicket;
    }
    return wait(last);
}

std::string ListWriter::spareText()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string spare = std::move(m_spare);
    m_spare = std::string();
    spare.clear();
    return spare;
}

ListWriter::Outcome ListWriter::lastOutcome() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outcome;
}

unsigned long ListWriter::writes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

void ListWriter::serve()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_hasPending || m_closing; });
        if (!m_hasPending)
            return;  // closing, and everything handed over is written
        Pending pending = std::move(m_pending);
        m_pending = Pending();
        m_hasPending = false;
        std::vector<AfterWrite> actions = std::move(m_carried);
        m_carried.clear();
        actions.insert(actions.end(), pending.afterWrite.begin(), pending.afterWrite.end());
        lock.unlock();

        wxString failedPath;
        const bool ok = write(pending, failedPath);
        if (ok)
            for (const AfterWrite& action : actions)
                action();

        pending.text.clear();
        lock.lock();
        if (pending.text.capacity() > m_spare.capacity())
            m_spare = std::move(pending.text);
        if (!ok)
            m_carried.insert(m_carried.begin(), actions.begin(), actions.end());
        m_lastOk = ok;
        m_outcome = Outcome{pending.ticket, ok, failedPath};
        m_finishedTicket = pending.ticket;
        ++m_writes;
        m_done.notify_all();
    }
}

bool ListWriter::write(const Pending& pending, wxString& failedPath)
{
    const wxString temporary = pending.path + "~";
    const std::string temporaryName = pending.systemPath + "~";
    const int fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool written = false;
    if (fd >= 0)
    {
        const bool ok = writeAll(fd, pending.text);
        written = ::close(fd) == 0 && ok;
    }
    if (!written)
    {
        failedPath = temporary;
        if (fd >= 0)
            fileRemove(temporary);
        return false;
    }
    if (pending.remove)
    {
        fileRemove(temporary);
        if (fileExist(pending.path))
            fileRemove(pending.path);
        return true;
    }
    // Flushed first, then moved over the list in one step: whatever happens,
    // Downloads.ini holds either the previous list or the new one, whole.
    wxString folder;
    removePathLeaf(pending.path, folder);
    if (!fileSync(temporary) || std::rename(temporaryName.c_str(), pending.systemPath.c_str()) != 0)
    {
        failedPath = pending.path;
        return false;
    }
    fileSync(folder);
    return true;
}
