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
#include "app/SelfUpdate.h"
#include "app/SelfUpdateUi.h"
#include "desktop/SingleInstance.h"
#include "desktop/SleepInhibitor.h"
#include "ui/AppUi.h"

class AppServer;
class DialogProgressClosing;
class DialogProgressDownload;
class MainWindow;
class wxDialog;
class wxWindow;

// The application object: start-up, shutdown, the main window, the 900 ms timer,
// and the seam between the download list and the user interface (DownloadListUi)
// and between the windows and the application (AppUi); the self-update's windows
// (SelfUpdateUi).
class DLApp : public wxApp, public DownloadListUi, public AppUi, public SelfUpdateUi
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
    void executeHandOver(const wxString& command) override;

    static unsigned getVersion();
    static wxString getVersionString(unsigned version);
    static wxString getNom();

    bool checkAppDirectory();
    bool checkOldVersion();
    void mainWindowClose() override;

    // Self-update (app/SelfUpdate.h).
    void launchCheckUpdate() { m_selfUpdate.launchCheckUpdate(); }
    void installNewVersion(const wxString& address, const wxString& version)
    {
        m_selfUpdate.installNewVersion(address, version);
    }
    bool installMountedImage() { return m_selfUpdate.installMountedImage(); }

    // The download list (see DownloadList).
    void loadDownloads() { m_list.loadDownloads(); }
    void saveDownloads() override { m_list.saveDownloads(); }
    void updateDownloads() override { m_list.updateDownloads(); }
    void clearDownloads(Download* download, int orderNumber) override { m_list.clearDownloads(download, orderNumber); }
    void cleanGC(bool force) { m_list.cleanGC(force); }
    Download* loadVlo(const wxString& path, bool compressed) { return m_list.loadVlo(path, compressed); }
    void downloadVlo(const wxString& first, const wxString& second) { m_list.downloadVlo(first, second); }
    // The order arrives later and its first item is then shown; false for a malformed link.
    bool executeVarloUri(const wxString& uri) { return m_list.executeVarloUri(uri); }
    unsigned getNumberOfDownloadsThat(Download::UserState state) const
    {
        return m_list.getNumberOfDownloadsThat(state);
    }
    DownloadList& downloadList() override { return m_list; }

    void refreshUI() override { refreshAll(); }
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

    // AppUi
    bool quitting() const override { return Engine::closing(); }
    void quitAfterDialog() override { Engine::beginClose(false); }
    bool dialogsRefused() const override;
    void afterModal() override;

    // SelfUpdateUi (isAlive, openProgress and closeProgress serve both interfaces)
    bool updateQuitting() const override { return Engine::closing(); }
    bool askUpdate(const wxString& title, const wxString& text) override;
    void tellUpdate(const wxString& title, const wxString& text) override;
    void showUpdateStatus(const wxString& text) override;
    void closeForNewVersion(const std::string& executable) override;

    MainWindow* getMainWindow() const { return mainWindow; }

    // The modal path's count (Modal::s_subWindow).
    static int& s_subWindow;
    // This launch handed its arguments to the running instance.
    static bool s_handedOver;

    // The windows' modal path (ui/Modal.h): Modal::run, Modal::innermost and
    // Modal::messageBox.
    static int runModal(wxDialog& dialog);
    static wxDialog* innermostModal();
    static int messageBox(const wxString& text, const wxString& title, long style, wxWindow* parent);
    // A quit request from the system (SIGTERM, SIGINT, logout): an open modal
    // dialog ends as cancelled and the program quits at once, saving the list.
    void requestQuit() override;
    // Starts the music-library hand-off when it is not running yet.
    void startMusicLibrary() override;
    // Starts this program again once the shutdown has saved everything and let go of
    // the settings folder (the reset of the options dialog); the user is told when
    // it cannot start.
    void relaunchAtExit(const std::string& executable) override { m_relaunch = executable; }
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
    void cancelUpdate() { m_selfUpdate.cancel(); }
    void relaunch();
    static void clearWaitingDelay();
    static void settingsFolderNotWritable(const wxString& settingsFolder, int error);
    void placeMainWindow();
    void showClosingDialog();
    void closeClosingDialog();
    void endInnermostModal();

    // The arguments of the command line, order files' paths made absolute.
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
    // The update check and the self-update; ended before the progress windows go.
    SelfUpdate m_selfUpdate;
    // The program started at the end of the shutdown (reset, self-update), and
    // whether it is a version just installed (`current` goes back if it cannot start).
    std::string m_relaunch;
    bool m_relaunchInstalled = false;
    bool m_intakeStopped = false;
};

wxDECLARE_APP(DLApp);
