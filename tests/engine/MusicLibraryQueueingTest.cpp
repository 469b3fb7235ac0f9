// Queueing many finished downloads for the music library on the library's own
// thread: the walk works on a copy taken beforehand, reports progress without
// flooding the queue of the thread it reports to, and stops between two items
// within the deadline it is given.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>

#include "desktop/MusicLibraryQueueing.h"
#include "desktop/PreloadiTunes.h"
#include "download/Download.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/Sandbox.h"

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

Download* finishedDownload(int order, int file, Download::UserState state, int addable, const StringHashMapType* metas)
{
    return new Download(static_cast<uint32_t>(order), wxString::Format("Commande %d", order), "Album",
                        wxString::Format("%05d_Piste.flac", file), 1000, "FLAC", false, 0, addable,
                        wxURI("http://127.0.0.1:9/f"), wxURI(), wxURI(), wxDateTime::Now(), 1000, state, metas, false,
                        wxString(), -1, wxString());
}

// Runs what was queued for this thread until the condition holds.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = SteadyClock::now() + timeout;
    while (!condition())
    {
        if (SteadyClock::now() > deadline)
            return false;
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class MusicLibraryQueueingThread : public Sandbox
{
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Singleton<Preferences>::inst()->setSaveFilePath(wxPath("Music/Varlo"));
        Singleton<Preferences>::inst()->add_iTunes = true;
        Download::setMusicLibraryHandoff([this](const wxString& path, StringHashMapType* metas) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handed.push_back(path);
            m_artists.push_back(metas && metas->count("artist") ? (*metas)["artist"] : wxString("-"));
            delete metas;
        });
    }
    void TearDown() override
    {
        Download::setMusicLibraryHandoff(nullptr);
        Sandbox::TearDown();
    }

    size_t handed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handed.size();
    }

    // Plain entries for the walk: no Download behind them.
    static std::shared_ptr<std::vector<Download::MusicLibraryEntry>> entries(size_t count)
    {
        auto made = std::make_shared<std::vector<Download::MusicLibraryEntry>>(count);
        for (size_t i = 0; i < count; ++i)
        {
            (*made)[i].folder = wxString::Format("Commande %zu", i / 1000);
            (*made)[i].file = wxString::Format("%06zu.flac", i);
        }
        return made;
    }

    wxEvtHandler m_target;
    std::mutex m_mutex;
    std::vector<wxString> m_handed;
    std::vector<wxString> m_artists;
};

