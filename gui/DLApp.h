#pragma once

#include <wx/app.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppClient.h"
#include "app/BackgroundStep.h"
#include "app/DownloadList.h"
#include "app/DownloadListUi.h"
#include "app/DownloadsIniListener.h"
#include "app/Engine.h"
#include "desktop/SingleInstance.h"
#include "desktop/SleepInhibitor.h"

class AppServer;
class DialogProgressClosing;
class DialogProgressDownload;
class MainWindow;
class UpdateEvent;
class wxDialog;
class wxWindow;

// The application object: start-up, shutdown, the main window, the 900 ms timer,
// and the seam between the download list and the user interface.
class DLApp : public wxApp, public DownloadListUi
{
public:
    using DownloadsIniListener = ::DownloadsIniListener;

    DLApp();
    ~DLApp() override;

    // Says on standard error when the toolkit cannot start (no display); loads the
    // toolkit's French texts when it starts.
    bool Initialize(int& argc, wxChar** argv) override;
    bool OnInit() override;
    int OnExit() override;
    bool OnExceptionInMainLoop() override;
    // Ctrl+Q in a modal dialog quits as the menu does in the main window: the dialog
    // ends as cancelled and the program closes in order (see requestQuit).
    int FilterEvent(wxEvent& event) override;
    // A document opened by the desktop: an order file.
    void MacOpenFile(const wxString& path);
    // A command handed over by a second launch: empty brings the window forward, a
    // store link is fetched (its order shows when it arrives), else an order file.
    void executeHandOver(const wxString& command);

    static unsigned getVersion();
    static wxString getVersionString(unsigned version);
    static wxString getNom();
    // The folder holding ressources/: the executable's own in the build tree and in a
    // per-user install, <prefix>/share/varlo beside <prefix>/bin when installed.
    static wxString resourceParentDirectory();

    bool checkAppDirectory();
    bool checkOldVersion();
    void mainWindowClose();

    // Self-update (gui/DLAppUpdate.cpp).
    void launchCheckUpdate();
    void installNewVersion(const wxString& address, const wxString& version);
    bool installMountedImage();
    // The update-check address from its template: "%s" (and "%u") filled, or the
    // query appended as path segments.
    static wxString updateCheckUrl(const wxString& urlTemplate, unsigned version);

    // The download list (see DownloadList).
    void loadDownloads() { m_list.loadDownloads(); }
    void saveDownloads(bool atExit) { m_list.saveDownloads(atExit); }
    void updateDownloads() { m_list.updateDownloads(); }
    void clearDownloads(Download* download, int orderNumber) { m_list.clearDownloads(download, orderNumber); }
    void cleanGC(bool force) { m_list.cleanGC(force); }
    Download* loadVlo(const wxString& path, bool compressed) { return m_list.loadVlo(path, compressed); }
    void downloadVlo(const wxString& first, const wxString& second) { m_list.downloadVlo(first, second); }
    // The order arrives later and its first item is then shown; false for a malformed link.
    bool executeVarloUri(const wxString& uri) { return m_list.executeVarloUri(uri); }
    unsigned getNumberOfDownloadsThat(Download::UserState state) const { return m_list.getNumberOfDownloadsThat(state); }
    DownloadList& downloadList() { return m_list; }

    void refreshUI() { refreshAll(); }
    void refreshUIFor(Download& download) { refreshItem(download); }
    void focusMainWindow(Download* download) { focus(download); }

    // DownloadListUi
    bool isAlive() const override { return uiAlive; }
    void refreshAll() override;
    void refreshItem(Download& download) override;
    void focus(Download* download) override;
    void showBalloon(const wxString& text) override;
    void clearNotice() override;
    bool askYesNo(const wxString& title, const wxString& text) override;
    void showNotice(const wxString& title, const wxString& text) override;
    void showStatus(const wxString& text) override;
    void showError(const wxString& mainText, const wxString& secondText, const wxString& url,
                   const wxString& title) override;
    DownloadProgress* openProgress(const wxString& label) override;
    void closeProgress(DownloadProgress* progress) override;
    void clearFinished(Download& download) override;

    MainWindow* getMainWindow() const { return mainWindow; }

    static int s_subWindow;
    // This launch handed its arguments to the running instance.
    static bool s_handedOver;

