// A list written to Downloads.ini and read back gives the same items with the
// same fields: names never given, dates never given, states an order names,
// saved items that look alike, and every fixture the readers accept.

#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "download/Download.h"
#include "storage/JsonMap.h"
#include "DownloadListFixture.h"

namespace fs = boost::filesystem;

class ListRoundTrip : public DownloadListSandbox
{
protected:
    std::string iniPath() const { return utf8(prefs().getDownloadsIniPath()); }

    // Everything an item keeps, as one text per item. The order title is not
    // among the saved keys: after a reload the order name stands for it.
    static std::vector<std::string> describe(const std::list<Download*>& downloads)
    {
        std::vector<std::string> result;
        for (const Download* d : downloads)
        {
            wxString metas;
            if (d->getMetas())
                ConvertHashmapToJson(*d->getMetas(), metas);
            const wxString date = d->getOrderDate().IsValid()
                                      ? wxString::Format("%lld", d->getOrderDate().GetValue().GetValue())
                                      : "none";
            result.push_back(utf8(wxString::Format(
                "%u|%s|%s|%llu|%llu|%s|%d|%d|%d|%s|%s|%s|%s|%d|%s|%d|%s|%s|%s|%s", d->getOrderNumber(),
                d->getOrderName(), d->getName(), static_cast<unsigned long long>(d->getSize()),
                static_cast<unsigned long long>(d->getDownloadedSize()), d->getFormat(),
                static_cast<int>(d->getAddableWmpWindows()), d->getAddableItunesWindows(), d->getAddableItunesMac(),
                d->getUrl().BuildURI(), d->getTrackingUrl().BuildURI(), d->getMetadataUrl().BuildURI(), date,
                static_cast<int>(d->getUserState()), metas, static_cast<int>(d->needsPreparation()), d->getId(),
                d->getFileId(), d->getLabel(), wxString::FromAscii(d->getResumeValidator().c_str()))));
        }
        return result;
    }

    // Saves the list, reads the file into a fresh list, and checks that the
    // items and a second save are the same.
    void expectRoundTrip()
    {
        const std::vector<std::string> before = describe(list->downloads());
        list->saveDownloads();
        const std::string saved = readWholeFile(iniPath());

        list.reset(new DownloadList(ui));
        ui.list = list.get();
        list->loadDownloads();
        EXPECT_EQ(before, describe(list->downloads()));
        list->saveDownloads();
        EXPECT_EQ(saved, readWholeFile(iniPath()));
    }
};

TEST_F(ListRoundTrip, EveryFixtureReadsBackAsSaved)
{
    const std::vector<std::string> fixtures{"orders/Downloads.ini", "orders/order.vlot", "orders/order-gzip.vlo",
                                            "orders/order-zlib.vlo", "orders/hostile.vlot"};
    for (const std::string& fixture : fixtures)
    {
        SCOPED_TRACE(fixture);
        list.reset(new DownloadList(ui));
        ui.list = list.get();
        fs::remove(iniPath());
        if (fixture == "orders/Downloads.ini")
        {
            fs::copy_file(dataFile(fixture), iniPath());
            list->loadDownloads();
        }
        else
            list->loadVlo(wxString::FromUTF8(dataFile(fixture)), false);
        ASSERT_FALSE(list->downloads().empty());
        expectRoundTrip();
    }
}

TEST_F(ListRoundTrip, NamesNeverGivenAreUnderscoresFromTheStart)
{
    // Before: the first item kept empty names, was saved "nom=" and read back "_",
    // and then the two items merged into one at the next start.
    loadOrder("o.vlot", "[a]\ntaille=11\n[b]\nnom=.\ncommande_nom=.\n");
    const std::vector<Download*> d = items();
    ASSERT_EQ(1u, d.size());
    EXPECT_EQ("_", utf8(d[0]->getName()));
    EXPECT_EQ("_", utf8(d[0]->getOrderName()));
    expectRoundTrip();
    EXPECT_EQ(1u, list->downloads().size());
}

