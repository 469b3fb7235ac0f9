#pragma once

#include "ui/DialogProgressBase.h"

// Shown while the program shuts down.
class DialogProgressClosing : public DialogProgressBase
{
public:
    explicit DialogProgressClosing(wxWindow* parent);
};
