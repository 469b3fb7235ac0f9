#include "ui/AppUi.h"

namespace {
AppUi* s_app = nullptr;
}

void setAppUi(AppUi* app)
{
    s_app = app;
}

AppUi* appUi()
{
    return s_app;
}
