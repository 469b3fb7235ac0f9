#pragma once

// Shared by the tests of the download list, the order intake and the scheduler:
// a sandbox holding one DownloadList, with its download folder inside the sandbox
// and a user interface that records what the user would have seen.

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "app/DownloadList.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/RecordingUi.h"
#include "support/Sandbox.h"
#include "support/TestClocks.h"

namespace list_fixture {
// wx keeps a process-wide list of its threads behind a lock that it creates
// lazily, and detached threads (the error reports) still take it as they exit,
// after every point the program can wait for. Taking it once from a joined
// thread, before the workers start and after the reports are gone, orders those
// uses before the lock's destruction at exit for ThreadSanitizer, which cannot see
// inside the uninstrumented library.
class LockSyncThread : public wxThread
{
public:
    LockSyncThread() : wxThread(wxTHREAD_JOINABLE) {}

    static void run()
    {
        LockSyncThread thread;
        if (thread.Run() == wxTHREAD_NO_ERROR)
            thread.Wait();
    }

protected:
    ExitCode Entry() override
    {
        wxLog::IsEnabled();  // registers this thread in the list
        return 0;
    }
};

inline size_t threadCount()
{
    boost::system::error_code ec;
    size_t n = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}
}  // namespace list_fixture

// A store link handed to the list, as the program does, then the events run (as the
// program's loop runs them) until its order was taken: the order's first item, or
// null. Null at once for a link the list refuses; null after timeoutMs otherwise.
inline Download* fetchStoreLink(DownloadList& list, const wxString& link, int timeoutMs = 30000)
{
    bool taken = false;
    Download* first = nullptr;
    list.onOrderTaken = [&](Download* download) {
        taken = true;
        first = download;
    };
    if (list.executeVarloUri(link))
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!taken && std::chrono::steady_clock::now() < deadline)
        {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    list.onOrderTaken = nullptr;
    return first;
}

class DownloadListSandbox : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        list_fixture::LockSyncThread::run();
        m_threadsAtStart = list_fixture::threadCount();
        // Temporary files (order fetches) land in the sandbox, where a test can see them.
        const char* tmp = std::getenv("TMPDIR");
        m_hadTmpDir = tmp != nullptr;
        if (tmp)
            m_oldTmpDir = tmp;
        boost::filesystem::create_directories(path("tmp"));
        setenv("TMPDIR", path("tmp").c_str(), 1);

        Preferences& p = prefs();
        p.setSaveFilePath(wxPath("music"));
        p.ver_144_installed = true;
        p.add_iTunes = false;
        list.reset(new DownloadList(ui));
        ui.list = list.get();
    }

    void TearDown() override
    {
        list.reset();
        Singleton<DLPreparation>::destroy();
        if (m_hadTmpDir)
            setenv("TMPDIR", m_oldTmpDir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        Sandbox::TearDown();
        // The report thread lives until the reports are closed: end it, then wait
        // until every thread started during the test is gone.
        ReportError::closeReports(60000);
        ReportError::reopenReports();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (list_fixture::threadCount() > m_threadsAtStart && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        list_fixture::LockSyncThread::run();
    }

    static Preferences& prefs() { return *Singleton<Preferences>::inst(); }

    // Writes an order file into the sandbox and loads it as the desktop would.
    Download* loadOrder(const std::string& name, const std::string& text)
    {
        return list->loadVlo(wxString::FromUTF8(writeFile("orders/" + name, text)), false);
    }

    std::vector<Download*> items() const
    {
        return std::vector<Download*>(list->downloads().begin(), list->downloads().end());
    }

    static std::string dataFile(const std::string& relative) { return std::string(VARLO_TEST_DATA) + "/" + relative; }

    // Downloads.ini as "name:state" per section, in order; "absent" when there is no file.
    std::vector<std::string> savedStates() const
    {
        const std::string ini = utf8(prefs().getDownloadsIniPath());
        if (!boost::filesystem::exists(ini))
            return {"absent"};
        std::vector<std::string> states;
        std::istringstream in(readWholeFile(ini));
        std::string line;
        std::string name;
        while (std::getline(in, line))
        {
            if (line.compare(0, 4, "nom=") == 0)
                name = line.substr(4);
            else if (line.compare(0, 11, "user_state=") == 0)
                states.push_back(name + ":" + line.substr(11));
        }
        return states;
    }

    static std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

    RecordingUi ui;
    std::unique_ptr<DownloadList> list;

private:
    size_t m_threadsAtStart = 0;
    std::string m_oldTmpDir;
    bool m_hadTmpDir = false;
};