// The items are copied in one pass, then deleted before the walk even starts (the
// list changed meanwhile): the walk hands over the finished, addable ones in list
// order with their tags, and reports the end once, with every item done.
TEST_F(MusicLibraryQueueingThread, WalksTheCopyInOrderWhileTheItemsAreGone)
{
    StringHashMapType metas;
    metas["artist"] = "Quelqu'un";
    std::vector<Download*> list;
    for (int i = 0; i < 300; ++i)
    {
        // Every third one paused, every fifth one not addable on this desktop.
        const Download::UserState state = i % 3 == 1 ? Download::PAUSED : Download::FINISHED;
        list.push_back(finishedDownload(i / 100, i, state, i % 5 == 4 ? 0 : 1, i % 2 ? &metas : nullptr));
    }
    std::vector<wxString> expected;
    for (int i = 0; i < 300; ++i)
        if (i % 3 != 1 && i % 5 != 4)
            expected.push_back(list[i]->getFilePath());

    auto copy = std::make_shared<std::vector<Download::MusicLibraryEntry>>(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->musicLibraryEntry((*copy)[i], Singleton<Preferences>::inst()->add_iTunes);
    for (Download* download : list)
        delete download;

    std::vector<std::pair<size_t, size_t>> progress;
    std::vector<std::pair<size_t, size_t>> ends;
    MusicLibraryQueueing walk(
        m_target, copy->size(), [copy](size_t i) { Download::handOverToMusicLibrary((*copy)[i]); },
        [&](size_t done, size_t total) { progress.emplace_back(done, total); },
        [&](size_t done, size_t total) { ends.emplace_back(done, total); });
    ASSERT_TRUE(pumpUntil([&] { return !ends.empty(); }, 60s));
    ASSERT_TRUE(walk.stop(SteadyClock::now() + 10s));

    EXPECT_EQ(ends, (std::vector<std::pair<size_t, size_t>>{{300, 300}}));
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i)
    {
        EXPECT_EQ(progress[i].second, 300u);
        EXPECT_GE(progress[i].first, 1u);
        if (i > 0)
        {
            EXPECT_GT(progress[i].first, progress[i - 1].first);
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    EXPECT_EQ(m_handed, expected);
    ASSERT_EQ(m_artists.size(), expected.size());
    EXPECT_EQ(m_artists[0], "-");          // item 0: no metadata
    EXPECT_EQ(m_artists[1], "-");          // item 2
    EXPECT_EQ(m_artists[2], "Quelqu'un");  // item 3
}

// Nobody takes the reports for the whole walk of 100,000 items (the GUI thread busy
// elsewhere): one progress report waits, not thousands, and the end after it.
TEST_F(MusicLibraryQueueingThread, OneProgressReportWaitsAtATime)
{
    const size_t count = 100000;
    auto copy = entries(count);
    std::vector<size_t> progress;
    std::vector<size_t> ends;
    MusicLibraryQueueing walk(
        m_target, count, [copy](size_t i) { Download::handOverToMusicLibrary((*copy)[i]); },
        [&](size_t done, size_t) { progress.push_back(done); }, [&](size_t done, size_t) { ends.push_back(done); });
    const auto deadline = SteadyClock::now() + 120s;
    while (!walk.ended() && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(walk.ended());
    wxTheApp->ProcessPendingEvents();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_GE(progress[0], 1u);
    EXPECT_EQ(ends, std::vector<size_t>{count});
    EXPECT_EQ(handed(), count);
}

// A walk that takes a while reports as it goes, at most every 50 ms once the first
// item was reported at once.
TEST_F(MusicLibraryQueueingThread, ProgressMovesAtABoundedRate)
{
    const size_t count = 400;
    std::vector<SteadyClock::time_point> reported;
    bool ended = false;
    const auto start = SteadyClock::now();
    MusicLibraryQueueing walk(
        m_target, count, [](size_t) { std::this_thread::sleep_for(1ms); },  // a slow disk
        [&](size_t, size_t) { reported.push_back(SteadyClock::now()); }, [&](size_t, size_t) { ended = true; });
    ASSERT_TRUE(pumpUntil([&] { return ended; }, 60s));
    const auto took = SteadyClock::now() - start;
    EXPECT_GE(reported.size(), 2u);
    // Delivery can bunch two reports up, never more than the walk's own pace allows.
    const auto allowed = took / MusicLibraryQueueing::kProgressInterval + 2;
    EXPECT_LE(static_cast<long long>(reported.size()), static_cast<long long>(allowed));
}

// stop() in the middle of 100,000 items: the walk ends before its next item, the
// thread is joined well within the deadline, and nothing is reported afterwards.
TEST_F(MusicLibraryQueueingThread, StopInTheMiddleOfAHundredThousandJoinsInTime)
{
    const size_t count = 100000;
    auto copy = entries(count);
    int reports = 0;
    MusicLibraryQueueing walk(
        m_target, count, [copy](size_t i) { Download::handOverToMusicLibrary((*copy)[i]); },
        [&](size_t, size_t) { ++reports; }, [&](size_t, size_t) { ++reports; });
    ASSERT_TRUE(pumpUntil([&] { return walk.done() >= 100; }, 60s));
    const auto asked = SteadyClock::now();
    EXPECT_TRUE(walk.stop(asked + 2s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - asked);
    EXPECT_LT(took.count(), 2000);
    RecordProperty("stop_ms", static_cast<int>(took.count()));
    std::printf("stopped after %zu of %zu items in %lld ms\n", walk.done(), count,
                static_cast<long long>(took.count()));
    const size_t done = walk.done();
    EXPECT_EQ(handed(), done);
    const int before = reports;
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(reports, before);
    EXPECT_EQ(handed(), done);  // the thread is gone: nothing more comes
}

// An item that hangs (a file system that does not answer): stop() gives up at its
// deadline and says so; the walk goes no further once the item returns, and the
// destructor joins it.
TEST_F(MusicLibraryQueueingThread, StopGivesUpAtItsDeadlineWhileAnItemHangs)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
    std::atomic<size_t> calls{0};
    bool ended = false;
    {
        MusicLibraryQueueing walk(
            m_target, 1000,
            [&](size_t i) {
                ++calls;
                if (i != 10)
                    return;
                std::unique_lock<std::mutex> lock(mutex);
                reached = true;
                changed.notify_all();
                changed.wait(lock, [&] { return released; });
            },
            nullptr, [&](size_t, size_t) { ended = true; });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return reached; }));
        }
        const auto asked = SteadyClock::now();
        EXPECT_FALSE(walk.stop(asked + 200ms));
        EXPECT_GE(SteadyClock::now() - asked, 200ms);
        EXPECT_FALSE(walk.ended());
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    EXPECT_EQ(calls.load(), 11u);
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(ended);
}

