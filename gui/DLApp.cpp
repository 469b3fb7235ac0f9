#include "gui/DLApp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/fs_inet.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/sysopt.h>
#include <wx/utils.h>

#include "app/AppClient.h"
#include "app/AppServer.h"
#include "app/HandOver.h"
#include "app/Installer.h"
#include "desktop/DesktopNetworkWatch.h"
#include "desktop/Flash.h"
#include "storage/Version.h"
#include "desktop/OsOperations.h"
#include "desktop/PreloadiTunes.h"
#include "desktop/UriProtocol.h"
#include "diag/ReportError.h"
#include "download/DownloadEvents.h"
#include "net/Proxy.h"
#include "app/Update.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "ui/DialogError.h"
#include "ui/DialogProgressClosing.h"
#include "ui/DialogProgressDownload.h"
#include "ui/FileChooserQuit.h"
#include "ui/MainWindow.h"
#include "ui/Modal.h"
#include "ui/StockLabels.h"

int& DLApp::s_subWindow = Modal::s_subWindow;
bool DLApp::s_handedOver = false;

namespace {

const char* const kOldVersionPath = "/Applications/Downloader Varlo.app/Contents/MacOS/varlo";
const uint64_t kOldVersionSize = 8334656;

// Order files named relative to where the program was started or by a file://
// address; links and other arguments unchanged.
wxString absoluteArgument(const wxString& argument)
{
    // A file manager hands order files over as file:// addresses (%U).
    if (argument.StartsWith("file://"))
    {
        const std::string path = localFileOfUri(std::string(argument.utf8_str()));
        return path.empty() ? wxString() : wxString::FromUTF8(path);
    }
    if (argument.StartsWith("varlo:") || argument.StartsWith("/") ||
        !(argument.EndsWith(".vlo") || argument.EndsWith(".vlot")))
        return argument;
    wxFileName file(argument);
    file.MakeAbsolute();
    return file.GetFullPath();
}

// The whole close, from the end of the main loop to the last thread joined: the
// program ends within 3 seconds of a quit request.
const std::chrono::milliseconds kCloseDeadline(2400);

}  // namespace

DLApp::DLApp() : m_list(*this), m_selfUpdate(*this, *this)
{
    savedLogState = wxLog::EnableLogging(false);
    setDownloadEventTarget(this);
    setAppUi(this);
}

DLApp::~DLApp()
{
    setAppUi(nullptr);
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
    if (messageBox(wxString::FromUTF8("Une version précédente du Downloader Varlo est déjà installée. Cette ancienne "
                                      "version doit être supprimée pour continuer. Cliquez sur 'OK' pour confirmer "
                                      "la suppression."),
                   "Downloader Varlo", wxOK | wxCANCEL, nullptr) != wxOK)
        return false;
    if (fileRemoveAll(oldVersion) == 0 || fileExist(oldVersion))
    {
        messageBox(wxString::FromUTF8("L'application '/Applications/Downloader Varlo.app' n'a pas pu être supprimé. "
                                      "Veuillez le supprimer manuellement puis relancer le Downloader."),
                   "Downloader Varlo", wxOK, nullptr);
        return false;
    }
    return true;
}

bool DLApp::Initialize(int& argc, wxChar** argv)
{
    // The web view's engine hands its pictures over in GPU buffers by default: without
    // a GPU (a virtual screen, many remote desktops) the home page stayed blank for
    // seconds and a grey rectangle stayed where a tooltip or dialog had been. Its
    // plain shared-memory path paints at once. A value the user set is kept.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (wxApp::Initialize(argc, argv))
    {
        useFrenchToolkitTexts();
        return true;
    }
    // The toolkit's own message is muted with the rest of its logging.
    wxString display;
    if (!wxGetEnv("DISPLAY", &display) || display.empty())
        display = "(DISPLAY is not set)";
    fprintf(stderr, "varlo: cannot open display %s\n", static_cast<const char*>(display.utf8_str()));
    return false;
}

