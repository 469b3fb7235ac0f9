// varlo-bench [--size BYTES] URL OUTPUT_PATH
// varlo-bench [--parallel N] --list FILE OUTPUT_DIR
//
// Downloads one address to OUTPUT_PATH through a real Download item and its
// worker thread, the code path of a listed download, for side-by-side benchmarks.
// The item knows its size as an order gives it (--size, else BENCH_SIZE_BYTES),
// so it makes the one request the program makes; without a size it first asks
// the server for one, as an item of unknown size does.
// With --list, the addresses of FILE (one a line, each optionally followed by a
// space and its size in bytes) are the files of one order: each is saved as
// OUTPUT_DIR/<last segment of its address>, N at a time (default: the program's
// number of simultaneous downloads, 2; at most 3, as the program allows), the
// next one starting as soon as one ends, as the program's list does.
// BENCH_CONNECTIONS (1-8) sets the connections per file (default: the program's
// default). Settings and the error log live in a temporary folder removed at the end, so
// the user's own settings are never touched. Exit status 0 only when every item
// finished and every whole file is at its path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

// Bounds of a list file: lines, and the length of one line.
const size_t kMaxListFiles = 10000;
const size_t kMaxLineLength = 8192;

// One file to download: its address, its path, its size as an order gives it (0: unknown).
struct Job
{
    std::string url;
    fs::path output;
    uint64_t size = 0;
};

// A size in decimal digits only; false for anything else.
bool parseSize(const std::string& text, uint64_t& size)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        return false;
    size = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

// The jobs of a list file; false (with the reason on stderr) for a line that does not fit.
bool readList(const std::string& path, const fs::path& dir, std::vector<Job>& jobs)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "varlo-bench: cannot read %s\n", path.c_str());
        return false;
    }
    std::set<std::string> names;
    std::string line;
    size_t number = 0;
    while (std::getline(in, line))
    {
        ++number;
        if (line.size() > kMaxLineLength)
        {
            std::fprintf(stderr, "varlo-bench: %s:%zu: line too long\n", path.c_str(), number);
            return false;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(' ') == std::string::npos)
            continue;
        Job job;
        const size_t space = line.find(' ');
        job.url = line.substr(0, space);
        if (space != std::string::npos && !parseSize(line.substr(space + 1), job.size))
        {
            std::fprintf(stderr, "varlo-bench: %s:%zu: the size must be a number of bytes\n", path.c_str(), number);
            return false;
        }
        // The file's name: the address's last path segment (no query, no fragment).
        std::string name = job.url.substr(0, job.url.find_first_of("?#"));
        name = name.substr(name.find_last_of('/') + 1);
        if (job.url.find("://") == std::string::npos || name.empty() || name == "." || name == ".." ||
            !names.insert(name).second)
        {
            std::fprintf(stderr, "varlo-bench: %s:%zu: no file name of its own in this address\n", path.c_str(),
                         number);
            return false;
        }
        if (jobs.size() == kMaxListFiles)
        {
            std::fprintf(stderr, "varlo-bench: %s: more than %zu addresses\n", path.c_str(), kMaxListFiles);
            return false;
        }
        job.output = dir / name;
        jobs.push_back(job);
    }
    if (jobs.empty())
    {
        std::fprintf(stderr, "varlo-bench: %s holds no address\n", path.c_str());
        return false;
    }
    return true;
}

// The item of one job; null (with the reason on stderr) when its path would not be OUTPUT_PATH.
std::unique_ptr<Download> makeItem(const Job& job)
{
    Preferences& prefs = *Singleton<Preferences>::inst();
    if (const char* connections = std::getenv("BENCH_CONNECTIONS"))
    {
        uint64_t count = 0;
        if (!parseSize(connections, count) || count < 1 || count > Preferences::kMaxConnectionsPerFile)
        {
            std::fprintf(stderr, "varlo-bench: BENCH_CONNECTIONS must be a number from 1 to %d\n",
                         Preferences::kMaxConnectionsPerFile);
            return nullptr;
        }
        prefs.connections_per_file = static_cast<int>(count);
    }
    // download folder / order name / file name == OUTPUT_PATH
    std::unique_ptr<Download> item(new Download(0, wxString::FromUTF8(job.output.parent_path().filename().string()),
                                                wxString(), wxString::FromUTF8(job.output.filename().string()),
                                                job.size, wxString(), false, 0, 0, wxURI(wxString::FromUTF8(job.url)),
                                                wxURI(), wxURI(), wxDateTime(), 0, Download::WAITING, nullptr, false,
                                                wxString(), -1, wxString()));
    const wxString target = prefs.getSaveFilePath(item->getOrderName(), item->getName());
    if (target != wxString::FromUTF8(job.output.string()))
    {
        std::fprintf(stderr, "varlo-bench: cannot save to %s (the item's path would be %s)\n",
                     job.output.string().c_str(), static_cast<const char*>(target.utf8_str()));
        return nullptr;
    }
    return item;
}

