// The main window's row model: orders and their files, folding, cell texts.
#include <algorithm>

#include <wx/webview.h>
#include <wx/wupdlock.h>

#include "app/DownloadList.h"
#include "ui/AppUi.h"
#include "diag/ReportError.h"
#include "download/Download.h"
#include "download/SpeedMeter.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

namespace {

// "%.1f Mo" of the total size, never below 0.1; empty while the size is unknown.
wxString sizeText(uint64_t size)
{
    if (size == 0)
        return wxString();
    const double mebibytes = std::max(0.1, static_cast<double>(size) / (1024.0 * 1024.0));
    return wxString::FromCDouble(mebibytes, 1) + " Mo";
}

wxString retryText(const Download& download)
{
    const long seconds = static_cast<long>((download.getTimeBeforeRetry() + 999) / 1000);
    const wxString next =
        wxString::Format("prochaine tentative dans %ld seconde%s...", seconds, seconds > 1 ? "s" : "");
    if (download.getWait() == Download::Wait::Network)
        return wxString::FromUTF8("en attente du réseau, ") + next;
    return next;
}

}  // namespace

void MainWindow::refreshDownloads(ViewType view)
{
    wxWindowUpdateLocker freeze(m_list);
    const Download* remembered = nullptr;
    if (m_list->GetSelectedItemCount() > 0)
    {
        const ItemDesc* desc = visibleItemDesc(focusedItem);
        if (desc && !desc->bOrder)
            remembered = desc->download;
    }

    listReady = false;
    itemDescs.clear();
    visibleItems.clear();
    itemByDownload.clear();

    // Groups in order of first appearance; the last one met is shown first.
    std::vector<std::vector<Download*>> groups;
    std::unordered_map<uint32_t, size_t> groupOfOrder;
    for (Download* download : m_app.downloadList().downloads())
    {
        auto found = groupOfOrder.find(download->getOrderNumber());
        if (found == groupOfOrder.end())
        {
            found = groupOfOrder.emplace(download->getOrderNumber(), groups.size()).first;
            groups.emplace_back();
        }
        groups[found->second].push_back(download);
    }

    if (view == VIEW_CURRENT)
        view = currentView == VIEW_NONE || currentView == VIEW_CURRENT ? VIEW_EXPANDED : currentView;
    const bool expanded = view == VIEW_EXPANDED;
    itemDescs.reserve(groups.size() + m_app.downloadList().downloads().size());
    for (auto group = groups.rbegin(); group != groups.rend(); ++group)
    {
        ItemDesc order;
        order.bOrder = true;
        order.expanded = expanded;
        order.label = group->front()->getOrderTitle();
        visibleItems.push_back(static_cast<unsigned>(itemDescs.size()));
        itemDescs.push_back(order);
        for (Download* download : *group)
        {
            ItemDesc file;
            file.download = download;
            if (expanded)
            {
                itemByDownload[download] = static_cast<long>(visibleItems.size());
                visibleItems.push_back(static_cast<unsigned>(itemDescs.size()));
            }
            itemDescs.push_back(file);
        }
    }

    LOG_DEBUG(wxString::Format("Set list item count to %d", static_cast<int>(visibleItems.size())));
    m_list->SetItemCount(static_cast<long>(visibleItems.size()));
    currentView = view;
    m_list->Refresh();

    if (remembered && !selectDownload(*remembered))
        loadAccueil(true);
    listReady = true;
}

void MainWindow::rebuildVisibleRows()
{
    visibleItems.clear();
    itemByDownload.clear();
    bool folded = false;
    for (size_t i = 0; i < itemDescs.size(); ++i)
    {
        const ItemDesc& desc = itemDescs[i];
        if (desc.bOrder)
            folded = !desc.expanded;
        else if (folded)
            continue;
        else
            itemByDownload[desc.download] = static_cast<long>(visibleItems.size());
        visibleItems.push_back(static_cast<unsigned>(i));
    }
    m_list->SetItemCount(static_cast<long>(visibleItems.size()));
    m_list->Refresh();
}

