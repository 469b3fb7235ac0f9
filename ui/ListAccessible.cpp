#include "ui/ListAccessible.h"

#include <unordered_map>

#include <wx/window.h>

#ifdef __WXGTK__
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>

struct ListAccessible::Impl
{
    ListAccessibleSource* source = nullptr;
    AtkObject* list = nullptr;                  // owned by the widget
    std::unordered_map<long, AtkObject*> rows;  // one reference each
    AtkObject* headers[kColumns] = {};          // the column headers, one reference each
    long announced = -1;                        // the row last told as current
    std::weak_ptr<Impl> self;

    // The rows made so far become defunct: a reader that holds one is told, and
    // it answers nothing from now on (its index may be another row's now).
    void dropRows();
    AtkObject* row(long index);
    AtkObject* header(int column);
};

namespace {

// What a row or a cell knows of its list: the list's state while it lives.
struct NodeData
{
    std::weak_ptr<ListAccessible::Impl> impl;
    long row = 0;
    int column = -1;                                  // -1: the row itself
    bool defunct = false;                             // the list changed since it was made
    AtkObject* cells[ListAccessible::kColumns] = {};  // a row's cells, one reference each
};

// The source, or null once the node is defunct or the list is gone.
std::shared_ptr<ListAccessible::Impl> implOf(NodeData* data)
{
    if (!data || data->defunct)
        return nullptr;
    std::shared_ptr<ListAccessible::Impl> impl = data->impl.lock();
    if (!impl || !impl->source || data->row < 0 || data->row >= impl->source->rowCount())
        return nullptr;
    return impl;
}

// --- The row and its cells: plain ATK objects ------------------------------

struct VarloNode
{
    AtkObject parent;
    NodeData* data;
};
struct VarloNodeClass
{
    AtkObjectClass parent;
};

}  // namespace

typedef VarloNode VarloListRow;
typedef VarloNodeClass VarloListRowClass;
typedef VarloNode VarloListCell;
typedef VarloNodeClass VarloListCellClass;
typedef VarloNode VarloListProgress;
typedef VarloNodeClass VarloListProgressClass;

G_DEFINE_TYPE(VarloListRow, varlo_list_row, ATK_TYPE_OBJECT)

