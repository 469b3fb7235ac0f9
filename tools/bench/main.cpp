// varlo-bench URL OUTPUT_PATH
//
// Downloads one address to OUTPUT_PATH through a real Download item and its
// worker thread, the code path of a listed download, for side-by-side benchmarks.
// Settings and the error log live in a temporary folder removed at the end, so
// the user's own settings are never touched. Exit status 0 only when the item
// finished and the whole file is at OUTPUT_PATH.
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>
#include <wx/init.h>

#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/SettingsSandbox.h"

namespace fs = boost::filesystem;

namespace {

int download(const std::string& url, const fs::path& output)
{
    Preferences& prefs = *Singleton<Preferences>::inst();
    // download folder / order name / file name == OUTPUT_PATH
    prefs.setSaveFilePath(wxString::FromUTF8(output.parent_path().parent_path().string()));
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

    // The worker's events are applied to the item on this thread, as the program does.
    EventQueue events;
    setDownloadEventTarget(&events);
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
    // The worker ends by itself (every read has its deadline): the day is only a bound.
    events.applyUntilEnded(24 * 3600 * 1000);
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

    const fs::path output = fs::absolute(argv[2]).lexically_normal();
    if (output.filename().empty() || output.parent_path().parent_path().empty())
    {
        std::fprintf(stderr, "varlo-bench: cannot save to %s\n", output.string().c_str());
        return 2;
    }
    SettingsSandbox settings("varlo-bench");
    const int status = download(argv[1], output);
    settings.close();
    return status;
}
