#pragma once

#include <memory>
#include <vector>

#include <wx/control.h>
#include <wx/imaglist.h>
#include <wx/listbase.h>

#include "download/Download.h"
#include "ui/ListAccessible.h"

class ListHeader;
class ListRows;
class MainWindow;

// The download list: a virtual report list with a header and owner-drawn rows.
// It keeps no item data: every cell is asked of the main window's row model when
// it is painted, and the "Avancement" cells get a drawn progress bar. It speaks
// the list control's events (selected, focused, activated, right click) with the
// row in GetIndex(); mouse and key events arrive on GetMainWindow().
class ListCtrl : public wxControl, private ListAccessibleSource
{
public:
    ListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL,
             const wxValidator& validator = wxDefaultValidator, const wxString& name = "listCtrl");
    ~ListCtrl() override;

    // The cells, asked of the parent main window's row model.
    virtual wxString OnGetItemText(long item, long column) const;
    virtual int OnGetItemImage(long item) const;
    virtual wxItemAttr* OnGetItemAttr(long item) const;

    static wxItemAttr s_attrNormal;   // odd rows: white, black text
    static wxItemAttr s_attrNormal2;  // even rows: light grey, black text

    void AppendColumn(const wxString& header, int width);
    int GetColumnCount() const;
    int GetColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);

    // Number of rows; the selection and focus are kept when still in range.
    void SetItemCount(long count);
    long GetItemCount() const;
    // Takes ownership.
    void AssignImageList(wxImageList* images);
    wxImageList* GetImageList() const { return m_images.get(); }

    int GetSelectedItemCount() const;
    long GetFocusedItem() const;
    // wxLIST_STATE_SELECTED and wxLIST_STATE_FOCUSED (one row is both); a row that
    // becomes the current one sends wxEVT_LIST_ITEM_FOCUSED, as a click does.
    void SetItemState(long item, long state, long stateMask);
    void EnsureVisible(long item);
    // Repaints one row.
    void RefreshItem(long item);
    // Row under a point of GetMainWindow(), -1 when none; flags get
    // wxLIST_HITTEST_ONITEMICON when the point is on the row's icon.
    long HitTest(const wxPoint& point, int& flags) const;
    int GetRowHeight() const;
    // First row shown at the top.
    long GetTopItem() const;
    long GetCountPerPage() const;
    void ScrollToRow(long row);
    wxWindow* GetMainWindow() const;

    // Paints one row (background, icon, texts, bar) into any device context.
    void DrawRow(wxDC& dc, const wxRect& rect, long item, bool selected) const;

    // Left edge of the icon in column 0 and its hit margin.
    static const int kIconMargin = 4;

private:
    friend class ListRows;
    // What the screen reader reads (ListAccessible).
    long rowCount() const override { return GetItemCount(); }
    wxString rowName(long row) const override;
    wxString rowSize(long row) const override;
    int rowPercent(long row) const override;
    wxString rowState(long row) const override { return OnGetItemText(row, 2); }
    wxString rowSpeed(long row) const override { return OnGetItemText(row, 3); }
    wxString rowRemaining(long row) const override { return OnGetItemText(row, 4); }
    bool rowIsParent(long row) const override { return OnGetItemImage(row) >= 0; }
    bool rowExpanded(long row) const override { return OnGetItemImage(row) == 1; }
    long currentRow() const override { return GetFocusedItem(); }
    bool rowShown(long row) const override;
    bool hasFocus() const override;
    void selectRow(long row) override;
    void clearSelection() override;

    void sendListEvent(wxEventType type, long item, const wxPoint& point = wxDefaultPosition);
    void onSize(wxSizeEvent& event);
    void layout();

    std::vector<int> m_widths;
    ListHeader* m_header;
    ListRows* m_rows;
    std::unique_ptr<wxImageList> m_images;
    std::unique_ptr<ListAccessible> m_accessible;

    wxDECLARE_EVENT_TABLE();
};

// The "État" text of a download state, with its reason and the preparation text.
wxString userStateToString(Download::UserState state, const wxString& reason, const wxString& pending);
