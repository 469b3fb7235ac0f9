// The download item: states, stop and end rules, retry delays, labels and saving.
#include "download/Download.h"

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <wx/time.h>

#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/DownloadEvents.h"
#include "storage/IniWriter.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "support/DownloadTestAccess.h"
#include "support/EventQueue.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace {

struct ItemFields
{
    Download::UserState state = Download::PAUSED;
    uint64_t size = 5000;
    uint64_t downloaded = 0;
    const StringHashMapType* metas = nullptr;
    bool needPreparation = false;
    wxString id;
    int32_t preparationTime = -1;
    wxString name = "x.flac";
    wxString orderTitle;
    wxURI url = wxURI("http://files.invalid/x.flac");
    wxDateTime orderDate;
    int32_t addableItunesMac = 1;
    wxString fileId;
};

std::unique_ptr<Download> makeItem(const ItemFields& fields)
{
    return std::unique_ptr<Download>(new Download(
        42, "Order", fields.orderTitle, fields.name, fields.size, "flac", true, 2, fields.addableItunesMac, fields.url,
        wxURI("http://track.invalid/t"), wxURI("http://meta.invalid/m"), fields.orderDate, fields.downloaded,
        fields.state, fields.metas, fields.needPreparation, fields.id, fields.preparationTime, fields.fileId));
}

}  // namespace

class DownloadTest : public Sandbox
{
protected:
    void TearDown() override
    {
        setDownloadEventTarget(nullptr);
        Download::setMusicLibraryHandoff(nullptr);
        Singleton<DLPreparation>::destroy();
        Sandbox::TearDown();
    }

    Preferences& prefs() { return *Singleton<Preferences>::inst(); }

    // Known to the tracker: a finished counter for an id reads 1 only when the id is tracked.
    static bool tracked(const wxString& id)
    {
        DLPreparation* tracker = Singleton<DLPreparation>::inst();
        tracker->setDownloadStatus(id, 0);
        return tracker->isDownloadReady(id) == 1;
    }
};

TEST_F(DownloadTest, StoppedStatesAreTheFiveLastOnes)
{
    const std::vector<std::pair<Download::UserState, bool>> cases = {
        {Download::WAITING, false}, {Download::DOWNLOADING, false}, {Download::CANCELLED, true},
        {Download::PAUSED, true},   {Download::FINISHED, true},     {Download::SUSPENDED, true},
        {Download::FAILED, true}};
    for (const auto& c : cases)
        EXPECT_EQ(Download::userStateIsStopped(c.first), c.second) << c.first;
}

TEST_F(DownloadTest, ConstructionKeepsFieldsAndFallsBackToTheOrderName)
{
    ItemFields fields;
    fields.size = 6000000000ULL;
    fields.downloaded = 5000000000ULL;
    auto item = makeItem(fields);
    EXPECT_EQ(item->getOrderTitle(), "Order");
    EXPECT_EQ(item->getLabel(), "x.flac");
    EXPECT_EQ(item->getUserState(), Download::PAUSED);
    EXPECT_EQ(item->getProgressBarDenominator(), 6000000000ULL);
    EXPECT_EQ(item->getProgressBarNumerator(), 5000000000ULL);
    EXPECT_EQ(item->getRetriesLeft(), 3);

    fields.orderTitle = "Le titre";
    EXPECT_EQ(makeItem(fields)->getOrderTitle(), "Le titre");
}

TEST_F(DownloadTest, QueueResetsRetriesExceptWhileDownloading)
{
    auto item = makeItem(ItemFields());
    EXPECT_TRUE(item->useRetry());
    EXPECT_TRUE(item->useRetry());
    EXPECT_EQ(item->getRetriesLeft(), 1);
    item->setUserState(Download::SUSPENDED, "raison");
    item->queue();
    EXPECT_EQ(item->getUserState(), Download::WAITING);
    EXPECT_EQ(item->getStateMessage(), "");
    EXPECT_EQ(item->getRetriesLeft(), 3);

    item->useRetry();
    item->setUserState(Download::DOWNLOADING, "");
    item->queue();
    EXPECT_EQ(item->getUserState(), Download::DOWNLOADING);
    EXPECT_EQ(item->getRetriesLeft(), 2);

    EXPECT_TRUE(item->useRetry());
    EXPECT_TRUE(item->useRetry());
    EXPECT_FALSE(item->useRetry());
    EXPECT_EQ(item->getRetriesLeft(), 0);
}

