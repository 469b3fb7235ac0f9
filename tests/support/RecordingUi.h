#pragma once

#include <utility>
#include <vector>

#include <wx/string.h>

#include "app/DownloadList.h"
#include "app/DownloadListUi.h"

// The download list's user interface in tests and tools: records what the user
// would have seen and answers every Yes/No question with `answer`.
class RecordingUi : public DownloadListUi
{
public:
    struct ErrorDialog
    {
        wxString mainText;
        wxString secondText;
        wxString url;
        wxString title;
    };

    bool alive = true;
    bool answer = false;           // to every Yes/No question
    DownloadList* list = nullptr;  // for the auto-clean removal, as the main window does

    std::vector<std::pair<wxString, wxString>> questions;  // title, text
    std::vector<std::pair<wxString, wxString>> notices;    // title, text
    std::vector<wxString> statuses;                        // every status text, in order
    std::vector<wxString> balloons;
    int noticesCleared = 0;
    std::vector<ErrorDialog> errors;
    std::vector<wxString> progressLabels;
    int progressOpen = 0;
    std::vector<Download*> refreshed;
    std::vector<Download*> cleared;

    bool isAlive() const override { return alive; }
    void refreshAll() override {}
    void refreshItem(Download& download) override { refreshed.push_back(&download); }
    void focus(Download*) override {}
    void showBalloon(const wxString& text) override { balloons.push_back(text); }
    void clearNotice() override { ++noticesCleared; }
    void showNotice(const wxString& title, const wxString& text) override { notices.emplace_back(title, text); }
    void showStatus(const wxString& text) override { statuses.push_back(text); }
    bool askYesNo(const wxString& title, const wxString& text) override
    {
        questions.emplace_back(title, text);
        return answer;
    }
    void showError(const wxString& mainText, const wxString& secondText, const wxString& url,
                   const wxString& title) override
    {
        errors.push_back({mainText, secondText, url, title});
    }
    DownloadProgress* openProgress(const wxString& label) override
    {
        progressLabels.push_back(label);
        ++progressOpen;
        return nullptr;
    }
    void closeProgress(DownloadProgress*) override { --progressOpen; }
    void clearFinished(Download& download) override
    {
        cleared.push_back(&download);
        if (list)
            list->clearDownloads(&download, -1);
    }
};