// The toolkit's own texts (stock buttons, titles) in French from its catalogue,
// whatever the system locale: a minimal system has no French locale, and number
// formats must not change with one.
void DLApp::useFrenchToolkitTexts()
{
    wxTranslations* translations = new wxTranslations;
    translations->SetLanguage("fr");
    translations->AddStdCatalog();
    wxTranslations::Set(translations);
    translateStockLabels();
}

bool DLApp::OnInit()
{
    // Order files given by a relative path are found from the folder the program
    // was started in (a running instance that takes them started elsewhere).
    for (int i = 1; i < argc; ++i)
        m_arguments.push_back(absoluteArgument(argv[i]));
    // The log and the reports live in the settings folder, which exists before the
    // first line is written.
    const wxString settingsFolder = Preferences::settingsFolderPath();
    createDirectory(settingsFolder);
    ReportError::setLogDirectory(settingsFolder);

    LOG_INFO(wxString::Format("### Application launched (%s, %s (%s)) ###", getNom(), getVersionString(getVersion()),
                              wxGetOsDescription()));

    LOG_INFO("Read preferences");
    m_engine.open();
    Preferences* preferences = Singleton<Preferences>::inst();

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
    {
        installMountedImage();
        return false;
    }

    LOG_INFO("Check old version");
    if (!checkOldVersion())
        return false;

    if (!becomeRunningInstance())
        return false;

    registerWithDesktop();
    startServer();

    // Logging out of the desktop (SIGTERM) or Ctrl+C ends the program the orderly way.
    SetSignalHandler(SIGTERM, &DLApp::onTerminationSignal);
    SetSignalHandler(SIGINT, &DLApp::onTerminationSignal);

    // Image and internet handlers for the window.
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxFileSystem::AddHandler(new wxInternetFSHandler);
    wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);

    placeMainWindow();
    setFocusHandler([this] {
        if (!uiAlive)
            return false;
        mainWindow->Raise();
        return true;
    });
    setFocusToPid(static_cast<int>(getpid()));

    // The preparation tracker, then the saved list and the orders of the command line.
    m_engine.startPreparation();

    loadDownloads();

    // Store links' orders arrive later and show their first item then.
    Download* focused = nullptr;
    bool linkGiven = false;
    const wxString flashLink = executeFlashMessage(linkGiven);
    applyCommandLine(focused, linkGiven, flashLink);

    refreshAll();
    mainWindow->Show();
    SetTopWindow(mainWindow);

    // First launch: the help page, unless an order came with this start.
    if (!preferences->ver_140_installed)
    {
        if (!focused && !linkGiven && !justUpdated)
            launchDefaultBrowser(wxString::Format(preferences->getFirstLaunchUrl(), getVersion(), 1));
        preferences->ver_140_installed = true;
    }

    // What was finished before this start is not announced again.
    m_list.finishedAtLastNotice = getNumberOfDownloadsThat(Download::FINISHED);
    m_list.allDoneNotified = true;
    m_list.watchNetwork(std::unique_ptr<NetworkWatch>(new DesktopNetworkWatch));
    m_list.onDownloadingChanged = [this](bool downloading) { m_sleepInhibitor.setHeld(downloading); };
    updateDownloads();
    focus(focused);

    if (preferences->main_window_state != 0)
        mainWindow->Maximize();

    refreshTimer.SetOwner(this, wxNewId());
    Bind(wxEVT_TIMER, &DLApp::timer, this, refreshTimer.GetId());
    refreshTimer.Start(900, wxTIMER_CONTINUOUS);

    startMusicLibraryHandoff();

    Bind(EVENT_THREAD_INITIALIZING, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_DOWNLOADING, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_STOPPING, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_STOPPED, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_LINK_EXPIRED, &DLApp::messageThread, this);
    Bind(EVENT_THREAD_PAUSING, &DLApp::messageThread, this);
    Bind(EVENT_NEW_VERSION, &DLApp::message, this);
    Bind(EVENT_NO_NEW_VERSION, &DLApp::message, this);
    Bind(EVENT_FILE_ADDED_TO_ITUNES, &DLApp::message, this);

    launchCheckUpdate();

    if (Engine::closing())
        CallAfter(&DLApp::requestQuit);
    LOG_INFO("### Application successfully initialized ###");
    return true;
}

