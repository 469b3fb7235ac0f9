#pragma once

#include "ui/DialogProgressITunesBase.h"

// Shown while finished downloads are queued for the music library.
class DialogProgressITunes : public DialogProgressITunesBase
{
public:
    explicit DialogProgressITunes(wxWindow* parent);

    // "Ajout en cours ... : i / n", bar at i of n.
    void refresh(int i, int n);
};
