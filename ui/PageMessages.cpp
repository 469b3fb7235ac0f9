#include "ui/PageMessages.h"

#include <memory>

#include <glib-object.h>
#include <wx/webview.h>

// The five engine calls this needs, declared here (the engine's development
// headers are not needed for them; the library comes with the toolkit's web view).
extern "C" {
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _JSCValue JSCValue;
WebKitUserContentManager* webkit_web_view_get_user_content_manager(WebKitWebView* view);
gboolean webkit_user_content_manager_register_script_message_handler(WebKitUserContentManager* manager,
                                                                     const char* name);
JSCValue* webkit_javascript_result_get_js_value(WebKitJavascriptResult* result);
char* jsc_value_to_string(JSCValue* value);
// And two of the toolkit's event accessors (GDK 3).
typedef union _GdkEvent GdkEvent;
int gdk_event_get_event_type(const GdkEvent* event);
gboolean gdk_event_get_keyval(const GdkEvent* event, guint* keyval);
}

namespace {

using Handler = std::function<void(const wxString&)>;

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    if (!text)
        return;
    const wxString message = wxString::FromUTF8(text);
    g_free(text);
    (*static_cast<Handler*>(data))(message);
}

void deleteHandler(gpointer data, GClosure*)
{
    delete static_cast<Handler*>(data);
}

using Gesture = std::function<void()>;

// GDK's values: the event type of a button press, the keys that follow a link.
constexpr int kButtonPress = 4;
constexpr guint kKeys[] = {0xff0d /* Return */, 0xff8d /* KP_Enter */, 0xfe34 /* ISO_Enter */, 0x20 /* space */};

gboolean onButton(GtkWidget*, GdkEvent* event, gpointer data)
{
    if (gdk_event_get_event_type(event) == kButtonPress)
        (*static_cast<Gesture*>(data))();
    return FALSE;  // the page gets the click as always
}

gboolean onKey(GtkWidget*, GdkEvent* event, gpointer data)
{
    guint keyval = 0;
    if (!gdk_event_get_keyval(event, &keyval))
        return FALSE;
    for (guint key : kKeys)
        if (keyval == key)
            (*static_cast<Gesture*>(data))();
    return FALSE;
}

void deleteGesture(gpointer data, GClosure*)
{
    delete static_cast<Gesture*>(data);
}

}  // namespace

bool listenToPageMessages(wxWebView& view, const char* name, std::function<void(const wxString&)> handler)
{
    WebKitWebView* engine = static_cast<WebKitWebView*>(view.GetNativeBackend());
    if (!engine)
        return false;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(engine);
    if (!manager || !webkit_user_content_manager_register_script_message_handler(manager, name))
        return false;
    // The manager owns the handler from now on and deletes it with the signal.
    const std::string signal = std::string("script-message-received::") + name;
    g_signal_connect_data(manager, signal.c_str(), G_CALLBACK(onMessage), new Handler(std::move(handler)),
                          deleteHandler, GConnectFlags(0));
    return true;
}

bool watchUserGestures(wxWebView& view, std::function<void()> handler)
{
    GtkWidget* engine = static_cast<GtkWidget*>(view.GetNativeBackend());
    if (!engine)
        return false;
    g_signal_connect_data(engine, "button-press-event", G_CALLBACK(onButton), new Gesture(handler), deleteGesture,
                          GConnectFlags(0));
    g_signal_connect_data(engine, "key-press-event", G_CALLBACK(onKey), new Gesture(std::move(handler)), deleteGesture,
                          GConnectFlags(0));
    return true;
}