void MainWindow::collapseExpand(bool collapse, long row)
{
    if (row < 0 || static_cast<size_t>(row) >= visibleItems.size())
        return;
    ItemDesc& desc = itemDescs[visibleItems[row]];
    wxCHECK_RET(desc.bOrder && desc.expanded == collapse, "itemDesc.bOrder && itemDesc.expanded == collapse");
    desc.expanded = !collapse;
    rebuildVisibleRows();
}

long MainWindow::getItemByDownload(const Download& download) const
{
    const auto found = itemByDownload.find(&download);
    return found == itemByDownload.end() ? -1 : found->second;
}

bool MainWindow::selectDownload(const Download& download)
{
    const long row = getItemByDownload(download);
    if (row < 0)
        return false;
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    focusedItem = row;
    m_list->EnsureVisible(row);
    return true;
}

void MainWindow::refreshDownload(const Download& download)
{
    const long row = getItemByDownload(download);
    if (row >= 0)
        m_list->RefreshItem(row);
}

const MainWindow::ItemDesc* MainWindow::visibleItemDesc(long item) const
{
    if (item < 0 || static_cast<size_t>(item) >= visibleItems.size() || visibleItems[item] >= itemDescs.size())
        return nullptr;
    return &itemDescs[visibleItems[item]];
}

wxString MainWindow::itemText(long item, long column) const
{
    const ItemDesc* desc = visibleItemDesc(item);
    if (!desc)
        return wxString();
    if (desc->bOrder)
        return column == 0 ? desc->label : wxString();
    const Download* download = desc->download;
    if (!download)
        return wxString();
    switch (column)
    {
    case 0:
        return "       " + download->getLabel();
    case 1:
    {
        const uint64_t total = download->getProgressBarDenominator();
        return wxString::Format("%s|%d%llu/%llu", sizeText(total), download->getProgressBarColorIndex(),
                                static_cast<unsigned long long>(download->getProgressBarNumerator()),
                                static_cast<unsigned long long>(total));
    }
    case 2:
    {
        const Download::UserState state = download->getUserState();
        const wxString reason = state == Download::SUSPENDED && download->waitsForRetry() ? retryText(*download)
                                                                                          : download->getStateMessage();
        const wxString pending =
            download->isPendingOver() ? wxString() : wxString::Format("%d %%", download->getPendingPercentage());
        return userStateToString(state, reason, pending);
    }
    // A transfer under way: its speed and its remaining time; nothing otherwise.
    case 3:
    {
        const double speed = download->getUserState() == Download::DOWNLOADING ? download->getSpeed() : 0;
        return speed >= 1 ? speedText(speed) : wxString();
    }
    case 4:
        return download->getUserState() == Download::DOWNLOADING ? remainingText(download->getSecondsLeft())
                                                                 : wxString();
    default:
        return wxString();
    }
}

void MainWindow::OnListClicked(wxMouseEvent& event)
{
    int flags = 0;
    const long row = m_list->HitTest(event.GetPosition(), flags);
    const ItemDesc* desc = visibleItemDesc(row);
    if (desc && desc->bOrder && (flags & wxLIST_HITTEST_ONITEMICON))
        collapseExpand(desc->expanded, row);
    event.Skip();
}

void MainWindow::OnListSize(wxSizeEvent& event)
{
    const wxSize client = GetClientSize();
    const int width = client.GetWidth() - m_webView->GetSize().GetWidth();
    m_list->SetSize(m_list->GetPosition().x, 0, width, client.GetHeight());
    // "État" takes what the other columns leave.
    m_list->SetColumnWidth(2, width - m_list->GetColumnWidth(0) - m_list->GetColumnWidth(1) -
                                  m_list->GetColumnWidth(3) - m_list->GetColumnWidth(4) - 15);
    event.Skip();
}

void MainWindow::OnMenuRegroupAll(wxCommandEvent&)
{
    refreshDownloads(VIEW_COLLAPSED);
}

void MainWindow::OnMenuDisplayAll(wxCommandEvent&)
{
    refreshDownloads(VIEW_EXPANDED);
}
