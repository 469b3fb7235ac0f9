// DLApp: the update check at start-up, the answer's handling and the self-update.
#include <fstream>
#include <memory>

#include <wx/stdpaths.h>
#include <wx/uri.h>
#include <wx/utils.h>

#include "gui/DLApp.h"
#include "app/BackgroundStep.h"
#include "app/Installer.h"
#include "app/Update.h"
#include "diag/HttpGet.h"
#include "diag/ReportError.h"
#include "download/DownloadEvents.h"
#include "net/LimitedReply.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "storage/Version.h"
#include "ui/MainWindow.h"

namespace {

const char* const kOsName = "Linux";

// Fills the first "%u" with the version number and the first "%s" with the
// system's name. The template may come from Preferences.ini, so it is never used
// as a format string.
wxString fillUpdateTemplate(wxString text, unsigned version)
{
    const int number = text.Find("%u");
    if (number != wxNOT_FOUND)
        text.replace(static_cast<size_t>(number), 2, wxString::Format("%u", version));
    const int os = text.Find("%s");
    if (os != wxNOT_FOUND)
        text.replace(static_cast<size_t>(os), 2, kOsName);
    return text;
}

}  // namespace

wxString DLApp::updateCheckUrl(const wxString& urlTemplate, unsigned version)
{
    if (urlTemplate.Contains("%s"))
        return fillUpdateTemplate(urlTemplate, version);
    wxString url = urlTemplate;
    if (!url.EndsWith("/"))
        url += "/";
    return url + wxString::Format("num_version=%u/os_version=%s", version, kOsName);
}

void DLApp::launchCheckUpdate()
{
    // What an install cut short by a crash left in the install root goes first.
    Installer(Installer::defaultInstallRoot(), kUpdatePublicKey).removeLeftovers();
    const wxString url = updateCheckUrl(Singleton<Preferences>::inst()->getUrlUpdate(), getVersion());
    Update::start(getVersionString(getVersion()), url);
}

void DLApp::onNewVersion(UpdateEvent& event)
{
    std::unique_ptr<Update::Record> record(event.takeRecord());
    if (!uiAlive || !record || Engine::closing())
        return;
    const bool accepted =
        messageBox(wxString::FromUTF8("Une nouvelle version du Downloader est disponible. Cliquez sur 'OK' pour "
                                      "mettre à jour automatiquement l'application."),
                   getNom(), wxOK | wxCANCEL, mainWindow) == wxOK;
    if (accepted && !Engine::closing() && uiAlive)
        installNewVersion(record->downloadUrl, record->version);
}

