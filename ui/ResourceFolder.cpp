#include "ui/ResourceFolder.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

wxString resourceParentDirectory()
{
    const wxString exeDir = wxPathOnly(wxStandardPaths::Get().GetExecutablePath());
    if (wxDirExists(exeDir + "/ressources"))
        return exeDir;
    const wxString shared = wxPathOnly(exeDir) + "/share/varlo";
    if (wxDirExists(shared + "/ressources"))
        return shared;
    return exeDir;
}

wxString resourcePath(const wxString& relative)
{
    return resourceParentDirectory() + "/" + relative;
}
