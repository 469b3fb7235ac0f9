#include "ui/ListAccessible.h"

#include <unordered_map>

#include <wx/window.h>

#ifdef __WXGTK__
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <gtk/gtk-a11y.h>

struct ListAccessible::Impl
{
    const ListAccessibleSource* source = nullptr;
    AtkObject* list = nullptr;  // owned by the widget
    std::unordered_map<long, AtkObject*> rows;  // one reference each
    std::weak_ptr<Impl> self;

    void dropRows()
    {
        for (auto& row : rows)
            g_object_unref(row.second);
        rows.clear();
    }
    AtkObject* row(long index);
};

namespace {

// What a row or a cell knows of its list: the list's state while it lives.
struct NodeData
{
    std::weak_ptr<ListAccessible::Impl> impl;
    long row = 0;
    int column = -1;          // -1: the row itself
    AtkObject* cells[4] = {};  // a row's cells, one reference each
};

// The source, or null once the list is gone.
std::shared_ptr<ListAccessible::Impl> implOf(NodeData* data)
{
    std::shared_ptr<ListAccessible::Impl> impl = data ? data->impl.lock() : nullptr;
    if (!impl || !impl->source || data->row >= impl->source->rowCount())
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

const char* const kCellNames[] = {"Nom", "Taille", "Avancement", "\xc3\x89tat"};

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
    default:
        return source.rowState(row);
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
    for (int column = 1; column < 4; ++column)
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
    return implOf(dataOf(object)) ? 4 : 0;
}

AtkObject* makeCell(AtkObject* row, long index, int column);

AtkObject* rowRefChild(AtkObject* object, gint i)
{
    NodeData* data = dataOf(object);
    if (i < 0 || i >= 4 || !implOf(data))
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

// The cells: a text cell, and the progress cell with its value.
G_DEFINE_TYPE(VarloListCell, varlo_list_cell, ATK_TYPE_OBJECT)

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

G_DEFINE_TYPE(VarloList, varlo_list, GTK_TYPE_WIDGET_ACCESSIBLE)

namespace {

ListAccessible::Impl* listImpl(AtkObject* object)
{
    return static_cast<ListAccessible::Impl*>(g_object_get_data(G_OBJECT(object), "varlo-list"));
}

gint listGetNChildren(AtkObject* object)
{
    ListAccessible::Impl* impl = listImpl(object);
    return impl && impl->source ? static_cast<gint>(impl->source->rowCount()) : 0;
}

AtkObject* listRefChild(AtkObject* object, gint i)
{
    ListAccessible::Impl* impl = listImpl(object);
    if (!impl || !impl->source || i < 0 || i >= impl->source->rowCount())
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

ListAccessible::ListAccessible(wxWindow* window, const ListAccessibleSource& source)
    : m_impl(std::make_shared<Impl>())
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
    if (m_impl->list)
    {
        g_object_set_data(G_OBJECT(m_impl->list), "varlo-list", nullptr);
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
    if (!m_impl->list || !m_impl->source || row < 0 || row >= m_impl->source->rowCount())
        return;
    AtkObject* current = m_impl->row(row);
    g_signal_emit_by_name(m_impl->list, "active-descendant-changed", current);
    atk_object_notify_state_change(current, ATK_STATE_SELECTED, TRUE);
    if (m_impl->source->hasFocus())
        atk_object_notify_state_change(current, ATK_STATE_FOCUSED, TRUE);
}

#else

struct ListAccessible::Impl
{
};

ListAccessible::ListAccessible(wxWindow*, const ListAccessibleSource&) {}
ListAccessible::~ListAccessible() = default;
void ListAccessible::rowsChanged() {}
void ListAccessible::currentChanged(long) {}

#endif
