#include "app/DLApp.h"

#include <unistd.h>

#include <csignal>
#include <vector>

#include <wx/filename.h>

#include <wx/fs_inet.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stdpaths.h>
#include <wx/sysopt.h>
#include <wx/utils.h>

#include "app/Version.h"
#include "desktop/OsOperations.h"
#include "diag/ReportError.h"
#include "download/DLPreparation.h"
#include "download/DownloadEvents.h"
#include "net/Proxy.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "ui/DialogError.h"
#include "ui/DialogProgressClosing.h"
#include "ui/DialogProgressDownload.h"
#include "ui/MainWindow.h"


int DLApp::s_subWindow = 0;
bool DLApp::s_exit = false;

namespace {

// The modal dialogs shown through runModal, innermost last.
std::vector<wxDialog*> s_modalDialogs;
// Set by a quit request from the system: no dialog is shown any more.
bool s_systemQuit = false;

const char* const kOldVersionPath = "/Applications/Downloader Varlo.app/Contents/MacOS/varlo";
const uint64_t kOldVersionSize = 8334656;

wxString executableDirectory()
{
    return wxPathOnly(wxStandardPaths::Get().GetExecutablePath());
}

// error.log and report/ live beside the executable when that folder is writable,
// else in the settings folder.
wxString logDirectory()
{
    const wxString exeDir = executableDirectory();
    std::string path;
    conv(path, exeDir);
    if (access(path.c_str(), W_OK) == 0)
        return exeDir;
    return Preferences::settingsFolderPath();
}

}  // namespace

DLApp::DLApp() : m_list(*this)
{
    savedLogState = wxLog::EnableLogging(false);
    setDownloadEventTarget(this);
}

DLApp::~DLApp()
{
    setDownloadEventTarget(nullptr);
    wxLog::EnableLogging(savedLogState);
}

unsigned DLApp::getVersion()
{
    return kVersionNumber;
}

wxString DLApp::getVersionString(unsigned version)
{
    return versionString(version);
}

wxString DLApp::getNom()
{
    return kApplicationName;
}

bool DLApp::checkAppDirectory()
{
    return !wxStandardPaths::Get().GetExecutablePath().StartsWith("/Volumes/");
}

bool DLApp::checkOldVersion()
{
    const wxString oldVersion = kOldVersionPath;
    wxFileName file(oldVersion);
    if (!file.FileExists() || fileSize(oldVersion) != kOldVersionSize)
        return true;
    const wxString app = "/Applications/Downloader Varlo.app";
    if (wxMessageBox(wxString::FromUTF8("Une version précédente du Downloader Varlo est déjà installée. Cette ancienne "
                                        "version doit être supprimée pour continuer. Cliquez sur 'OK' pour confirmer "
                                        "la suppression."),
                     "Downloader Varlo", wxOK | wxCANCEL) != wxOK)
        return false;
    if (fileRemoveAll(oldVersion) == 0 || fileExist(oldVersion))
    {
        wxMessageBox(wxString::FromUTF8("L'application '/Applications/Downloader Varlo.app' n'a pas pu être supprimé. "
                                        "Veuillez le supprimer manuellement puis relancer le Downloader."),
                     "Downloader Varlo", wxOK);
        return false;
    }
    return true;
}