namespace {

// The names of the cells, which are the table's column headers.
const char* const kCellNames[ListAccessible::kColumns] = {"Nom",         "Taille",  "Avancement",
                                                          "\xc3\x89tat", "Vitesse", "Temps restant"};

wxString cellText(const ListAccessibleSource& source, long row, int column)
{
    switch (column)
    {
    case 0:
        return source.rowName(row);
    case 1:
        return source.rowSize(row);
    case 2:
    {
        const int percent = source.rowPercent(row);
        return percent < 0 ? wxString() : wxString::Format("%d %%", percent);
    }
    case 3:
        return source.rowState(row);
    case 4:
        return source.rowSpeed(row);
    default:
        return source.rowRemaining(row);
    }
}

// Atk keeps the returned name: the text is kept on the object until the next ask.
const char* keepName(AtkObject* object, const wxString& text)
{
    g_object_set_data_full(G_OBJECT(object), "varlo-name", g_strdup(text.utf8_str()), g_free);
    return static_cast<const char*>(g_object_get_data(G_OBJECT(object), "varlo-name"));
}

NodeData* dataOf(AtkObject* object)
{
    return reinterpret_cast<VarloNode*>(object)->data;
}

void nodeFinalize(GObject* object)
{
    NodeData* data = reinterpret_cast<VarloNode*>(object)->data;
    if (data)
        for (AtkObject* cell : data->cells)
            if (cell)
                g_object_unref(cell);
    delete data;
    reinterpret_cast<VarloNode*>(object)->data = nullptr;
}

const char* rowGetName(AtkObject* object)
{
    NodeData* data = dataOf(object);
    const auto impl = implOf(data);
    return impl ? keepName(object, impl->source->rowName(data->row)) : "";
}

const char* rowGetDescription(AtkObject* object)
{
    NodeData* data = dataOf(object);
    const auto impl = implOf(data);
    if (!impl)
        return "";
    wxString text;
    for (int column = 1; column < ListAccessible::kColumns; ++column)
    {
        const wxString cell = cellText(*impl->source, data->row, column);
        if (!cell.empty())
            text += (text.empty() ? "" : ", ") + cell;
    }
    g_object_set_data_full(G_OBJECT(object), "varlo-description", g_strdup(text.utf8_str()), g_free);
    return static_cast<const char*>(g_object_get_data(G_OBJECT(object), "varlo-description"));
}

gint rowGetIndexInParent(AtkObject* object)
{
    return static_cast<gint>(dataOf(object)->row);
}

gint rowGetNChildren(AtkObject* object)
{
    return implOf(dataOf(object)) ? ListAccessible::kColumns : 0;
}

AtkObject* makeCell(AtkObject* row, long index, int column);

AtkObject* rowRefChild(AtkObject* object, gint i)
{
    NodeData* data = dataOf(object);
    if (i < 0 || i >= ListAccessible::kColumns || !implOf(data))
        return nullptr;
    if (!data->cells[i])
        data->cells[i] = makeCell(object, data->row, i);
    return ATK_OBJECT(g_object_ref(data->cells[i]));
}

AtkStateSet* rowRefStateSet(AtkObject* object)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(varlo_list_row_parent_class)->ref_state_set(object);
    NodeData* data = dataOf(object);
    const auto impl = implOf(data);
    if (!impl)
    {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    const ListAccessibleSource& source = *impl->source;
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    if (source.rowShown(data->row))
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    if (source.currentRow() == data->row)
    {
        atk_state_set_add_state(states, ATK_STATE_SELECTED);
        if (source.hasFocus())
            atk_state_set_add_state(states, ATK_STATE_FOCUSED);
    }
    if (source.rowIsParent(data->row))
    {
        atk_state_set_add_state(states, ATK_STATE_EXPANDABLE);
        if (source.rowExpanded(data->row))
            atk_state_set_add_state(states, ATK_STATE_EXPANDED);
    }
    return states;
}

}  // namespace

static void varlo_list_row_class_init(VarloListRowClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = nodeFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = rowGetName;
    atk->get_description = rowGetDescription;
    atk->get_index_in_parent = rowGetIndexInParent;
    atk->get_n_children = rowGetNChildren;
    atk->ref_child = rowRefChild;
    atk->ref_state_set = rowRefStateSet;
}

static void varlo_list_row_init(VarloListRow* node)
{
    node->data = nullptr;
}