void DLApp::applyCommandLine(Download*& focused, bool& linkGiven, const wxString& flashLink)
{
    for (const wxString& argument : m_arguments)
    {
        if (argument.StartsWith("varlo:") && argument == flashLink)
            continue;
        if (argument.StartsWith("varlo:"))
            linkGiven = executeVarloUri(argument) || linkGiven;
        else if (argument.EndsWith(".vlo") || argument.EndsWith(".vlot"))
            focused = loadVlo(argument, false);
    }
}

namespace {

// How long a launch keeps trying when the settings folder is locked but nobody
// answers yet (a running instance still starting, or one that is ending).
const int kLockWaitMilliseconds = 10000;

}  // namespace

// Start-up step 7 with the lock that keeps one process per settings folder: hand
// over to a running instance when one answers, else take the lock. A process that
// can do neither ends without touching the download list.
bool DLApp::becomeRunningInstance()
{
    const wxString settingsFolder = Preferences::settingsFolderPath();
    wxStopWatch waited;
    LOG_INFO("Try to connect to localhost");
    while (true)
    {
        std::vector<wxString> undelivered;
        const AppClient::Delivery delivery = handOverToRunningInstance(undelivered);
        if (delivery == AppClient::Delivery::Delivered)
        {
            s_handedOver = true;
            return false;
        }
        if (delivery == AppClient::Delivery::Failed)
        {
            tellHandOverFailed(undelivered);
            return false;
        }
        if (m_instanceLock.acquire(settingsFolder))
            return true;
        if (m_instanceLock.openError() != 0)
        {
            // Not another copy: this one cannot write its own folder.
            settingsFolderNotWritable(settingsFolder, m_instanceLock.openError());
            return false;
        }
        if (waited.Time() > kLockWaitMilliseconds)
            break;
        wxMilliSleep(250);
    }
    LOG_INFO("Another instance holds the settings folder and does not answer");
    messageBox(wxString::FromUTF8("Le Downloader Varlo est déjà ouvert mais ne répond pas. Fermez-le puis "
                                  "relancez le Downloader."),
               "Downloader Varlo", wxOK | wxICON_ERROR, nullptr);
    return false;
}

AppClient::Delivery DLApp::handOverToRunningInstance(std::vector<wxString>& undelivered)
{
    return ::handOverToRunningInstance(instanceServiceName(Preferences::settingsFolderPath()),
                                       handOverCommands(m_arguments), &undelivered);
}

void DLApp::tellHandOverFailed(const std::vector<wxString>& undelivered)
{
    LOG_INFO(wxString::Format("The running instance did not take the hand-over (%u commands left)",
                              static_cast<unsigned>(undelivered.size())));
    wxString names;
    for (const wxString& command : undelivered)
        names += "\n" + (command.empty() ? wxString::FromUTF8("(afficher la fenêtre)") : command);
    const wxString text = wxString::FromUTF8("Le Downloader Varlo déjà ouvert n'a pas répondu à temps : ces "
                                             "commandes ne lui ont pas été transmises :") +
                          names + wxString::FromUTF8("\n\nRelancez-les dans un instant.");
    std::fprintf(stderr, "Downloader Varlo : %s\n", static_cast<const char*>(text.utf8_str()));
    messageBox(text, "Downloader Varlo", wxOK | wxICON_ERROR, nullptr);
}

// Start-up step 11. This process holds the lock: a socket file left at the path
// can only be a stale one, which the server replaces. Commands arrive as events.
void DLApp::startServer()
{
    server = new AppServer(*this);
    const wxString service = instanceServiceName(Preferences::settingsFolderPath());
    if (service.empty() || !server->Create(service))
    {
        ReportError::reportError(ReportError::IPC_SERVER, "DL", true, wxString(), wxString());
        delete server;
        server = nullptr;
        return;
    }
    Bind(EVENT_HAND_OVER, &DLApp::OnExecute, this);
}