bool DLApp::OnInit()
{
    // Relative paths (ressources/) are resolved from the executable's folder.
    wxSetWorkingDirectory(executableDirectory());
    ReportError::setLogDirectory(logDirectory());

    LOG_INFO(wxString::Format("### Application launched (%s, %s (%s)) ###", getNom(), getVersionString(getVersion()),
                              wxGetOsDescription()));

    LOG_INFO("Read preferences");
    Preferences* preferences = Singleton<Preferences>::inst();
    Singleton<Proxy>::inst();

    LOG_INFO("Check waiting delay");
    const int delay = preferences->waiting_delay;
    justUpdated = delay == 2;
    if (delay > 0)
    {
        wxSleep(delay);
        preferences->waiting_delay = 0;
    }

    // A start from a mounted disk image never happens on this platform.
    LOG_INFO("Check application directory");
    if (!checkAppDirectory())
        return false;

    LOG_INFO("Check old version");
    if (!checkOldVersion())
        return false;

    // Logging out of the desktop (SIGTERM) or Ctrl+C ends the program the orderly way.
    SetSignalHandler(SIGTERM, &DLApp::onTerminationSignal);
    SetSignalHandler(SIGINT, &DLApp::onTerminationSignal);

    // Image and internet handlers for the window.
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);

    placeMainWindow();

    // The preparation tracker, then the saved list and the orders of the command line.
    Singleton<DLPreparation>::inst()->start();

    loadDownloads();

    Download* focused = nullptr;
    applyCommandLine(focused);

    refreshAll();
    mainWindow->Show();
    SetTopWindow(mainWindow);

    // First launch: the help page, unless an order came with this start.
    if (!preferences->ver_140_installed)
    {
        if (!focused && !justUpdated)
            launchDefaultBrowser(wxString::Format(preferences->getFirstLaunchUrl(), getVersion(), 1));
        preferences->ver_140_installed = true;
    }

    // What was finished before this start is not announced again.
    m_list.finishedAtLastNotice = getNumberOfDownloadsThat(Download::FINISHED);
    m_list.allDoneNotified = true;
    updateDownloads();
    focus(focused);

    if (preferences->main_window_state != 0)
        mainWindow->Maximize();

    refreshTimer.SetOwner(this, wxNewId());
    Bind(wxEVT_TIMER, &DLApp::timer, this, refreshTimer.GetId());
    refreshTimer.Start(900, wxTIMER_CONTINUOUS);

    Bind(EVENT_THREAD_INITIALIZING, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_DOWNLOADING, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_STOPPING, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_STOPPED, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_LINK_EXPIRED, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_PAUSING, &DLApp::messageThread, this);
    Bind(EVENT_NEW_VERSION, &DLApp::message, this);
    Bind(EVENT_NO_NEW_VERSION, &DLApp::message, this);
    Bind(EVENT_FILE_ADDED_TO_ITUNES, &DLApp::message, this);

    if (s_exit)
        CallAfter(&DLApp::requestQuit);
    LOG_INFO("### Application successfully initialized ###");
    return true;
}

void DLApp::applyCommandLine(Download*& focused)
{
    for (int i = 1; i < argc; ++i)
    {
        const wxString argument = argv[i];
        if (argument.StartsWith("varlo:"))
            focused = executeVarloUri(argument);
        else if (argument.EndsWith(".vlo") || argument.EndsWith(".vlot"))
            focused = loadVlo(argument, false);
    }
}

int DLApp::OnExit()
{
    LOG_INFO("### Application stopping ###");
    refreshTimer.Stop();
    s_exit = true;
    m_list.exiting = true;
    showClosingDialog();
    saveDownloads(true);
    closeClosingDialog();

    if (DLPreparation* preparation = Singleton<DLPreparation>::existing())
    {
        preparation->stop();
        Singleton<DLPreparation>::destroy();
    }
    // Report threads still sending read the preferences and the proxy.
    ReportError::waitForReports(30000);
    Singleton<Preferences>::destroy();
    Singleton<Proxy>::destroy();
    LOG_INFO("### Application stopped ###");
    return 0;
}

bool DLApp::OnExceptionInMainLoop()
{
    try
    {
        throw;
    }
    catch (int value)
    {
        wxLogWarning("Caught an int %d in MyApp.", value);
        return true;
    }
}

void DLApp::MacOpenFile(const wxString& path)
{
    Download* download = loadVlo(path, false);
    updateDownloads();
    refreshAll();
    focus(download);
}

void DLApp::onTerminationSignal(int)
{
    static_cast<DLApp*>(wxTheApp)->requestQuit();
}

void DLApp::messageThread(DownloadEvent& event)
{
    if (s_exit)
        return;
    m_list.messageThread(event);
}

