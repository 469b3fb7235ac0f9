#pragma once

#include <chrono>

#include <wx/button.h>
#include <wx/timer.h>

#include "ui/DialogProgressITunesBase.h"

// Shown modally while finished downloads are queued for the music library: the
// queueing runs on a thread of its own and this window shows what it reports.
// "Annuler" (or Escape, or the close box) ends it as cancelled.
class DialogProgressITunes : public DialogProgressITunesBase
{
public:
    // A window that closes at once is not seen: after the end, the last count stays
    // on the screen until the window has been shown this long.
    static constexpr std::chrono::milliseconds kShownAtLeast{500};

    explicit DialogProgressITunes(wxWindow* parent);

    // "Ajout en cours ... : i / n", bar at i of n.
    void refresh(int i, int n);
    // The queueing ended: shows i of n, then ends the modal loop with wxID_OK.
    void finish(int i, int n);

    wxButton* cancelButton() const { return m_cancel; }

private:
    void onCloseTimer(wxTimerEvent& event);

    wxButton* m_cancel;
    wxTimer m_closeTimer;
    const std::chrono::steady_clock::time_point m_created;
};