TEST_F(DownloadTest, StopChangesOnlyStatesThatAreNotStopped)
{
    ItemFields fields;
    fields.state = Download::FINISHED;
    auto finished = makeItem(fields);
    finished->stop(Download::PAUSED);
    EXPECT_EQ(finished->getUserState(), Download::FINISHED);

    fields.state = Download::WAITING;
    auto waiting = makeItem(fields);
    waiting->stop(Download::PAUSED);
    EXPECT_EQ(waiting->getUserState(), Download::PAUSED);

    fields.state = Download::SUSPENDED;
    auto suspended = makeItem(fields);
    suspended->setUserState(Download::SUSPENDED, "connexion au serveur rompue");
    suspended->stop(Download::CANCELLED);
    EXPECT_EQ(suspended->getUserState(), Download::SUSPENDED);
    EXPECT_EQ(suspended->getStateMessage(), "connexion au serveur rompue");
}

TEST_F(DownloadTest, EndAfterAWorkerWithAllBytesFinishesEvenWhenAskedToSuspend)
{
    TestHttpServer server;
    server.respond(TestHttpServer::Response::generatedBody(5000));
    prefs().setSaveFilePath(wxPath("music"));
    writeFile("music/Order/x.flac", TestHttpServer::pattern(0, 5000));
    EventQueue events;
    setDownloadEventTarget(&events);

    ItemFields fields;
    fields.state = Download::WAITING;
    fields.url = wxURI(wxString::FromUTF8(server.url("/x.flac")));
    auto item = makeItem(fields);
    item->begin();
    EXPECT_TRUE(item->isThreadRunning());
    ASSERT_NE(events.waitFor(EVENT_THREAD_STOPPED, 20000), nullptr);
    item->setUserState(Download::SUSPENDED, "");
    item->end(Download::SUSPENDED);
    EXPECT_FALSE(item->isThreadRunning());
    EXPECT_EQ(item->getUserState(), Download::FINISHED);
}

TEST_F(DownloadTest, RetryDelayDoublesFromTheStartOfTheFailedTry)
{
    auto item = makeItem(ItemFields());
    const int64_t expected[] = {9100, 19100, 39100, 79100};
    for (int tryIndex = 0; tryIndex < 4; ++tryIndex)
    {
        EXPECT_EQ(item->getTryIndex(), tryIndex);
        DownloadTestAccess::setLastTryStart(*item, DownloadTestAccess::now());
        const int64_t left = item->getTimeBeforeRetry();
        EXPECT_LE(left, expected[tryIndex]);
        EXPECT_GT(left, expected[tryIndex] - 1000);
        // A try that started longer ago than the delay is retried at once.
        DownloadTestAccess::setLastTryStart(*item, DownloadTestAccess::now() - expected[tryIndex] - 1);
        EXPECT_EQ(item->getTimeBeforeRetry(), 0);
        item->useRetry();
    }
}

TEST_F(DownloadTest, EnteringDownloadingStartsTheRetryClock)
{
    auto item = makeItem(ItemFields());
    // Created long ago (try start 0): no delay left.
    EXPECT_EQ(item->getTimeBeforeRetry(), 0);
    item->setUserState(Download::DOWNLOADING, "");
    EXPECT_GT(item->getTimeBeforeRetry(), 8000);
}

TEST_F(DownloadTest, RetryDelayOfLateTriesIsCappedInsteadOfOverflowing)
{
    prefs().nb_retries = 40;
    auto item = makeItem(ItemFields());
    for (int i = 0; i < 25; ++i)
        item->useRetry();
    EXPECT_EQ(item->getTryIndex(), 25);
    DownloadTestAccess::setLastTryStart(*item, DownloadTestAccess::now());
    const int64_t left = item->getTimeBeforeRetry();
    EXPECT_LE(left, 2147483647);
    EXPECT_GT(left, 2147483647 - 1000);
}

TEST_F(DownloadTest, TryIndexIsNeverNegative)
{
    auto item = makeItem(ItemFields());
    item->useRetry();
    prefs().nb_retries = 1;  // lowered below the retries still left
    EXPECT_EQ(item->getTryIndex(), 0);
}

