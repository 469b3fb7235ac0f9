#include "ui/FileChooserQuit.h"

#ifdef __WXGTK__
#include <gtk/gtk.h>

namespace {

std::function<void()>& quitHandler()
{
    static std::function<void()> handler;
    return handler;
}

// Every key press GTK hands to a widget passes here first; only a file chooser's
// own Ctrl+Q is taken (the chooser has no use of its own for it).
gboolean onKeyPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 2 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    GObject* widget = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!widget || !GTK_IS_FILE_CHOOSER_DIALOG(widget) || !G_VALUE_HOLDS_BOXED(&values[1]))
        return TRUE;
    const GdkEvent* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
    if (!event || event->type != GDK_KEY_PRESS)
        return TRUE;
    const GdkEventKey& key = event->key;
    const guint modifiers = key.state & gtk_accelerator_get_default_mod_mask();
    if (modifiers != GDK_CONTROL_MASK || gdk_keyval_to_lower(key.keyval) != GDK_KEY_q)
        return TRUE;
    // Cancelled as its own button would: the toolkit ends the dialog's modal run, or the
    // folder button hides its chooser and keeps the folder it had.
    gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
    // The quit once the key's own handling is over (the chooser's button may still
    // be tidying up after its dialog).
    g_idle_add(
        [](gpointer) -> gboolean {
            if (quitHandler())
                quitHandler()();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    return TRUE;  // stays installed
}

}  // namespace

void catchQuitInFileChoosers(std::function<void()> quit)
{
    static bool installed = false;
    quitHandler() = std::move(quit);
    if (installed)
        return;
    installed = true;
    const guint signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(signal, 0, onKeyPress, nullptr, nullptr);
}

#else

void catchQuitInFileChoosers(std::function<void()>) {}

#endif
