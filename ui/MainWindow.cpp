#include "ui/MainWindow.h"

#include <wx/sizer.h>

#include "app/DLApp.h"
#include "download/Download.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

wxString sizeText(uint64_t bytes)
{
    if (bytes >= 1024ull * 1024 * 1024)
        return wxString::Format("%.2f Go", bytes / (1024.0 * 1024 * 1024));
    if (bytes >= 1024ull * 1024)
        return wxString::Format("%.1f Mo", bytes / (1024.0 * 1024));
    return wxString::Format("%.0f Ko", bytes / 1024.0);
}

}  // namespace

MainWindow::MainWindow(DLApp& app)
    : wxFrame(nullptr, wxID_ANY, DLApp::getNom()), m_app(app)
{
    m_list = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_SINGLE_SEL);
    Preferences* preferences = Singleton<Preferences>::inst();
    m_list->AppendColumn("Fichier", wxLIST_FORMAT_LEFT, preferences->col1_width);
    m_list->AppendColumn("Progression", wxLIST_FORMAT_LEFT, preferences->col2_width);
    m_list->AppendColumn("Statut", wxLIST_FORMAT_LEFT, preferences->col3_width);

    wxBoxSizer* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_list, 1, wxEXPAND);
    SetSizer(sizer);
    CreateStatusBar(2);
    Bind(wxEVT_CLOSE_WINDOW, &MainWindow::onClose, this);
}

void MainWindow::onClose(wxCloseEvent&)
{
    m_app.mainWindowClose();
}

wxString MainWindow::stateText(const Download& download)
{
    const wxString message = download.getStateMessage();
    switch (download.getUserState())
    {
    case Download::WAITING:
        if (download.needsPreparation() && download.getPendingPercentage() < 100)
            return wxString::Format(wxString::FromUTF8("En préparation (%d %%)"), download.getPendingPercentage());
        return "En attente";
    case Download::DOWNLOADING:
        return wxString::FromUTF8("En cours");
    case Download::CANCELLED:
        return wxString::FromUTF8("Annulé");
    case Download::PAUSED:
        return "En pause";
    case Download::FINISHED:
        return wxString::FromUTF8("Terminé");
    case Download::SUSPENDED:
    {
        const int64_t seconds = (download.getTimeBeforeRetry() + 999) / 1000;
        if (download.getRetriesLeft() > 0)
            return wxString::Format(wxString::FromUTF8("%s (nouvel essai dans %lld s)"), message,
                                    static_cast<long long>(seconds));
        return message;
    }
    case Download::FAILED:
        return message;
    }
    return wxString();
}

wxString MainWindow::progressText(const Download& download)
{
    const uint64_t total = download.getProgressBarDenominator();
    const uint64_t done = download.getProgressBarNumerator();
    if (total == 0)
        return sizeText(done);
    return wxString::Format("%d %% de %s", static_cast<int>(done * 100 / total), sizeText(total));
}

void MainWindow::fillRow(long row, Download& download)
{
    const wxString title = download.getOrderTitle() + " / " + download.getLabel();
    m_list->SetItem(row, 0, title);
    m_list->SetItem(row, 1, progressText(download));
    m_list->SetItem(row, 2, stateText(download));
}

void MainWindow::refreshDownloads()
{
    m_list->Freeze();
    m_list->DeleteAllItems();
    m_rows.assign(m_app.downloadList().downloads().begin(), m_app.downloadList().downloads().end());
    for (size_t i = 0; i < m_rows.size(); ++i)
    {
        const long row = m_list->InsertItem(static_cast<long>(i), wxString());
        fillRow(row, *m_rows[i]);
    }
    m_list->Thaw();
}

void MainWindow::refreshDownload(Download& download)
{
    for (size_t i = 0; i < m_rows.size(); ++i)
    {
        if (m_rows[i] == &download)
        {
            fillRow(static_cast<long>(i), download);
            return;
        }
    }
}

void MainWindow::selectDownload(Download* download)
{
    for (size_t i = 0; i < m_rows.size(); ++i)
    {
        if (m_rows[i] == download)
        {
            m_list->SetItemState(static_cast<long>(i), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                 wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
            m_list->EnsureVisible(static_cast<long>(i));
            return;
        }
    }
}

void MainWindow::ShowBalloon(const wxString& text)
{
    SetStatusText(text, 0);
}
