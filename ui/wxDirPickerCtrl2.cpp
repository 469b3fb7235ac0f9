#include "ui/wxDirPickerCtrl2.h"

#include <wx/filename.h>
#include <wx/textctrl.h>

#include "storage/FileUtils.h"

bool wxDirPickerCtrl2::CheckPath(const wxString& path) const
{
    return HasFlag(wxDIRP_DIR_MUST_EXIST) && dirExist(path);
}

wxString wxDirPickerCtrl2::GetTextCtrlValue() const
{
    wxTextCtrl* text = const_cast<wxDirPickerCtrl2*>(this)->GetTextCtrl();
    const wxString typed = text ? text->GetValue() : GetPath();
    if (!CheckPath(typed))
        return GetPath();
    return wxFileName::DirName(typed).GetPath(wxPATH_GET_VOLUME);
}
