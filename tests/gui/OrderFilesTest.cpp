// Order files handed to the window: "Fichier > Ouvrir une commande..." (Ctrl+O) with
// a file dialog filtered on the two kinds, and files dropped on the window. When
// VARLO_SHOTS_DIR names a folder, the dialog is saved there as open-order.png.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "WindowTestEnv.h"
#include "support/ProgramRunner.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

using namespace window_test;

extern "C" {
void* gtk_dialog_get_widget_for_response(void* dialog, int response);
const char* gtk_button_get_label(void* button);
}

namespace {

class OrderFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        m_window = new MainWindow(app());
        m_window->SetSize(900, 600);
        m_window->Show();
        pump();
    }
    void TearDown() override
    {
        m_window->Destroy();
        pump();
        clearList();
    }

    static std::string writeOrder(const std::string& name, int number)
    {
        const std::string path = home() + "/" + name;
        std::ofstream(path) << "[commande]\nnumero=" << number << "\nnom=Album " << number
                            << "\n[a]\nnom=a.flac\ntaille=" << number << "\nurl=http://127.0.0.1:9/" << number
                            << "/a.flac\n";
        return path;
    }

    size_t listed() const { return app().downloadList().downloads().size(); }

    MainWindow* m_window = nullptr;
};

TEST_F(OrderFilesTest, OpenOrderShowsAFileDialogFilteredOnOrderFiles)
{
    wxMenuItem* entry = m_window->GetMenuBar()->FindItem(m_window->menuIdOpenOrder());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetItemLabel(), wxString::FromUTF8("&Ouvrir une commande…\tCTRL+O"));
    EXPECT_EQ(m_window->GetMenuBar()->GetMenuLabelText(0), "Fichier");

    // The dialog is looked for until it shows (GTK's file chooser takes a moment),
    // read, pictured once it has painted, and cancelled.
    bool shown = false;
    std::string accept;
    int ticks = 0, seenAt = -1;
    wxTimer poll;
    poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        wxFileDialog* dialog = dynamic_cast<wxFileDialog*>(DLApp::innermostModal());
        // The dialog's title is its message (GTK's file chooser keeps it).
        if (dialog && dialog->IsModal() && dialog->GetMessage() == "Ouvrir une commande")
        {
            if (seenAt < 0)
            {
                seenAt = ticks;
                shown = true;
                EXPECT_EQ(dialog->GetWildcard(), "Commandes Varlo (*.vlo, *.vlot)|*.vlo;*.vlot");
                EXPECT_TRUE(dialog->HasFlag(wxFD_MULTIPLE));
                accept = gtk_button_get_label(gtk_dialog_get_widget_for_response(dialog->GetHandle(), -3));
            }
            if (ticks - seenAt < 15)
                return;
            // The whole screen: the toolkit does not know where GTK placed its chooser.
            if (const char* folder = getenv("VARLO_SHOTS_DIR"))
            {
                const wxString command = wxString::Format("import -window root %s/open-order.png", folder);
                EXPECT_EQ(wxExecute(command, wxEXEC_SYNC), 0) << command;
            }
            poll.Stop();
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        if (ticks > 600)  // a minute: the dialog never showed
            poll.Stop();
    });
    poll.Start(100);
    wxCommandEvent open(wxEVT_MENU, m_window->menuIdOpenOrder());
    m_window->GetEventHandler()->ProcessEvent(open);
    EXPECT_TRUE(shown);
    EXPECT_EQ(accept, "_Ouvrir");
    EXPECT_EQ(listed(), 0u);
}

TEST_F(OrderFilesTest, DroppedOrderFilesAreTakenOtherFilesRefused)
{
    wxDropTarget* target = m_window->list()->GetMainWindow()->GetDropTarget();
    ASSERT_NE(target, nullptr);
    ASSERT_NE(m_window->GetDropTarget(), nullptr);
    wxFileDropTarget* files = dynamic_cast<wxFileDropTarget*>(target);
    ASSERT_NE(files, nullptr);

    const std::string text = home() + "/notes.txt";
    std::ofstream(text) << "[commande]\nnumero=7\n";
    wxArrayString others;
    others.Add(text);
    others.Add(home() + "/absent.vlot");
    EXPECT_FALSE(files->OnDropFiles(10, 10, others));
    EXPECT_EQ(listed(), 0u);

    wxArrayString orders;
    orders.Add(text);
    orders.Add(writeOrder("premiere.vlot", 21));
    orders.Add(writeOrder("seconde.vlot", 22));
    EXPECT_TRUE(files->OnDropFiles(10, 10, orders));
    ASSERT_EQ(listed(), 2u);
    EXPECT_EQ(app().downloadList().downloads().front()->getOrderNumber(), 21u);
    EXPECT_EQ(app().downloadList().downloads().back()->getOrderNumber(), 22u);
}

// A file manager opens order files through the desktop entry's %U: file:// addresses
// (percent-encoded) on the first launch's command line and on a second one's, which
// hands them to the running program.
TEST(OrderFilesProgramTest, FileAddressesOfTheDesktopEntryAreOrderFiles)
{
    ProgramRunner program;
    program.prepare(VARLO_BINARY_DIR);
    program.writeHomeFile(".local/share/varlo/Preferences.ini",
                          "[preferences]\nver_140_installed=1\ndebug=1\ndebug_url_update=http://127.0.0.1:9/maj/\n"
                          "debug_url_report=http://127.0.0.1:9/suivi/\n");
    program.setEnvironment("NO_AT_BRIDGE", "1");
    const auto order = [&program](const std::string& file, int number) {
        program.writeHomeFile(file, "[commande]\nnumero=" + std::to_string(number) + "\nnom=Album\n[a]\nnom=a" +
                                        std::to_string(number) + ".flac\ntaille=10\nurl=http://127.0.0.1:9/a\n");
    };
    order("Mes commandes/Été 1.vlot", 31);
    order("Mes commandes/Été 2.vlot", 32);
    const std::string folder = "file://" + program.home() + "/Mes%20commandes/%C3%89t%C3%A9%20";
    ASSERT_TRUE(program.start({folder + "1.vlot"}));
    ASSERT_TRUE(program.waitForLog("### Application successfully initialized ###", 60)) << program.log();
    const pid_t second = program.startAnother({folder + "2.vlot", "file://autre.example/etc/passwd.vlot"});
    ASSERT_GT(second, 0);
    EXPECT_EQ(ProgramRunner::waitForProcess(second, 60), 0);
    ASSERT_EQ(program.terminate(SIGTERM, 30), 0) << program.log();
    const std::string list = program.readHomeFile(".local/share/varlo/Downloads.ini");
    EXPECT_NE(list.find("commande_numero=31"), std::string::npos) << list;
    EXPECT_NE(list.find("commande_numero=32"), std::string::npos) << list;
}

}  // namespace