// The cells: a text cell, and the progress cell with its value; both are the
// table's cells, which know their row, column, header and table.
namespace {

gint cellSpan(AtkTableCell*)
{
    return 1;
}

gboolean cellGetPosition(AtkTableCell* cell, gint* row, gint* column)
{
    NodeData* data = dataOf(ATK_OBJECT(cell));
    if (!implOf(data))
        return FALSE;
    if (row)
        *row = static_cast<gint>(data->row);
    if (column)
        *column = data->column;
    return TRUE;
}

gboolean cellGetRowColumnSpan(AtkTableCell* cell, gint* row, gint* column, gint* rowSpan, gint* columnSpan)
{
    if (rowSpan)
        *rowSpan = 1;
    if (columnSpan)
        *columnSpan = 1;
    return cellGetPosition(cell, row, column);
}

GPtrArray* cellGetColumnHeaderCells(AtkTableCell* cell)
{
    GPtrArray* headers = g_ptr_array_new_with_free_func(g_object_unref);
    NodeData* data = dataOf(ATK_OBJECT(cell));
    if (const auto impl = implOf(data))
        g_ptr_array_add(headers, g_object_ref(impl->header(data->column)));
    return headers;
}

GPtrArray* cellGetRowHeaderCells(AtkTableCell*)
{
    return g_ptr_array_new_with_free_func(g_object_unref);
}

AtkObject* cellGetTable(AtkTableCell* cell)
{
    const auto impl = implOf(dataOf(ATK_OBJECT(cell)));
    return impl && impl->list ? ATK_OBJECT(g_object_ref(impl->list)) : nullptr;
}

void cellTableCellInit(AtkTableCellIface* iface)
{
    iface->get_column_span = cellSpan;
    iface->get_row_span = cellSpan;
    iface->get_position = cellGetPosition;
    iface->get_row_column_span = cellGetRowColumnSpan;
    iface->get_column_header_cells = cellGetColumnHeaderCells;
    iface->get_row_header_cells = cellGetRowHeaderCells;
    iface->get_table = cellGetTable;
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(VarloListCell, varlo_list_cell, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE_CELL, cellTableCellInit))

namespace {

const char* cellGetName(AtkObject* object)
{
    NodeData* data = dataOf(object);
    const auto impl = implOf(data);
    return impl ? keepName(object, cellText(*impl->source, data->row, data->column)) : "";
}

const char* cellGetDescription(AtkObject* object)
{
    return kCellNames[dataOf(object)->column];
}

gint cellGetIndexInParent(AtkObject* object)
{
    return dataOf(object)->column;
}

AtkStateSet* cellRefStateSet(AtkObject* object)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(varlo_list_cell_parent_class)->ref_state_set(object);
    if (!implOf(dataOf(object)))
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    else
    {
        atk_state_set_add_state(states, ATK_STATE_VISIBLE);
        atk_state_set_add_state(states, ATK_STATE_ENABLED);
    }
    return states;
}

}  // namespace

static void varlo_list_cell_class_init(VarloListCellClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = nodeFinalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = cellGetName;
    atk->get_description = cellGetDescription;
    atk->get_index_in_parent = cellGetIndexInParent;
    atk->ref_state_set = cellRefStateSet;
}

static void varlo_list_cell_init(VarloListCell* node)
{
    node->data = nullptr;
}

namespace {

double progressOf(AtkValue* value)
{
    NodeData* data = dataOf(ATK_OBJECT(value));
    const auto impl = implOf(data);
    const int percent = impl ? impl->source->rowPercent(data->row) : -1;
    return percent < 0 ? 0 : percent;
}

void progressGetCurrentValue(AtkValue* value, GValue* out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, progressOf(value));
}

void progressGetMinimumValue(AtkValue*, GValue* out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 0);
}

void progressGetMaximumValue(AtkValue*, GValue* out)
{
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, 100);
}

void progressGetValueAndText(AtkValue* value, gdouble* current, gchar** text)
{
    const double percent = progressOf(value);
    if (current)
        *current = percent;
    // No text: the cell's name says it ("25 %"), and the bridge does not free one.
    if (text)
        *text = nullptr;
}

AtkRange* progressGetRange(AtkValue*)
{
    return atk_range_new(0, 100, nullptr);
}

void progressValueInit(AtkValueIface* iface)
{
    iface->get_current_value = progressGetCurrentValue;
    iface->get_minimum_value = progressGetMinimumValue;
    iface->get_maximum_value = progressGetMaximumValue;
    iface->get_value_and_text = progressGetValueAndText;
    iface->get_range = progressGetRange;
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(VarloListProgress, varlo_list_progress, varlo_list_cell_get_type(),
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_VALUE, progressValueInit))

static void varlo_list_progress_class_init(VarloListProgressClass*) {}
static void varlo_list_progress_init(VarloListProgress*) {}