void DLApp::onNoNewVersion(UpdateEvent& event)
{
    delete event.takeRecord();
    if (uiAlive)
        mainWindow->SetStatusText(wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo"), 0);
}

namespace {

// The package and its detached signature, which lies beside it. Runs off the GUI thread.
bool downloadNewVersion(const wxString& address, const wxString& tempName, DownloadProgress& progress,
                        std::string& signature, const HttpCancel& cancel)
{
    std::string path;
    conv(path, tempName);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    LOG_INFO("Download new version");
    const bool fetched = httpGet(file, wxURI(address), true, &progress, nullptr, &cancel);
    file.close();
    if (!fetched || !file)
        return false;
    LimitedReply sig(64 * 1024);
    if (!httpGet(sig, wxURI(address + ".sig"), true, nullptr, nullptr, &cancel))
    {
        LOG_INFO("No signature for the new version at " + address + ".sig");
        return false;
    }
    signature = sig.str();
    return true;
}

}  // namespace

// The new version is downloaded, then installed, each step on a thread of its own
// behind its progress window; the GUI thread stays in its event loop, and closing
// the window or a quit cancels what runs.
void DLApp::installNewVersion(const wxString& address, const wxString& version)
{
    if (m_update)
        return;
    LOG_INFO("Install new version");
    LOG_INFO("Open progress window");
    m_update = std::make_unique<UpdateInstall>();
    m_update->version = version;
    m_update->progress =
        openProgress(wxString::Format(wxString::FromUTF8("Téléchargement de la version %s..."), version));
    LOG_INFO("Create temp file");
    if (!getTempFileName(m_update->tempName) || m_update->tempName.empty())
    {
        finishUpdate(false);
        return;
    }
    UpdateInstall* update = m_update.get();
    auto signature = std::make_shared<std::string>();
    const wxString tempName = update->tempName;
    m_update->step = std::make_unique<BackgroundStep>(
        *this,
        [address, tempName, signature](const HttpCancel& cancel, DownloadProgress& progress) {
            return downloadNewVersion(address, tempName, progress, *signature, cancel);
        },
        [this, update](uint64_t value, uint64_t range) {
            if (m_update.get() == update && update->progress)
                update->progress->refreshBar(value, range);
        },
        [this, update, signature](bool downloaded) {
            if (m_update.get() != update)
                return;
            if (!downloaded)
                finishUpdate(false);
            else
                installDownloadedVersion(*signature);
        });
}

void DLApp::installDownloadedVersion(const std::string& signature)
{
    UpdateInstall* update = m_update.get();
    // The window cannot change its label: the installation gets its own.
    closeProgress(update->progress);
    update->progress =
        openProgress(wxString::Format(wxString::FromUTF8("Installation de la version %s..."), update->version));
    update->progress->refreshBar(0, 1);
    update->progress->refreshBar(1, 4);
    LOG_INFO("Install disk image");
    std::string package;
    conv(package, update->tempName);
    const std::string version(update->version.utf8_str());
    auto executable = std::make_shared<std::string>();
    update->step = std::make_unique<BackgroundStep>(
        *this,
        [package, signature, version, executable](const HttpCancel&, DownloadProgress&) {
            std::string why;
            Installer installer(Installer::defaultInstallRoot(), kUpdatePublicKey);
            if (!installer.install(package, signature, version, why))
            {
                LOG_INFO("Install disk image failed: " + wxString::FromUTF8(why));
                return false;
            }
            *executable = installer.currentExecutable();
            return true;
        },
        nullptr,
        [this, update, executable](bool installed) {
            if (m_update.get() != update)
                return;
            if (installed)
                prepareRelaunch(*executable, update->progress);
            finishUpdate(installed);
        });
}

void DLApp::prepareRelaunch(const std::string& executable, DownloadProgress* progress)
{
    if (progress)
        progress->refreshBar(2, 4);
    LOG_INFO("Set preferences");
    Preferences* preferences = Singleton<Preferences>::inst();
    preferences->waiting_delay = 2;  // the new process waits for this one to end
    preferences->savePreferences();
    if (progress)
        progress->refreshBar(3, 4);
    // Started once this process has saved everything and let go of the settings
    // folder: the new one then finds neither a running channel nor a held lock.
    m_relaunch = executable;
    m_relaunchInstalled = true;
    if (progress)
        progress->refreshBar(1, 1);
}

void DLApp::finishUpdate(bool installed)
{
    std::unique_ptr<UpdateInstall> update = std::move(m_update);
    update->step.reset();
    LOG_INFO("Remove temp file");
    if (!update->tempName.empty() && fileExist(update->tempName))
        fileRemove(update->tempName);
    LOG_INFO("Close progress window");
    closeProgress(update->progress);
    if (!installed)
    {
        LOG_INFO("Installation failed");
        messageBox(wxString::FromUTF8("L'installation de la nouvelle version a échoué. Veuillez télécharger puis "
                                      "installer manuellement le nouveau Downloader en allant sur le site Varlo."),
                   getNom(), wxOK, uiAlive ? mainWindow : nullptr);
        return;
    }
    // Installed: this process gives way, closing the way the user would (the
    // window's place and columns are kept), and starts the new one at its very end.
    if (uiAlive && mainWindow)
        mainWindow->Close(true);
}

void DLApp::cancelUpdate()
{
    if (!m_update)
        return;
    std::unique_ptr<UpdateInstall> update = std::move(m_update);
    update->step.reset();  // cancels and joins
    if (!update->tempName.empty() && fileExist(update->tempName))
        fileRemove(update->tempName);
    closeProgress(update->progress);
    LOG_INFO("Update cancelled");
}

bool DLApp::installMountedImage()
{
    // There are no disk images on this platform (checkAppDirectory never fails):
    // the steps stay for the log, and the installation ends with its message.
    LOG_INFO("Install mounted image");
    DownloadProgress* progress =
        openProgress(wxString::FromUTF8("Installation dans votre dossier Applications en cours..."));
    LOG_INFO("Get volume path");
    closeProgress(progress);
    messageBox(wxString::FromUTF8("Impossible d'écrire dans votre dossier Applications.\n\nVeuillez glisser/déposer "
                                  "l'icône \"Downloader Varlo\" dans votre dossier Applications, puis lancer le "
                                  "Downloader à partir de ce dernier."),
               getNom(), wxOK, nullptr);
    return false;
}
