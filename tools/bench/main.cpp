// varlo-bench URL OUTPUT_PATH
//
// Downloads one address to OUTPUT_PATH through a real Download item and its
// worker thread, the code path of a listed download, for side-by-side benchmarks.
// Settings and the error log live in a temporary folder removed at the end, so
// the user's own settings are never touched. Exit status 0 only when the item
// finished and the whole file is at OUTPUT_PATH.
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/filesystem.hpp>
#include <wx/init.h>

#include "diag/ReportError.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/Proxy.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace fs = boost::filesystem;

namespace {

// Stands for the application object: receives the worker's events and applies them
// to the item on the main thread, as the application's handler does.
class EventPump : public wxEvtHandler
{
public:
    void QueueEvent(wxEvent* event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.emplace_back(static_cast<DownloadEvent*>(event));
        m_arrived.notify_one();
    }

    // Applies events until the worker's last one; returns with the worker ended.
    void runUntilStopped()
    {
        for (;;)
        {
            std::unique_ptr<DownloadEvent> event;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_arrived.wait(lock, [this] { return !m_queue.empty(); });
                event = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (event->getDownload()->applyEvent(*event) == Download::EventOutcome::Ended)
                return;
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::unique_ptr<DownloadEvent>> m_queue;
};

int download(const std::string& url, const fs::path& output)
{
    Preferences& prefs = *Singleton<Preferences>::inst();
    // download folder / order name / file name == OUTPUT_PATH
    prefs.save_file_path = wxString::FromUTF8(output.parent_path().parent_path().string());
    Download item(0, wxString::FromUTF8(output.parent_path().filename().string()), wxString(),
                  wxString::FromUTF8(output.filename().string()), 0, wxString(), false, 0, 0,
                  wxURI(wxString::FromUTF8(url)), wxURI(), wxURI(), wxDateTime(), 0, Download::WAITING, nullptr, false,
                  wxString(), -1, wxString());
    const wxString target = prefs.getSaveFilePath(item.getOrderName(), item.getName());
    if (target != wxString::FromUTF8(output.string()))
    {
        std::fprintf(stderr, "varlo-bench: cannot save to %s (the item's path would be %s)\n",
                     output.string().c_str(), static_cast<const char*>(target.utf8_str()));
        return 2;
    }

    EventPump pump;
    setDownloadEventTarget(&pump);
    try
    {
        item.begin();
    }
    catch (int)
    {
        setDownloadEventTarget(nullptr);
        std::fprintf(stderr, "varlo-bench: the download thread could not start\n");
        return 1;
    }
    pump.runUntilStopped();
    setDownloadEventTarget(nullptr);

    if (item.getUserState() == Download::FINISHED && item.getSize() != 0 && fileSize(target) == item.getSize())
        return 0;
    wxString message = item.getStateMessage();
    if (message.empty())
        message = wxString::Format("state %d", static_cast<int>(item.getUserState()));
    std::fprintf(stderr, "varlo-bench: %s\n", static_cast<const char*>(message.utf8_str()));
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: varlo-bench URL OUTPUT_PATH\n");
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 2;

    boost::system::error_code ec;
    const fs::path output = fs::absolute(argv[2]).lexically_normal();
    const fs::path settings = fs::temp_directory_path(ec) / fs::unique_path("varlo-bench-%%%%-%%%%-%%%%");
    if (ec || !fs::create_directories(settings, ec) || output.filename().empty() ||
        output.parent_path().parent_path().empty())
    {
        std::fprintf(stderr, "varlo-bench: cannot prepare %s\n", output.string().c_str());
        return 2;
    }
    setenv("HOME", settings.string().c_str(), 1);
    setenv("XDG_DATA_HOME", (settings / "data").string().c_str(), 1);
    ReportError::setLogDirectory(wxString::FromUTF8(settings.string()));

    const int status = download(argv[1], output);

    ReportError::waitForReports(10000);
    Singleton<Proxy>::destroy();
    Singleton<Preferences>::destroy();
    ReportError::waitForReports(10000);
    fs::remove_all(settings, ec);
    return status;
}
