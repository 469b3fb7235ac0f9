// The options, proxy, error and progress dialogs: texts, controls, apply and reset.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <vector>

#include <glib-object.h>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stockitem.h>
#include <wx/hyperlink.h>
#include <wx/timer.h>

#include "WindowTestEnv.h"
#include "app/Engine.h"
#include "desktop/PreloadiTunes.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "ui/DialogAbout.h"
#include "ui/DialogError.h"
#include "ui/DialogOptions.h"
#include "ui/DialogProgressClosing.h"
#include "ui/DialogProgressITunes.h"
#include "ui/DialogProxy.h"
#include "ui/MainWindow.h"

using namespace window_test;

extern "C" {
typedef struct _GtkWidget GtkWidget;
GType gtk_label_get_type(void);
GType gtk_container_get_type(void);
const char* gtk_label_get_text(GtkWidget* label);
void gtk_container_forall(GtkWidget* container, void (*callback)(GtkWidget*, void*), void* data);
}

namespace {

TEST(DialogProxyTest, SelectionAndPortReading)
{
    app();
    DialogProxy dialog(nullptr);
    EXPECT_EQ(dialog.GetTitle(), wxString::FromUTF8("Avancé"));
    dialog.setSelection(2, "proxy.lan", 3128);
    EXPECT_TRUE(dialog.manual()->GetValue());
    EXPECT_TRUE(dialog.address()->IsEnabled());
    EXPECT_EQ(dialog.port()->GetValue(), "3128");

    dialog.setSelection(7, "kept", 8000);
    EXPECT_TRUE(dialog.noProxy()->GetValue());
    EXPECT_FALSE(dialog.address()->IsEnabled());
    EXPECT_FALSE(dialog.port()->IsEnabled());
    EXPECT_EQ(dialog.address()->GetValue(), "kept");

    struct Case
    {
        const char* port;
        int expected;
    };
    for (const Case& c : {Case{"abc", 8080}, Case{"", 8080}, Case{"3128", 3128}, Case{"12x", 8080}})
    {
        dialog.setSelection(2, "  spaced.lan \t", 1);
        dialog.port()->ChangeValue(c.port);
        int mode = -1, port = -1;
        wxString address;
        dialog.getSelection(mode, address, port);
        EXPECT_EQ(mode, 2);
        EXPECT_EQ(address, "spaced.lan");
        EXPECT_EQ(port, c.expected) << c.port;
    }
    dialog.setSelection(1, "", 8080);
    int mode = -1, port = 0;
    wxString address;
    dialog.getSelection(mode, address, port);
    EXPECT_EQ(mode, 1);
}

class DialogOptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        m_preferences = Singleton<Preferences>::inst();
        m_saved = m_preferences->options();
    }
    void TearDown() override
    {
        m_preferences->applyOptions(m_saved);
        clearList();
    }
    Preferences* m_preferences = nullptr;
    Preferences::Options m_saved;
};

