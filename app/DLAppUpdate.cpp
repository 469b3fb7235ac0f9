// DLApp: the update check at start-up, the answer's handling and the self-update.
#include <fstream>
#include <memory>

#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/uri.h>
#include <wx/utils.h>

#include "app/DLApp.h"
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
    Installer(Installer::defaultInstallRoot(), kUpdatePublicKey).removeLeftovers();
    const wxString url = updateCheckUrl(Singleton<Preferences>::inst()->getUrlUpdate(), getVersion());
    Update* check = new Update(getVersionString(getVersion()), url);
    if (check->Run() != wxTHREAD_NO_ERROR)
        delete check;
}

void DLApp::onNewVersion(UpdateEvent& event)
{
    std::unique_ptr<Update::Record> record(event.takeRecord());
    if (!uiAlive || !record)
        return;
    ++s_subWindow;
    const bool accepted =
        wxMessageBox(wxString::FromUTF8("Une nouvelle version du Downloader est disponible. Cliquez sur 'OK' pour "
                                        "mettre à jour automatiquement l'application."),
                     getNom(), wxOK | wxCANCEL, mainWindow) == wxOK;
    afterModal();
    if (accepted && !s_exit)
        installNewVersion(record->downloadUrl, record->version);
}

void DLApp::onNoNewVersion(UpdateEvent& event)
{
    delete event.takeRecord();
    if (uiAlive)
        mainWindow->SetStatusText(wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo"), 0);
}

bool DLApp::downloadNewVersion(const wxString& address, const wxString& tempName, DownloadProgress* progress,
                               std::string& signature)
{
    std::string path;
    conv(path, tempName);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return false;
    LOG_INFO("Download new version");
    const bool fetched = httpGet(file, wxURI(address), true, progress, nullptr);
    file.close();
    if (!fetched || !file)
        return false;
    // The detached signature lies beside the package.
    LimitedReply sig(64 * 1024);
    if (!httpGet(sig, wxURI(address + ".sig"), true, nullptr, nullptr))
    {
        LOG_INFO("No signature for the new version at " + address + ".sig");
        return false;
    }
    signature = sig.str();
    return true;
}

void DLApp::installNewVersion(const wxString& address, const wxString& version)
{
    LOG_INFO("Install new version");
    LOG_INFO("Open progress window");
    ++s_subWindow;
    DownloadProgress* progress =
        openProgress(wxString::Format(wxString::FromUTF8("Téléchargement de la version %s..."), version));

    bool done = false;
    wxString tempName;
    LOG_INFO("Create temp file");
    if (getTempFileName(tempName) && !tempName.empty())
    {
        std::string signature;
        if (downloadNewVersion(address, tempName, progress, signature))
        {
            // The dialog cannot change its label: the installation gets its own.
            closeProgress(progress);
            progress = openProgress(wxString::Format(wxString::FromUTF8("Installation de la version %s..."), version));
            if (progress)
            {
                progress->refreshBar(0, 1);
                progress->refreshBar(1, 4);
            }
            LOG_INFO("Install disk image");
            std::string package, why;
            conv(package, tempName);
            Installer installer(Installer::defaultInstallRoot(), kUpdatePublicKey);
            if (!installer.install(package, signature, std::string(version.utf8_str()), why))
                LOG_INFO("Install disk image failed: " + wxString::FromUTF8(why));
            else
            {
                done = relaunchInstalled(installer.currentExecutable(), progress);
                // This version goes on running: `current` names it again.
                if (!done && !installer.restorePrevious(why))
                    LOG_INFO("Restore current version failed: " + wxString::FromUTF8(why));
            }
        }
    }

    LOG_INFO("Remove temp file");
    if (!tempName.empty() && fileExist(tempName))
        fileRemove(tempName);
    LOG_INFO("Close progress window");
    closeProgress(progress);
    if (!done)
    {
        LOG_INFO("Installation failed");
        wxMessageBox(wxString::FromUTF8("L'installation de la nouvelle version a échoué. Veuillez télécharger puis "
                                        "installer manuellement le nouveau Downloader en allant sur le site Varlo."),
                     getNom(), wxOK, uiAlive ? mainWindow : nullptr);
    }
    afterModal();  // closes the window when a quit was asked meanwhile
    // Installed and started: this process gives way (the new one waits two seconds for it).
    if (done && uiAlive)
        mainWindowClose();
}

bool DLApp::relaunchInstalled(const std::string& executable, DownloadProgress* progress)
{
    if (progress)
        progress->refreshBar(2, 4);
    LOG_INFO("Set preferences");
    Preferences* preferences = Singleton<Preferences>::inst();
    preferences->waiting_delay = 2;  // the new process waits for this one to end
    preferences->savePreferences();
    if (progress)
        progress->refreshBar(3, 4);

    LOG_INFO("Execute new application");
    const wxString program = wxString::FromUTF8(executable);
    const wxChar* argv[] = {program.wc_str(), nullptr};
    if (wxExecute(argv, wxEXEC_ASYNC) <= 0)
    {
        preferences->waiting_delay = 0;  // this process goes on: no delay at the next start
        return false;
    }
    if (progress)
        progress->refreshBar(1, 1);
    return true;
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
    wxMessageBox(wxString::FromUTF8("Impossible d'écrire dans votre dossier Applications.\n\nVeuillez glisser/déposer "
                                    "l'icône \"Downloader Varlo\" dans votre dossier Applications, puis lancer le "
                                    "Downloader à partir de ce dernier."),
                 getNom(), wxOK);
    return false;
}
