// varlo-list-bench [N ...]
//
// Measures the download list at scale, through the code the program runs: for
// each N (default 1000 10000 50000), a Downloads.ini of N items in the format the
// program writes (mixed states, 400 orders, 1000 of the items waiting with an
// address whose loopback port refuses connections) is
//   load    read by DownloadList::loadDownloads (median of 3),
//   save    written by saveDownloads (median of 3): the text built and written,
//           flushed and renamed, with the GUI thread waiting for the disk,
//   tick    a tick with nothing to save, then one that saves a change: what the
//           GUI thread spends (it builds the text; the list's writer thread
//           writes it), no worker started,
//   wave    started: the scheduler runs the 1000 failing items to SUSPENDED; the
//           main thread's CPU time (the GUI thread's share), the report thread's
//           CPU time until every report of the wave is handled, and the longest
//           time between two turns of the loop (how long a quit request could wait),
//   idle    then left alone for 5 s with the 900 ms tick: process CPU in percent,
//   quit    during the next retry wave: the shutdown (list saved, workers ended,
//           engine closed), in milliseconds.
// varlo-list-bench --idle N K [K ...]
//
// The scheduler's idle cost: for each K, a list of N items of which K cannot
// would fail, suspended and counting down to their next retry (none due for the
// next seconds): the process CPU of 5 s of 900 ms ticks, in percent.
// Settings and the log live in a temporary folder removed at the end.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include <boost/filesystem.hpp>
#include <wx/app.h>
#include <wx/init.h>

#include "app/DownloadList.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/Download.h"
#include "download/DownloadEvents.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/EventQueue.h"
#include "support/RecordingUi.h"
#include "support/SettingsSandbox.h"
#include "support/TestHttpServer.h"
#if __has_include("app/ListWriter.h")
#define VARLO_HAS_TICK_SAVES 1
#endif
#if __has_include("app/Engine.h")
#include "app/Engine.h"
#define VARLO_HAS_ENGINE 1
#endif

namespace fs = boost::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

const int kFailingItems = 1000;
const int kOrders = 400;

// The user interface of a program whose window is not shown: nothing to draw.
class HiddenUi : public RecordingUi
{
public:
    HiddenUi() { alive = false; }
};

double millisecondsBetween(Steady::time_point a, Steady::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// CPU time of the report thread (found by its name), 0 while it does not run.
double reportThreadCpuMs()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    double cpu = 0;
    while (dirent* entry = readdir(tasks))
    {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::string name;
        std::getline(std::ifstream(task + "/comm"), name);
        if (name != ReportError::kReportThreadName)
            continue;
        // First field: nanoseconds spent on a CPU.
        unsigned long long runNs = 0;
        if (std::ifstream(task + "/schedstat") >> runNs)
            cpu = runNs / 1e6;
        break;
    }
    closedir(tasks);
    return cpu;
}

double processCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// N items in Downloads.ini's key order; every (N / failingItems)th item is one of
// the failingItems waiting items that cannot connect, the others are settled.
std::string downloadsIni(int n, int port, int failingItems = kFailingItems)
{
    const std::string dead = "http://127.0.0.1:" + std::to_string(port);
    const int stride = std::max(1, n / std::max(1, failingItems));
    std::string text;
    text.reserve(static_cast<size_t>(n) * 700);
    const int settled[] = {4, 3, 6, 2, 4, 4};  // FINISHED, PAUSED, FAILED, CANCELLED
    for (int i = 0; i < n; ++i)
    {
        const int order = static_cast<int>(static_cast<long long>(i) * kOrders / n);
        const bool failing = i % stride == 0 && i / stride < failingItems;
        const int track = i % 30 + 1;
        const std::string size = std::to_string(20000000 + i);
        text += "[" + std::to_string(i) + "]\n";
        text += "commande_numero=" + std::to_string(100000 + order) + "\n";
        text += "commande_nom=Artiste " + std::to_string(order) + " - Album\n";
        text += "commande_date=" + std::to_string(1600000000 + order) + "\n";
        text += "nom=" + std::to_string(track) + " Titre " + std::to_string(i) + ".flac\n";
        text += "taille=" + size + "\n";
        text += "format=FLAC 16 bits\najoutable_wmp_windows=0\najoutable_iTunes_windows=1\najoutable_iTunes_mac=1\n";
        text += "url=" + (failing ? dead : std::string("http://files.example.invalid")) + "/f/" + std::to_string(i) +
                ".flac\n";
        text += "url_suivi=" + dead + "/suivi/" + std::to_string(i) + "\n";
        text += "url_metadonnees=http://www.example.invalid/album/" + std::to_string(order) + "\n";
        text += "metas={\"artist\" : \"Artiste " + std::to_string(order) +
                "\", \"medianumber\" : \"1\", "
                "\"title\" : \"Titre " +
                std::to_string(i) + "\", \"tracknumber\" : \"" + std::to_string(track) + "\"}\n";
        const int state = failing ? 0 : settled[i % 6];
        text += "taille_effectuee=" + (state == 4 ? size : std::string("0")) + "\n";
        text += "user_state=" + std::to_string(state) + "\n";
        text += "file_id=f-" + std::to_string(i) + "\n";
    }
    return text;
}

