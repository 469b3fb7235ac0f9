#include <wx/app.h>

#include "app/DLApp.h"

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
