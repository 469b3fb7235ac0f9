#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <wx/string.h>

#include "ui/MainWindowBase.h"

class AppUi;
class Download;
class TaskIcon;
class PageCheck;

// The main window: the download list grouped by order beside the web view, the
// menus, toolbar and context menu that act on the downloads, the search box,
// closing and minimising.
class MainWindow : public MainWindowBase
{
public:
    // One list row: an order (with its fold state and title) or one file.
    struct ItemDesc
    {
        bool bOrder = false;
        bool expanded = false;
        wxString label;
        Download* download = nullptr;
    };

    enum ViewType
    {
        VIEW_CURRENT = 0,
        VIEW_EXPANDED = 1,
        VIEW_COLLAPSED = 2,
        VIEW_NONE = -1,  // nothing built yet
    };

    explicit MainWindow(AppUi& app);
    ~MainWindow() override;

    // The row model (MainWindowList.cpp).
    void refreshDownloads(ViewType view = VIEW_CURRENT);
    void collapseExpand(bool collapse, long row);
    long getItemByDownload(const Download& download) const;
    bool selectDownload(const Download& download);
    void refreshDownload(const Download& download);
    // Cell text of a visible row; empty out of range.
    wxString itemText(long item, long column) const;
    // The row description shown at a list row, null out of range.
    const ItemDesc* visibleItemDesc(long item) const;

    // A notice for the desktop; in the status bar when no notification service took it.
    void ShowBalloon(const wxString& text);
    // Removes that notice from the status bar (unless something else was written since).
    void clearNotice();
    void loadAccueil(bool unused = true);
    void loadPage(const wxString& address, bool local, bool unused = false);
    // The address the web view was last asked to show.
    const wxString& lastLoadedAddress() const { return m_lastLoaded; }

    void openDownloadDirectory();
    void openDownloadDirectory(const Download& download);
    void openDownloadDirectory(const wxString& path);
    void clear(Download* download, int orderNumber);

    // Per-download actions of the handlers.
    void play(Download& download);
    void pause(Download& download);

    TaskIcon* taskIcon() const { return m_taskIcon.get(); }
    // The window's size without the window manager's frame, which the toolkit learns
    // only once the window is shown: the size stored at the close is the size
    // restored at the next start, however thick the frame.
    wxSize sizeWithoutFrame() const;
    void setSizeWithoutFrame(const wxSize& size);
    // True after a minimise until the window is restored.
    bool isMinimized() const { return m_minimized || IsIconized(); }

    std::vector<ItemDesc> itemDescs;
    std::vector<unsigned> visibleItems;
    std::unordered_map<const Download*, long> itemByDownload;
    ViewType currentView = VIEW_NONE;
    long focusedItem = -1;
    bool listReady = false;

    // Handlers, public for the tests that drive the window.
    void OnClose(wxCloseEvent& event) override;
    void OnMinimize(wxIconizeEvent& event) override;
    void OnMenuOpenOrder(wxCommandEvent& event) override;
    void OnMenuDownloadAll(wxCommandEvent& event) override;
    void OnMenuPauseAll(wxCommandEvent& event) override;
    void OnMenuClear(wxCommandEvent& event) override;
    void OnMenuExit(wxCommandEvent& event) override;
    void OnMenuPreferences(wxCommandEvent& event) override;
    void OnMenuRegroupAll(wxCommandEvent& event) override;
    void OnMenuDisplayAll(wxCommandEvent& event) override;
    void OnMenuDownloadDirectory(wxCommandEvent& event) override;
    void OnMenuIndex(wxCommandEvent& event) override;
    void OnMenuFirst(wxCommandEvent& event) override;
    void OnMenuReport(wxCommandEvent& event) override;
    void OnMenuAbout(wxCommandEvent& event) override;
    void OnClearClicked(wxCommandEvent& event) override;
    void OnOpenDirectoryClicked(wxCommandEvent& event) override;
    void OnStoreClicked(wxCommandEvent& event) override;
    void OnAccountClicked(wxCommandEvent& event) override;
    void OnSearchFocused(wxFocusEvent& event) override;
    void OnSearchClicked(wxCommandEvent& event) override;
    void OnLinkClicked(wxWebViewEvent& event) override;
    void OnListClicked(wxMouseEvent& event) override;
    void OnItemActivated(wxListEvent& event) override;
    void OnItemFocused(wxListEvent& event) override;
    void OnRightClick(wxListEvent& event) override;
    void OnListSize(wxSizeEvent& event) override;
    void OnContextualMenu(wxCommandEvent& event);
    void OnPlayClicked(wxCommandEvent& event);
    void OnPauseClicked(wxCommandEvent& event);

    // Context menu ids.
    enum
    {
        ID_CONTEXT_PLAY = 5999,
        ID_CONTEXT_PAUSE = 6000,
        ID_CONTEXT_OPEN = 6001,
        ID_CONTEXT_OPEN_FOLDER = 6002,
        ID_CONTEXT_REMOVE = 6003,
    };
    // The context menu of a row, as OnRightClick pops it up.
    wxMenu* buildContextMenu();
    // "Retirer de la liste" of the focused row (Delete): its files leave the list; a
    // finished file stays on disk, and before a part file is deleted the user is asked.
    void removeFocused();
    // The total speed of the transfers in the status bar's second field (empty at 0).
    void showTotalSpeed(double bytesPerSecond);

private:
    void applyToFocused(void (MainWindow::*action)(Download&));
    // The downloads of the focused row: its file, or every file of its order.
    std::vector<Download*> focusedDownloads() const;
    void OnListKeyDown(wxListEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void applyToAll(void (MainWindow::*action)(Download&));
    void askAndClear();
    void rebuildVisibleRows();
    void onPageChecked(const wxString& address, bool reachable);
    void onPageOpensWindow(const wxString& address);
    // The last gesture of the user in the web view not yet spent on a browser launch.
    std::optional<std::chrono::steady_clock::time_point> m_pageGesture;
    // How long a click lets the page open one window (the page's handler runs
    // after the click, in the page's own process).
    static constexpr std::chrono::seconds kPageGestureLifetime{3};

    AppUi& m_app;
    std::unique_ptr<TaskIcon> m_taskIcon;
    wxString m_lastLoaded;
    wxString m_pendingAddress;
    std::shared_ptr<PageCheck> m_pageCheck;
    bool m_minimized = false;
    wxString m_noticeInStatusBar;
};