    // Shows a modal dialog counted in s_subWindow. A quit request from the system
    // ends it as cancelled (wxID_CANCEL); once quitting, nothing more is shown.
    static int runModal(wxDialog& dialog);
    // The innermost dialog runModal shows, or null (native ones such as the file
    // dialog are not among the toolkit's top-level windows).
    static wxDialog* innermostModal();
    // A message box through runModal; answers wxOK, wxCANCEL, wxYES or wxNO
    // (a dialog ended by a quit request answers wxCANCEL, or wxNO for Yes/No).
    static int messageBox(const wxString& text, const wxString& title, long style, wxWindow* parent);
    // A quit request from the system (SIGTERM, SIGINT, logout): an open modal
    // dialog ends as cancelled and the program quits at once, saving the list.
    void requestQuit();
    // Starts the music-library hand-off when it is not running yet.
    void startMusicLibrary();
    // Starts this program again once the shutdown has saved everything and let go of
    // the settings folder (the reset of the options dialog); the user is told when
    // it cannot start.
    void relaunchAtExit(const std::string& executable) { m_relaunch = executable; }
    const std::string& relaunchAtExit() const { return m_relaunch; }
    // What relaunchAtExit starts: replaced by tests. True when the program started.
    using Relauncher = bool (*)(const std::string& executable);
    static Relauncher s_relaunch;

private:
    static void useFrenchToolkitTexts();
    void messageThread(DownloadEvent& event);
    void message(wxEvent& event);
    void timer(wxTimerEvent& event);
    static void onTerminationSignal(int signal);
    // Order files and store links of the command line; flashLink was already executed.
    void applyCommandLine(Download*& focused, bool& linkGiven, const wxString& flashLink);
    void registerWithDesktop();
    wxString executeFlashMessage(bool& linkGiven);
    void startMusicLibraryHandoff();
    bool stopMusicLibraryHandoff();
    // The first steps of every quit, done once: the engine's fact raised, the timer,
    // the order fetches and the self-update stopped.
    void stopIntake();
    // Start-up and shutdown steps of the single-instance channel.
    bool becomeRunningInstance();
    AppClient::Delivery handOverToRunningInstance(std::vector<wxString>& undelivered);
    // A running instance did not take the commands: standard error, the log and a
    // message box say which.
    static void tellHandOverFailed(const std::vector<wxString>& undelivered);
    void startServer();
    void stopServer();
    void OnExecute(wxThreadEvent& event);
    void afterModal();
    void onNewVersion(UpdateEvent& event);
    void onNoNewVersion(UpdateEvent& event);
    // The self-update's steps after the download (gui/DLAppUpdate.cpp).
    void installDownloadedVersion(const std::string& signature);
    void prepareRelaunch(const std::string& executable, DownloadProgress* progress);
    void finishUpdate(bool installed);
    void cancelUpdate();
    void relaunch();
    static void clearWaitingDelay();
    static void settingsFolderNotWritable(const wxString& settingsFolder, int error);
    void placeMainWindow();
    void showClosingDialog();
    void closeClosingDialog();
    void endInnermostModal();

    // The arguments of the command line, paths made absolute before the working
    // directory changes.
    std::vector<wxString> m_arguments;
    Engine m_engine;
    MainWindow* mainWindow = nullptr;
    DialogProgressClosing* closingDialog = nullptr;
    bool uiAlive = false;
    wxTimer refreshTimer;
    DownloadList m_list;
    bool savedLogState;
    bool justUpdated = false;
    AppServer* server = nullptr;
    InstanceLock m_instanceLock;
    // Held while something downloads (see DownloadList::onDownloadingChanged).
    SleepInhibitor m_sleepInhibitor;
    // Open progress windows (DownloadListUi::openProgress).
    std::vector<DialogProgressDownload*> m_progressWindows;
    // The list's status text last shown (DownloadListUi::showStatus).
    wxString m_listStatus;
    // The self-update under way: its step, its progress window and its package.
    struct UpdateInstall
    {
        wxString version;
        wxString tempName;
        DownloadProgress* progress = nullptr;
        std::unique_ptr<BackgroundStep> step;
    };
    std::unique_ptr<UpdateInstall> m_update;
    // The program started at the end of the shutdown (reset, self-update), and
    // whether it is a version just installed (`current` goes back if it cannot start).
    std::string m_relaunch;
    bool m_relaunchInstalled = false;
    bool m_intakeStopped = false;
};

wxDECLARE_APP(DLApp);
