#pragma once

#include <memory>

#include <wx/string.h>

class wxWindow;

// What the accessible list reads of the list: rows, their texts, fold and
// selection state. Implemented by the list; asked on the GUI thread only.
class ListAccessibleSource
{
public:
    virtual ~ListAccessibleSource() = default;
    virtual long rowCount() const = 0;
    // The cells: name, size, progress (0-100, -1 for none), state text.
    virtual wxString rowName(long row) const = 0;
    virtual wxString rowSize(long row) const = 0;
    virtual int rowPercent(long row) const = 0;
    virtual wxString rowState(long row) const = 0;
    // An order row (a parent of file rows): its fold state.
    virtual bool rowIsParent(long row) const = 0;
    virtual bool rowExpanded(long row) const = 0;
    virtual long currentRow() const = 0;
    virtual bool rowShown(long row) const = 0;
    virtual bool hasFocus() const = 0;
};

// The list's accessible object for screen readers (ATK, read through AT-SPI): a
// tree table whose children are the rows, each with its name, its cells (name,
// size, progress with its value, state) and its states (selected, focused,
// expandable, expanded). Installed on the list's drawing widget before anything
// asks for its accessible. Rows are made when asked, and forgotten when the list
// changes; a row asked after the list is gone is defunct.
class ListAccessible
{
public:
    // Installs the accessible on the window (a no-op off GTK).
    ListAccessible(wxWindow* window, const ListAccessibleSource& source);
    ~ListAccessible();
    ListAccessible(const ListAccessible&) = delete;
    ListAccessible& operator=(const ListAccessible&) = delete;

    // The rows changed (count, order, folding): cached rows are dropped.
    void rowsChanged();
    // The current row moved: the screen reader is told (focus and selection).
    void currentChanged(long row);

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