bool finishedWhole(Download& item)
{
    const wxString target = Singleton<Preferences>::inst()->getSaveFilePath(item.getOrderName(), item.getName());
    if (item.getUserState() == Download::FINISHED && item.getSize() != 0 && fileSize(target) == item.getSize())
        return true;
    wxString message = item.getStateMessage();
    if (message.empty())
        message = wxString::Format("state %d", static_cast<int>(item.getUserState()));
    std::fprintf(stderr, "varlo-bench: %s: %s\n", static_cast<const char*>(item.getName().utf8_str()),
                 static_cast<const char*>(message.utf8_str()));
    return false;
}

// Downloads every job, `parallel` at a time, into folders under one download folder.
int download(const std::vector<Job>& jobs, size_t parallel)
{
    Preferences& prefs = *Singleton<Preferences>::inst();
    prefs.setSaveFilePath(wxString::FromUTF8(jobs.front().output.parent_path().parent_path().string()));
    std::vector<std::unique_ptr<Download>> items;
    for (const Job& job : jobs)
    {
        items.push_back(makeItem(job));
        if (!items.back())
            return 2;
    }

    // The worker's events are applied to the items on this thread, as the program does.
    EventQueue events;
    setDownloadEventTarget(&events);
    size_t next = 0;
    size_t running = 0;
    bool failed = false;
    for (;;)
    {
        while (!failed && running < parallel && next < items.size())
        {
            try
            {
                items[next]->begin();
            }
            catch (int)
            {
                std::fprintf(stderr, "varlo-bench: the download thread could not start\n");
                failed = true;
                break;
            }
            ++next;
            ++running;
        }
        if (running == 0)
            break;
        // The workers end by themselves (every read has its deadline): the wait only paces the loop.
        for (std::unique_ptr<wxEvent>& event : events.takeAll(1000))
        {
            DownloadEvent* workerEvent = dynamic_cast<DownloadEvent*>(event.get());
            if (!workerEvent || workerEvent->getDownload()->applyEvent(*workerEvent) != Download::EventOutcome::Ended)
                continue;
            --running;
            if (!finishedWhole(*workerEvent->getDownload()))
                failed = true;
        }
    }
    setDownloadEventTarget(nullptr);
    return failed || next != items.size() ? 1 : 0;
}

int usage()
{
    std::fprintf(stderr, "usage: varlo-bench [--size BYTES] URL OUTPUT_PATH\n"
                         "       varlo-bench [--parallel N] --list FILE OUTPUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    uint64_t size = 0;
    bool sizeGiven = false;
    size_t parallel = 0;
    std::string listFile;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        if ((a == "--size" || a == "--parallel" || a == "--list") && i + 1 == args.size())
            return usage();
        if (a == "--size")
        {
            if (!parseSize(args[++i], size))
            {
                std::fprintf(stderr, "varlo-bench: the size must be a number of bytes\n");
                return 2;
            }
            sizeGiven = true;
        }
        else if (a == "--parallel")
        {
            uint64_t n = 0;
            if (!parseSize(args[++i], n) || n < 1 || n > 3)
            {
                std::fprintf(stderr, "varlo-bench: --parallel takes 1, 2 or 3\n");
                return 2;
            }
            parallel = static_cast<size_t>(n);
        }
        else if (a == "--list")
            listFile = args[++i];
        else
            rest.push_back(a);
    }
    const bool list = !listFile.empty();
    if ((list && (rest.size() != 1 || sizeGiven)) || (!list && (rest.size() != 2 || parallel != 0)))
        return usage();
    if (!list && !sizeGiven)
        if (const char* fromBench = std::getenv("BENCH_SIZE_BYTES"))
            if (!parseSize(fromBench, size))
            {
                std::fprintf(stderr, "varlo-bench: BENCH_SIZE_BYTES must be a number of bytes\n");
                return 2;
            }

    wxInitializer initializer;
    if (!initializer.IsOk())
        return 2;

    fs::path output = fs::absolute(rest.back()).lexically_normal();
    if (list && output.filename() == ".")  // "DIR/" is DIR
        output = output.parent_path();
    // A list's files go into OUTPUT_DIR: the same check as for OUTPUT_DIR/name.
    const fs::path checked = list ? output / "x" : output;
    if (checked.filename().empty() || checked.parent_path().parent_path().empty())
    {
        std::fprintf(stderr, "varlo-bench: cannot save to %s\n", output.string().c_str());
        return 2;
    }
    std::vector<Job> jobs;
    if (list)
    {
        if (!readList(listFile, output, jobs))
            return 2;
    }
    else
        jobs.push_back({rest.front(), output, size});

    SettingsSandbox settings("varlo-bench");
    if (parallel == 0)
        parallel = list ? static_cast<size_t>(Singleton<Preferences>::inst()->number_downloads) : 1;
    const int status = download(jobs, parallel);
    settings.close();
    return status;
}