TEST_F(DownloadTest, ProgressBarUsesTheErrorColourForSuspendedAndFailedOnly)
{
    auto item = makeItem(ItemFields());
    for (Download::UserState state : {Download::WAITING, Download::DOWNLOADING, Download::CANCELLED, Download::PAUSED,
                                      Download::FINISHED, Download::SUSPENDED, Download::FAILED})
    {
        item->setUserState(state, "");
        EXPECT_EQ(item->getProgressBarColorIndex(), state == Download::SUSPENDED || state == Download::FAILED ? 1 : 0)
            << state;
    }
}

TEST_F(DownloadTest, LabelFollowsMetadataAndFlags)
{
    struct Case
    {
        const char* media;
        const char* track;
        const char* artist;
        const char* opus;
        const char* title;
        const char* file;
        bool singleMedium;
        bool singleArtist;
        const char* label;
    };
    const Case cases[] = {
        {"1", "3", "A", "O", "T", "x.flac", false, false, "1/ 03. A - O - T (flac)"},
        {"1", "7", "", "Intro", "Intro", "07.mp3", true, false, "07. Intro (mp3)"},
        {"2", "11", "A", "", "T", "y.mp3", false, true, "2/ 11. T (mp3)"},
        {"1", "123", "A", "", "T", "noext", true, false, "123. A - T (noext)"},
        {"1", "3", "A", "O", "", "x.flac", false, false, "x.flac"},
        {"1", "", "A", "O", "T", "x.flac", false, false, "x.flac"},
    };
    for (const Case& c : cases)
    {
        StringHashMapType metas;
        metas["medianumber"] = c.media;
        metas["tracknumber"] = c.track;
        metas["artist"] = c.artist;
        metas["opus"] = c.opus;
        metas["title"] = c.title;
        ItemFields fields;
        fields.metas = &metas;
        fields.name = c.file;
        auto item = makeItem(fields);
        item->updateLabel(c.singleMedium, c.singleArtist);
        EXPECT_EQ(item->getLabel(), c.label);
    }
}

TEST_F(DownloadTest, PreparedItemIsTrackedOnlyWhileWaiting)
{
    ItemFields fields;
    fields.needPreparation = true;
    fields.state = Download::WAITING;
    fields.id = "w1";
    auto waiting = makeItem(fields);
    EXPECT_TRUE(tracked("w1"));
    waiting->setUserState(Download::DOWNLOADING, "");
    EXPECT_FALSE(tracked("w1"));

    fields.state = Download::PAUSED;
    fields.id = "p1";
    auto paused = makeItem(fields);
    EXPECT_FALSE(tracked("p1"));
    paused->queue();
    EXPECT_TRUE(tracked("p1"));
    paused.reset();  // deleted while waiting: unregistered
    EXPECT_FALSE(tracked("p1"));
}

TEST_F(DownloadTest, StoredPreparationTimeFeedsTheTracker)
{
    ItemFields fields;
    fields.needPreparation = true;
    fields.state = Download::WAITING;
    fields.id = "ready";
    fields.preparationTime = 0;
    auto item = makeItem(fields);
    EXPECT_EQ(item->isPendingOver(), 1);
    EXPECT_EQ(item->getPendingPercentage(), 100);

    fields.id = "later";
    fields.preparationTime = 60000;
    auto later = makeItem(fields);
    EXPECT_EQ(later->isPendingOver(), 0);

    ItemFields plain;
    auto notPrepared = makeItem(plain);
    EXPECT_EQ(notPrepared->isPendingOver(), 1);
    EXPECT_EQ(notPrepared->getPendingPercentage(), 100);
}