namespace {

AtkObject* makeCell(AtkObject* row, long index, int column)
{
    // An order row has no bar: its "Avancement" cell is an empty text cell.
    const auto impl = implOf(dataOf(row));
    const bool bar = column == 2 && impl && !impl->source->rowIsParent(index);
    const GType type = bar ? varlo_list_progress_get_type() : varlo_list_cell_get_type();
    AtkObject* cell = ATK_OBJECT(g_object_new(type, nullptr));
    NodeData* data = new NodeData;
    data->impl = dataOf(row)->impl;
    data->row = index;
    data->column = column;
    reinterpret_cast<VarloNode*>(cell)->data = data;
    atk_object_set_role(cell, bar ? ATK_ROLE_PROGRESS_BAR : ATK_ROLE_TABLE_CELL);
    atk_object_set_parent(cell, row);
    return cell;
}

// --- The list: the widget's own accessible, with the rows as its children ---

struct VarloList
{
    GtkWidgetAccessible parent;
};
struct VarloListClass
{
    GtkWidgetAccessibleClass parent;
};

}  // namespace

namespace {

// The list's state, or null once the list is gone.
ListAccessible::Impl* listImpl(AtkObject* object)
{
    ListAccessible::Impl* impl = static_cast<ListAccessible::Impl*>(g_object_get_data(G_OBJECT(object), "varlo-list"));
    return impl && impl->source ? impl : nullptr;
}

ListAccessible::Impl* listImpl(AtkTable* table)
{
    return listImpl(ATK_OBJECT(table));
}

ListAccessible::Impl* listImpl(AtkSelection* selection)
{
    return listImpl(ATK_OBJECT(selection));
}

bool validRow(ListAccessible::Impl* impl, gint row)
{
    return impl && row >= 0 && row < impl->source->rowCount();
}

bool validCell(ListAccessible::Impl* impl, gint row, gint column)
{
    return validRow(impl, row) && column >= 0 && column < ListAccessible::kColumns;
}

// --- The table: rows by columns; a cell's index is row x columns + column ---

AtkObject* tableRefAt(AtkTable* table, gint row, gint column)
{
    ListAccessible::Impl* impl = listImpl(table);
    if (!validCell(impl, row, column))
        return nullptr;
    return atk_object_ref_accessible_child(impl->row(row), column);
}

gint tableGetIndexAt(AtkTable* table, gint row, gint column)
{
    return validCell(listImpl(table), row, column) ? row * ListAccessible::kColumns + column : -1;
}

gint tableGetColumnAtIndex(AtkTable* table, gint index)
{
    return validCell(listImpl(table), index / ListAccessible::kColumns, index % ListAccessible::kColumns)
               ? index % ListAccessible::kColumns
               : -1;
}

gint tableGetRowAtIndex(AtkTable* table, gint index)
{
    return validCell(listImpl(table), index / ListAccessible::kColumns, index % ListAccessible::kColumns)
               ? index / ListAccessible::kColumns
               : -1;
}

gint tableGetNColumns(AtkTable* table)
{
    return listImpl(table) ? ListAccessible::kColumns : 0;
}

gint tableGetNRows(AtkTable* table)
{
    ListAccessible::Impl* impl = listImpl(table);
    return impl ? static_cast<gint>(impl->source->rowCount()) : 0;
}

gint tableGetExtent(AtkTable*, gint, gint)
{
    return 1;
}

const gchar* tableGetColumnDescription(AtkTable* table, gint column)
{
    return listImpl(table) && column >= 0 && column < ListAccessible::kColumns ? kCellNames[column] : nullptr;
}

AtkObject* tableGetColumnHeader(AtkTable* table, gint column)
{
    ListAccessible::Impl* impl = listImpl(table);
    return impl && column >= 0 && column < ListAccessible::kColumns ? impl->header(column) : nullptr;
}

gint tableGetSelectedRows(AtkTable* table, gint** selected)
{
    ListAccessible::Impl* impl = listImpl(table);
    const long current = impl ? impl->source->currentRow() : -1;
    if (selected)
        *selected = nullptr;
    if (!validRow(impl, static_cast<gint>(current)))
        return 0;
    if (selected)
    {
        *selected = g_new(gint, 1);
        (*selected)[0] = static_cast<gint>(current);
    }
    return 1;
}

gint tableGetSelectedColumns(AtkTable*, gint** selected)
{
    if (selected)
        *selected = nullptr;
    return 0;
}

gboolean tableIsRowSelected(AtkTable* table, gint row)
{
    ListAccessible::Impl* impl = listImpl(table);
    return validRow(impl, row) && impl->source->currentRow() == row;
}

gboolean tableIsColumnSelected(AtkTable*, gint)
{
    return FALSE;
}

gboolean tableIsSelected(AtkTable* table, gint row, gint column)
{
    return column >= 0 && column < ListAccessible::kColumns && tableIsRowSelected(table, row);
}

gboolean tableAddRowSelection(AtkTable* table, gint row)
{
    ListAccessible::Impl* impl = listImpl(table);
    if (!validRow(impl, row))
        return FALSE;
    impl->source->selectRow(row);
    return TRUE;
}

gboolean tableRemoveRowSelection(AtkTable* table, gint row)
{
    ListAccessible::Impl* impl = listImpl(table);
    if (!validRow(impl, row) || impl->source->currentRow() != row)
        return FALSE;
    impl->source->clearSelection();
    return TRUE;
}

gboolean tableColumnSelection(AtkTable*, gint)
{
    return FALSE;  // rows only
}

void listTableInit(AtkTableIface* iface)
{
    iface->ref_at = tableRefAt;
    iface->get_index_at = tableGetIndexAt;
    iface->get_column_at_index = tableGetColumnAtIndex;
    iface->get_row_at_index = tableGetRowAtIndex;
    iface->get_n_columns = tableGetNColumns;
    iface->get_n_rows = tableGetNRows;
    iface->get_column_extent_at = tableGetExtent;
    iface->get_row_extent_at = tableGetExtent;
    iface->get_column_description = tableGetColumnDescription;
    iface->get_column_header = tableGetColumnHeader;
    iface->get_selected_rows = tableGetSelectedRows;
    iface->get_selected_columns = tableGetSelectedColumns;
    iface->is_row_selected = tableIsRowSelected;
    iface->is_column_selected = tableIsColumnSelected;
    iface->is_selected = tableIsSelected;
    iface->add_row_selection = tableAddRowSelection;
    iface->remove_row_selection = tableRemoveRowSelection;
    iface->add_column_selection = tableColumnSelection;
    iface->remove_column_selection = tableColumnSelection;
}

// --- The selection: one row at most, the current one ---

gboolean selectionAdd(AtkSelection* selection, gint i)
{
    return tableAddRowSelection(ATK_TABLE(selection), i);
}

gboolean selectionClear(AtkSelection* selection)
{
    ListAccessible::Impl* impl = listImpl(selection);
    if (!impl)
        return FALSE;
    impl->source->clearSelection();
    return TRUE;
}

AtkObject* selectionRef(AtkSelection* selection, gint i)
{
    ListAccessible::Impl* impl = listImpl(selection);
    const long current = impl ? impl->source->currentRow() : -1;
    if (i != 0 || !validRow(impl, static_cast<gint>(current)))
        return nullptr;
    return ATK_OBJECT(g_object_ref(impl->row(current)));
}

gint selectionCount(AtkSelection* selection)
{
    ListAccessible::Impl* impl = listImpl(selection);
    return impl && validRow(impl, static_cast<gint>(impl->source->currentRow())) ? 1 : 0;
}

gboolean selectionIsChildSelected(AtkSelection* selection, gint i)
{
    return tableIsRowSelected(ATK_TABLE(selection), i);
}

// `i` counts among the selected children: the one selected row is 0.
gboolean selectionRemove(AtkSelection* selection, gint i)
{
    return i == 0 && selectionCount(selection) == 1 && selectionClear(selection);
}

gboolean selectionSelectAll(AtkSelection*)
{
    return FALSE;  // one row at a time
}

void listSelectionInit(AtkSelectionIface* iface)
{
    iface->add_selection = selectionAdd;
    iface->clear_selection = selectionClear;
    iface->ref_selection = selectionRef;
    iface->get_selection_count = selectionCount;
    iface->is_child_selected = selectionIsChildSelected;
    iface->remove_selection = selectionRemove;
    iface->select_all_selection = selectionSelectAll;
}

}  // namespace