void DLApp::message(wxCommandEvent& event)
{
    if (event.GetEventType() == EVENT_NO_NEW_VERSION && uiAlive)
        mainWindow->SetStatusText(wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo"), 0);
    else if (event.GetEventType() == EVENT_FILE_ADDED_TO_ITUNES && uiAlive)
        mainWindow->SetStatusText(
            wxString::Format(wxString::FromUTF8("'%s' ajouté à la bibliothèque de iTunes"), event.GetString()), 0);
}

void DLApp::timer(wxTimerEvent&)
{
    m_list.timer();
}

void DLApp::refreshAll()
{
    if (uiAlive)
        mainWindow->refreshDownloads(MainWindow::VIEW_CURRENT);
}

void DLApp::refreshItem(Download& download)
{
    if (uiAlive)
        mainWindow->refreshDownload(download);
}

void DLApp::focus(Download* download)
{
    if (!uiAlive)
        return;
    if (download)
        mainWindow->selectDownload(*download);
    mainWindow->Show();
    if (mainWindow->IsIconized())
        mainWindow->Iconize(false);
    mainWindow->Raise();
}

void DLApp::showBalloon(const wxString& text)
{
    if (uiAlive)
        mainWindow->ShowBalloon(text);
}

bool DLApp::askYesNo(const wxString& title, const wxString& text)
{
    return messageBox(text, title, wxYES_NO | wxCENTRE, uiAlive ? mainWindow : nullptr) == wxYES;
}

void DLApp::showError(const wxString& mainText, const wxString& secondText, const wxString& url,
                      const wxString& title)
{
    if (!uiAlive)
        return;
    DialogError dialog(mainWindow, mainText, secondText, url, title);
    runModal(dialog);
}

DownloadProgress* DLApp::openProgress(const wxString& label)
{
    ++s_subWindow;
    DialogProgressDownload* dialog = new DialogProgressDownload(uiAlive ? mainWindow : nullptr, *this);
    dialog->Show();
    dialog->setLabel(label);
    return dialog;
}

void DLApp::closeProgress(DownloadProgress* progress)
{
    if (DialogProgressDownload* dialog = dynamic_cast<DialogProgressDownload*>(progress))
        dialog->Destroy();
    afterModal();
}

void DLApp::clearFinished(Download& download)
{
    clearDownloads(&download, -1);
    refreshAll();
}

// Window steps of the start-up and shutdown, and the modal dialogs.

void DLApp::placeMainWindow()
{
    // The main window, where the settings left it.
    const Preferences* preferences = Singleton<Preferences>::inst();
    mainWindow = new MainWindow(*this);
    mainWindow->Move(preferences->main_window_x, preferences->main_window_y);
    mainWindow->SetSize(preferences->main_window_width, preferences->main_window_height);
    SetTopWindow(mainWindow);
    uiAlive = true;
    mainWindow->Raise();
}

void DLApp::mainWindowClose()
{
    if (uiAlive && mainWindow)
        mainWindow->Hide();
    uiAlive = false;
    // The window destroys itself once this returns.
    mainWindow = nullptr;
    showClosingDialog();
    ExitMainLoop();
}

void DLApp::showClosingDialog()
{
    if (closingDialog)
        return;
    closingDialog = new DialogProgressClosing(nullptr);
    closingDialog->Show();
    closingDialog->Update();
    Yield(true);
}

void DLApp::closeClosingDialog()
{
    if (!closingDialog)
        return;
    closingDialog->Destroy();
    closingDialog = nullptr;
}

void DLApp::requestQuit()
{
    s_systemQuit = true;
    s_exit = true;
    m_list.exiting = true;
    if (!s_modalDialogs.empty())
    {
        // The dialog returns as cancelled; its caller unwinds, then afterModal goes on.
        endInnermostModal();
        return;
    }
    if (s_subWindow > 0 || !IsMainLoopRunning())
        return;  // a progress window: closed when its operation ends, or the loop is not running yet
    if (uiAlive && mainWindow)
        mainWindow->Close(true);
    else
        ExitMainLoop();
}

void DLApp::endInnermostModal()
{
    if (!s_modalDialogs.empty() && s_modalDialogs.back()->IsModal())
        s_modalDialogs.back()->EndModal(wxID_CANCEL);
}

void DLApp::afterModal()
{
    --s_subWindow;
    if (!s_exit || !IsMainLoopRunning())
        return;
    if (!s_modalDialogs.empty())
    {
        if (s_systemQuit)
            endInnermostModal();
        return;
    }
    // Let the code that showed the dialog unwind first.
    if (s_subWindow == 0)
        CallAfter(&DLApp::requestQuit);
}

int DLApp::runModal(wxDialog& dialog)
{
    if (s_systemQuit)
        return wxID_CANCEL;
    ++s_subWindow;
    s_modalDialogs.push_back(&dialog);
    const int result = dialog.ShowModal();
    s_modalDialogs.pop_back();
    static_cast<DLApp*>(wxTheApp)->afterModal();
    return s_systemQuit ? wxID_CANCEL : result;
}

int DLApp::messageBox(const wxString& text, const wxString& title, long style, wxWindow* parent)
{
    wxGenericMessageDialog dialog(parent, text, title, style);
    switch (runModal(dialog))
    {
    case wxID_OK:
        return wxOK;
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    default:
        return (style & wxYES_NO) && !(style & wxCANCEL) ? wxNO : wxCANCEL;
    }
}

void DLApp::startMusicLibrary()
{
    // The music-library hand-off thread is started here once it exists.
}
