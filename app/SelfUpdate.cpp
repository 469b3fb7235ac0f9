#include "app/SelfUpdate.h"

#include <fstream>
#include <memory>

#include <wx/stdpaths.h>
#include <wx/uri.h>
#include <wx/utils.h>

#include "app/BackgroundStep.h"
#include "app/Installer.h"
#include "app/SelfUpdateUi.h"
#include "app/Update.h"
#include "diag/HttpGet.h"
#include "diag/ReportError.h"
#include "net/LimitedReply.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "storage/Version.h"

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

SelfUpdate::SelfUpdate(wxEvtHandler& target, SelfUpdateUi& ui) : m_target(target), m_ui(ui) {}

SelfUpdate::~SelfUpdate()
{
    cancel();
}

wxString SelfUpdate::updateCheckUrl(const wxString& urlTemplate, unsigned version)
{
    if (urlTemplate.Contains("%s"))
        return fillUpdateTemplate(urlTemplate, version);
    wxString url = urlTemplate;
    if (!url.EndsWith("/"))
        url += "/";
    return url + wxString::Format("num_version=%u/os_version=%s", version, kOsName);
}

void SelfUpdate::launchCheckUpdate()
{
    // What an install cut short by a crash left in the install root goes first.
    Installer(Installer::defaultInstallRoot(), kUpdatePublicKey).removeLeftovers();
    const wxString url = updateCheckUrl(Singleton<Preferences>::inst()->getUrlUpdate(), kVersionNumber);
    Update::start(versionString(kVersionNumber), url);
}

void SelfUpdate::onNewVersion(UpdateEvent& event)
{
    std::unique_ptr<Update::Record> record(event.takeRecord());
    if (!m_ui.isAlive() || !record || m_ui.updateQuitting())
        return;
    const bool accepted =
        m_ui.askUpdate(kApplicationName, wxString::FromUTF8("Une nouvelle version du Downloader est disponible. "
                                                            "Cliquez sur 'OK' pour mettre à jour automatiquement "
                                                            "l'application."));
    if (accepted && !m_ui.updateQuitting() && m_ui.isAlive())
        installNewVersion(record->downloadUrl, record->version);
}

void SelfUpdate::onNoNewVersion(UpdateEvent& event)
{
    delete event.takeRecord();
    m_ui.showUpdateStatus(wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo"));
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

void SelfUpdate::installNewVersion(const wxString& address, const wxString& version)
{
    if (m_update)
        return;
    LOG_INFO("Install new version");
    LOG_INFO("Open progress window");
    m_update = std::make_unique<UpdateInstall>();
    m_update->version = version;
    m_update->progress =
        m_ui.openProgress(wxString::Format(wxString::FromUTF8("Téléchargement de la version %s..."), version));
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
        m_target,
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

void SelfUpdate::installDownloadedVersion(const std::string& signature)
{
    UpdateInstall* update = m_update.get();
    // The window cannot change its label: the installation gets its own.
    m_ui.closeProgress(update->progress);
    update->progress =
        m_ui.openProgress(wxString::Format(wxString::FromUTF8("Installation de la version %s..."), update->version));
    update->progress->refreshBar(0, 1);
    update->progress->refreshBar(1, 4);
    LOG_INFO("Install disk image");
    std::string package;
    conv(package, update->tempName);
    const std::string version(update->version.utf8_str());
    auto executable = std::make_shared<std::string>();
    update->step = std::make_unique<BackgroundStep>(
        m_target,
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
            {
                update->executable = *executable;
                prepareRelaunch(update->progress);
            }
            finishUpdate(installed);
        });
}

void SelfUpdate::prepareRelaunch(DownloadProgress* progress)
{
    if (progress)
        progress->refreshBar(2, 4);
    LOG_INFO("Set preferences");
    Preferences* preferences = Singleton<Preferences>::inst();
    preferences->waiting_delay = 2;  // the new process waits for this one to end
    preferences->savePreferences();
    if (progress)
        progress->refreshBar(3, 4);
    if (progress)
        progress->refreshBar(1, 1);
}

void SelfUpdate::finishUpdate(bool installed)
{
    std::unique_ptr<UpdateInstall> update = std::move(m_update);
    update->step.reset();
    LOG_INFO("Remove temp file");
    if (!update->tempName.empty() && fileExist(update->tempName))
        fileRemove(update->tempName);
    LOG_INFO("Close progress window");
    m_ui.closeProgress(update->progress);
    if (!installed)
    {
        LOG_INFO("Installation failed");
        m_ui.tellUpdate(kApplicationName,
                        wxString::FromUTF8("L'installation de la nouvelle version a échoué. Veuillez télécharger puis "
                                           "installer manuellement le nouveau Downloader en allant sur le site "
                                           "Varlo."));
        return;
    }
    // Installed: this process gives way, closing the way the user would (the
    // window's place and columns are kept), and starts the new one at its very end,
    // once it has saved everything and let go of the settings folder: the new one
    // then finds neither a running channel nor a held lock.
    m_ui.closeForNewVersion(update->executable);
}

void SelfUpdate::cancel()
{
    if (!m_update)
        return;
    std::unique_ptr<UpdateInstall> update = std::move(m_update);
    update->step.reset();  // cancels and joins
    if (!update->tempName.empty() && fileExist(update->tempName))
        fileRemove(update->tempName);
    m_ui.closeProgress(update->progress);
    LOG_INFO("Update cancelled");
}

bool SelfUpdate::installMountedImage()
{
    // There are no disk images on this platform (checkAppDirectory never fails):
    // the steps stay for the log, and the installation ends with its message.
    LOG_INFO("Install mounted image");
    DownloadProgress* progress =
        m_ui.openProgress(wxString::FromUTF8("Installation dans votre dossier Applications en cours..."));
    LOG_INFO("Get volume path");
    m_ui.closeProgress(progress);
    m_ui.tellUpdate(kApplicationName,
                    wxString::FromUTF8("Impossible d'écrire dans votre dossier Applications.\n\nVeuillez "
                                       "glisser/déposer l'icône \"Downloader Varlo\" dans votre dossier "
                                       "Applications, puis lancer le Downloader à partir de ce dernier."));
    return false;
}
