#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <wx/string.h>

class DownloadList;

// The engine's long-lived parts: the preferences, the proxy, the preparation
// tracker, the report thread and every other thread the program starts (see
// OwnedThreads). The program opens them at start-up and closes them once, in
// order, within one deadline, at the end; Singleton<Preferences>::inst() and its
// siblings stay the names by which the rest of the program reaches them, and
// refuse to create anything once the engine is closed.
class Engine
{
public:
    using SteadyClock = std::chrono::steady_clock;

    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Reads the preferences and sets up the proxy.
    void open();
    // Starts the preparation tracker's thread.
    void startPreparation();

    // The one fact that the program is closing, readable from any thread: raised
    // by the first quit request (the window's close, the system's SIGTERM, the
    // reset of the options) and never lowered. From then on no worker starts and
    // no worker event changes the list.
    static bool closing() { return s_closing.load() != Open; }
    // The quit came from the system (or a Ctrl+Q in a dialog): nobody is there to
    // answer, so no question is asked and a dialog still open ends as cancelled.
    static bool closingUnattended() { return s_closing.load() == Unattended; }
    // Raises the fact; an unattended request makes an attended close unattended.
    static void beginClose(bool unattended);

    // What the owner ends in the close, each on the closing thread (the GUI thread).
    struct OwnerSteps
    {
        // The download list's save with every worker ended, by the close's deadline.
        std::function<void(SteadyClock::time_point deadline)> endWorkers;
        // The music library's hand-off; true when it waited for the user's answer
        // (that time is the user's, not the close's: the deadline moves by it).
        std::function<bool(SteadyClock::time_point deadline)> stopMusicLibrary;
    };

    // Stops the program's work in this order, within the deadline (budget from now):
    // 1. the workers (owner's endWorkers: the list is saved, every worker joined);
    // 2. the music library's hand-off (owner's stopMusicLibrary);
    // 3. the preparation tracker (its status fetch cancelled, joined);
    // 4. every owned thread (update check, proxy lookups, child reaper, page
    //    checks): all asked to stop at once, joined until kReportsMs before the deadline;
    // 5. the report thread, until the deadline (unsent reports are only logged, the
    //    one being sent is cancelled shortly before);
    // 6. the proxy and the preferences, which saves them.
    // A thread that has not ended by then is named in the log ("Thread <name> still
    // running at the close") and left to the process's end; the preferences are then
    // saved but kept alive. True when every thread ended in time.
    bool close(std::chrono::milliseconds budget, const OwnerSteps& owner = OwnerSteps());
    bool close(int timeoutMs) { return close(std::chrono::milliseconds(timeoutMs)); }
    bool isClosed() const { return m_closed; }
    // The threads that did not end by the deadline of the close.
    const std::vector<std::string>& leftRunning() const { return m_leftRunning; }

    // What the close keeps for the report thread at the end of its deadline.
    static constexpr int kReportsMs = 400;

    // Lets a new engine be opened after this one closed (tests).
    static void reopen();

private:
    enum State
    {
        Open,
        Attended,
        Unattended
    };
    static std::atomic<int> s_closing;

    bool m_closed = false;
    std::vector<std::string> m_leftRunning;
};
