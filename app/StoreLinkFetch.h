#pragma once

#include <atomic>
#include <memory>

#include <wx/string.h>

#include "app/BackgroundStep.h"
#include "storage/FileUtils.h"

class DownloadProgress;

// A store link's order on its way (DownloadList): the step that fetches it, its
// progress dialog and its temporary file, which goes with it.
struct StoreLinkFetch
{
    wxString first;  // the link's first part, for the failure report
    wxString temporary;
    std::atomic<int> status{0};
    std::atomic<int> failure{0};  // the fetch's failure code (HttpFailure), 0 for none
    DownloadProgress* progress = nullptr;
    std::unique_ptr<BackgroundStep> step;

    ~StoreLinkFetch()
    {
        step.reset();  // the thread ends before its file goes
        if (!temporary.empty() && fileExist(temporary))
            fileRemove(temporary);
    }
};