TEST_F(DialogOptionsTest, OpensWithTheSettingsAndApplies)
{
    m_preferences->nb_retries = 4;
    m_preferences->number_downloads = 2;
    m_preferences->add_wmp = true;
    DialogOptions dialog(nullptr, app());
    EXPECT_EQ(dialog.GetTitle(), wxString::FromUTF8("Préférences"));
    EXPECT_FALSE(dialog.applyButton()->IsEnabled());
    EXPECT_EQ(dialog.applyButton()->GetLabel(), "App&liquer");
    EXPECT_EQ(dialog.cancelButton()->GetLabel(), "&Annuler");
    ASSERT_NE(dialog.folder()->GetPickerCtrl(), nullptr);
    EXPECT_EQ(dialog.folder()->GetPickerCtrl()->GetLabel(), "Parcourir...");
    EXPECT_EQ(dialog.retries()->GetValue(), 4);
    EXPECT_EQ(dialog.retries()->GetMax(), 20);
    EXPECT_EQ(dialog.downloads()->GetMax(), 3);
    EXPECT_FALSE(dialog.wmp()->IsEnabled());
    EXPECT_FALSE(dialog.wmp()->GetValue());

    Download* running = addDownload({1, "Alpha", "a", 1000, 0, Download::WAITING});
    dialog.retries()->SetValue(7);
    dialog.connections()->SetValue(2);
    wxSpinEvent spin(wxEVT_SPINCTRL);
    dialog.OnSpinCtrl(spin);
    EXPECT_TRUE(dialog.applyButton()->IsEnabled());
    wxCommandEvent apply(wxEVT_BUTTON, wxID_APPLY);
    dialog.OnApply(apply);
    EXPECT_EQ(m_preferences->nb_retries, 7);
    EXPECT_EQ(m_preferences->connections_per_file, 2);
    EXPECT_FALSE(m_preferences->add_wmp);
    EXPECT_FALSE(dialog.applyButton()->IsEnabled());
    EXPECT_EQ(running->getUserState(), Download::WAITING);  // nothing else stopped

    // A new proxy port pauses every unfinished, non-failed download.
    Download* finished = addDownload({1, "Alpha", "b", 1000, 1000, Download::FINISHED});
    dialog.proxyMode = 2;
    dialog.proxyAddress = "proxy.lan";
    dialog.proxyPort = 3129;
    dialog.OnApply(apply);
    EXPECT_EQ(m_preferences->use_proxy, 2);
    EXPECT_EQ(m_preferences->proxy_port, 3129);
    EXPECT_EQ(running->getUserState(), Download::PAUSED);
    EXPECT_EQ(finished->getUserState(), Download::FINISHED);
}

// "Réinitialiser tout": the question, then the relaunch (at the end of the
// shutdown) with waiting_delay 1.
TEST_F(DialogOptionsTest, ResetSavesTheMarkersAndRelaunches)
{
    DialogOptions dialog(nullptr, app());
    // Inside the options dialog: press "Réinitialiser tout", and answer Yes once the question shows.
    wxTheApp->CallAfter([&dialog] {
        wxTheApp->CallAfter([] {
            for (wxWindow* window : wxTopLevelWindows)
                if (wxDialog* question = dynamic_cast<wxDialog*>(window))
                    if (question->IsModal() && question->GetTitle() == wxString::FromUTF8("Réinitialisation"))
                        question->EndModal(wxID_YES);
        });
        wxCommandEvent reset(wxEVT_BUTTON);
        dialog.OnReset(reset);
    });
    EXPECT_EQ(DLApp::runModal(dialog), wxID_CANCEL);
    EXPECT_FALSE(app().relaunchAtExit().empty());
    app().relaunchAtExit(std::string());
    EXPECT_TRUE(Engine::closing());
    EXPECT_EQ(m_preferences->waiting_delay, 1);
    EXPECT_TRUE(m_preferences->resetRequested);
    Engine::reopen();  // the program goes on
    m_preferences->resetRequested = false;
    m_preferences->waiting_delay = 0;
    app().downloadList().exiting = false;
}

// "Souhaitez-vous ajouter tous vos téléchargements terminés...": Yes queues every
// finished download; the walk works on a copy of the list, so an auto-clean that
// comes meanwhile (events run while it walks) removes its item from the list,
// never from under the walk.
TEST_F(DialogOptionsTest, QueueingForTheMusicLibraryIsNotCutByARemoval)
{
    std::vector<Download*> finished;
    for (int i = 0; i < 3; ++i)
    {
        Download* download = new Download(1, "order-1", "Alpha", wxString::Format("%d.flac", i), 1000, "FLAC", false, 0,
                                          1, wxURI("http://127.0.0.1:9/file"), wxURI(), wxURI(), wxDateTime::Now(),
                                          1000, Download::FINISHED, nullptr, false, wxString(), -1, wxString());
        app().downloadList().append(std::unique_ptr<Download>(download));
        finished.push_back(download);
    }
    std::vector<wxString> queued;
    Download::setMusicLibraryHandoff([&](const wxString& path, StringHashMapType* metas) {
        delete metas;
        queued.push_back(path);
        // The item just queued is cleaned away by an event that is already waiting.
        if (queued.size() == 1)
            wxTheApp->CallAfter([first = finished[0]] { app().downloadList().clearDownloads(first, -1); });
    });
    m_preferences->add_iTunes = false;
    DialogOptions dialog(nullptr, app());
    dialog.iTunes()->SetValue(true);
    wxTheApp->CallAfter([] {
        for (wxWindow* window : wxTopLevelWindows)
            if (wxDialog* question = dynamic_cast<wxDialog*>(window))
                if (question->IsModal() && question->GetTitle() == wxString::FromUTF8("Ajout à iTunes"))
                    question->EndModal(wxID_YES);
    });
    wxCommandEvent apply(wxEVT_BUTTON, wxID_APPLY);
    dialog.OnApply(apply);

    EXPECT_EQ(queued.size(), 3u);
    pump(100);
    EXPECT_EQ(app().downloadList().downloads().size(), 2u);
    Download::setMusicLibraryHandoff(nullptr);
    if (PreloadiTunes* handoff = Singleton<PreloadiTunes>::existing())
    {
        if (handoff->started())
        {
            handoff->quit(true);
            handoff->Wait();
        }
        Singleton<PreloadiTunes>::destroy();
    }
}

