#include "app/DLApp.h"

// The process entry: the toolkit creates the one DLApp and runs it.
wxIMPLEMENT_APP(DLApp);