// One command of a second launch, on the GUI thread.
void DLApp::OnExecute(wxThreadEvent& event)
{
    // The second launch is answered first: what follows may show a dialog.
    event.GetPayload<std::function<void()>>()();
    executeHandOver(event.GetString());
}

// Start-up steps 8 to 10: store links find this program, the store's pages find
// its version.
void DLApp::registerWithDesktop()
{
    Preferences* preferences = Singleton<Preferences>::inst();
    LOG_INFO("Check URI protocol");
    checkUriProtocol(!preferences->ver_140_installed);
    LOG_INFO("Write Flash application cookie");
    Singleton<Flash>::inst()->writeAppVersion();
    LOG_INFO("Check associations");
    checkAssociation();
    // Store links arrive from a second launch (the desktop starts "varlo <link>").
    LOG_INFO("Install URI event handler");
}

// Start-up step 16: a store link left by the store's pages, executed once.
wxString DLApp::executeFlashMessage(bool& linkGiven)
{
    wxString message;
    if (!Singleton<Flash>::inst()->readMessage(message) || !message.StartsWith("varlo:"))
        return wxString();
    linkGiven = executeVarloUri(message);
    return message;
}

// Start-up step 24. Finished downloads are queued whenever the option is on; the
// worker runs from the start when it is on now (the options dialog starts it later).
void DLApp::startMusicLibraryHandoff()
{
    Download::setMusicLibraryHandoff([](const wxString& path, StringHashMapType* metas) {
        Singleton<PreloadiTunes>::inst()->add(path, metas, wxString());
    });
    Singleton<PreloadiTunes>::inst()->setNotifier([this](const wxString& name) {
        wxCommandEvent* event = new wxCommandEvent(EVENT_FILE_ADDED_TO_ITUNES, 0);
        event->SetString(name);
        wxQueueEvent(this, event);
    });
    if (Singleton<Preferences>::inst()->add_iTunes)
        Singleton<PreloadiTunes>::inst()->start();
}

// Shutdown step 6: what is queued is still handed over unless the user asks to
// stop at once. True when the user was asked.
bool DLApp::stopMusicLibraryHandoff()
{
    Download::setMusicLibraryHandoff(nullptr);
    PreloadiTunes* handoff = Singleton<PreloadiTunes>::existing();
    if (!handoff)
        return false;
    bool asked = false;
    if (!handoff->stop(std::chrono::steady_clock::now() + std::chrono::seconds(1)))
    {
        LOG_INFO("Music library queueing did not end in time");
        return false;  // kept alive: its walk still adds to it
    }
    if (handoff->started())
    {
        LOG_INFO("Ask iTunes thread to quit");
        handoff->quit(false);
        LOG_INFO("Check if iTunes file queue is not empty");
        // At a quit from the system nobody may be there to answer: the answer is Yes,
        // and a question still open when such a quit comes is answered Yes too.
        bool force = false;
        if (!handoff->empty())
        {
            force = Engine::closingUnattended();
            if (!force)
            {
                asked = true;
                force = messageBox(wxString::FromUTF8("Le Downloader est en train d'ajouter des pistes téléchargées à "
                                                      "la bibliothèque de iTunes.\n\nVoulez-vous interrompre "
                                                      "l'opération et fermer le Downloader immédiatement ?"),
                                   wxString::FromUTF8("Ajout à iTunes"), wxYES_NO, nullptr) == wxYES ||
                        Engine::closingUnattended();
            }
        }
        if (force)
        {
            // The file in hand is finished (a tag write takes moments); the rest is dropped.
            LOG_INFO("Force iTunes thread to quit");
            handoff->quit(true);
        }
        LOG_INFO("Wait for iTunes thread closing");
        handoff->Wait();
    }
    Singleton<PreloadiTunes>::destroy();
    return asked;
}

