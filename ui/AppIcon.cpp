#include "ui/AppIcon.h"

#include <wx/filefn.h>
#include <wx/image.h>

#include "ui/ResourceFolder.h"

namespace {
const int kSizes[] = {16, 32, 48, 64, 128, 256};
}

wxString appIconPath(int size)
{
    return resourcePath(wxString::Format("ressources/icons/varlo-%d.png", size));
}

wxBitmap appIconBitmap(int size)
{
    const wxString path = appIconPath(size);
    if (wxFileExists(path))
    {
        wxBitmap bitmap(path, wxBITMAP_TYPE_PNG);
        if (bitmap.IsOk())
            return bitmap;
    }
    return wxBitmap(size, size);
}

wxIconBundle appIcons()
{
    wxIconBundle icons;
    for (int size : kSizes)
    {
        const wxString path = appIconPath(size);
        if (wxFileExists(path))
            icons.AddIcon(path, wxBITMAP_TYPE_PNG);
    }
    return icons;
}