TEST_F(DownloadTest, FinishedFileGoesToTheMusicLibraryWhenAllowed)
{
    prefs().setSaveFilePath(wxPath("music"));
    std::vector<wxString> handed;
    Download::setMusicLibraryHandoff([&handed](const wxString& path, StringHashMapType* metas) {
        handed.push_back(path);
        EXPECT_NE(metas, nullptr);
        EXPECT_EQ((*metas)["title"], "T");
        delete metas;
    });
    StringHashMapType metas;
    metas["title"] = "T";

    struct Case
    {
        Download::UserState state;
        int32_t addable;
        bool preference;
        bool handed;
    };
    const Case cases[] = {{Download::FINISHED, 1, true, true},
                          {Download::FINISHED, 2, true, true},
                          {Download::FINISHED, 0, true, false},
                          {Download::FINISHED, 1, false, false},
                          {Download::PAUSED, 1, true, false}};
    for (const Case& c : cases)
    {
        handed.clear();
        prefs().add_iTunes = c.preference;
        ItemFields fields;
        fields.state = c.state;
        fields.addableItunesMac = c.addable;
        fields.metas = &metas;
        auto item = makeItem(fields);
        EXPECT_FALSE(item->addToiTunes());
        ASSERT_EQ(handed.size(), c.handed ? 1u : 0u);
        if (c.handed)
        {
            EXPECT_EQ(handed[0], wxPath("music/Order/x.flac"));
        }
    }
}

TEST_F(DownloadTest, PostedEventsCarry64BitCountsAndAreDroppedWithoutTarget)
{
    auto item = makeItem(ItemFields());
    item->postMessage(EVENT_THREAD_DOWNLOADING, 1, 2);  // no target yet: dropped

    EventQueue events;
    setDownloadEventTarget(&events);
    item->postMessage(EVENT_THREAD_DOWNLOADING, 5000000000LL, 6000000000LL);
    std::unique_ptr<DownloadEvent> event = events.waitFor(EVENT_THREAD_DOWNLOADING, 30000);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->getDownload(), item.get());
    EXPECT_EQ(event->GetId(), 0);
    EXPECT_EQ(event->getValue(), 5000000000LL);
    EXPECT_EQ(event->getExtra(), 6000000000LL);
    EXPECT_EQ(events.waitFor(EVENT_THREAD_DOWNLOADING, 50), nullptr);
}

TEST_F(DownloadTest, SavedSectionHasItsKeysInOrderAndOnlyWhenSet)
{
    StringHashMapType metas;
    metas["title"] = "T";
    ItemFields full;
    full.size = 6000000000ULL;
    full.downloaded = 1000;
    full.metas = &metas;
    full.needPreparation = true;
    full.id = "p9";
    full.fileId = "f9";
    full.orderDate = wxDateTime(wxLongLong(1700000000000LL));
    ItemFields minimal;
    minimal.size = 0;

    struct Case
    {
        const ItemFields* fields;
        Download::UserState saved;
        const char* text;
    };
    const Case cases[] = {
        {&full, Download::SUSPENDED,
         "[3]\ncommande_numero=42\ncommande_nom=Order\ncommande_date=1700000000\nnom=x.flac\ntaille=6000000000\n"
         "format=flac\najoutable_wmp_windows=1\najoutable_iTunes_windows=2\najoutable_iTunes_mac=1\n"
         "url=http://files.invalid/x.flac\nurl_suivi=http://track.invalid/t\nurl_metadonnees=http://meta.invalid/m\n"
         "metas={\"title\" : \"T\"}\ntaille_effectuee=1000\nuser_state=5\nid=p9\nneed_preparation=1\nfile_id=f9\n"},
        {&minimal, Download::CANCELLED,
         "[3]\ncommande_numero=42\ncommande_nom=Order\nnom=x.flac\nformat=flac\najoutable_wmp_windows=1\n"
         "ajoutable_iTunes_windows=2\najoutable_iTunes_mac=1\nurl=http://files.invalid/x.flac\n"
         "url_suivi=http://track.invalid/t\nurl_metadonnees=http://meta.invalid/m\ntaille_effectuee=0\n"
         "user_state=2\n"},
    };
    for (const Case& c : cases)
    {
        auto item = makeItem(*c.fields);
        std::string written;
        IniWriter writer(written);
        item->saveToIni(writer, c.saved, 3);
        EXPECT_EQ(written, c.text);
    }
}

TEST_F(DownloadTest, OrderDatesOutsideTheStoredRangeAreSavedAsMinusOne)
{
    for (const wxDateTime& date : {wxDateTime(1, wxDateTime::Jan, 1960), wxDateTime(1, wxDateTime::Jan, 2100)})
    {
        ItemFields fields;
        fields.orderDate = date;
        auto item = makeItem(fields);
        std::string written;
        IniWriter writer(written);
        item->saveToIni(writer, Download::PAUSED, 0);
        EXPECT_NE(written.find("\ncommande_date=-1\n"), std::string::npos) << written;
    }
}