// The music library owns the walk: its own stop(deadline) ends it, and a library
// deleted during a walk joins it first (the walk adds to the library's queue).
TEST_F(MusicLibraryQueueingThread, TheLibraryOwnsAndStopsItsWalk)
{
    const size_t count = 100000;
    auto copy = entries(count);
    PreloadiTunes library;
    Download::setMusicLibraryHandoff(
        [&library](const wxString& path, StringHashMapType* metas) { library.add(path, metas, wxString()); });
    MusicLibraryQueueing& walk = library.queueAll(
        m_target, count, [copy](size_t i) { Download::handOverToMusicLibrary((*copy)[i]); }, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return walk.done() >= 10; }, 60s));
    const auto asked = SteadyClock::now();
    EXPECT_TRUE(library.stop(asked + 2s));
    EXPECT_LT(SteadyClock::now() - asked, 2s);
    EXPECT_TRUE(library.stop(SteadyClock::now()));  // nothing left to stop
    EXPECT_FALSE(library.empty());                  // what was queued stays queued

    // A second walk, still running when the library goes.
    auto library2 = std::make_unique<PreloadiTunes>();
    PreloadiTunes* held = library2.get();
    Download::setMusicLibraryHandoff(
        [held](const wxString& path, StringHashMapType* metas) { held->add(path, metas, wxString()); });
    MusicLibraryQueueing& second = library2->queueAll(
        m_target, count, [copy](size_t i) { Download::handOverToMusicLibrary((*copy)[i]); }, nullptr, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return second.done() >= 10; }, 60s));
    Download::setMusicLibraryHandoff(nullptr);
    library2.reset();
}

// The copy the GUI thread takes of 100,000 finished items with their tags, in one
// pass: measured (the walk itself runs elsewhere).
TEST_F(MusicLibraryQueueingThread, CopyOfAHundredThousandItemsIsQuick)
{
    StringHashMapType metas;
    for (const char* key : {"artist", "album", "title", "name", "year", "genre", "composer", "tracknumber"})
        metas[key] = wxString::Format("Valeur de %s", key);
    std::vector<std::unique_ptr<Download>> list;
    for (int i = 0; i < 100000; ++i)
        list.emplace_back(finishedDownload(i / 1000, i, Download::FINISHED, 1, &metas));
    timespec cpuStart{}, cpuEnd{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
    const auto start = SteadyClock::now();
    std::vector<Download::MusicLibraryEntry> copy(list.size());
    const bool optionOn = Singleton<Preferences>::inst()->add_iTunes;
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->musicLibraryEntry(copy[i], optionOn);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
    const long long cpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1000LL + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1000000;
    RecordProperty("copy_ms", static_cast<int>(took.count()));
    std::printf("copy of 100000 items: %lld ms (%lld ms of CPU)\n", static_cast<long long>(took.count()), cpuMs);
    EXPECT_EQ(copy.back().file, "99999_Piste.flac");
    ASSERT_TRUE(copy.back().metas);
    EXPECT_EQ(copy.back().metas->find("genre")->second, "Valeur de genre");
    // Far below what a person notices even under sanitizers on a loaded machine;
    // a Release build takes a few tens of milliseconds.
    EXPECT_LT(took.count(), 2000);
}

}  // namespace
