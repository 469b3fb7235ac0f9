#pragma once

#include <functional>

#include "net/http.h"
#include "ui/DialogProgressITunesBase.h"

// Shown while a file is fetched from the store (an order file, a new version). The
// fetch runs on a thread of its own: this window only shows what it is told, and
// the event loop it lives in is the ordinary one.
class DialogProgressDownload : public DialogProgressITunesBase, public DownloadProgress
{
public:
    // onQuit: what Ctrl+Q asks for while this window has the focus.
    DialogProgressDownload(wxWindow* parent, std::function<void()> onQuit);

    void setLabel(const wxString& text);
    void refreshBar(uint64_t value, uint64_t range) override;

private:
    std::function<void()> m_onQuit;
};
