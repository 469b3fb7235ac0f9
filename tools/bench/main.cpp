// varlo-bench [--size BYTES] URL OUTPUT_PATH
//
// Downloads one address to OUTPUT_PATH through a real Download item and its
// worker thread, the code path of a listed download, for side-by-side benchmarks.
// The item knows its size as an order gives it (--size, else BENCH_SIZE_BYTES),
// so it makes the one request the program makes; without a size it first asks
// the server for one, as an item of unknown size does.
// BENCH_CONNECTIONS (1-8) sets the connections per file (default: the program's
// default). Settings and the error log live in a temporary folder removed at the
// end, so the user's own settings are never touched. Exit status 0 only when the item
// finished and the whole file is at OUTPUT_PATH.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A size in decimal digits only; false for anything else.
bool parseSize(const char* text, uint64_t& size)
{
    if (!text || !*text || std::string(text).find_first_not_of("0123456789") != std::string::npos ||
        std::string(text).size() > 19)
        return false;
    size = std::strtoull(text, nullptr, 10);
    return true;
}

int download(const std::string& url, const fs::path& output, uint64_t size)
{
    Preferences& prefs = *Singleton<Preferences>::inst();
    if (const char* connections = std::getenv("BENCH_CONNECTIONS"))
    {
        uint64_t count = 0;
        if (!parseSize(connections, count) || count < 1 || count > Preferences::kMaxConnectionsPerFile)
        {
            std::fprintf(stderr, "varlo-bench: BENCH_CONNECTIONS must be a number from 1 to %d\n",
                         Preferences::kMaxConnectionsPerFile);
            return 2;
        }
        prefs.connections_per_file = static_cast<int>(count);
    }
    // download folder / order name / file name == OUTPUT_PATH
    prefs.setSaveFilePath(wxString::FromUTF8(output.parent_path().parent_path().string()));
    Download item(0, wxString::FromUTF8(output.parent_path().filename().string()), wxString(),
                  wxString::FromUTF8(output.filename().string()), size, wxString(), false, 0, 0,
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
    uint64_t size = 0;
    int first = 1;
    if (argc == 5 && std::string(argv[1]) == "--size")
    {
        if (!parseSize(argv[2], size))
        {
            std::fprintf(stderr, "varlo-bench: the size must be a number of bytes\n");
            return 2;
        }
        first = 3;
    }
    else if (const char* fromBench = std::getenv("BENCH_SIZE_BYTES"))
    {
        if (!parseSize(fromBench, size))
        {
            std::fprintf(stderr, "varlo-bench: BENCH_SIZE_BYTES must be a number of bytes\n");
            return 2;
        }
    }
    if (argc - first != 2)
    {
        std::fprintf(stderr, "usage: varlo-bench [--size BYTES] URL OUTPUT_PATH\n");
        return 2;
    }
    wxInitializer initializer;
    if (!initializer.IsOk())
        return 2;

    const fs::path output = fs::absolute(argv[first + 1]).lexically_normal();
    if (output.filename().empty() || output.parent_path().parent_path().empty())
    {
        std::fprintf(stderr, "varlo-bench: cannot save to %s\n", output.string().c_str());
        return 2;
    }
    SettingsSandbox settings("varlo-bench");
    const int status = download(argv[first], output, size);
    settings.close();
    return status;
}
