#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbase.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

class ListCtrl;
class SpacerControl;
class wxWebView;
class wxWebViewEvent;

// The main window's layout: menus, toolbar with the search box, the web view
// beside the download list, the status bar, and one handler per event whose
// default lets the event go on. MainWindow gives the handlers their behaviour.
class MainWindowBase : public wxFrame
{
public:
    enum
    {
        ID_DOWNLOAD_ALL = 1000,
        ID_PAUSE_ALL = 1001,
        ID_CLEAR = 1002,
        ID_OPEN_DIRECTORY = 1003,
        ID_STORE = 1004,
        ID_LIST = 1005,
        ID_ACCOUNT = 1008,
    };

    MainWindowBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(710, 480),
                   long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~MainWindowBase() override;

    ListCtrl* list() const { return m_list; }
    wxWebView* webView() const { return m_webView; }
    wxTextCtrl* searchBox() const { return m_search; }
    wxButton* searchButton() const { return m_searchOk; }
    wxToolBar* toolBar() const { return m_toolBar; }

    // Menu entries with a generated id, for the tests.
    int menuIdOpenOrder() const { return m_idOpenOrder; }
    int menuIdDownloadAll() const { return m_idMenuDownloadAll; }
    int menuIdPauseAll() const { return m_idMenuPauseAll; }
    int menuIdClear() const { return m_idMenuClear; }
    int menuIdRegroupAll() const { return m_idRegroupAll; }
    int menuIdDisplayAll() const { return m_idDisplayAll; }
    int menuIdDownloadDirectory() const { return m_idDownloadDirectory; }
    int menuIdFirst() const { return m_idFirst; }
    int menuIdReport() const { return m_idReport; }

protected:
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    virtual void OnMinimize(wxIconizeEvent& event) { event.Skip(); }
    virtual void OnMenuOpenOrder(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuDownloadAll(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuPauseAll(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuClear(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuExit(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuPreferences(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuRegroupAll(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuDisplayAll(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuDownloadDirectory(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuIndex(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuFirst(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuReport(wxCommandEvent& event) { event.Skip(); }
    virtual void OnMenuAbout(wxCommandEvent& event) { event.Skip(); }
    virtual void OnClearClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnOpenDirectoryClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnStoreClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAccountClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnSearchFocused(wxFocusEvent& event) { event.Skip(); }
    virtual void OnSearchClicked(wxCommandEvent& event) { event.Skip(); }
    virtual void OnLinkClicked(wxWebViewEvent& event);
    virtual void OnListClicked(wxMouseEvent& event) { event.Skip(); }
    virtual void OnItemActivated(wxListEvent& event) { event.Skip(); }
    virtual void OnItemFocused(wxListEvent& event) { event.Skip(); }
    virtual void OnRightClick(wxListEvent& event) { event.Skip(); }
    virtual void OnListSize(wxSizeEvent& event) { event.Skip(); }

    wxWebView* m_webView = nullptr;
    ListCtrl* m_list = nullptr;
    wxToolBar* m_toolBar = nullptr;
    SpacerControl* m_spacer = nullptr;
    wxTextCtrl* m_search = nullptr;
    wxButton* m_searchOk = nullptr;

private:
    void buildMenus();
    void buildToolBar();
    wxMenuItem* appendEntry(wxMenu* menu, int id, const char* label, const char* accelerator, const char* help);

    int m_idOpenOrder = wxID_ANY;
    int m_idMenuDownloadAll = wxID_ANY;
    int m_idMenuPauseAll = wxID_ANY;
    int m_idMenuClear = wxID_ANY;
    int m_idRegroupAll = wxID_ANY;
    int m_idDisplayAll = wxID_ANY;
    int m_idDownloadDirectory = wxID_ANY;
    int m_idFirst = wxID_ANY;
    int m_idReport = wxID_ANY;
};