G_DEFINE_TYPE_WITH_CODE(VarloList, varlo_list, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_TABLE, listTableInit)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, listSelectionInit))

namespace {

gint listGetNChildren(AtkObject* object)
{
    ListAccessible::Impl* impl = listImpl(object);
    return impl ? static_cast<gint>(impl->source->rowCount()) : 0;
}

AtkObject* listRefChild(AtkObject* object, gint i)
{
    ListAccessible::Impl* impl = listImpl(object);
    if (!validRow(impl, i))
        return nullptr;
    return ATK_OBJECT(g_object_ref(impl->row(i)));
}

AtkStateSet* listRefStateSet(AtkObject* object)
{
    AtkStateSet* states = ATK_OBJECT_CLASS(varlo_list_parent_class)->ref_state_set(object);
    // The rows are many: the screen reader asks for the ones it needs, never for all.
    atk_state_set_add_state(states, ATK_STATE_MANAGES_DESCENDANTS);
    return states;
}

void listInitialize(AtkObject* object, gpointer widget)
{
    ATK_OBJECT_CLASS(varlo_list_parent_class)->initialize(object, widget);
    object->role = ATK_ROLE_TREE_TABLE;
}

}  // namespace

static void varlo_list_class_init(VarloListClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_n_children = listGetNChildren;
    atk->ref_child = listRefChild;
    atk->ref_state_set = listRefStateSet;
    atk->initialize = listInitialize;
}

