// Order intake: order files (compressed, plain, refused), store links fetched from
// a loopback server, the reading rules of the order text, duplicates, labels and
// the names that become folders and files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "app/DownloadsIniListener.h"
#include "download/Download.h"
#include "support/TestHttpServer.h"
#include "support/TestPki.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;

namespace {
const char* const kNoItemMain = "Votre commande est temporairement indisponible.";
const char* const kFetch404 =
    "Le lien sur lequel vous avez cliqué semble erroné. merci de réitérer votre téléchargement à partir du site Varlo.";
const char* const kFetchFailed =
    "La lecture de votre commande a échoué, merci de vérifier votre connexion Internet et réessayer.";

std::string order(const std::string& items, const std::string& commande = "numero=1\nnom=Ordre\ndate=1000\n")
{
    return "[commande]\n" + commande + "\n" + items;
}

// A zlib stream of the head, then count copies of the run, then the tail: a few
// kilobytes that expand to as much as asked, never held whole in memory.
std::string zlibOfRun(const std::string& head, const std::string& run, size_t count, const std::string& tail)
{
    z_stream z{};
    EXPECT_EQ(Z_OK, deflateInit(&z, Z_BEST_COMPRESSION));
    std::string out;
    char buffer[65536];
    const auto feed = [&](const std::string& text, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        z.avail_in = static_cast<uInt>(text.size());
        do
        {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof(buffer);
            deflate(&z, flush);
            out.append(buffer, sizeof(buffer) - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (size_t i = 0; i < count; ++i)
        feed(run, Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&z);
    return out;
}
}  // namespace

class OrderIntake : public DownloadListSandbox
{};

TEST_F(OrderIntake, CompressedAndPlainOrderFilesLoad)
{
    struct Case
    {
        std::string file;
        bool compressed;
    };
    const Case cases[] = {{"order-zlib.vlo", false}, {"order-gzip.vlo", false}, {"order.vlot", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        list.reset(new DownloadList(ui));
        Download* first = list->loadVlo(wxString::FromUTF8(dataFile("orders/" + c.file)), c.compressed);
        ASSERT_EQ(2u, list->downloads().size());
        const std::vector<Download*> d = items();
        EXPECT_EQ(d[0], first);
        EXPECT_EQ("01 La mauvaise réputation.mp3", utf8(d[0]->getName()));
        EXPECT_EQ("02 Le gorille.mp3", utf8(d[1]->getName()));
        EXPECT_EQ(5000u, d[0]->getSize());
        EXPECT_EQ(6000u, d[1]->getSize());
        EXPECT_EQ("Brassens_ Intégrale", utf8(d[0]->getOrderName()));
        EXPECT_EQ(4242u, d[1]->getOrderNumber());
        EXPECT_EQ(wxDateTime(wxLongLong(1300000000) * 1000), d[1]->getOrderDate());
        // Values an item section omits come from the one before.
        EXPECT_EQ("MP3 320k", utf8(d[1]->getFormat()));
        EXPECT_EQ("http://track.example.invalid/4242/1", utf8(d[1]->getTrackingUrl().BuildURI()));
        EXPECT_EQ("http://files.example.invalid/4242/2.mp3", utf8(d[1]->getUrl().BuildURI()));
        EXPECT_EQ(1, d[1]->getAddableItunesWindows());
        EXPECT_EQ(Download::WAITING, d[1]->getUserState());
        EXPECT_EQ("f-4242-2", utf8(d[1]->getFileId()));
        // One disc, one artist: both left out of the labels.
        EXPECT_EQ("01. La mauvaise réputation (mp3)", utf8(d[0]->getLabel()));
        EXPECT_EQ("02. Le gorille (mp3)", utf8(d[1]->getLabel()));
    }
    EXPECT_TRUE(ui.errors.empty());
    // Every order read is saved at once.
    EXPECT_NE(std::string::npos, readWholeFile(utf8(prefs().getDownloadsIniPath())).find("nom=02 Le gorille.mp3"));
}

TEST_F(OrderIntake, FetchedOrderIsReadCompressedWhateverItsName)
{
    const std::string temporary = path("tmp/DLT1234");
    fs::copy_file(dataFile("orders/order-gzip.vlo"), temporary);
    EXPECT_NE(nullptr, list->loadVlo(wxString::FromUTF8(temporary), true));
    EXPECT_EQ(2u, list->downloads().size());
}

TEST_F(OrderIntake, FilesThatAreNoOrderGiveNothingAndNoMessage)
{
    fs::copy_file(dataFile("orders/order.vlot"), path("order.txt"));
    const std::string cases[] = {dataFile("orders/uncompressed.vlo"), path("order.txt"), path("missing.vlot")};
    for (const std::string& file : cases)
    {
        SCOPED_TRACE(file);
        EXPECT_EQ(nullptr, list->loadVlo(wxString::FromUTF8(file), false));
    }
    EXPECT_TRUE(list->downloads().empty());
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_EQ(std::string::npos, logText().find(";2303;"));
}

// A path naming a FIFO (with or without an order's extension), a folder or a
// device is never opened for reading: the GUI thread would wait for a writer.
TEST_F(OrderIntake, PathsThatAreNoRegularFileNeverBlock)
{
    fs::create_directories(path("odd"));
    const std::string fifos[] = {path("odd/pipe.vlot"), path("odd/pipe.vlo"), path("odd/pipe")};
    for (const std::string& fifo : fifos)
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(path("odd/folder.vlot"));
    ::symlink("/dev/zero", path("odd/zero.vlo").c_str());
    ::symlink(fifos[0].c_str(), path("odd/link.vlot").c_str());
    const std::string cases[] = {
        fifos[0], fifos[1], fifos[2], path("odd/folder.vlot"), path("odd/zero.vlo"), path("odd/link.vlot")};
    for (const std::string& file : cases)
    {
        SCOPED_TRACE(file);
        std::packaged_task<Download*()> load([&] { return list->loadVlo(wxString::FromUTF8(file), false); });
        std::future<Download*> result = load.get_future();
        std::thread loader(std::move(load));
        const bool finished = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        if (!finished)
        {
            // Release the blocked open so that the test itself can end.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        loader.join();
        EXPECT_TRUE(finished);
        EXPECT_EQ(nullptr, result.get());
    }
    EXPECT_TRUE(list->downloads().empty());
}

TEST_F(OrderIntake, OrderWithoutItemIsReportedAndShown)
{
    const std::string cases[] = {
        order(""),
        // Every item section rejected.
        order("[a]\nnom=a.mp3\ntaille=x\n[b]\nnom=b.mp3\najoutable_iTunes_mac=3\n"),
    };
    for (const std::string& text : cases)
    {
        ui.errors.clear();
        EXPECT_EQ(nullptr, loadOrder("vide.vlot", text));
        ASSERT_EQ(1u, ui.errors.size());
        EXPECT_EQ(kNoItemMain, utf8(ui.errors[0].mainText));
        EXPECT_EQ("Veuillez contacter le support client.", utf8(ui.errors[0].secondText));
        EXPECT_EQ(prefs().getSupportUrl(), ui.errors[0].url);
        EXPECT_EQ("Erreur", ui.errors[0].title);
    }
    EXPECT_NE(std::string::npos, logText().find(";2303;vide.vlot;;;"));

    // Before the main window exists the failure is only logged.
    ui.alive = false;
    ui.errors.clear();
    EXPECT_EQ(nullptr, loadOrder("vide.vlot", order("")));
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(OrderIntake, MalformedValueRejectsOnlyItsSection)
{
    const std::string badValues[] = {
        "taille=12abc",
        "taille=",
        "taille=99999999999999999999",
        "taille_effectuee=1.5",
        "ajoutable_iTunes_mac=3",
        "ajoutable_iTunes_windows=-1",
        "user_state=x",
        "index_image=",
        "preparation_time=1e3",
        "commande_date=tomorrow",
        "commande_numero=12x",
    };
    for (const std::string& bad : badValues)
    {
        SCOPED_TRACE(bad);
        list.reset(new DownloadList(ui));
        // The rejected section's own values must not reach the next item either.
        Download* first =
            loadOrder("o.vlot", order("[a]\nnom=a.mp3\nfile_id=leak\nid=leak\nneed_preparation=1\nuser_state=3\n"
                                      "metas={\"title\" : \"x\", \"tracknumber\" : \"1\"}\n" +
                                      bad + "\n[b]\nnom=b.mp3\ntaille=20\n"));
        ASSERT_EQ(1u, list->downloads().size());
        EXPECT_EQ(first, list->downloads().front());
        EXPECT_EQ("b.mp3", utf8(first->getName()));
        EXPECT_EQ(20u, first->getSize());
        EXPECT_TRUE(first->getFileId().empty());
        EXPECT_TRUE(first->getId().empty());
        EXPECT_FALSE(first->needsPreparation());
        EXPECT_EQ(nullptr, first->getMetas());
        EXPECT_EQ(Download::WAITING, first->getUserState());
    }
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(OrderIntake, MetadataHoldingNulIsDroppedNotSavedCut)
{
    const std::string nul(1, '\0');
    Download* first = loadOrder(
        "o.vlot", order("[a]\nnom=a.mp3\nmetas={\"title\" : \"Ti" + nul + "tle\", \"tracknumber\" : \"1\"}\n"));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, first->getMetas());
    const std::string saved = readWholeFile(utf8(prefs().getDownloadsIniPath()));
    EXPECT_NE(std::string::npos, saved.find("nom=a.mp3"));
    EXPECT_EQ(std::string::npos, saved.find("metas="));
}

// Compressed bombs and oversized texts: past 16 MiB of text or a 1 MiB line the
// order is refused whole with the error of an order without items.
TEST_F(OrderIntake, OrderPastItsBoundsIsRefusedWhole)
{
    const std::string head = order("[a]\nnom=a.mp3\ntaille=10\n[b]\nnom=b.mp3\n");
    const std::string mib(1024 * 1024, 'x');
    struct Case
    {
        const char* name;
        std::string vlo;
    };
    const Case cases[] = {
        {"one 60 MiB line", zlibOfRun(head + "metas=", mib, 60, "\n[c]\nnom=c.mp3\n")},
        {"a line just past 1 MiB", zlibOfRun(head + "url=", mib, 1, "\n[c]\nnom=c.mp3\n")},
        {"17 MiB of short lines", zlibOfRun(head, "; comment of a line\n", 17 * 1024 * 1024 / 20, "[c]\nnom=c.mp3\n")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.vlo.size(), 100u * 1024);
        list.reset(new DownloadList(ui));
        ui.errors.clear();
        EXPECT_EQ(nullptr, list->loadVlo(wxString::FromUTF8(writeFile("orders/bomb.vlo", c.vlo)), false));
        EXPECT_TRUE(list->downloads().empty());
        ASSERT_EQ(1u, ui.errors.size());
        EXPECT_EQ(kNoItemMain, utf8(ui.errors[0].mainText));
    }
    EXPECT_NE(std::string::npos, logText().find(";2303;bomb.vlo;"));
}

TEST_F(OrderIntake, OrderWithinItsBoundsLoads)
{
    // A line just under 1 MiB, and a text just under 16 MiB made of lines of blanks.
    const std::string items = "[a]\nnom=a.mp3\nformat=" + std::string(1024 * 1024 - 7, 'f') + "\n[b]\nnom=b.mp3\n";
    const std::string blanks = std::string(1023, ' ') + "\n";
    const std::string vlo = zlibOfRun(order(items), blanks, 14 * 1024, "[c]\nnom=c.mp3\n");
    ASSERT_NE(nullptr, list->loadVlo(wxString::FromUTF8(writeFile("orders/big.vlo", vlo)), false));
    ASSERT_EQ(3u, list->downloads().size());
    EXPECT_EQ(1024u * 1024 - 7, list->downloads().front()->getFormat().length());
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(OrderIntake, MalformedOrderKeyStopsOnlyTheOrderSection)
{
    Download* first = loadOrder("o.vlot", order("[a]\nnom=a.mp3\n", "numero=x\nnom=Ignored\n"));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(0u, first->getOrderNumber());
    EXPECT_EQ("_", utf8(first->getOrderName()));  // never given: the name a reload would read
}

TEST_F(OrderIntake, NumbersAndStates)
{
    loadOrder("o.vlot", order("[a]\nnom=a.flac\ntaille=6000000000\ntaille_effectuee=7000000000\nuser_state=5\n"
                              "[b]\nnom=b.flac\ntaille=-5\ntaille_effectuee=-1\nuser_state=3\n"
                              "[c]\nnom=c.flac\ntaille=100\ntaille_effectuee=40\nuser_state=6\n"));
    const std::vector<Download*> d = items();
    ASSERT_EQ(3u, d.size());
    EXPECT_EQ(6000000000u, d[0]->getSize());
    EXPECT_EQ(6000000000u, d[0]->getDownloadedSize());  // lowered to the size
    EXPECT_EQ(0u, d[1]->getSize());
    EXPECT_EQ(0u, d[1]->getDownloadedSize());
    EXPECT_EQ(40u, d[2]->getDownloadedSize());
    // An order's items wait for their turn, whatever state the order names.
    for (const Download* item : d)
        EXPECT_EQ(Download::WAITING, item->getUserState());
}

TEST_F(OrderIntake, OrderTitleComesFromTheOrderMetadataForItsFirstItem)
{
    struct Case
    {
        std::string metas;
        std::string firstTitle;
    };
    const Case cases[] = {
        {R"({"artist" : "A", "title" : "T"})", "A - T"}, {R"({"title" : "T"})", "T"}, {R"({"artist" : "A"})", "Ordre"},
        {R"({"artist" : "A", "title" : )", "Ordre"},     {"not json", "Ordre"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.metas);
        list.reset(new DownloadList(ui));
        loadOrder("o.vlot", order("[a]\nnom=a.mp3\n[b]\nnom=b.mp3\n", "numero=1\nnom=Ordre\nmetas=" + c.metas + "\n"));
        const std::vector<Download*> d = items();
        ASSERT_EQ(2u, d.size());
        EXPECT_EQ(c.firstTitle, utf8(d[0]->getOrderTitle()));
        EXPECT_EQ("Ordre", utf8(d[1]->getOrderTitle()));
    }
}

TEST_F(OrderIntake, LabelsDropDiscAndArtistOnlyWhenTheWholeOrderSharesThem)
{
    struct Case
    {
        std::string name;
        std::vector<std::string> metas;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {"two discs, one artist",
         {R"({"medianumber" : "1", "tracknumber" : "1", "artist" : "A", "title" : "T1"})",
          R"({"medianumber" : "2", "tracknumber" : "1", "artist" : "A", "title" : "T2"})"},
         {"1/ 01. T1 (flac)", "2/ 01. T2 (flac)"}},
        {"one disc, two artists",
         {R"({"medianumber" : "1", "tracknumber" : "3", "artist" : "A", "title" : "T1"})",
          R"({"medianumber" : "1", "tracknumber" : "12", "artist" : "B", "title" : "T2"})"},
         {"03. A - T1 (flac)", "12. B - T2 (flac)"}},
        {"a single track",
         {R"({"medianumber" : "1", "tracknumber" : "7", "artist" : "A", "title" : "T"})"},
         {"07. T (flac)"}},
        {"no track number",
         {R"({"medianumber" : "1", "artist" : "A", "title" : "T1"})",
          R"({"medianumber" : "2", "tracknumber" : "1", "artist" : "A", "title" : "T2"})"},
         {"f0.flac", "01. T2 (flac)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.reset(new DownloadList(ui));
        std::string sections;
        for (size_t i = 0; i < c.metas.size(); ++i)
            sections += "[s" + std::to_string(i) + "]\nnom=f" + std::to_string(i) + ".flac\nmetas=" + c.metas[i] + "\n";
        loadOrder("o.vlot", order(sections));
        const std::vector<Download*> d = items();
        ASSERT_EQ(c.labels.size(), d.size());
        for (size_t i = 0; i < d.size(); ++i)
            EXPECT_EQ(c.labels[i], utf8(d[i]->getLabel()));
    }
}

TEST_F(OrderIntake, LaterOrderRefreshesAndRequeuesTheListedItem)
{
    const std::string first = "[a]\nnom=a.mp3\ntaille=10\nfile_id=f1\nurl=http://old.invalid/a\n";
    Download* a = loadOrder("o.vlot", order(first, "numero=1\nnom=O\ndate=2000\n"));
    ASSERT_NE(nullptr, a);
    a->setUserState(Download::FINISHED, wxString());

    struct Case
    {
        std::string date;
        bool refreshed;
    };
    const Case cases[] = {{"2000", false}, {"1500", false}, {"3000", true}, {"2500", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.date);
        ui.errors.clear();
        a->setUserState(Download::FINISHED, wxString());
        const std::string url = "http://new.invalid/" + c.date;
        Download* result = loadOrder("o.vlot", order("[a]\nnom=a.mp3\ntaille=10\nfile_id=f1\nurl=" + url + "\n",
                                                     "numero=1\nnom=O\ndate=" + c.date + "\n"));
        EXPECT_EQ(a, result);
        ASSERT_EQ(1u, list->downloads().size());
        EXPECT_TRUE(ui.errors.empty());  // a matched item counts: no "unavailable" dialog
        if (c.refreshed)
        {
            EXPECT_EQ(Download::WAITING, a->getUserState());
            EXPECT_EQ(url, utf8(a->getUrl().BuildURI()));
            EXPECT_EQ(wxDateTime(wxLongLong(3000) * 1000), a->getOrderDate());
        }
        else
            EXPECT_EQ(Download::FINISHED, a->getUserState());
    }
}

TEST_F(OrderIntake, DuplicateRules)
{
    struct Case
    {
        const char* name;
        std::string listed;
        std::string incoming;
        bool duplicate;
    };
    const Case cases[] = {
        {"same file id and name", "nom=a\nfile_id=f\ntaille=1\n", "nom=a\nfile_id=f\ntaille=2\n", true},
        {"same file id, other name", "nom=a\nfile_id=f\n", "nom=b\nfile_id=f\n", false},
        {"other file id, same name and size", "nom=a\nfile_id=f\ntaille=5\n", "nom=a\nfile_id=g\ntaille=5\n", false},
        {"same size and name in another order", "nom=a\ntaille=5\ncommande_nom=X\n",
         "nom=a\ntaille=5\ncommande_nom=Y\n", true},
        {"other size", "nom=a\ntaille=5\n", "nom=a\ntaille=6\n", false},
        {"no sizes, same name and order", "nom=a\ncommande_nom=X\n", "nom=a\ncommande_nom=X\n", true},
        {"no sizes, same name, other order", "nom=a\ncommande_nom=X\n", "nom=a\ncommande_nom=Y\n", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        list.reset(new DownloadList(ui));
        loadOrder("1.vlot", order("[x]\n" + c.listed));
        loadOrder("2.vlot", order("[x]\n" + c.incoming));
        EXPECT_EQ(c.duplicate ? 1u : 2u, list->downloads().size());
    }
}

TEST(OrderIntakeNames, ReplaceSpecialChars)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"a/b:c?.mp3", L"a_b_c_.mp3"},
        {L"\\*\"<>|x", L"_____|x"},
        {L"Été – live", L"Été – live"},
        {L"", L"_"},
        {L".", L"_"},
        {L"..", L"_"},
        {L"...", L"..."},
        {L"../..", L".._.."},
        {std::wstring(L"..\0x", 4), L".._x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wxString(c.second),
                  DownloadsIniListener::replaceSpecialChars(wxString(c.first.data(), c.first.size())));
}

TEST_F(OrderIntake, HostileNamesStayInsideTheDownloadFolder)
{
    list->loadVlo(wxString::FromUTF8(dataFile("orders/hostile.vlot")), false);
    ASSERT_EQ(7u, list->downloads().size());
    const fs::path folder = fs::canonical(utf8(prefs().getSaveFilePath()));
    for (Download* d : list->downloads())
    {
        const std::string file = utf8(prefs().getSaveFilePath(d->getOrderName(), d->getName()));
        SCOPED_TRACE(file);
        const fs::path normal = fs::path(file).lexically_normal();
        // download folder / order folder / file, both plain names.
        EXPECT_EQ(folder, fs::canonical(normal.parent_path().parent_path()));
        EXPECT_EQ(normal.filename().string(), utf8(d->getName()));
        for (const std::string& leaf : {utf8(d->getName()), utf8(d->getOrderName())})
        {
            EXPECT_NE(".", leaf);
            EXPECT_NE("..", leaf);
            EXPECT_FALSE(leaf.empty());
            EXPECT_EQ(std::string::npos, leaf.find('/'));
            EXPECT_EQ(std::string::npos, leaf.find('\0'));
        }
    }
    const std::vector<Download*> d = items();
    EXPECT_EQ("_", utf8(d[0]->getName()));
    EXPECT_EQ("_", utf8(d[0]->getOrderName()));
    EXPECT_EQ(".._.._etc_passwd", utf8(d[1]->getName()));
    EXPECT_EQ("a_b_c_.mp3", utf8(d[3]->getName()));
    EXPECT_EQ("C__Windows_System32", utf8(d[3]->getOrderName()));
}

TEST_F(OrderIntake, MissingNamesReadBackAsSaved)
{
    Download* first = loadOrder("o.vlot", "[commande]\nnumero=3\n[a]\ntaille=10\n");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("_", utf8(first->getName()));
    EXPECT_EQ("_", utf8(first->getOrderName()));
    const std::string saved = readWholeFile(utf8(prefs().getDownloadsIniPath()));

    list.reset(new DownloadList(ui));
    list->loadDownloads();
    list->saveDownloads();
    EXPECT_EQ(saved, readWholeFile(utf8(prefs().getDownloadsIniPath())));
}

// Store links, fetched from the loopback server.
class OrderIntakeLink : public DownloadListSandbox
{
protected:
    void SetUp() override
    {
        DownloadListSandbox::SetUp();
        prefs().debug = true;
        prefs().debug_vlo_url = wxString::FromUTF8(server.url("/get-vlo-file/%s/%s"));
        server.respond(TestHttpServer::Response::file(dataFile("orders/order-gzip.vlo")));
    }

    bool temporaryFilesLeft() const { return !fs::is_empty(path("tmp")); }

    TestHttpServer server;
};

TEST_F(OrderIntakeLink, LinkFetchesItsOrder)
{
    Download* first = fetchStoreLink(*list, "varlo:download:vlo:A:B");
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(2u, list->downloads().size());
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("/get-vlo-file/A/B", server.requests()[0].path);
    ASSERT_EQ(1u, ui.progressLabels.size());
    EXPECT_EQ("Lecture de votre commande, veuillez patienter...", utf8(ui.progressLabels[0]));
    EXPECT_EQ(0, ui.progressOpen);
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_FALSE(temporaryFilesLeft());
}

TEST_F(OrderIntakeLink, LinkPartsCannotChangeTheRequestedPath)
{
    ASSERT_NE(nullptr, fetchStoreLink(*list, wxString::FromUTF8("varlo:download:vlo:a b/../?x=1#f:é%2F&")));
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("/get-vlo-file/a%20b%2F..%2F%3Fx%3D1%23f/%C3%A9%252F%26", server.requests()[0].path);
}

TEST_F(OrderIntakeLink, MalformedLinksAreIgnoredSilently)
{
    const char* const links[] = {
        "varlo:download:vlo:A:",
        "varlo:download:vlo::B",
        "varlo:download:vlo:A:B:D",
        "varlo:download:vlo:A",
        "varlo:download:vlo:A::",
        "Varlo:download:vlo:A:B",
        "varlo:upload:vlo:A:B",
        "varlo:download:vlot:A:B",
        "varlo:",
        "http://127.0.0.1/get-vlo-file/A/B",
        // Dot segments would make the store resolve another path.
        "varlo:download:vlo:..:.",
        "varlo:download:vlo:A:..",
        "varlo:download:vlo:.:B",
    };
    for (const char* link : links)
    {
        SCOPED_TRACE(link);
        EXPECT_FALSE(list->executeVarloUri(link));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(ui.progressLabels.empty());
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(OrderIntakeLink, PartsMadeOfDotsButNotDotSegmentsAreFetched)
{
    ASSERT_NE(nullptr, fetchStoreLink(*list, "varlo:download:vlo:...:.a"));
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("/get-vlo-file/.../.a", server.requests()[0].path);
}

TEST_F(OrderIntakeLink, TrailingColonAfterTheSecondPartDoesNotCount)
{
    EXPECT_NE(nullptr, fetchStoreLink(*list, "varlo:download:vlo:A:B:"));
    ASSERT_EQ(1u, server.requests().size());
    EXPECT_EQ("/get-vlo-file/A/B", server.requests()[0].path);
}

TEST_F(OrderIntakeLink, FailedFetchShowsTheMessageOfItsCause)
{
    struct Case
    {
        int status;
        const char* text;
    };
    const Case cases[] = {{404, kFetch404}, {500, kFetchFailed}, {302, kFetchFailed}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        ui.errors.clear();
        server.respond(TestHttpServer::Response::text("nope", c.status));
        EXPECT_EQ(nullptr, fetchStoreLink(*list, "varlo:download:vlo:Lien:B"));
        ASSERT_EQ(1u, ui.errors.size());
        EXPECT_EQ(c.text, utf8(ui.errors[0].mainText));
        EXPECT_EQ("Si le problème persiste, veuillez contacter le support client.", utf8(ui.errors[0].secondText));
        EXPECT_EQ(prefs().getSupportUrl(), ui.errors[0].url);
        EXPECT_EQ("Erreur", ui.errors[0].title);
        EXPECT_EQ(0, ui.progressOpen);
    }
    EXPECT_TRUE(list->downloads().empty());
    EXPECT_NE(std::string::npos, logText().find(";2205;Lien;;;"));
    EXPECT_FALSE(temporaryFilesLeft());
}

TEST_F(OrderIntakeLink, UnreachableServerGivesTheConnectionMessage)
{
    server.stop();
    EXPECT_EQ(nullptr, fetchStoreLink(*list, "varlo:download:vlo:A:B"));
    ASSERT_EQ(1u, ui.errors.size());
    EXPECT_EQ(kFetchFailed, utf8(ui.errors[0].mainText));
    EXPECT_FALSE(temporaryFilesLeft());
}

// An https order address: fetched over TLS; a server the program cannot trust
// never gives the order, and the message names its certificate's problem (not
// the Internet connection).
TEST_F(OrderIntakeLink, OrderAddressOverHttps)
{
    TestHttpServer secure(testPki().valid);
    secure.respond(TestHttpServer::Response::file(dataFile("orders/order-gzip.vlo")));
    prefs().debug_vlo_url = wxString::FromUTF8(secure.url("/get-vlo-file/%s/%s"));
    ASSERT_NE(nullptr, fetchStoreLink(*list, "varlo:download:vlo:A:B"));
    EXPECT_EQ(2u, list->downloads().size());
    ASSERT_EQ(1u, secure.requests().size());
    EXPECT_EQ("/get-vlo-file/A/B", secure.requests()[0].path);
    EXPECT_TRUE(ui.errors.empty());

    struct Case
    {
        const char* name;
        TestPki::Identity identity;
        const char* problem;
        const char* line;
    };
    const Case cases[] = {
        {"unknown authority", testPki().untrusted, "certificat du serveur non reconnu",
         ";2113;127.0.0.1 (unable to get local issuer certificate);;;\n"},
        {"expired", testPki().expired, "certificat du serveur expiré",
         ";2116;127.0.0.1 (certificate has expired);;;\n"},
        {"another server's", testPki().wrongHost, "le certificat ne correspond pas au serveur",
         ";2114;127.0.0.1 (IP address mismatch);;;\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ui.errors.clear();
        TestHttpServer untrusted(c.identity);
        untrusted.respond(TestHttpServer::Response::file(dataFile("orders/order-gzip.vlo")));
        prefs().debug_vlo_url = wxString::FromUTF8(untrusted.url("/get-vlo-file/%s/%s"));
        EXPECT_EQ(nullptr, fetchStoreLink(*list, "varlo:download:vlo:C:D"));
        EXPECT_EQ(2u, list->downloads().size());
        ASSERT_EQ(1u, ui.errors.size());
        EXPECT_EQ("La lecture de votre commande a échoué (connexion sécurisée refusée : " + std::string(c.problem) +
                      ") : le serveur de commandes n'a pas prouvé son identité. Réessayez plus tard.",
                  utf8(ui.errors[0].mainText));
        EXPECT_EQ(utf8(ui.errors[0].mainText).find("connexion Internet"), std::string::npos);
        EXPECT_TRUE(untrusted.requests().empty());
        EXPECT_NE(std::string::npos, logText().find(c.line)) << logText();
        EXPECT_FALSE(temporaryFilesLeft());
    }
}

TEST_F(OrderIntakeLink, FetchedFileThatIsNoOrderIsDropped)
{
    server.respond(TestHttpServer::Response::text("[commande]\nnumero=1\n[a]\nnom=a.mp3\n"));
    EXPECT_EQ(nullptr, fetchStoreLink(*list, "varlo:download:vlo:A:B"));
    EXPECT_TRUE(list->downloads().empty());
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_FALSE(temporaryFilesLeft());
}
