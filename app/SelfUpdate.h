#pragma once

#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>

class BackgroundStep;
class DownloadProgress;
class SelfUpdateUi;
class UpdateEvent;

// The update check at start-up, the answer's handling and the self-update: the new
// version is downloaded, then installed, each step on a thread of its own behind
// its progress window; the GUI thread stays in its event loop, and a close or a
// quit cancels what runs. GUI thread only.
class SelfUpdate
{
public:
    // The steps' calls are queued on target; both outlive this object.
    SelfUpdate(wxEvtHandler& target, SelfUpdateUi& ui);
    ~SelfUpdate();
    SelfUpdate(const SelfUpdate&) = delete;
    SelfUpdate& operator=(const SelfUpdate&) = delete;

    // The update-check address from its template: "%s" (and "%u") filled, or the
    // query appended as path segments.
    static wxString updateCheckUrl(const wxString& urlTemplate, unsigned version);

    // Clears what an install cut short left, then starts the check.
    void launchCheckUpdate();
    // The check's answers (EVENT_NEW_VERSION, EVENT_NO_NEW_VERSION).
    void onNewVersion(UpdateEvent& event);
    void onNoNewVersion(UpdateEvent& event);
    void installNewVersion(const wxString& address, const wxString& version);
    // Ends the update under way, if any: its step, its package and its window.
    void cancel();
    // A start from a mounted disk image (never on this platform): the steps for the
    // log, and the message.
    bool installMountedImage();

private:
    void installDownloadedVersion(const std::string& signature);
    void prepareRelaunch(DownloadProgress* progress);
    void finishUpdate(bool installed);

    wxEvtHandler& m_target;
    SelfUpdateUi& m_ui;
    // The self-update under way: its step, its progress window and its package.
    struct UpdateInstall
    {
        wxString version;
        wxString tempName;
        std::string executable;
        DownloadProgress* progress = nullptr;
        std::unique_ptr<BackgroundStep> step;
    };
    std::unique_ptr<UpdateInstall> m_update;
};