// Finished downloads the music library may take, appended to the application's list.
void appendFinishedForMusicLibrary(int count)
{
    for (int i = 0; i < count; ++i)
        app().downloadList().append(
            std::make_unique<Download>(1, "order-1", "Alpha", wxString::Format("%05d.flac", i), 1000, "FLAC", false, 0,
                                       1, wxURI("http://127.0.0.1:9/file"), wxURI(), wxURI(), wxDateTime::Now(), 1000,
                                       Download::FINISHED, nullptr, false, wxString(), -1, wxString()));
}

// The options dialog with the music library turned on, applied, and its question
// answered Yes: the queueing runs, in its progress window, before this returns.
void applyWithMusicLibraryTurnedOn()
{
    Singleton<Preferences>::inst()->add_iTunes = false;
    DialogOptions dialog(nullptr, app());
    dialog.iTunes()->SetValue(true);
    wxTheApp->CallAfter([] {
        for (wxWindow* window : wxTopLevelWindows)
            if (wxDialog* question = dynamic_cast<wxDialog*>(window))
                if (question->IsModal() && question->GetTitle() == wxString::FromUTF8("Ajout à iTunes"))
                    question->EndModal(wxID_YES);
    });
    wxCommandEvent apply(wxEVT_BUTTON, wxID_APPLY);
    dialog.OnApply(apply);
}

void endMusicLibrary()
{
    Download::setMusicLibraryHandoff(nullptr);
    if (PreloadiTunes* handoff = Singleton<PreloadiTunes>::existing())
    {
        EXPECT_TRUE(handoff->stop(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
        if (handoff->started())
        {
            handoff->quit(true);
            handoff->Wait();
        }
        Singleton<PreloadiTunes>::destroy();
    }
}

// The open progress window of the music library, or null.
DialogProgressITunes* musicLibraryProgress()
{
    for (wxWindow* window : wxTopLevelWindows)
        if (DialogProgressITunes* progress = dynamic_cast<DialogProgressITunes*>(window))
            if (progress->IsModal())
                return progress;
    return nullptr;
}

// Sixty finished downloads: the progress window, modal, shows its count move past
// "0 / 60" while it is open (it once refreshed every 100th item only), the last
// count stays on the screen a moment, and every item is queued.
TEST_F(DialogOptionsTest, MusicLibraryProgressMovesForAShortList)
{
    appendFinishedForMusicLibrary(60);
    std::atomic<int> queued{0};
    Download::setMusicLibraryHandoff([&](const wxString&, StringHashMapType* metas) {
        delete metas;
        ++queued;
    });
    // What the window shows while it is open, looked at every 10 ms, as the
    // toolkit's own label holds it.
    std::vector<wxString> shown;
    std::chrono::steady_clock::time_point lastSeen, firstSeen;
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        DialogProgressITunes* progress = musicLibraryProgress();
        if (!progress)
            return;
        const wxString text =
            wxString::FromUTF8(gtk_label_get_text(static_cast<GtkWidget*>(progress->label()->GetHandle())));
        if (shown.empty())
            firstSeen = std::chrono::steady_clock::now();
        lastSeen = std::chrono::steady_clock::now();
        if (shown.empty() || shown.back() != text)
            shown.push_back(text);
    });
    watch.Start(10);
    applyWithMusicLibraryTurnedOn();
    watch.Stop();

    EXPECT_EQ(queued.load(), 60);
    ASSERT_FALSE(shown.empty()) << "the progress window never showed";
    const wxString last = wxString::FromUTF8("Ajout en cours à la bibliothèque de iTunes : 60 / 60");
    EXPECT_EQ(shown.back(), last);
    bool moved = false;
    for (const wxString& text : shown)
        moved = moved || text != wxString::FromUTF8("Ajout en cours à la bibliothèque de iTunes : 0 / 60");
    EXPECT_TRUE(moved);
    // Seen for a while rather than flashed (the poll itself may start late).
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(lastSeen - firstSeen).count(), 200);
    endMusicLibrary();
}