void DLApp::stopServer()
{
    if (!server)
        return;
    server->Disconnect();
    delete server;
    server = nullptr;
    Unbind(EVENT_HAND_OVER, &DLApp::OnExecute, this);
}

void DLApp::stopIntake()
{
    Engine::beginClose(false);
    if (m_intakeStopped)
        return;
    m_intakeStopped = true;
    // From here on no worker starts and no event changes the list.
    m_list.exiting = Engine::closing();
    refreshTimer.Stop();
    // A store link's order or the new version on its way: the exchange ends at once.
    m_list.cancelOrderFetches();
    cancelUpdate();
}

int DLApp::OnExit()
{
    LOG_INFO("### Application stopping ###");
    stopServer();
    stopIntake();
    showClosingDialog();
    // The rest is the engine's, in its order and within its one deadline.
    Engine::OwnerSteps steps;
    steps.endWorkers = [this](Engine::SteadyClock::time_point deadline) {
        m_list.close(deadline);
        closeClosingDialog();
    };
    steps.stopMusicLibrary = [this](Engine::SteadyClock::time_point) { return stopMusicLibraryHandoff(); };
    const bool ended = m_engine.close(kCloseDeadline, steps);
    relaunch();
    LOG_INFO("### Application stopped ###");
    if (!ended)
    {
        // The list and the settings are written; a thread that did not end (named
        // in the log) must not meet the static objects' destruction.
        std::fflush(nullptr);
        std::quick_exit(0);
    }
    return 0;
}

namespace {

bool startProgram(const std::string& executable)
{
    return spawnDetached({executable});
}

}  // namespace

DLApp::Relauncher DLApp::s_relaunch = &startProgram;

void DLApp::relaunch()
{
    if (m_relaunch.empty())
        return;
    // Everything is saved: the new process may take the settings folder now.
    m_instanceLock.release();
    LOG_INFO("Execute new application");
    if (s_relaunch(m_relaunch))
        return;
    LOG_INFO("Execute new application failed: " + wxString::FromUTF8(m_relaunch));
    clearWaitingDelay();
    std::string why;
    if (m_relaunchInstalled && !Installer(Installer::defaultInstallRoot(), kUpdatePublicKey).restorePrevious(why))
        LOG_INFO("Restore current version failed: " + wxString::FromUTF8(why));
    messageBox(wxString::FromUTF8("Le Downloader Varlo n'a pas pu être relancé. Veuillez le relancer manuellement."),
               getNom(), wxOK | wxICON_ERROR, nullptr);
}

// The relaunch did not happen: the next start by hand must neither wait nor behave
// as just updated. The preferences were saved and closed with the delay stored for
// the new process; they are read again, corrected and saved.
void DLApp::clearWaitingDelay()
{
    std::unique_ptr<Preferences> reread;
    Preferences* preferences = Singleton<Preferences>::existing();
    if (!preferences)
    {
        reread = std::make_unique<Preferences>();
        preferences = reread.get();
    }
    preferences->waiting_delay = 0;
    preferences->savePreferences();
}

