#pragma once

#include <memory>

#include <wx/string.h>

class wxWindow;

// What the accessible list reads of the list: rows, their texts, fold and
// selection state, and the selection a screen reader changes. Implemented by the
// list; asked on the GUI thread only.
class ListAccessibleSource
{
public:
    virtual ~ListAccessibleSource() = default;
    virtual long rowCount() const = 0;
    // The cells: name, size, progress (0-100, -1 for none), state text, speed and
    // remaining time (empty for a row that is not transferring).
    virtual wxString rowName(long row) const = 0;
    virtual wxString rowSize(long row) const = 0;
    virtual int rowPercent(long row) const = 0;
    virtual wxString rowState(long row) const = 0;
    virtual wxString rowSpeed(long row) const = 0;
    virtual wxString rowRemaining(long row) const = 0;
    // An order row (a parent of file rows): its fold state.
    virtual bool rowIsParent(long row) const = 0;
    virtual bool rowExpanded(long row) const = 0;
    // The current row is the selected one (one at most); -1 for none.
    virtual long currentRow() const = 0;
    virtual bool rowShown(long row) const = 0;
    virtual bool hasFocus() const = 0;
    // The screen reader's selection commands: the row becomes the current one (as
    // a click makes it), or no row is selected.
    virtual void selectRow(long row) = 0;
    virtual void clearSelection() = 0;
};

// The list's accessible object for screen readers (ATK, read through AT-SPI): a
// tree table whose children are the rows, each with its name, its cells (name,
// size, progress with its value, state, speed, remaining time) and its states
// (selected, focused, expandable, expanded). The table answers by row and column
// (cells, column headers, selected rows) and its selection can be changed by the
// reader. Installed on the list's drawing widget before anything asks for its
// accessible. Rows are made when asked; when the list changes (or is gone) the
// rows a reader still holds are defunct and answer nothing.
class ListAccessible
{
public:
    // Installs the accessible on the window (a no-op off GTK).
    ListAccessible(wxWindow* window, ListAccessibleSource& source);
    ~ListAccessible();
    ListAccessible(const ListAccessible&) = delete;
    ListAccessible& operator=(const ListAccessible&) = delete;

    // The rows changed (count, order, folding): cached rows are dropped.
    void rowsChanged();
    // The current row moved (-1: none is selected any more): the screen reader is
    // told (active descendant, selection, focus).
    void currentChanged(long row);
    // The cells of a row, in order, as the table's columns.
    static constexpr int kColumns = 6;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