// "Annuler" in the progress window ends the walk between two items: what was
// queued by then stays queued, the rest is not.
TEST_F(DialogOptionsTest, CancelInTheMusicLibraryProgressStopsTheQueueing)
{
    const int count = 5000;
    appendFinishedForMusicLibrary(count);
    std::atomic<int> queued{0};
    std::atomic<bool> cancelled{false};
    Download::setMusicLibraryHandoff([&](const wxString&, StringHashMapType* metas) {
        delete metas;
        // The walk waits at its tenth item until the user has pressed "Annuler".
        if (++queued == 10)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!cancelled && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    wxTimer watch;
    watch.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        DialogProgressITunes* progress = musicLibraryProgress();
        if (!progress || queued < 10 || cancelled)
            return;
        EXPECT_TRUE(progress->cancelButton()->IsEnabled());
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(progress->cancelButton());
        progress->cancelButton()->GetEventHandler()->ProcessEvent(click);
        cancelled = true;
    });
    watch.Start(10);
    applyWithMusicLibraryTurnedOn();
    watch.Stop();

    EXPECT_TRUE(cancelled);
    EXPECT_GE(queued.load(), 10);
    EXPECT_LT(queued.load(), count);
    const int after = queued;
    pump(100);
    EXPECT_EQ(queued.load(), after);  // the walk is over
    endMusicLibrary();
}

void collectGtkLabels(GtkWidget* widget, void* labels)
{
    if (g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(widget), gtk_label_get_type()))
        static_cast<std::vector<wxString>*>(labels)->push_back(wxString::FromUTF8(gtk_label_get_text(widget)));
    else if (g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(widget), gtk_container_get_type()))
        gtk_container_forall(widget, &collectGtkLabels, labels);
}

// The labels of a window's buttons as GTK shows them (GTK draws the toolkit's stock
// buttons with labels of its own, whatever the button's label says).
std::vector<wxString> buttonLabels(wxWindow& window)
{
    std::vector<wxString> labels;
    for (wxWindow* child : window.GetChildren())
    {
        if (wxButton* button = dynamic_cast<wxButton*>(child))
            collectGtkLabels(static_cast<GtkWidget*>(button->GetHandle()), &labels);
        for (const wxString& label : buttonLabels(*child))
            labels.push_back(label);
    }
    return labels;
}

// Once the modal dialog titled `title` shows: reads it back, then ends it with `answer`.
void whenModalShows(const wxString& title, int answer, std::function<void(wxDialog&)> read)
{
    wxTheApp->CallAfter([=] {
        for (wxWindow* window : wxTopLevelWindows)
            if (wxDialog* dialog = dynamic_cast<wxDialog*>(window))
                if (dialog->IsModal() && dialog->GetTitle() == title)
                {
                    read(*dialog);
                    dialog->EndModal(answer);
                    return;
                }
    });
}

