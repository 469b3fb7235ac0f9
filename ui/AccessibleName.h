#pragma once

#include <wx/string.h>

class wxWindow;

// Gives a control the name a screen reader announces. On GTK the toolkit's own
// SetName does not reach the accessibility tree: the name is set on the widget's
// accessible object. The window's own name (SetName) is set as well.
void setAccessibleName(wxWindow* window, const wxString& name);
// The name a screen reader would announce for the control (empty when none).
wxString accessibleName(wxWindow* window);
