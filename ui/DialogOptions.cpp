#include "ui/DialogOptions.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <wx/app.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "app/DownloadList.h"
#include "diag/ReportError.h"
#include "ui/AppUi.h"
#include "ui/Modal.h"
#include "download/Download.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "ui/DialogProgressITunes.h"
#include "ui/DialogProxy.h"

namespace {

// A walk stops between two items, each a few file-system calls.
constexpr std::chrono::milliseconds kMusicLibraryStopTime{1000};

}  // namespace

DialogOptions::DialogOptions(wxWindow* parent, AppUi& app) : DialogOptionsBase(parent), m_app(app)
{
    setChanged(false);
    Preferences* preferences = Singleton<Preferences>::inst();
    const Preferences::Options options = preferences->options();
    m_folder->SetPath(preferences->getSaveFilePath());
    m_downloads->SetValue(options.numberDownloads);
    m_retries->SetValue(options.nbRetries);
    m_speedLimit->SetValue(std::min(std::max(options.speedLimitKbps, 0), kMaxSpeedLimitKbps));
    m_connections->SetValue(options.connectionsPerFile);
    m_autoClean->SetValue(options.autoClean);
    proxyMode = options.useProxy;
    proxyAddress = options.proxyAddress;
    proxyPort = options.proxyPort;
    m_wmp->Enable(isWindowsMediaPlayerHere());
    m_wmp->SetValue(isWindowsMediaPlayerHere() && options.addWmp);
    m_iTunes->Enable(isiTunesHere());
    m_iTunes->SetValue(isiTunesHere() && options.addITunes);
}

void DialogOptions::setChanged(bool value)
{
    changed = value;
    m_apply->Enable(value);
}

void DialogOptions::OnDirChanged(wxFileDirPickerEvent&)
{
    setChanged(true);
}

void DialogOptions::OnSpinCtrl(wxSpinEvent&)
{
    setChanged(true);
}

void DialogOptions::OnWMP(wxCommandEvent&)
{
    setChanged(true);
}

void DialogOptions::OniTunes(wxCommandEvent&)
{
    setChanged(true);
}

void DialogOptions::OnAutoClean(wxCommandEvent&)
{
    setChanged(true);
}

void DialogOptions::OnAvance(wxCommandEvent&)
{
    DialogProxy dialog(this);
    dialog.setSelection(proxyMode, proxyAddress, proxyPort);
    Modal::run(dialog);
    if (!dialog.validated)
        return;
    int mode = 0, port = 0;
    wxString address;
    dialog.getSelection(mode, address, port);
    if (mode != proxyMode || address != proxyAddress || port != proxyPort)
    {
        proxyMode = mode;
        proxyAddress = address;
        proxyPort = port;
        setChanged(true);
    }
}

void DialogOptions::applyChanges()
{
    wxBusyCursor busy;
    Preferences* preferences = Singleton<Preferences>::inst();
    Preferences::Options options = preferences->options();
    const bool hadITunes = options.addITunes;
    options.saveFilePath = m_folder->GetPath();
    options.numberDownloads = m_downloads->GetValue();
    options.nbRetries = m_retries->GetValue();
    options.speedLimitKbps = m_speedLimit->GetValue();
    options.connectionsPerFile = m_connections->GetValue();
    options.addWmp = isWindowsMediaPlayerHere() && m_wmp->GetValue();
    options.addITunes = isiTunesHere() && m_iTunes->GetValue();
    options.autoClean = m_autoClean->GetValue();

    const bool proxyChanged =
        proxyMode != options.useProxy || proxyAddress != options.proxyAddress || proxyPort != options.proxyPort;
    if (proxyChanged)
    {
        // Transfers under way used the old way out: they wait for the user.
        m_app.downloadList().pauseUnfinished();
        options.useProxy = proxyMode;
        options.proxyAddress = proxyAddress;
        options.proxyPort = proxyPort;
    }
    preferences->applyOptions(options);
    if (proxyChanged)
        Singleton<Proxy>::inst()->update();

    if (!hadITunes && options.addITunes)
    {
        m_app.startMusicLibrary();
        const int answer = Modal::messageBox(
            wxString::FromUTF8(
                "Souhaitez-vous ajouter tous vos téléchargements terminés à la bibliothèque de iTunes ?"),
            wxString::FromUTF8("Ajout à iTunes"), wxYES_NO | wxCENTRE, this);
        if (answer == wxYES)
            queueFinishedForMusicLibrary();
    }
    m_app.refreshUI();
    setChanged(false);
}

// The walk runs on the music library's thread over a copy of what it needs, taken
// here in one pass (no file-system call): the list may change meanwhile (an
// auto-clean, a new order) while this window stays in its event loop. "Annuler" or
// a quit ends the walk between two items; what was queued by then stays queued.
void DialogOptions::queueFinishedForMusicLibrary()
{
    PreloadiTunes* library = Singleton<PreloadiTunes>::inst();
    if (!library)
        return;
    const auto& downloads = m_app.downloadList().downloads();
    auto entries = std::make_shared<std::vector<Download::MusicLibraryEntry>>(downloads.size());
    const bool optionOn = Singleton<Preferences>::inst()->add_iTunes;
    size_t at = 0;
    for (Download* download : downloads)
        download->musicLibraryEntry((*entries)[at++], optionOn);
    const size_t n = entries->size();

    DialogProgressITunes progress(this);
    progress.refresh(0, static_cast<int>(n));
    MusicLibraryQueueing& queueing = library->queueAll(
        *wxTheApp, n, [entries](size_t i) { Download::handOverToMusicLibrary((*entries)[i]); },
        [&progress](size_t done, size_t total) { progress.refresh(static_cast<int>(done), static_cast<int>(total)); },
        [&progress](size_t done, size_t total) { progress.finish(static_cast<int>(done), static_cast<int>(total)); });
    Modal::run(progress);
    // Nothing reaches the window once this returns; the item in hand is finished.
    if (!queueing.stop(std::chrono::steady_clock::now() + kMusicLibraryStopTime))
        LOG_INFO("Music library queueing did not end in time");
    const size_t done = queueing.done();
    LOG_INFO(wxString::Format(done == n ? "Music library queueing done: %zu of %zu"
                                        : "Music library queueing cancelled at %zu of %zu",
                              done, n));
}

void DialogOptions::OnReset(wxCommandEvent&)
{
    const int answer = Modal::messageBox(
        wxString::FromUTF8("Attention, les préférences ainsi que la liste des téléchargements affichée dans le "
                           "Downloader vont être réintialisés, et l'application va être relancée.\n\nLes fichiers déjà "
                           "téléchargés seront conservés.\n\nVoulez-vous continuer ?"),
        wxString::FromUTF8("Réinitialisation"), wxYES_NO | wxCENTRE, nullptr);
    if (answer != wxYES)
        return;
    m_app.quitAfterDialog();
    EndModal(wxID_CANCEL);
    Preferences* preferences = Singleton<Preferences>::inst();
    preferences->waiting_delay = 1;
    preferences->resetRequested = true;
    preferences->savePreferences();
    // Started at the end of this process's shutdown, once the settings folder is free.
    m_app.relaunchAtExit(std::string(wxStandardPaths::Get().GetExecutablePath().utf8_str()));
}

void DialogOptions::OnOK(wxCommandEvent&)
{
    applyChanges();
    // A quit during the apply (its question, its progress window) ended this dialog already.
    if (IsModal())
        EndModal(wxID_OK);
}

void DialogOptions::OnApply(wxCommandEvent&)
{
    applyChanges();
}

void DialogOptions::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}