// The program ends without its list rather than run with one it could not keep:
// without the lock, a second start would download into the same part files.
void DLApp::settingsFolderNotWritable(const wxString& settingsFolder, int error)
{
    LOG_INFO("Cannot write the settings folder " + settingsFolder + ": " + wxString::FromUTF8(std::strerror(error)));
    wxString reason;
    if (error == EACCES || error == EPERM)
        reason = wxString::FromUTF8("accès refusé");
    else if (error == EROFS)
        reason = wxString::FromUTF8("disque en lecture seule");
    else if (error == ENOSPC || error == EDQUOT)
        reason = wxString::FromUTF8("disque plein");
    else
        reason = wxString::Format(wxString::FromUTF8("erreur système %d"), error);
    messageBox(
        wxString::Format(wxString::FromUTF8("Le Downloader Varlo ne peut pas écrire dans son dossier de réglages "
                                            "(%s) :\n%s\n\nIl y garde la liste de vos téléchargements. "
                                            "Vérifiez que ce dossier vous appartient et que vous pouvez y "
                                            "écrire, ou libérez de la place sur son disque, puis relancez le "
                                            "Downloader."),
                         reason, settingsFolder),
        "Downloader Varlo", wxOK | wxICON_ERROR, nullptr);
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

void DLApp::executeHandOver(const wxString& command)
{
    if (Engine::closing())
        return;
    if (command.empty())
    {
        focusMainWindow(nullptr);
        return;
    }
    if (command.StartsWith("varlo:"))
    {
        executeVarloUri(command);
        return;
    }
    if (!fileExist(command))
        return;
    if (Download* download = loadVlo(command, false))
    {
        updateDownloads();
        refreshUI();
        focusMainWindow(download);
    }
}

void DLApp::onTerminationSignal(int)
{
    static_cast<DLApp*>(wxTheApp)->requestQuit();
}

void DLApp::messageThread(DownloadEvent& event)
{
    if (Engine::closing())
        return;
    m_list.messageThread(event);
}

void DLApp::message(wxEvent& event)
{
    if (event.GetEventType() == EVENT_NEW_VERSION)
        m_selfUpdate.onNewVersion(static_cast<UpdateEvent&>(event));
    else if (event.GetEventType() == EVENT_NO_NEW_VERSION)
        m_selfUpdate.onNoNewVersion(static_cast<UpdateEvent&>(event));
    else if (event.GetEventType() == EVENT_FILE_ADDED_TO_ITUNES && uiAlive)
        mainWindow->SetStatusText(wxString::Format(wxString::FromUTF8("'%s' ajouté à la bibliothèque de iTunes"),
                                                   static_cast<wxCommandEvent&>(event).GetString()),
                                  0);
}

void DLApp::timer(wxTimerEvent&)
{
    m_list.timer();
    if (!uiAlive)
        return;
    // The speeds shown change with every tick while something transfers.
    double total = 0;
    for (Download* download : m_list.startedDownloads())
    {
        total += download->getSpeed();
        mainWindow->refreshDownload(*download);
    }
    mainWindow->showTotalSpeed(total);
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

void DLApp::clearNotice()
{
    if (uiAlive)
        mainWindow->clearNotice();
}

bool DLApp::askYesNo(const wxString& title, const wxString& text)
{
    return messageBox(text, title, wxYES_NO | wxCENTRE, uiAlive ? mainWindow : nullptr) == wxYES;
}

void DLApp::showNotice(const wxString& title, const wxString& text)
{
    messageBox(text, title, wxOK | wxICON_WARNING | wxCENTRE, uiAlive ? mainWindow : nullptr);
}

void DLApp::showStatus(const wxString& text)
{
    if (uiAlive && mainWindow->GetStatusBar())
    {
        // Taken away only while it is still the text shown.
        if (!text.empty())
            mainWindow->SetStatusText(text, 0);
        else if (mainWindow->GetStatusBar()->GetStatusText(0) == m_listStatus)
            mainWindow->SetStatusText(wxEmptyString, 0);
    }
    m_listStatus = text;
}

void DLApp::showError(const wxString& mainText, const wxString& secondText, const wxString& url, const wxString& title)
{
    if (!uiAlive)
        return;
    DialogError dialog(mainWindow, mainText, secondText, url, title);
    runModal(dialog);
}

// Progress windows are not modal: the GUI thread stays in its event loop while the
// step they show runs on a thread of its own, and a quit ends that step.
DownloadProgress* DLApp::openProgress(const wxString& label)
{
    DialogProgressDownload* dialog = new DialogProgressDownload(uiAlive ? mainWindow : nullptr, [this] {
        // Ctrl+Q in the progress window quits as it does in the main window.
        if (uiAlive && mainWindow)
            mainWindow->Close(true);
    });
    dialog->setLabel(label);
    dialog->Show();
    m_progressWindows.push_back(dialog);
    return dialog;
}

void DLApp::closeProgress(DownloadProgress* progress)
{
    auto open = std::find(m_progressWindows.begin(), m_progressWindows.end(), progress);
    if (open == m_progressWindows.end())
        return;  // closed already
    (*open)->Destroy();
    m_progressWindows.erase(open);
}

void DLApp::clearFinished(Download& download)
{
    clearDownloads(&download, -1);
    refreshAll();
}

bool DLApp::askUpdate(const wxString& title, const wxString& text)
{
    return messageBox(text, title, wxOK | wxCANCEL, uiAlive ? mainWindow : nullptr) == wxOK;
}

void DLApp::tellUpdate(const wxString& title, const wxString& text)
{
    messageBox(text, title, wxOK, uiAlive ? mainWindow : nullptr);
}

void DLApp::showUpdateStatus(const wxString& text)
{
    if (uiAlive)
        mainWindow->SetStatusText(text, 0);
}

void DLApp::closeForNewVersion(const std::string& executable)
{
    m_relaunch = executable;
    m_relaunchInstalled = true;
    if (uiAlive && mainWindow)
        mainWindow->Close(true);
}

// Window steps of the start-up and shutdown, and the modal dialogs.

void DLApp::placeMainWindow()
{
    // The main window, where the settings left it.
    const Preferences* preferences = Singleton<Preferences>::inst();
    mainWindow = new MainWindow(*this);
    mainWindow->Move(preferences->main_window_x, preferences->main_window_y);
    mainWindow->setSizeWithoutFrame(wxSize(preferences->main_window_width, preferences->main_window_height));
    SetTopWindow(mainWindow);
    uiAlive = true;
    // Ctrl+Q in GTK's own file choosers too, which the event filter never sees.
    catchQuitInFileChoosers([this] {
        LOG_INFO("Quit asked from a dialog (file chooser)");
        requestQuit();
    });
    mainWindow->Raise();
}

void DLApp::mainWindowClose()
{
    stopIntake();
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
    Engine::beginClose(true);
    if (Modal::innermost())
    {
        // The dialog returns as cancelled; its caller unwinds, then afterModal goes on.
        endInnermostModal();
        return;
    }
    if (!IsMainLoopRunning())
        return;  // the start-up checks Engine::closing() once it is done
    if (uiAlive && mainWindow)
        mainWindow->Close(true);
    else
        ExitMainLoop();
}

int DLApp::FilterEvent(wxEvent& event)
{
    // The main window's menu takes Ctrl+Q itself; a modal dialog keeps it from there.
    if (event.GetEventType() != wxEVT_CHAR_HOOK || !Modal::innermost())
        return Event_Skip;
    const wxKeyEvent& key = static_cast<const wxKeyEvent&>(event);
    if (key.GetModifiers() != wxMOD_CONTROL || (key.GetKeyCode() != 'Q' && key.GetKeyCode() != 'q'))
        return Event_Skip;
    LOG_INFO("Quit asked from a dialog");
    requestQuit();
    return Event_Processed;
}

void DLApp::endInnermostModal()
{
    Modal::endInnermost();
}

bool DLApp::dialogsRefused() const
{
    return Engine::closingUnattended();
}

// After each dialog of the modal path, which has counted it out of s_subWindow.
void DLApp::afterModal()
{
    if (!Engine::closing() || !IsMainLoopRunning())
        return;
    if (Modal::innermost())
    {
        if (Engine::closingUnattended())
            endInnermostModal();
        return;
    }
    // Let the code that showed the dialog unwind first.
    if (s_subWindow == 0)
        CallAfter(&DLApp::requestQuit);
}

wxDialog* DLApp::innermostModal()
{
    return Modal::innermost();
}

int DLApp::runModal(wxDialog& dialog)
{
    return Modal::run(dialog);
}

int DLApp::messageBox(const wxString& text, const wxString& title, long style, wxWindow* parent)
{
    return Modal::messageBox(text, title, style, parent);
}

void DLApp::startMusicLibrary()
{
    PreloadiTunes* handoff = Singleton<PreloadiTunes>::inst();
    if (handoff && !handoff->started())
        handoff->start();
}
