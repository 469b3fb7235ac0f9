#include "ui/ListCtrl.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/headerctrl.h>
#include <wx/settings.h>
#include <wx/vlbox.h>

#include "ui/DrawProgressBar.h"
#include "ui/MainWindow.h"

wxItemAttr ListCtrl::s_attrNormal;
wxItemAttr ListCtrl::s_attrNormal2;

// The column header: resizable columns, no sorting, no reordering.
class ListHeader : public wxHeaderCtrl
{
public:
    ListHeader(ListCtrl* list) : wxHeaderCtrl(list, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0), m_list(list) {}

    void append(const wxString& title, int width)
    {
        m_columns.emplace_back(title, width, wxALIGN_LEFT, wxCOL_RESIZABLE);
        SetColumnCount(static_cast<unsigned>(m_columns.size()));
    }

    void setWidth(int column, int width)
    {
        m_columns[column].SetWidth(width);
        UpdateColumn(static_cast<unsigned>(column));
    }

private:
    const wxHeaderColumn& GetColumn(unsigned int idx) const override { return m_columns[idx]; }

    bool UpdateColumnWidthToFit(unsigned int, int) override { return false; }

    void onResizing(wxHeaderCtrlEvent& event) { m_list->SetColumnWidth(event.GetColumn(), event.GetWidth()); }

    ListCtrl* m_list;
    std::vector<wxHeaderColumnSimple> m_columns;

    wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(ListHeader, wxHeaderCtrl) EVT_HEADER_RESIZING(wxID_ANY, ListHeader::onResizing)
    EVT_HEADER_END_RESIZE(wxID_ANY, ListHeader::onResizing) wxEND_EVENT_TABLE()

    // The rows: a virtual list box that paints every visible row through the list.
    class ListRows : public wxVListBox
{
public:
    explicit ListRows(ListCtrl* list)
        : wxVListBox(list, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), m_list(list)
    {
        SetBackgroundColour(*wxWHITE);
        Bind(wxEVT_LISTBOX, &ListRows::onSelected, this);
        Bind(wxEVT_LISTBOX_DCLICK, &ListRows::onActivated, this);
        Bind(wxEVT_RIGHT_DOWN, &ListRows::onRightDown, this);
        Bind(wxEVT_KEY_DOWN, &ListRows::onKeyDown, this);
        Bind(wxEVT_MOTION, &ListRows::onMotion, this);
        Bind(wxEVT_SET_FOCUS, &ListRows::onFocusChanged, this);
        Bind(wxEVT_KILL_FOCUS, &ListRows::onFocusChanged, this);
    }

    int rowHeight() const { return std::max(GetCharHeight() + 8, 20); }

    void setCurrent(int row) { DoSetCurrent(row); }

private:
    void OnDrawItem(wxDC& dc, const wxRect& rect, size_t n) const override
    {
        m_list->DrawRow(dc, rect, static_cast<long>(n), IsSelected(n));
        // The keyboard's place: a ring inside the current row while the list has the focus.
        if (static_cast<int>(n) == GetSelection() && HasFocus())
        {
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT), 2, wxPENSTYLE_SOLID));
            dc.DrawRectangle(rect.x + 1, rect.y + 1, rect.width - 2, rect.height - 2);
        }
    }
    void OnDrawBackground(wxDC&, const wxRect&, size_t) const override {}
    wxCoord OnMeasureItem(size_t) const override { return rowHeight(); }

    void onSelected(wxCommandEvent& event)
    {
        if (m_list->m_accessible)
            m_list->m_accessible->currentChanged(event.GetSelection());
        m_list->sendListEvent(wxEVT_LIST_ITEM_SELECTED, event.GetSelection());
        m_list->sendListEvent(wxEVT_LIST_ITEM_FOCUSED, event.GetSelection());
    }

    void onFocusChanged(wxFocusEvent& event)
    {
        if (GetSelection() != wxNOT_FOUND)
            RefreshRow(static_cast<size_t>(GetSelection()));
        event.Skip();
    }

    void onActivated(wxCommandEvent& event) { m_list->sendListEvent(wxEVT_LIST_ITEM_ACTIVATED, event.GetSelection()); }

    void onRightDown(wxMouseEvent& event)
    {
        const int row = VirtualHitTest(event.GetPosition().y);
        if (row == wxNOT_FOUND)
            return;
        if (GetSelection() != row)
        {
            SetSelection(row);
            m_list->sendListEvent(wxEVT_LIST_ITEM_SELECTED, row);
            m_list->sendListEvent(wxEVT_LIST_ITEM_FOCUSED, row);
        }
        m_list->sendListEvent(wxEVT_LIST_ITEM_RIGHT_CLICK, row, event.GetPosition());
    }

    // The row under the pointer shows its whole state text, which a narrow column cuts.
    void onMotion(wxMouseEvent& event)
    {
        event.Skip();
        const int row = VirtualHitTest(event.GetPosition().y);
        const wxString text = row == wxNOT_FOUND ? wxString() : m_list->OnGetItemText(row, 2);
        if (text == GetToolTipText())
            return;
        if (text.empty())
            UnsetToolTip();
        else
            SetToolTip(text);
    }

    void onKeyDown(wxKeyEvent& event)
    {
        const int key = event.GetKeyCode();
        const int row = GetSelection();
        if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && row != wxNOT_FOUND)
            m_list->sendListEvent(wxEVT_LIST_ITEM_ACTIVATED, row);
        else if ((key == WXK_MENU || (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) && row != wxNOT_FOUND)
        {
            // The row's menu from the keyboard opens on the row, as a click does.
            const wxRect rect = GetItemRect(static_cast<size_t>(row));
            const wxPoint point = rect.IsEmpty() ? wxPoint(0, 0) : wxPoint(rect.x + 20, rect.y + rect.height / 2);
            m_list->sendListEvent(wxEVT_LIST_ITEM_RIGHT_CLICK, row, point);
        }
        else if ((key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && event.GetModifiers() == wxMOD_NONE &&
                 row != wxNOT_FOUND)
        {
            wxListEvent keyEvent(wxEVT_LIST_KEY_DOWN, m_list->GetId());
            keyEvent.SetEventObject(m_list);
            keyEvent.SetIndex(row);
            keyEvent.m_code = key;
            m_list->ProcessWindowEvent(keyEvent);
        }
        else
            event.Skip();
    }

    ListCtrl* m_list;
};