TEST_F(ListRoundTrip, ItemWithoutDateReadsBackWithoutDate)
{
    loadOrder("1.vlot", "[commande]\nnumero=1\nnom=Un\ndate=5000\n[a]\nnom=a.mp3\n");
    loadOrder("2.vlot", "[commande]\nnumero=2\nnom=Deux\n[b]\nnom=b.mp3\n");
    std::vector<Download*> d = items();
    ASSERT_EQ(2u, d.size());
    ASSERT_TRUE(d[0]->getOrderDate().IsValid());
    ASSERT_FALSE(d[1]->getOrderDate().IsValid());
    expectRoundTrip();
    d = items();
    ASSERT_EQ(2u, d.size());
    EXPECT_FALSE(d[1]->getOrderDate().IsValid());

    // So a later order still refreshes it after the restart.
    d[1]->setUserState(Download::FINISHED, wxString());
    loadOrder("3.vlot", "[commande]\nnumero=2\nnom=Deux\ndate=100\n[b]\nnom=b.mp3\nurl=http://new.invalid/b\n");
    EXPECT_EQ(Download::WAITING, d[1]->getUserState());
    EXPECT_EQ("http://new.invalid/b", utf8(d[1]->getUrl().BuildURI()));
}

TEST_F(ListRoundTrip, DateOfTheOrderSectionCarriesOverButNotAnItemsOwn)
{
    loadOrder("o.vlot", "[commande]\nnumero=1\ndate=1000\n[a]\nnom=a\n[b]\nnom=b\ncommande_date=2000\n[c]\nnom=c\n");
    const std::vector<Download*> d = items();
    ASSERT_EQ(3u, d.size());
    EXPECT_EQ(wxDateTime(wxLongLong(1000) * 1000), d[0]->getOrderDate());
    EXPECT_EQ(wxDateTime(wxLongLong(2000) * 1000), d[1]->getOrderDate());
    EXPECT_EQ(wxDateTime(wxLongLong(1000) * 1000), d[2]->getOrderDate());
}

TEST_F(ListRoundTrip, OrderItemsStartWaitingWhateverStateTheOrderNames)
{
    // Before: four items named DOWNLOADING with no worker; with three at once the
    // fourth never started.
    prefs().number_downloads = 3;
    loadOrder("o.vlot", "[commande]\nnumero=1\n[a]\nnom=a\nuser_state=1\n[b]\nnom=b\nuser_state=1\n"
                        "[c]\nnom=c\nuser_state=1\n[d]\nnom=d\nuser_state=4\n[e]\nnom=e\nuser_state=x\n");
    const std::vector<Download*> d = items();
    ASSERT_EQ(4u, d.size());  // a state that does not parse still rejects its section
    for (const Download* item : d)
        EXPECT_EQ(Download::WAITING, item->getUserState()) << utf8(item->getName());
}

TEST_F(ListRoundTrip, SavedItemsAreNeverMergedWithEachOther)
{
    // A single and an album that both hold "01 Titre.flac": two items at intake
    // (no sizes yet); once the sizes are known they look alike by the size rule.
    const std::string ini = "[0]\ncommande_numero=1\ncommande_nom=Single\nnom=01 Titre.flac\ntaille=500\n"
                            "url=http://a.invalid/single\ntaille_effectuee=0\nuser_state=3\n"
                            "[1]\ncommande_numero=2\ncommande_nom=Album\nnom=01 Titre.flac\ntaille=500\n"
                            "url=http://a.invalid/album\ntaille_effectuee=0\nuser_state=3\n";
    const std::string relative = iniPath().substr(m_root.size() + 1);
    writeFile(relative, ini);
    list->loadDownloads();
    const std::vector<Download*> d = items();
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ("http://a.invalid/single", utf8(d[0]->getUrl().BuildURI()));
    EXPECT_EQ("http://a.invalid/album", utf8(d[1]->getUrl().BuildURI()));

    // An incoming order is still matched against the list.
    loadOrder("o.vlot", "[commande]\nnumero=2\nnom=Album\n[x]\nnom=01 Titre.flac\ntaille=500\n");
    EXPECT_EQ(2u, list->downloads().size());
}

