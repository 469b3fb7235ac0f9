#pragma once

#include <vector>

#include <wx/frame.h>
#include <wx/listctrl.h>

class DLApp;
class Download;

// The main window: the download list, one row per file, grouped by order.
class MainWindow : public wxFrame
{
public:
    explicit MainWindow(DLApp& app);

    // Rebuilds every row from the application's list.
    void refreshDownloads();
    // Repaints the row of one item.
    void refreshDownload(Download& download);
    void selectDownload(Download* download);
    void ShowBalloon(const wxString& text);

    // Text of a row's columns, as shown (also read by the tests).
    static wxString stateText(const Download& download);
    static wxString progressText(const Download& download);

    wxListCtrl* list() const { return m_list; }

private:
    void onClose(wxCloseEvent& event);
    void fillRow(long row, Download& download);

    DLApp& m_app;
    wxListCtrl* m_list;
    std::vector<Download*> m_rows;
};
