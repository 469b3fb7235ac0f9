#include "storage/Version.h"

wxString versionString(unsigned number)
{
    return wxString::Format("%d.%d.%d", static_cast<int>(number / 10000000), static_cast<int>((number / 100000) % 100),
                            static_cast<int>((number / 1000) % 100));
}