static void varlo_list_init(VarloList*) {}

namespace {

// GTK asks the widget's class for its accessible; the class of the toolkit's drawing
// widget answers for every window of the program, so it keeps its own answer and
// gives ours only for the widget that carries the list's mark.
GQuark listQuark()
{
    static const GQuark quark = g_quark_from_static_string("varlo-list-accessible");
    return quark;
}

AtkObject* (*s_widgetGetAccessible)(GtkWidget*) = nullptr;

AtkObject* getAccessible(GtkWidget* widget)
{
    if (AtkObject* ours = static_cast<AtkObject*>(g_object_get_qdata(G_OBJECT(widget), listQuark())))
        return ours;
    return s_widgetGetAccessible(widget);
}

}  // namespace

AtkObject* ListAccessible::Impl::row(long index)
{
    auto found = rows.find(index);
    if (found != rows.end())
        return found->second;
    AtkObject* made = ATK_OBJECT(g_object_new(varlo_list_row_get_type(), nullptr));
    NodeData* data = new NodeData;
    data->impl = self;
    data->row = index;
    reinterpret_cast<VarloNode*>(made)->data = data;
    atk_object_set_role(made, ATK_ROLE_TABLE_ROW);
    atk_object_set_parent(made, list);
    rows.emplace(index, made);
    return made;
}

void ListAccessible::Impl::dropRows()
{
    for (auto& made : rows)
    {
        NodeData* data = dataOf(made.second);
        data->defunct = true;
        // A cell holds its row (its parent): the row lets go of its cells here, so
        // that the two are freed once no reader holds them.
        for (AtkObject*& cell : data->cells)
            if (cell)
            {
                dataOf(cell)->defunct = true;
                g_object_unref(cell);
                cell = nullptr;
            }
        atk_object_notify_state_change(made.second, ATK_STATE_DEFUNCT, TRUE);
        g_object_unref(made.second);
    }
    rows.clear();
    announced = -1;
}

