#include "ui/DialogOptions.h"

#include <algorithm>

#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "gui/DLApp.h"
#include "download/Download.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"
#include "ui/DialogProgressITunes.h"
#include "ui/DialogProxy.h"

DialogOptions::DialogOptions(wxWindow* parent, DLApp& app) : DialogOptionsBase(parent), m_app(app)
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
    DLApp::runModal(dialog);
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
        const int answer = DLApp::messageBox(
            wxString::FromUTF8("Souhaitez-vous ajouter tous vos téléchargements terminés à la bibliothèque de iTunes ?"),
            wxString::FromUTF8("Ajout à iTunes"), wxYES_NO | wxCENTRE, this);
        if (answer == wxYES)
            queueFinishedForMusicLibrary();
    }
    m_app.refreshUI();
    setChanged(false);
}

// Queueing an item takes microseconds: the loop runs without letting other events
// in, so the list cannot change under it (an auto-clean removing an item, say); the
// progress window is repainted by itself along the way.
void DialogOptions::queueFinishedForMusicLibrary()
{
    const auto& downloads = m_app.downloadList().downloads();
    const int n = static_cast<int>(downloads.size());
    DialogProgressITunes progress(this);
    progress.refresh(0, n);
    progress.Show();
    progress.Update();
    int i = 0;
    for (Download* download : downloads)
    {
        download->addToiTunes();
        if (++i % 100 == 0)
        {
            progress.refresh(i, n);
            progress.Update();
        }
    }
    progress.refresh(n, n);
}

void DialogOptions::OnReset(wxCommandEvent&)
{
    const int answer = DLApp::messageBox(
        wxString::FromUTF8("Attention, les préférences ainsi que la liste des téléchargements affichée dans le "
                           "Downloader vont être réintialisés, et l'application va être relancée.\n\nLes fichiers déjà "
                           "téléchargés seront conservés.\n\nVoulez-vous continuer ?"),
        wxString::FromUTF8("Réinitialisation"), wxYES_NO | wxCENTRE, nullptr);
    if (answer != wxYES)
        return;
    DLApp::s_exit = true;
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
