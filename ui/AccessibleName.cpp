#include "ui/AccessibleName.h"

#include <wx/window.h>

#ifdef __WXGTK__
// The two toolkit calls, declared here (the toolkit's development headers are not needed).
extern "C" {
typedef struct _GtkWidget GtkWidget;
typedef struct _AtkObject AtkObject;
AtkObject* gtk_widget_get_accessible(GtkWidget* widget);
void atk_object_set_name(AtkObject* accessible, const char* name);
const char* atk_object_get_name(AtkObject* accessible);
}
#endif

void setAccessibleName(wxWindow* window, const wxString& name)
{
    if (!window)
        return;
    window->SetName(name);
#ifdef __WXGTK__
    // The outer widget and, for a window we draw, its drawing widget (the one that
    // takes the focus).
    for (GtkWidget* widget : {window->GetHandle(), window->m_wxwindow})
        if (widget)
            if (AtkObject* accessible = gtk_widget_get_accessible(widget))
                atk_object_set_name(accessible, name.utf8_str());
#endif
}

wxString accessibleName(wxWindow* window)
{
#ifdef __WXGTK__
    if (window)
        if (GtkWidget* widget = window->m_wxwindow ? window->m_wxwindow : window->GetHandle())
            if (AtkObject* accessible = gtk_widget_get_accessible(widget))
                if (const char* name = atk_object_get_name(accessible))
                    return wxString::FromUTF8(name);
#endif
    return wxString();
}