struct Row
{
    int n;
    double loadMs, loadCpuMs, saveMs, saveCpuMs, plainTickMs, plainTickCpuMs, tickSaveMs, tickSaveCpuMs, waveCpuMs,
        waveReportCpuMs, waveWallMs, longestStallMs, idlePercent, quitMs;
    bool waveCompleted;
};

class Bench
{
public:
    explicit Bench(const std::string& root) : m_root(root) {}

    Row run(int n)
    {
        Row row{};
        row.n = n;
        const std::string ini = downloadsIni(n, freeLoopbackPort());
        const std::string iniPath = m_root + "/.local/share/varlo/Downloads.ini";

        std::vector<double> loads, saves, loadCpus, saveCpus, tickSaves, tickSaveCpus, plainTicks, plainTickCpus;
        for (int i = 0; i < 3; ++i)
        {
            std::ofstream(iniPath, std::ios::binary | std::ios::trunc) << ini;
            HiddenUi ui;
            DownloadList list(ui);
            const Steady::time_point a = Steady::now();
            const double cpuA = threadCpuMs();
            list.loadDownloads();
            loads.push_back(millisecondsBetween(a, Steady::now()));
            loadCpus.push_back(threadCpuMs() - cpuA);
            if (list.downloads().size() != static_cast<size_t>(n))
                std::fprintf(stderr, "loaded %zu items of %d\n", list.downloads().size(), n);
            const Steady::time_point b = Steady::now();
            const double cpuB = threadCpuMs();
            list.saveDownloads();
            saves.push_back(millisecondsBetween(b, Steady::now()));
            saveCpus.push_back(threadCpuMs() - cpuB);
#ifdef VARLO_HAS_TICK_SAVES
            // A change the tick saves, at the list's own pace (at most one save a
            // second); no worker starts meanwhile. The pause of a paused item changes
            // nothing of the list but asks for a save.
            Singleton<Preferences>::inst()->number_downloads = 0;
            const Steady::time_point p = Steady::now();
            const double cpuP = threadCpuMs();
            list.timer();
            plainTicks.push_back(millisecondsBetween(p, Steady::now()));
            plainTickCpus.push_back(threadCpuMs() - cpuP);
            for (Download* d : list.downloads())
                if (d->getUserState() == Download::PAUSED)
                {
                    list.pause(*d);
                    break;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            const unsigned long before = list.saveCount();
            const Steady::time_point c = Steady::now();
            const double cpuC = threadCpuMs();
            list.timer();
            tickSaves.push_back(millisecondsBetween(c, Steady::now()));
            tickSaveCpus.push_back(threadCpuMs() - cpuC);
            if (list.saveCount() != before + 1)
                std::fprintf(stderr, "the tick did not save\n");
            list.waitForSaves();
            Singleton<Preferences>::inst()->number_downloads = 3;
#else
            tickSaves.push_back(0);
            tickSaveCpus.push_back(0);
            plainTicks.push_back(0);
            plainTickCpus.push_back(0);
#endif
        }
        row.loadMs = median(loads);
        row.loadCpuMs = median(loadCpus);
        row.saveMs = median(saves);
        row.saveCpuMs = median(saveCpus);
        row.tickSaveMs = median(tickSaves);
        row.tickSaveCpuMs = median(tickSaveCpus);
        row.plainTickMs = median(plainTicks);
        row.plainTickCpuMs = median(plainTickCpus);

        HiddenUi ui;
        std::unique_ptr<DownloadList> list(new DownloadList(ui));
        EventPump pump([&list](DownloadEvent& event) { list->messageThread(event); });
        list->loadDownloads();

        // The first wave: every failing item tried once.
        const double cpu0 = threadCpuMs();
        const double reportCpu0 = reportThreadCpuMs();
        const Steady::time_point wave0 = Steady::now();
        row.longestStallMs = 0;
        Steady::time_point nextTick = wave0;
        row.waveCompleted = loopUntil(*list, nextTick, wave0 + std::chrono::seconds(180), row.longestStallMs,
                                      [&] { return countFailing(*list) == kFailingItems; });
        row.waveWallMs = millisecondsBetween(wave0, Steady::now());
        row.waveCpuMs = threadCpuMs() - cpu0;
        ReportError::waitForReports(60000);
        row.waveReportCpuMs = reportThreadCpuMs() - reportCpu0;

        // Idle: the failing items count down to their retry, the rest is settled.
        const double idleCpu0 = processCpuMs();
        const Steady::time_point idle0 = Steady::now();
        double ignored = 0;
        loopUntil(
            *list, nextTick, idle0 + std::chrono::seconds(5), ignored, [] { return false; }, true);
        row.idlePercent = 100.0 * (processCpuMs() - idleCpu0) / millisecondsBetween(idle0, Steady::now());

        // Quit in the middle of the next retry wave.
        loopUntil(*list, nextTick, Steady::now() + std::chrono::seconds(60), ignored,
                  [&] { return countFailing(*list) < kFailingItems - 20; });
        const Steady::time_point quit0 = Steady::now();
        list->exiting = true;
        list->close(Steady::now() + std::chrono::seconds(60));
        closeEngine();
        row.quitMs = millisecondsBetween(quit0, Steady::now());
        list.reset();
        reopenEngine();
        return row;
    }

    // The GUI thread's share of the last idle measure, in percent of a core.
    double mainThreadPercent = 0;

    // N items, `suspended` of them failing: the idle CPU once they all count down.
    double idle(int n, int suspended)
    {
        const std::string iniPath = m_root + "/.local/share/varlo/Downloads.ini";
        std::ofstream(iniPath, std::ios::binary | std::ios::trunc) << downloadsIni(n, freeLoopbackPort(), suspended);
        HiddenUi ui;
        std::unique_ptr<DownloadList> list(new DownloadList(ui));
        EventPump pump([&list](DownloadEvent& event) { list->messageThread(event); });
        list->loadDownloads();
        // The items that would fail are suspended the way a failed try leaves them
        // (through DOWNLOADING, which starts their retry delay now): only their
        // countdowns tick while the CPU is measured.
        for (Download* d : list->downloads())
            if (d->getUserState() == Download::WAITING)
            {
                d->setUserState(Download::DOWNLOADING, wxString());
                d->setUserState(Download::SUSPENDED, wxString::FromUTF8("connexion au serveur rompue"));
            }
        if (countFailing(*list) != suspended)
            std::fprintf(stderr, "%d of %d items suspended\n", countFailing(*list), suspended);
        Steady::time_point nextTick = Steady::now();
        double ignored = 0;
        const double cpu0 = processCpuMs();
        const double mainCpu0 = threadCpuMs();
        const Steady::time_point idle0 = Steady::now();
        loopUntil(
            *list, nextTick, idle0 + std::chrono::seconds(5), ignored, [] { return false; }, true);
        const double elapsed = millisecondsBetween(idle0, Steady::now());
        const double percent = 100.0 * (processCpuMs() - cpu0) / elapsed;
        mainThreadPercent = 100.0 * (threadCpuMs() - mainCpu0) / elapsed;
        list->exiting = true;
        list->close(Steady::now() + std::chrono::seconds(60));
        closeEngine();
        list.reset();
        reopenEngine();
        return percent;
    }

private:
    // Items that are SUSPENDED (their try failed and they wait for a retry).
    static int countFailing(const DownloadList& list)
    {
        int n = 0;
        for (const Download* d : list.downloads())
            if (d->getUserState() == Download::SUSPENDED)
                ++n;
        return n;
    }

    // The program's main loop in small: worker events, the deferred pass, the
    // 900 ms tick. Sleeps until the next tick when nothing is pending.
    // quiet: nothing but the tick is expected (the program then sleeps in poll()).
    template <class Done>
    bool loopUntil(DownloadList& list, Steady::time_point& nextTick, Steady::time_point deadline, double& longestStall,
                   Done done, bool quiet = false)
    {
        Steady::time_point last = Steady::now();
        Steady::time_point nextCheck = last;
        for (;;)
        {
            const bool busy = wxTheApp->HasPendingEvents();
            wxTheApp->ProcessPendingEvents();
            const Steady::time_point now = Steady::now();
            if (now >= nextTick)
            {
                list.timer();
                nextTick = now + std::chrono::milliseconds(900);
            }
            const Steady::time_point after = Steady::now();
            longestStall = std::max(longestStall, millisecondsBetween(last, after));
            // The check walks the list: not at every turn, so as not to weigh on the figures.
            if (after >= nextCheck)
            {
                if (done())
                    return true;
                nextCheck = after + std::chrono::milliseconds(50);
            }
            if (after >= deadline)
                return false;
            // Between events the program waits in poll(); here a short sleep
            // while a wave runs, and the time to the next tick when all is quiet.
            if (quiet)
                std::this_thread::sleep_until(std::min(nextTick, deadline));
            else if (busy || list.downloads().empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                std::this_thread::sleep_until(std::min({nextTick, deadline, after + std::chrono::milliseconds(5)}));
            last = Steady::now();
        }
    }

    void closeEngine()
    {
#ifdef VARLO_HAS_ENGINE
        m_engine.close(2000);
#else
        if (DLPreparation* preparation = Singleton<DLPreparation>::existing())
        {
            preparation->stop();
            Singleton<DLPreparation>::destroy();
        }
        ReportError::waitForReports(30000);
        Singleton<Preferences>::destroy();
        Singleton<Proxy>::destroy();
#endif
    }

    void reopenEngine()
    {
#ifdef VARLO_HAS_ENGINE
        Engine::reopen();
        m_engine.open();
#endif
        setUp();
    }

public:
    void setUp()
    {
        Preferences& p = *Singleton<Preferences>::inst();
        p.ver_144_installed = true;
        p.add_iTunes = false;
        p.number_downloads = 3;
        p.nb_retries = 3;
        p.setSaveFilePath(wxString::FromUTF8(m_root + "/music"));
#ifdef VARLO_HAS_ENGINE
        m_engine.open();
#endif
    }

private:
    std::string m_root;
#ifdef VARLO_HAS_ENGINE
    Engine m_engine;
#endif
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    const bool idleOnly = argc > 2 && std::string(argv[1]) == "--idle";
    for (int i = idleOnly ? 2 : 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {1000, 10000, 50000};

    int status = 0;
    {
        wxInitializer initializer;
        if (!initializer.IsOk())
            return 2;
        SettingsSandbox settings("varlo-list-bench");
        fs::create_directories(settings.path(".local/share/varlo"));
        Bench bench(settings.root());
        bench.setUp();
        if (idleOnly)
        {
            const int n = sizes.front();
            std::printf("| items | suspended | idle CPU %% | of which GUI thread %% |\n|---|---|---|---|\n");
            for (size_t i = 1; i < sizes.size(); ++i)
            {
                const double percent = bench.idle(n, sizes[i]);
                std::printf("| %d | %d | %.3f | %.3f |\n", n, sizes[i], percent, bench.mainThreadPercent);
                std::fflush(stdout);
            }
            ReportError::waitForReports(60000);
            Singleton<DLPreparation>::destroy();
            return 0;
        }
        // Wall times and, on a shared machine the fairer figure, the main thread's CPU time.
        std::printf("| items | load ms (CPU) | save ms (CPU) | tick ms (CPU): plain / with a save | wave GUI-thread "
                    "CPU ms | wave report-thread CPU ms "
                    "| wave wall ms | longest loop stall ms | idle CPU %% | quit ms |\n"
                    "|---|---|---|---|---|---|---|---|---|---|\n");
        for (int n : sizes)
        {
            const Row r = bench.run(n);
            std::printf("| %d | %.0f (%.0f) | %.0f (%.0f) | %.1f (%.1f) / %.1f (%.1f) | %.0f | %.0f | %.0f%s | %.0f | "
                        "%.2f | %.0f |\n",
                        r.n, r.loadMs, r.loadCpuMs, r.saveMs, r.saveCpuMs, r.plainTickMs, r.plainTickCpuMs,
                        r.tickSaveMs, r.tickSaveCpuMs, r.waveCpuMs, r.waveReportCpuMs, r.waveWallMs,
                        r.waveCompleted ? "" : " (cut at 180 s)", r.longestStallMs, r.idlePercent, r.quitMs);
            std::fflush(stdout);
            if (!r.waveCompleted)
                status = 1;
        }
        ReportError::waitForReports(60000);
        Singleton<DLPreparation>::destroy();
    }
    return status;
}
