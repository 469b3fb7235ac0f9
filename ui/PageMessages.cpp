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
