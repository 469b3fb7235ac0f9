#pragma once

#include <functional>

#include <wx/string.h>

class wxWebView;

// Messages that the pages of a web view post to the program through
// window.webkit.messageHandlers.<name>.postMessage(text). Registered straight
// with the engine: the toolkit's own registration runs a script synchronously,
// which waits for the page process to start and held the window back for a
// second or more at every launch. False when the engine refuses the name.
bool listenToPageMessages(wxWebView& view, const char* name, std::function<void(const wxString&)> handler);

// Calls handler at each gesture of the user in the web view: a mouse button
// pressed, or Enter or Space (which follow a link that has the focus). Seen by
// the program before the page: a page's script cannot make one.
bool watchUserGestures(wxWebView& view, std::function<void()> handler);
