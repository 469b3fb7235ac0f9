#include "gui/DLApp.h"

// The process entry: the toolkit creates the one DLApp and runs it. A launch that
// handed its arguments to the running instance has done its job: it ends with
// success (the desktop's launcher reports any other status as a failure).
wxIMPLEMENT_WX_THEME_SUPPORT wxIMPLEMENT_APP_NO_MAIN(DLApp);

int main(int argc, char** argv)
{
    const int status = wxEntry(argc, argv);
    return DLApp::s_handedOver ? 0 : status;
}