wxBEGIN_EVENT_TABLE(ListCtrl, wxControl) EVT_SIZE(ListCtrl::onSize) wxEND_EVENT_TABLE()

    ListCtrl::ListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                       const wxValidator& validator, const wxString& name)
    : wxControl(parent, id, pos, size, (style & ~(wxLC_MASK_TYPE | wxLC_VIRTUAL | wxLC_SINGLE_SEL)) | wxBORDER_NONE,
                validator, name)
{
    // On a light theme the rows are white and light grey with black text. A dark
    // theme's list colours are followed instead (its background, every other row a
    // shade towards its text): the text is always the colour made for that background.
    const wxColour base = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    const wxColour baseText = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
    const bool dark = base.IsOk() && baseText.IsOk() && base.GetLuminance() < 0.5 && baseText.GetLuminance() > 0.5;
    if (dark)
    {
        const auto shade = [&](unsigned char from, unsigned char to) {
            return static_cast<unsigned char>(from + (to - from) * 6 / 100);
        };
        s_attrNormal.SetBackgroundColour(base);
        s_attrNormal2.SetBackgroundColour(wxColour(shade(base.Red(), baseText.Red()),
                                                   shade(base.Green(), baseText.Green()),
                                                   shade(base.Blue(), baseText.Blue())));
        s_attrNormal.SetTextColour(baseText);
        s_attrNormal2.SetTextColour(baseText);
    }
    else
    {
        s_attrNormal.SetBackgroundColour(wxColour(255, 255, 255));
        s_attrNormal2.SetBackgroundColour(wxColour(242, 242, 242));
        s_attrNormal.SetTextColour(*wxBLACK);
        s_attrNormal2.SetTextColour(*wxBLACK);
    }
    // The list's pixel geometry (a size text in the 60 pixels left of its bar, an
    // "État" column of 140 pixels at the default widths that shows "En préparation
    // (40 %)" whole) is made for a font of about 11 pixels: 8 points at 96 dpi.
    wxFont font = GetFont();
    font.SetPointSize(std::min(font.GetPointSize(), 8));
    SetFont(font);
    m_header = new ListHeader(this);
    m_rows = new ListRows(this);
    m_rows->SetFont(font);
    m_rows->SetBackgroundColour(s_attrNormal.GetBackgroundColour());
    // Before anything asks for the rows' accessible: theirs is the list's own.
    m_accessible = std::make_unique<ListAccessible>(m_rows, static_cast<ListAccessibleSource&>(*this));
    layout();
}

ListCtrl::~ListCtrl()
{
    // Rows a screen reader still holds become defunct.
    m_accessible.reset();
}

wxString ListCtrl::rowName(long row) const
{
    return OnGetItemText(row, 0).Trim(false);
}

wxString ListCtrl::rowSize(long row) const
{
    const wxString cell = OnGetItemText(row, 1);
    return cell.BeforeFirst('|');
}

