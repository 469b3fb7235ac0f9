// The main window with a realistic list, and the dialogs. When VARLO_SHOTS_DIR
// names a folder, the windows are saved there as PNG pictures (main-window.png,
// options.png, proxy.png, error.png, itunes-progress.png, about.png, reset-question.png)
// to be looked at. Under a
// bare Xvfb the windows have no title bar; a window manager on the display (for
// example openbox) adds it.
#include <cstdlib>

#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/utils.h>

#include "WindowTestEnv.h"
#include "support/DownloadTestAccess.h"
#include "support/TestHttpServer.h"
#include "ui/DialogAbout.h"
#include "ui/DialogError.h"
#include "ui/DialogOptions.h"
#include "ui/DialogProgressITunes.h"
#include "ui/DialogProxy.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

using namespace window_test;

namespace {

void save(wxWindow& window, const char* name)
{
    const char* folder = getenv("VARLO_SHOTS_DIR");
    if (!folder)
        return;
    window.Raise();
    window.Update();
    pump(1500);
    // The X server's picture of the screen, cut to the window (ImageMagick).
    const wxRect rect = window.GetScreenRect();
    const wxString command = wxString::Format("import -window root -crop %dx%d+%d+%d +repage %s/%s", rect.width,
                                              rect.height, rect.x, rect.y, folder, name);
    EXPECT_EQ(wxExecute(command, wxEXEC_SYNC), 0) << command;
}

const char* const kPage =
    "<!DOCTYPE html><html lang='fr'><head><meta charset='utf-8'><style>"
    "body{margin:0;font:12px sans-serif;color:#2b2b33}header{background:#6a3196;color:#fff;padding:10px}"
    ".cover{margin:10px auto;width:150px;height:150px;background:linear-gradient(135deg,#f3d36b,#c0392b);"
    "display:flex;align-items:center;justify-content:center;color:#fff;font-size:22px;font-weight:bold}"
    "p{padding:0 10px}</style></head><body><header><b>varlo</b> · Chanson</header>"
    "<div class='cover'>Brel</div><p><b>Jacques Brel</b><br>Ces gens-l&agrave; (1966)</p>"
    "<p>10 titres · FLAC 16 bits / 44,1 kHz</p><p>Achet&eacute; le 15 d&eacute;cembre</p></body></html>";

TEST(ScreenshotTest, MainWindowAndDialogs)
{
    // A store page runs JavaScript in the web view, whose engine in the sanitized
    // build trips the vptr check on its own shared pointers: only on request.
    if (!getenv("VARLO_SHOTS_DIR"))
        GTEST_SKIP() << "set VARLO_SHOTS_DIR to take the pictures";
    TestHttpServer server;
    server.setHandler([](const TestHttpServer::Request&) {
        TestHttpServer::Response response = TestHttpServer::Response::text(kPage);
        response.headers.push_back({"Content-Type", "text/html; charset=utf-8"});
        return response;
    });
    const std::string page = server.url("/album/brel");
    const uint64_t mb = 1024 * 1024;

    // Four orders: one folded, two downloading (one file still being prepared by the
    // store), one with every stopped state.
    addDownload({10, "Barbara – L'Aigle noir", "01 L'Aigle noir.flac", 31 * mb, 31 * mb, Download::FINISHED});
    addDownload({10, "Barbara – L'Aigle noir", "02 Göttingen.flac", 28 * mb, 28 * mb, Download::FINISHED});
    addDownload(
        {11, "Jacques Brel – Ces gens-là", "01 Ces gens-là.flac", 42 * mb, 42 * mb, Download::FINISHED, page.c_str()});
    Download* brel2 = addDownload(
        {11, "Jacques Brel – Ces gens-là", "02 Jef.flac", 37 * mb, 24 * mb, Download::DOWNLOADING, page.c_str()});
    addDownload(
        {11, "Jacques Brel – Ces gens-là", "03 Mathilde.flac", 29 * mb, 7 * mb, Download::DOWNLOADING, page.c_str()});
    addDownload({11, "Jacques Brel – Ces gens-là", "04 Fernand.flac", 33 * mb, 0, Download::WAITING, page.c_str()});
    // Still prepared by the store: no size yet, a percentage that grows (10 s to go).
    addDownload({11, "Jacques Brel – Ces gens-là", "05 Les Bourgeois.flac", 0, 0, Download::WAITING, page.c_str(),
                 "prep-bourgeois", 10000});
    Download* retry =
        addDownload({12, "Miles Davis – Kind of Blue", "01 So What.flac", 61 * mb, 38 * mb, Download::SUSPENDED});
    retry->setUserState(Download::SUSPENDED, "le serveur ne répond plus");
    DownloadTestAccess::setLastTryStart(*retry, DownloadTestAccess::now() - 3000);
    Download* full = addDownload(
        {12, "Miles Davis – Kind of Blue", "02 Freddie Freeloader.flac", 66 * mb, 12 * mb, Download::PAUSED});
    full->setUserState(Download::PAUSED, wxString::FromUTF8("disque plein"));
    addDownload({12, "Miles Davis – Kind of Blue", "03 Blue in Green.flac", 38 * mb, 38 * mb, Download::FINISHED});
    Download* failed =
        addDownload({12, "Miles Davis – Kind of Blue", "04 All Blues.flac", 5200 * mb, 0, Download::FAILED});
    failed->setUserState(Download::FAILED, wxString::FromUTF8("lien expiré"));
    addDownload({12, "Miles Davis – Kind of Blue", "05 Flamenco Sketches.flac", 52 * mb, 20 * mb, Download::PAUSED});
    addDownload({12, "Miles Davis – Kind of Blue", "Livret.pdf", 3 * mb, 3 * mb / 2, Download::CANCELLED});
    addDownload({13, "Daft Punk – Random Access Memories (24 bits)", "01 Give Life Back to Music.flac", 4700 * mb,
                 4100 * mb, Download::DOWNLOADING});
    addDownload({13, "Daft Punk – Random Access Memories (24 bits)", "02 The Game of Love.flac", 5300 * mb, 0,
                 Download::WAITING});

    MainWindow* window = new MainWindow(app());
    window->SetSize(960, 600);
    window->Move(20, 20);
    window->Show();
    window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    // The order met first is shown last: Barbara, folded.
    const long barbara = window->list()->GetItemCount() - 3;
    ASSERT_EQ(window->itemText(barbara, 0), wxString::FromUTF8("Barbara – L'Aigle noir"));
    window->collapseExpand(true, barbara);
    EXPECT_EQ(window->list()->GetItemCount(), 19 - 2);
    // Selected as the program selects a download it brings forward: its page shows.
    ASSERT_TRUE(window->selectDownload(*brel2));
    for (int i = 0; i < 100 && window->lastLoadedAddress() != wxString(page); ++i)
        pump(50);
    EXPECT_EQ(window->lastLoadedAddress(), wxString(page));
    pump(2500);  // the page renders
    window->SetStatusText(wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo"), 0);
    save(*window, "main-window.png");

    window->Hide();  // no window manager under Xvfb to keep the dialogs on top
    DialogOptions* options = new DialogOptions(window, app());
    options->Move(60, 60);
    options->Show();
    save(*options, "options.png");
    DialogProxy* proxy = new DialogProxy(options);
    proxy->setSelection(2, "proxy.entreprise.lan", 3128);
    proxy->Move(120, 120);
    proxy->Show();
    save(*proxy, "proxy.png");
    proxy->Destroy();
    options->Destroy();
    pump();

    // The error dialog of an order that cannot be read, and the music-library progress.
    DialogError* error = new DialogError(window,
                                         wxString::FromUTF8("Le fichier de commande est illisible.\n\n"
                                                            "Veuillez réitérer votre téléchargement à partir de "
                                                            "votre compte Varlo."),
                                         wxString::FromUTF8("Contacter le service client"),
                                         "https://www.varlo.fr/aide/contact", "Downloader Varlo");
    error->Move(60, 60);
    error->Show();
    save(*error, "error.png");
    error->Destroy();
    DialogProgressITunes* itunes = new DialogProgressITunes(window);
    itunes->refresh(3, 12);
    itunes->Move(60, 60);
    itunes->Show();
    save(*itunes, "itunes-progress.png");
    itunes->Destroy();
    pump();

    // The about box and the reset question, with the toolkit's French buttons.
    DialogAbout* about = new DialogAbout(window, "Downloader Varlo", "1.4.4", wxString::FromUTF8("© 2026 Varlo"));
    about->Move(60, 60);
    about->Show();
    save(*about, "about.png");
    about->Destroy();
    // A message box builds itself when it is shown modally: taken from inside.
    wxGenericMessageDialog reset(
        nullptr,
        wxString::FromUTF8("Attention, les préférences ainsi que la liste des téléchargements affichée dans le "
                           "Downloader vont être réintialisés, et l'application va être relancée.\n\nLes fichiers "
                           "déjà téléchargés seront conservés.\n\nVoulez-vous continuer ?"),
        wxString::FromUTF8("Réinitialisation"), wxYES_NO | wxCENTRE);
    wxTheApp->CallAfter([&reset] {
        reset.Move(60, 60);
        save(reset, "reset-question.png");
        reset.EndModal(wxID_NO);
    });
    reset.ShowModal();
    pump();
    window->Destroy();
    pump();
    clearList();
}

}  // namespace
