#pragma once

#include <wx/filepicker.h>

// The directory picker of the options dialog: a typed folder is taken only when
// it exists (any file-system entry, tested on its UTF-8 path); otherwise the
// previous folder stays.
class wxDirPickerCtrl2 : public wxDirPickerCtrl
{
public:
    using wxDirPickerCtrl::wxDirPickerCtrl;

    bool CheckPath(const wxString& path) const;
    wxString GetTextCtrlValue() const override;
};