// The validator a part file was started with is kept beside its item; a list
// saved before the key existed loads with none, and an order cannot set one.
TEST_F(ListRoundTrip, ResumeValidatorIsKeptBesideItsItem)
{
    const std::string ini = "[0]\ncommande_numero=1\ncommande_nom=Album\nnom=a.flac\ntaille=5000\n"
                            "url=http://a.invalid/a\ntaille_effectuee=2000\nuser_state=3\n"
                            "validateur=\"v1-=;x\"\n"
                            "[1]\ncommande_numero=1\ncommande_nom=Album\nnom=b.flac\ntaille=5000\n"
                            "url=http://a.invalid/b\ntaille_effectuee=2000\nuser_state=3\n"
                            "validateur=Tue, 15 Dec 2026 10:00:00 GMT\n"
                            "[2]\ncommande_numero=1\ncommande_nom=Album\nnom=c.flac\ntaille=5000\n"
                            "url=http://a.invalid/c\ntaille_effectuee=2000\nuser_state=3\n";
    writeFile(iniPath().substr(m_root.size() + 1), ini);
    list->loadDownloads();
    std::vector<Download*> d = items();
    ASSERT_EQ(3u, d.size());
    EXPECT_EQ("\"v1-=;x\"", d[0]->getResumeValidator());
    EXPECT_EQ("Tue, 15 Dec 2026 10:00:00 GMT", d[1]->getResumeValidator());
    EXPECT_EQ("", d[2]->getResumeValidator());
    expectRoundTrip();
    EXPECT_NE(readWholeFile(iniPath()).find("\nvalidateur=\"v1-=;x\"\n"), std::string::npos);

    loadOrder("o.vlot", "[commande]\nnumero=2\nnom=Autre\n[x]\nnom=x.flac\nvalidateur=\"forged\"\n");
    d = items();
    ASSERT_EQ(4u, d.size());
    EXPECT_EQ("", d[3]->getResumeValidator());
}

// The ranges of a part file fetched over several connections are kept beside
// their item as saved; a list without the key loads with none, an order cannot
// set them, and the saved list carries them back.
TEST_F(ListRoundTrip, RangesOnDiskAreKeptBesideTheirItem)
{
    const std::string ini = "[0]\ncommande_numero=1\ncommande_nom=Album\nnom=a.flac\ntaille=20000000\n"
                            "url=http://a.invalid/a\ntaille_effectuee=3000000\nuser_state=3\n"
                            "validateur=\"v1\"\nplages=0-1000000,5000000-7000000\n"
                            "[1]\ncommande_numero=1\ncommande_nom=Album\nnom=b.flac\ntaille=5000\n"
                            "url=http://a.invalid/b\ntaille_effectuee=2000\nuser_state=3\n";
    writeFile(iniPath().substr(m_root.size() + 1), ini);
    list->loadDownloads();
    std::vector<Download*> d = items();
    ASSERT_EQ(2u, d.size());
    EXPECT_EQ("0-1000000,5000000-7000000", d[0]->getRanges());
    EXPECT_EQ("", d[1]->getRanges());
    expectRoundTrip();
    const std::string saved = readWholeFile(iniPath());
    EXPECT_NE(saved.find("\nplages=0-1000000,5000000-7000000\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("plages=", saved.find("[1]")), std::string::npos) << saved;

    loadOrder("o.vlot", "[commande]\nnumero=2\nnom=Autre\n[x]\nnom=x.flac\nplages=0-10\n");
    d = items();
    ASSERT_EQ(3u, d.size());
    EXPECT_EQ("", d[2]->getRanges());
}