AtkObject* ListAccessible::Impl::header(int column)
{
    if (!headers[column])
    {
        headers[column] = ATK_OBJECT(g_object_new(ATK_TYPE_OBJECT, nullptr));
        atk_object_set_role(headers[column], ATK_ROLE_TABLE_COLUMN_HEADER);
        atk_object_set_name(headers[column], kCellNames[column]);
        atk_object_set_parent(headers[column], list);
    }
    return headers[column];
}

ListAccessible::ListAccessible(wxWindow* window, ListAccessibleSource& source) : m_impl(std::make_shared<Impl>())
{
    m_impl->source = &source;
    m_impl->self = m_impl;
    GtkWidget* widget = window ? window->m_wxwindow : nullptr;
    if (!widget)
        widget = window ? window->GetHandle() : nullptr;
    if (!widget)
        return;
    GtkWidgetClass* klass = GTK_WIDGET_GET_CLASS(widget);
    if (klass->get_accessible != getAccessible)
    {
        s_widgetGetAccessible = klass->get_accessible;
        klass->get_accessible = getAccessible;
    }
    AtkObject* list = ATK_OBJECT(g_object_new(varlo_list_get_type(), "widget", widget, nullptr));
    atk_object_initialize(list, widget);
    g_object_set_data(G_OBJECT(list), "varlo-list", m_impl.get());
    g_object_set_qdata_full(G_OBJECT(widget), listQuark(), list, g_object_unref);
    m_impl->list = list;
}

ListAccessible::~ListAccessible()
{
    m_impl->dropRows();
    m_impl->source = nullptr;
    for (AtkObject*& header : m_impl->headers)
        if (header)
        {
            g_object_unref(header);
            header = nullptr;
        }
    if (m_impl->list)
    {
        g_object_set_data(G_OBJECT(m_impl->list), "varlo-list", nullptr);
        // GTK clears the widget of the accessible it keeps itself, not of ours: a
        // reader that still holds the list must not reach the widget once it is gone.
        gtk_accessible_set_widget(GTK_ACCESSIBLE(m_impl->list), nullptr);
    }
}

void ListAccessible::rowsChanged()
{
    if (!m_impl->list)
        return;
    m_impl->dropRows();
    g_signal_emit_by_name(m_impl->list, "visible-data-changed");
}

void ListAccessible::currentChanged(long row)
{
    Impl& impl = *m_impl;
    if (!impl.list || !impl.source)
        return;
    if (row < 0 || row >= impl.source->rowCount())
        row = -1;
    // The row told before is no longer selected (if the reader was given it).
    if (impl.announced >= 0 && impl.announced != row)
    {
        const auto before = impl.rows.find(impl.announced);
        if (before != impl.rows.end())
        {
            atk_object_notify_state_change(before->second, ATK_STATE_SELECTED, FALSE);
            atk_object_notify_state_change(before->second, ATK_STATE_FOCUSED, FALSE);
        }
    }
    impl.announced = row;
    if (row < 0)
    {
        g_signal_emit_by_name(impl.list, "selection-changed");
        return;
    }
    AtkObject* current = impl.row(row);
    g_signal_emit_by_name(impl.list, "active-descendant-changed", current);
    g_signal_emit_by_name(impl.list, "selection-changed");
    atk_object_notify_state_change(current, ATK_STATE_SELECTED, TRUE);
    if (impl.source->hasFocus())
        atk_object_notify_state_change(current, ATK_STATE_FOCUSED, TRUE);
}

#else

struct ListAccessible::Impl
{};

ListAccessible::ListAccessible(wxWindow*, ListAccessibleSource&) {}
ListAccessible::~ListAccessible() = default;
void ListAccessible::rowsChanged() {}
void ListAccessible::currentChanged(long) {}

#endif
