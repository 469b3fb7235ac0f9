// Store links: the order a link names is fetched off the GUI thread, one order at a
// time, behind a progress dialog; the GUI thread stays in its event loop, and a quit
// ends the fetch at once.
#include "app/DownloadList.h"

#include <atomic>
#include <fstream>
#include <string>
#include <utility>

#include "app/BackgroundStep.h"
#include "app/StoreLinkFetch.h"
#include "app/DownloadListUi.h"
#include "diag/HttpGet.h"
#include "diag/ReportError.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

bool DownloadList::executeVarloUri(const wxString& uri)
{
    wxString first;
    wxString second;
    if (!parseVarloUri(uri, first, second))
        return false;
    downloadVlo(first, second);
    return true;
}

void DownloadList::downloadVlo(const wxString& first, const wxString& second)
{
    if (exiting)
        return;
    m_waitingLinks.emplace_back(first, second);
    if (!m_orderFetch)
        startNextOrderFetch();
}

bool DownloadList::fetchingOrder() const
{
    return m_orderFetch != nullptr || !m_waitingLinks.empty();
}

void DownloadList::startNextOrderFetch()
{
    if (m_waitingLinks.empty() || exiting)
        return;
    const std::pair<wxString, wxString> link = m_waitingLinks.front();
    m_waitingLinks.pop_front();

    auto fetch = std::make_unique<StoreLinkFetch>();
    fetch->first = link.first;
    fetch->progress = m_ui.openProgress("Lecture de votre commande, veuillez patienter...");
    getTempFileName(fetch->temporary);
    const wxURI address(vloAddress(Singleton<Preferences>::inst()->getVloUrl(), link.first, link.second));
    const wxString temporary = fetch->temporary;
    std::atomic<int>* status = &fetch->status;
    std::atomic<int>* failure = &fetch->failure;
    StoreLinkFetch* current = fetch.get();
    m_orderFetch = std::move(fetch);

    auto work = [address, temporary, status, failure](const HttpCancel& cancel, DownloadProgress& progress) {
        if (temporary.empty())
            return false;
        std::string path;
        conv(path, temporary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out)
        {
            ReportError::reportError(ReportError::FILE_ACCESS, temporary, true, wxString(), wxString());
            return false;
        }
        int code = 0;
        int failed = 0;
        bool fetched = httpGet(out, address, true, &progress, &code, &cancel, nullptr, &failed);
        *status = code;
        *failure = failed;
        out.close();
        // An order cut short on the disk would silently lose items.
        if (fetched && out.fail())
        {
            ReportError::reportError(ReportError::FILE_ACCESS, temporary, true, wxString(), wxString());
            fetched = false;
        }
        return fetched;
    };
    auto onProgress = [this, current](uint64_t value, uint64_t range) {
        if (m_orderFetch.get() == current && current->progress)
            current->progress->refreshBar(value, range);
    };
    auto onDone = [this, current](bool fetched) {
        if (m_orderFetch.get() == current)
            takeFetchedOrder(fetched);
    };
    current->step = std::make_unique<BackgroundStep>(m_deferred, work, onProgress, onDone);
}

void DownloadList::takeFetchedOrder(bool fetched)
{
    std::unique_ptr<StoreLinkFetch> fetch = std::move(m_orderFetch);
    fetch->step.reset();
    m_ui.closeProgress(fetch->progress);
    fetch->progress = nullptr;

    Download* first = nullptr;
    if (fetched)
        first = loadVlo(fetch->temporary, true);
    else
    {
        ReportError::reportError(ReportError::ORDER_FETCH, fetch->first, true, wxString(), wxString());
        if (m_ui.isAlive())
        {
            const char* certificate = certificateFailureText(fetch->failure);
            const wxString text =
                fetch->status == 404
                    ? wxString::FromUTF8("Le lien sur lequel vous avez cliqué semble erroné. merci de réitérer "
                                         "votre téléchargement à partir du site Varlo.")
                : certificate
                    ? wxString::Format(wxString::FromUTF8("La lecture de votre commande a échoué (%s) : le serveur "
                                                          "de commandes n'a pas prouvé son identité. Réessayez plus "
                                                          "tard."),
                                       wxString::FromUTF8(certificate))
                    : wxString::FromUTF8("La lecture de votre commande a échoué, merci de vérifier votre "
                                         "connexion Internet et réessayer.");
            m_ui.showError(text, wxString::FromUTF8("Si le problème persiste, veuillez contacter le support client."),
                           Singleton<Preferences>::inst()->getSupportUrl(), "Erreur");
        }
    }
    fetch.reset();  // the temporary file goes

    // The error dialog above may have ended with a quit.
    if (exiting)
    {
        m_waitingLinks.clear();
        return;
    }
    if (first)
    {
        updateDownloads();
        m_ui.refreshAll();
        m_ui.focus(first);
    }
    if (onOrderTaken)
        onOrderTaken(first);
    startNextOrderFetch();
}

void DownloadList::cancelOrderFetches()
{
    m_waitingLinks.clear();
    if (!m_orderFetch)
        return;
    std::unique_ptr<StoreLinkFetch> fetch = std::move(m_orderFetch);
    fetch->step.reset();  // cancels and joins: the exchange ends at once
    m_ui.closeProgress(fetch->progress);
    fetch->progress = nullptr;
    LOG_INFO("Order fetch cancelled");
}