// The toolkit's own buttons and titles speak French, as the program's texts do.
TEST_F(DialogOptionsTest, ToolkitButtonsAndTitlesAreFrench)
{
    std::vector<wxString> question;
    DialogOptions dialog(nullptr, app());
    wxTheApp->CallAfter([&dialog, &question] {
        whenModalShows(wxString::FromUTF8("Réinitialisation"), wxID_NO,
                       [&question](wxDialog& shown) { question = buttonLabels(shown); });
        wxCommandEvent reset(wxEVT_BUTTON);
        dialog.OnReset(reset);
        dialog.EndModal(wxID_CANCEL);
    });
    DLApp::runModal(dialog);
    std::sort(question.begin(), question.end());
    EXPECT_EQ(question, (std::vector<wxString>{"Non", "Oui"}));
    EXPECT_FALSE(Engine::closing());  // answered No

    // The about box: shown through the program's modal path, with the program's icon.
    MainWindow* window = new MainWindow(app());
    bool shown = false;
    whenModalShows(wxString::FromUTF8("À propos de Downloader Varlo"), wxID_CLOSE, [&shown](wxDialog& about) {
        shown = true;
        EXPECT_EQ(buttonLabels(about), std::vector<wxString>{"Fermer"});
        DialogAbout* ours = dynamic_cast<DialogAbout*>(&about);
        ASSERT_NE(ours, nullptr);
        const wxBitmap icon = ours->icon()->GetBitmap();
        ASSERT_TRUE(icon.IsOk());
        EXPECT_EQ(icon.GetSize(), wxSize(64, 64));
        // The picture itself, not a placeholder: the installed icon's pixels.
        const wxImage installed(wxString(VARLO_TEST_DATA) + "/../../ressources/icons/varlo-64.png");
        const wxImage drawn = icon.ConvertToImage();
        ASSERT_TRUE(installed.IsOk());
        EXPECT_EQ(memcmp(drawn.GetData(), installed.GetData(), 64 * 64 * 3), 0);
    });
    wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
    window->OnMenuAbout(about);
    EXPECT_TRUE(shown);
    EXPECT_EQ(wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS), "Annuler");
    window->Destroy();
    pump();
}

// The program's texts say "Cliquez sur 'OK'": the OK button reads "OK", beside "Annuler".
TEST_F(DialogOptionsTest, OkButtonsReadOkBesideAnnuler)
{
    std::vector<wxString> labels;
    whenModalShows("Downloader Varlo", wxID_CANCEL, [&labels](wxDialog& shown) { labels = buttonLabels(shown); });
    EXPECT_EQ(DLApp::messageBox("Cliquez sur 'OK' pour continuer.", "Downloader Varlo", wxOK | wxCANCEL, nullptr),
              wxCANCEL);
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<wxString>{"Annuler", "OK"}));
}

TEST(DialogsTest, ErrorAndProgressTexts)
{
    app();
    DialogError error(nullptr, "Commande illisible", "Contacter le support", "http://support.invalid/", "Erreur");
    EXPECT_EQ(error.GetTitle(), "Erreur");
    EXPECT_EQ(error.message()->GetLabel(), "Commande illisible");
    EXPECT_EQ(error.link()->GetURL(), "http://support.invalid/");
    EXPECT_EQ(error.okButton()->GetLabel(), "&OK");

    DialogProgressClosing closing(nullptr);
    EXPECT_EQ(closing.label()->GetLabel(), "Fermeture de l'application en cours ...");
    EXPECT_EQ(closing.GetTitle(), "Downloader Varlo");
    EXPECT_EQ(closing.GetSize(), wxSize(312, 106));

    DialogProgressITunes iTunes(nullptr);
    iTunes.refresh(0, 0);
    EXPECT_EQ(iTunes.label()->GetLabel(), wxString::FromUTF8("Ajout en cours à la bibliothèque de iTunes : 0 / 0"));
    iTunes.refresh(3, 12);
    EXPECT_EQ(iTunes.gauge()->GetRange(), 12);
    EXPECT_EQ(iTunes.gauge()->GetValue(), 3);
}

// Return in the error dialog means OK, even with the link focused: the support page
// opens only on a click.
TEST(DialogsTest, ReturnInTheErrorDialogMeansOk)
{
    app();
    takeOpened(0);
    DialogError error(nullptr, "Commande illisible", "Contacter le support", "http://support.invalid/", "Erreur");
    wxTheApp->CallAfter([&error] {
        error.link()->SetFocus();
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        enter.SetEventObject(error.link());
        error.link()->GetEventHandler()->ProcessEvent(enter);
        // Still open: the test ends it.
        if (error.IsModal())
            error.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(DLApp::runModal(error), wxID_OK);
    EXPECT_TRUE(takeOpened(500).empty());
}

}  // namespace