int ListCtrl::rowPercent(long row) const
{
    // "<size>|<colour><received>/<total>"
    const wxString bar = OnGetItemText(row, 1).AfterFirst('|');
    unsigned long long received = 0, total = 0;
    if (bar.length() < 2 || !bar.Mid(1).BeforeFirst('/').ToULongLong(&received) ||
        !bar.AfterFirst('/').ToULongLong(&total))
        return -1;
    if (total == 0)
        return 0;
    return static_cast<int>(std::min<unsigned long long>(received, total) * 100 / total);
}

bool ListCtrl::rowShown(long row) const
{
    return row >= 0 && row < GetItemCount() && m_rows->IsRowVisible(static_cast<size_t>(row));
}

bool ListCtrl::hasFocus() const
{
    return wxWindow::FindFocus() == m_rows;
}

void ListCtrl::selectRow(long row)
{
    SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    EnsureVisible(row);
}

void ListCtrl::clearSelection()
{
    const long current = GetFocusedItem();
    if (current >= 0)
        SetItemState(current, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

wxString ListCtrl::OnGetItemText(long item, long column) const
{
    const MainWindow* window = dynamic_cast<const MainWindow*>(GetParent());
    return window ? window->itemText(item, column) : wxString();
}

int ListCtrl::OnGetItemImage(long item) const
{
    const MainWindow* window = dynamic_cast<const MainWindow*>(GetParent());
    const MainWindow::ItemDesc* desc = window ? window->visibleItemDesc(item) : nullptr;
    if (!desc || !desc->bOrder)
        return -1;
    return desc->expanded ? 1 : 0;
}

wxItemAttr* ListCtrl::OnGetItemAttr(long item) const
{
    return item % 2 == 1 ? &s_attrNormal : &s_attrNormal2;
}

void ListCtrl::AppendColumn(const wxString& header, int width)
{
    m_widths.push_back(width);
    m_header->append(header, width);
    m_rows->Refresh();
}

int ListCtrl::GetColumnCount() const
{
    return static_cast<int>(m_widths.size());
}

int ListCtrl::GetColumnWidth(int column) const
{
    return column >= 0 && column < GetColumnCount() ? m_widths[column] : 0;
}

void ListCtrl::SetColumnWidth(int column, int width)
{
    if (column < 0 || column >= GetColumnCount())
        return;
    width = std::max(width, 0);
    if (m_widths[column] == width)
        return;
    m_widths[column] = width;
    m_header->setWidth(column, width);
    m_rows->Refresh();
}

void ListCtrl::SetItemCount(long count)
{
    const int selection = m_rows->GetSelection();
    m_rows->SetItemCount(static_cast<size_t>(std::max(count, 0L)));
    if (selection != wxNOT_FOUND && selection < count)
        m_rows->SetSelection(selection);
    if (m_accessible)
        m_accessible->rowsChanged();
}

long ListCtrl::GetItemCount() const
{
    return static_cast<long>(m_rows->GetItemCount());
}

void ListCtrl::AssignImageList(wxImageList* images)
{
    m_images.reset(images);
}

int ListCtrl::GetSelectedItemCount() const
{
    return m_rows->GetSelection() == wxNOT_FOUND ? 0 : 1;
}

long ListCtrl::GetFocusedItem() const
{
    return m_rows->GetSelection();
}

void ListCtrl::SetItemState(long item, long state, long stateMask)
{
    if (item < 0 || item >= GetItemCount())
        return;
    if (stateMask & (wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED))
    {
        if (state & (wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED))
        {
            // As the toolkit's list does: a row that becomes the current one by
            // program says so (the main window shows its page).
            const bool moved = m_rows->GetSelection() != item;
            m_rows->SetSelection(static_cast<int>(item));
            if (moved)
            {
                if (m_accessible)
                    m_accessible->currentChanged(item);
                sendListEvent(wxEVT_LIST_ITEM_FOCUSED, item);
            }
        }
        else if (m_rows->GetSelection() == item)
        {
            m_rows->SetSelection(wxNOT_FOUND);
            if (m_accessible)
                m_accessible->currentChanged(-1);
        }
    }
}

void ListCtrl::EnsureVisible(long item)
{
    if (item >= 0 && item < GetItemCount() && !m_rows->IsRowVisible(static_cast<size_t>(item)))
        m_rows->ScrollToRow(static_cast<size_t>(item));
}

void ListCtrl::RefreshItem(long item)
{
    if (item >= 0 && item < GetItemCount())
        m_rows->RefreshRow(static_cast<size_t>(item));
}

long ListCtrl::HitTest(const wxPoint& point, int& flags) const
{
    flags = 0;
    const int row = m_rows->VirtualHitTest(point.y);
    if (row == wxNOT_FOUND)
    {
        flags = wxLIST_HITTEST_NOWHERE;
        return -1;
    }
    const int iconWidth = m_images && m_images->GetImageCount() > 0 ? m_images->GetSize().GetWidth() : 16;
    if (OnGetItemImage(row) >= 0 && point.x >= 0 && point.x < kIconMargin + iconWidth + 2)
        flags = wxLIST_HITTEST_ONITEMICON;
    else
        flags = wxLIST_HITTEST_ONITEMLABEL;
    return row;
}

int ListCtrl::GetRowHeight() const
{
    return m_rows->rowHeight();
}

long ListCtrl::GetTopItem() const
{
    return static_cast<long>(m_rows->GetVisibleRowsBegin());
}

long ListCtrl::GetCountPerPage() const
{
    return m_rows->GetClientSize().GetHeight() / GetRowHeight();
}

void ListCtrl::ScrollToRow(long row)
{
    m_rows->ScrollToRow(static_cast<size_t>(std::max(row, 0L)));
}

wxWindow* ListCtrl::GetMainWindow() const
{
    return m_rows;
}

void ListCtrl::DrawRow(wxDC& dc, const wxRect& rect, long item, bool selected) const
{
    const wxItemAttr* attr = OnGetItemAttr(item);
    const wxColour background = selected
                                    ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)
                                    : (attr && attr->HasBackgroundColour() ? attr->GetBackgroundColour() : *wxWHITE);
    const wxColour foreground = selected ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT)
                                         : (attr && attr->HasTextColour() ? attr->GetTextColour() : *wxBLACK);
    dc.SetBrush(wxBrush(background));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(rect);
    dc.SetFont(GetFont());

    int x = rect.x;
    for (int column = 0; column < GetColumnCount(); ++column)
    {
        int cellX = x;
        int cellWidth = m_widths[column];
        x += cellWidth;
        if (column == 0)
        {
            const int image = OnGetItemImage(item);
            if (image >= 0 && m_images && image < m_images->GetImageCount())
            {
                const wxSize size = m_images->GetSize();
                m_images->Draw(image, dc, cellX + kIconMargin, rect.y + (rect.height - size.GetHeight()) / 2,
                               wxIMAGELIST_DRAW_TRANSPARENT);
                cellX += kIconMargin + size.GetWidth() + 5;
                cellWidth -= kIconMargin + size.GetWidth() + 5;
            }
        }
        wxString text = OnGetItemText(item, column);
        if (text.empty() || cellWidth <= 0)
            continue;
        DrawProgressBar(dc, cellX, rect.y, cellWidth, rect.height, text);
        const int room = cellWidth - 2 * kCellTextInset;
        if (room <= 0 || text.empty())
            continue;
        text = wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, room);
        wxCoord tw = 0, th = 0;
        dc.GetTextExtent(text, &tw, &th);
        dc.SetClippingRegion(cellX, rect.y, cellWidth, rect.height);
        // The font again after the colour: the drawing context of the toolkit's GTK 3
        // port takes the text colour with the font, and keeps the theme's otherwise.
        dc.SetTextForeground(foreground);
        dc.SetFont(GetFont());
        dc.DrawText(text, cellX + kCellTextInset, rect.y + (rect.height - th) / 2);
        dc.DestroyClippingRegion();
    }
}

void ListCtrl::sendListEvent(wxEventType type, long item, const wxPoint& point)
{
    wxListEvent event(type, GetId());
    event.SetEventObject(this);
    event.SetIndex(item);
    event.SetPoint(point);
    ProcessWindowEvent(event);
}

void ListCtrl::onSize(wxSizeEvent& event)
{
    layout();
    event.Skip();
}

void ListCtrl::layout()
{
    const wxSize size = GetClientSize();
    const int headerHeight = m_header->GetBestSize().GetHeight();
    m_header->SetSize(0, 0, size.GetWidth(), headerHeight);
    m_rows->SetSize(0, headerHeight, size.GetWidth(), std::max(size.GetHeight() - headerHeight, 0));
}

wxString userStateToString(Download::UserState state, const wxString& reason, const wxString& pending)
{
    switch (state)
    {
    case Download::WAITING:
        if (!pending.empty())
            return wxString::Format(wxString::FromUTF8("En préparation (%s)"), pending);
        return "En attente";
    case Download::DOWNLOADING:
        return "En cours";
    case Download::CANCELLED:
        return wxString::FromUTF8("Annulé");
    case Download::PAUSED:
    case Download::SUSPENDED:
        if (!reason.empty())
            return wxString::Format("Suspendu : %s", reason);
        return "Suspendu";
    case Download::FINISHED:
        return wxString::FromUTF8("Terminé");
    case Download::FAILED:
        // Said as final: no retry comes.
        if (!reason.empty())
            return wxString::Format(wxString::FromUTF8("Échec : %s"), reason);
        return wxString::FromUTF8("Erreur : veuillez réitérer votre téléchargement à partir de votre compte Varlo");
    }
    return wxString();
}
